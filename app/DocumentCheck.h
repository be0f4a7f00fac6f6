// Why a chosen file cannot be repaired, in words for the user: checked when
// the file is chosen and again when the repair starts.
#pragma once

#include <QString>

namespace belvix::app {

// An empty string when the engine's header test accepts the file; otherwise
// the cause (missing, a folder, unreadable, empty, too short, another kind of
// file, a header that is itself damaged).
QString documentProblem(const QString& path);

}  // namespace belvix::app
