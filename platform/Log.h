#pragma once

#include <string>

namespace belvix {
// Writes one formatted diagnostic line (printf style, no level) to stderr.
// The engine's lines read "stage: key=value ..." (a quoted value when it
// has blanks).
// Silenced with setLogEnabled(false), for example by a front end's -q.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setLogEnabled(bool enabled);
// Text put before every line this thread logs from now on (a front end
// running several documents at once names the document).
void setLogPrefix(const std::string& prefix);
}  // namespace belvix
