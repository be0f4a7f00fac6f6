// Checks shared by the end-to-end tests: one --json line against the files
// the tool left on disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/JsonValue.h"

namespace belvix::testing {

// Every document's line of the tool's standard output, parsed, without the
// summary object that ends it; a line that is not valid JSON fails the
// calling test.
std::vector<JsonValue> jsonLines(const std::string& out);
// The "summary" object of the last line, if there is one.
std::optional<JsonValue> jsonSummary(const std::string& out);

// A "complete" line: the output folder holds exactly the files listed, with
// the sizes, names and numbers the line gives, and totalFilesSize is their
// sum. `outputParent` is the -o folder.
void expectCompleteLineAgreesWithDisk(const JsonValue& line, const std::string& outputParent);

}  // namespace belvix::testing
