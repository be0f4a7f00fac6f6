#include "cli/Json.h"

#include <cstdio>

namespace belvix::cli {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t utf8SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    unsigned minimum;
    unsigned codePoint;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) { length = 2; minimum = 0x80; codePoint = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; minimum = 0x800; codePoint = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; minimum = 0x10000; codePoint = lead & 0x07; }
    else return 0;
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Complete: return "complete";
        case Outcome::Invalid: return "invalid";
        default: return "unrepair";  // a failed save counts as a failed repair
    }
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
    std::string line = "{\"document\": " + jsonString(result.document);
    line += ", \"outcome\": \"";
    line += outcomeName(result.outcome);
    line += "\", \"files\": [";
    for (size_t i = 0; i < result.files.size(); ++i) {
        const FileRecord& f = result.files[i];
        if (i) line += ", ";
        line += "{\"fileNumber\": " + jsonString(f.fileNumber) + ", \"fileName\": " + jsonString(f.fileName) +
                ", \"fileSize\": " + jsonString(f.fileSize) + ", \"filePath\": " + jsonString(f.filePath) +
                ", \"layerName\": " + jsonString(f.layerName) + ", \"kind\": " + jsonString(f.kind) + "}";
    }
    line += "], \"totalFilesSize\": " + std::to_string(result.totalFilesSize);
    line += ", \"output\": " + (result.outputFolder.empty() ? std::string("null") : jsonString(result.outputFolder));
    return line + "}";
}

}  // namespace belvix::cli
