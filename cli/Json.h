// The --json output: one object per document per line.
#pragma once

#include <string>

#include "cli/DocumentResult.h"

namespace belvix::cli {

// A JSON string literal, quotes included. Bytes that are not valid UTF-8
// (possible in file names) become U+FFFD so the line stays valid JSON.
std::string jsonString(const std::string& text);

// {"document": ..., "outcome": ..., "files": [...], "totalFilesSize": N,
//  "output": <folder> or null, "reason": why not (only on failure)}, without
// a trailing newline. A name that is not valid UTF-8 ("document",
// "fileName", "filePath", "output") is followed by "<key>Bytes": its bytes
// in base64, which name the file exactly.
std::string jsonLine(const DocumentResult& result);

}  // namespace belvix::cli
