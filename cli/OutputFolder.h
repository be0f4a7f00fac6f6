// The folder DIR/<name>.recovered that receives one document's salvaged
// files. An existing folder (or file) of that name is never reused: the next
// free DIR/<name>.recovered-2, -3, ... is taken instead.
#pragma once

#include <string>

namespace belvix::cli {

// Creates the first free folder and returns its path, or "" when none could
// be created. The name is claimed by mkdir itself, so two documents of the
// same name saved at once never share a folder.
std::string createOutputFolder(const std::string& dir, const std::string& documentName);

}  // namespace belvix::cli
