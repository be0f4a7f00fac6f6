#pragma once

namespace belvix {
// Writes one formatted diagnostic line (printf style, no level) to stderr.
// Silenced with setLogEnabled(false), for example by a front end's -q.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setLogEnabled(bool enabled);
}  // namespace belvix
