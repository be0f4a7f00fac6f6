/*
 * Parses JSON text into a JsonValue tree by recursive descent. One position moves forward through
 * the text: value() looks at the next character and hands over to string() or number(), or calls
 * itself for members and elements. Errors are thrown with the position reached, and parseJson
 * turns them into an empty optional and a message. Looking up a missing member later throws to the
 * caller.
 */
#include "support/JsonValue.h"

#include <cstdlib>
#include <stdexcept>

namespace belvix::testing {

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    JsonValue document() {
        JsonValue v = value();
        space();
        // Only whitespace may follow the value, so "1 2" is rejected here.
        if (pos_ != text_.size()) fail("trailing characters");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error(what + " at " + std::to_string(pos_));
    }
    void space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    // Skips whitespace, so on return pos_ is at the returned character, which is not consumed.
    // Throws at the end of the text, so callers may index pos_ straight away.
    char peek() {
        space();
        if (pos_ >= text_.size()) fail("unexpected end");
        return text_[pos_];
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    // Does not check what follows the word: in "nullx" the x is left over and fails in the caller.
    bool literal(const char* word) {
        const std::string w(word);
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    JsonValue value() {
        JsonValue v;
        const char c = peek();
        if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++pos_;
            // The empty object is dealt with before the loop, so that a key is required after each
            // comma and {"a":1,} fails.
            if (peek() == '}') { ++pos_; return v; }
            for (;;) {
                if (peek() != '"') fail("expected a key");
                std::string key = string();
                expect(':');
                // Members keep their source order, duplicates included.
                v.object.emplace_back(std::move(key), value());
                if (peek() == ',') { ++pos_; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++pos_;
            if (peek() == ']') { ++pos_; return v; }
            for (;;) {
                v.array.push_back(value());
                if (peek() == ',') { ++pos_; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.string = string();
            return v;
        }
        // Relies on a default JsonValue being null, and the "false" case on its boolean being
        // false.
        if (literal("null")) return v;
        if (literal("true")) { v.kind = JsonValue::Kind::Bool; v.boolean = true; return v; }
        if (literal("false")) { v.kind = JsonValue::Kind::Bool; return v; }
        return number();
    }

    JsonValue number() {
        const size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        size_t digits = 0;
        while (pos_ < text_.size() && isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_, ++digits;
        if (digits == 0) fail("bad value");
        // Looks at the first digit after an optional minus: -05 has two digits starting with 0 and
        // fails, while 0 and 0.5 count one digit and pass.
        if (digits > 1 && text_[start + (text_[start] == '-')] == '0') fail("leading zero");
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (pos_ >= text_.size() || !isdigit(static_cast<unsigned char>(text_[pos_]))) fail("bad fraction");
            while (pos_ < text_.size() && isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size() || !isdigit(static_cast<unsigned char>(text_[pos_]))) fail("bad exponent");
            while (pos_ < text_.size() && isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        }
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        // A double cannot hold every long integer exactly; the text keeps the digits that number
        // may round.
        v.numberText = text_.substr(start, pos_ - start);
        v.number = std::strtod(v.numberText.c_str(), nullptr);
        return v;
    }

    // Each byte after the first carries six bits: 0x20AC becomes E2 82 AC, from its top four bits
    // 2, then 02 and 2C.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Starts just after the u and takes four digits, highest first: 00e9 builds up 0, 0, 0xE,
    // 0xE9.
    unsigned hex4() {
        if (pos_ + 4 > text_.size()) fail("short \\u escape");
        unsigned cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else fail("bad \\u escape");
        }
        return cp;
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("unterminated string");
            // Unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative
            // and be taken for control characters.
            const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return out;
            if (c < 0x20) fail("raw control character in string");
            if (c != '\\') { out += static_cast<char>(c); continue; }
            if (pos_ >= text_.size()) fail("unterminated escape");
            const char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': appendUtf8(out, hex4()); break;
                default: fail("bad escape");
            }
        }
    }

    // Only a reference: the text must outlive the parser, as it does in parseJson, where the
    // parser is a temporary.
    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

// Searches in order, so the first of duplicate keys wins. The returned reference points into this
// value and holds only while it lives unchanged.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    if (kind != Kind::Object) throw std::runtime_error("not an object, looking for " + key);
    for (const auto& [k, v] : object)
        if (k == key) return v;
    throw std::runtime_error("no member " + key);
}

std::vector<std::string> JsonValue::keys() const {
    std::vector<std::string> names;
    for (const auto& [k, v] : object) names.push_back(k);
    return names;
}

std::optional<JsonValue> parseJson(const std::string& text, std::string* error) {
    try {
        return Parser(text).document();
    } catch (const std::exception& e) {
        // error may be null, and on success it is left as it was.
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace belvix::testing
