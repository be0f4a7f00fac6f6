// A strict little JSON reader, enough to check the tool's --json lines: any
// syntax error is reported, so a malformed line fails the test.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace belvix::testing {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string numberText;  // the digits as written, for exact 64-bit checks
    std::string string;
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object;  // in written order

    bool isNull() const { return kind == Kind::Null; }
    // The member of that name; throws when missing or when this is no object.
    const JsonValue& operator[](const std::string& key) const;
    std::vector<std::string> keys() const;
};

// Parses one complete JSON text; std::nullopt (and `error`) when malformed.
std::optional<JsonValue> parseJson(const std::string& text, std::string* error = nullptr);

}  // namespace belvix::testing
