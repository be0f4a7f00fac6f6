/*
 * Writes one document's result as a line of JSON, built by appending text piece by piece. jsonLine
 * fixes the order of the members and sends text from the result through jsonString for escaping.
 * Names that locate files go through nameMembers, which adds a base64 copy when the escaped text
 * could not keep the exact bytes.
 */
#include "cli/Json.h"

#include <cstdint>
#include <cstdio>

#include "cli/Utf8.h"

namespace belvix::cli {

namespace {

// Stopped would fall under the default too, but Console::emit returns before it asks for a line
// for a stopped document. A new Outcome also lands there unless it gets its own case.
const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Complete: return "complete";
        case Outcome::Invalid: return "invalid";
        case Outcome::Empty: return "empty";
        default: return "unrepair";  // a failed save counts as a failed repair
    }
}

// Standard base64 (RFC 4648), padded.
std::string base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make four digits, and a short last group is filled with zero bits and "=". The
    // two bytes of "hi" form the group 0x686900, whose digits 26, 6 and 36 give "aGk=".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
        // otherwise be sign-extended and spoil the other bits of the group.
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

// `"key": "text"`, and when the text is not valid UTF-8 (and so was
// changed to be written as JSON), `"keyBytes": "<base64 of its bytes>"`.
std::string nameMembers(const std::string& key, const std::string& text) {
    std::string members = "\"" + key + "\": " + jsonString(text);
    if (!isValidUtf8(text)) members += ", \"" + key + "Bytes\": \"" + base64(text) + "\"";
    return members;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            const size_t length = utf8SequenceLength(text, i);
            // A length of 0 means no valid sequence starts here. Just one byte is replaced and
            // skipped, so reading resumes at the next byte and valid text after the bad byte is
            // kept.
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

std::string jsonLine(const DocumentResult& result) {
    std::string line = "{" + nameMembers("document", result.document);
    line += ", \"outcome\": \"";
    line += outcomeName(result.outcome);
    line += "\", \"files\": [";
    for (size_t i = 0; i < result.files.size(); ++i) {
        const FileRecord& f = result.files[i];
        if (i) line += ", ";
        // fileNumber and fileSize are strings in the record and stay quoted in the output, while
        // totalFilesSize below is a bare number.
        line += "{\"fileNumber\": " + jsonString(f.fileNumber) + ", " + nameMembers("fileName", f.fileName) +
                ", \"fileSize\": " + jsonString(f.fileSize) + ", " + nameMembers("filePath", f.filePath) +
                ", \"layerName\": " + jsonString(f.layerName) + ", \"kind\": " + jsonString(f.kind) + "}";
    }
    line += "], \"totalFilesSize\": " + std::to_string(result.totalFilesSize);
    if (result.outputFolder.empty()) line += ", \"output\": null";
    else line += ", " + nameMembers("output", result.outputFolder);
    if (!result.reason.empty()) line += ", \"reason\": " + jsonString(result.reason);
    if (result.headerInferred) line += ", \"headerInferred\": true";
    return line + "}";
}

}  // namespace belvix::cli
