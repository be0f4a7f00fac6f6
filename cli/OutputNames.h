// The folder DIR/<name>.recovered that receives one document's salvaged
// files. An existing folder (or file, or link) of that name is never
// reused: the next free <name>.recovered-2, -3, ... is taken instead.
//
// Names are given out in command-line order before any run starts, so the
// same command on the same folder always gives every document the same
// folder, however the runs happen to finish. A folder only appears under
// its name once it is complete (publishFolder).
#pragma once

#include <string>
#include <vector>

namespace belvix::cli {

struct OutputName {
    std::string base;  // "<name>.recovered", the name shortened to fit
    int suffix = 1;    // 1: no suffix; n: "-n"
    std::string text() const { return suffix == 1 ? base : base + "-" + std::to_string(suffix); }
};

// One name per document name, in order: the first free one in `dir` that
// no earlier document was given.
std::vector<OutputName> assignOutputNames(const std::string& dir, const std::vector<std::string>& documentNames);

// Renames the complete folder `staging` to dir/<name>, or, should that name
// have been taken meanwhile, to the next free suffix; never replaces
// anything. Answers the final path, or "" (errno set) on failure.
std::string publishFolder(const std::string& staging, const std::string& dir, OutputName name);

}  // namespace belvix::cli
