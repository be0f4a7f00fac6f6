/*
 * Formats each diagnostic line into a fixed buffer, puts the calling thread's own prefix before it
 * and sends it to stderr in one write, unless the process-wide switch is off.
 */
#include "platform/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace belvix {

static std::atomic<bool> logEnabled{true};
static thread_local std::string linePrefix;

void setLogPrefix(const std::string& prefix) { linePrefix = prefix; }

void setLogEnabled(bool enabled) { logEnabled = enabled; }

void logLine(const char* format, ...) {
    if (!logEnabled) return;
    // Longer text is cut at 1023 bytes; the prefix comes on top.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string line = linePrefix + buffer + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);  // one write per line
}

}  // namespace belvix
