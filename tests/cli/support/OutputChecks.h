// Checks shared by the end-to-end tests: one --json line against the files
// the tool left on disk.
#pragma once

#include <string>
#include <vector>

#include "support/JsonValue.h"

namespace belvix::testing {

// Every line of the tool's standard output, parsed; a line that is not
// valid JSON fails the calling test.
std::vector<JsonValue> jsonLines(const std::string& out);

// A "complete" line: the output folder holds exactly the files listed, with
// the sizes, names and numbers the line gives, and totalFilesSize is their
// sum. `outputParent` is the -o folder.
void expectCompleteLineAgreesWithDisk(const JsonValue& line, const std::string& outputParent);

}  // namespace belvix::testing
