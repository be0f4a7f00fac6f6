/*
 * Turns arbitrary bytes into text for the terminal, choosing the lightest quoting that fits.
 * quotedName first scans the whole name, then returns it bare, in single quotes or with escapes,
 * the escapes taking precedence. shownText hands over to it only for text that needs escapes, so
 * blanks alone leave a text unquoted.
 */
#include "cli/TerminalText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/Utf8.h"

namespace belvix::cli {

namespace {

// strchr also finds the terminating zero, so a zero byte counts as plain here; quotedName tests
// for control bytes before it asks.
bool isPlain(unsigned char c) { return std::isalnum(c) || std::strchr("-_./+,:@%^", c) != nullptr; }

}  // namespace

std::string quotedName(const std::string& name) {
    // An empty name is not plain and comes out as '', which a shell still reads as an argument.
    bool plain = !name.empty(), escapes = false;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const size_t length = utf8SequenceLength(name, i);
        if (length == 0 || c < 0x20 || c == 0x7F) escapes = true;
        else if (length == 1 && !isPlain(c)) plain = false;
        // An invalid byte has length 0 and is stepped over singly; otherwise the loop would never
        // end.
        i += length ? length : 1;
    }
    if (escapes) {
        std::string out = "$'";
        for (size_t i = 0; i < name.size();) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            const size_t length = utf8SequenceLength(name, i);
            if (length > 1) {
                out.append(name, i, length);
                i += length;
                continue;
            }
            if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else if (c == '\\') out += "\\\\";
            else if (c == '\'') out += "\\'";
            else if (length == 0 || c < 0x20 || c == 0x7F) {
                char octal[8];
                // Three digits every time, so that a digit following in the name is not read as
                // part of the escape: byte 1 and then "7" give \0017.
                std::snprintf(octal, sizeof octal, "\\%03o", c);
                out += octal;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
        }
        return out + "'";
    }
    if (plain) return name;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and reopens
    // them: it's becomes 'it'\''s'.
    for (char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string shownText(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = utf8SequenceLength(text, i);
        if (length == 0 || c < 0x20 || c == 0x7F) return quotedName(text);
        i += length;
    }
    return text;
}

}  // namespace belvix::cli
