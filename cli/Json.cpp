#include "cli/Json.h"

#include <cstdio>

#include "cli/Utf8.h"

namespace belvix::cli {

namespace {

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Complete: return "complete";
        case Outcome::Invalid: return "invalid";
        case Outcome::Empty: return "empty";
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
    if (!result.reason.empty()) line += ", \"reason\": " + jsonString(result.reason);
    return line + "}";
}

}  // namespace belvix::cli
