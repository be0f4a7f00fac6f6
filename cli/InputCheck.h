// What is checked of a document before it is repaired, and why one is
// refused: a name that is not a regular file (a FIFO would block the
// program for ever, a device never end) is refused before it is opened;
// then the header test.
#pragma once

#include <cstdint>
#include <string>

namespace belvix::cli {

struct InputCheck {
    bool accepted = false;
    std::string reason;  // why not: "not a regular file", "cannot open: ..."
    // The file itself, whatever name it was given by.
    uint64_t device = 0, inode = 0;
};

InputCheck checkDocument(const std::string& path);

}  // namespace belvix::cli
