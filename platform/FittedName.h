// File names that fit the file system's limit on one name (255 bytes on
// the usual Linux file systems). Names the program forms add to a
// document's name ("<name>_repaired.psd", "<name>.recovered-2", ...), so a
// long document name must be shortened before they are formed.
#pragma once

#include <cstddef>
#include <string>

namespace belvix {

// Bytes one name may take.
inline constexpr size_t kMaxNameBytes = 255;

// `name` when it holds at most `maxBytes` bytes; otherwise its start, cut
// at a whole UTF-8 character, then "~" and 8 hex digits of a hash of the
// whole name: the same name always gives the same result, and long names
// that differ only after the cut stay apart. `maxBytes` of at least 16.
std::string fittedName(const std::string& name, size_t maxBytes);

}  // namespace belvix
