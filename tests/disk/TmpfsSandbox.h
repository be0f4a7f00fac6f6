// The full-disk tests run on a small tmpfs of their own. main() (in
// TmpfsSandbox.cpp) mounts it, in a private mount namespace where it can
// (as root, or as an ordinary user through a user namespace), otherwise
// directly as root, and runs the tests in a fresh copy of this program that
// sees the mount; the mount goes away with that namespace (or is unmounted
// afterwards). Where no tmpfs can be mounted the program exits with 77, which
// CTest counts as skipped.
#pragma once

#include <cstdint>
#include <string>

namespace belvix::testing {

inline constexpr uint64_t kTmpfsBytes = 384 * 1024;
inline constexpr uint64_t kTmpfsPage = 4096;  // tmpfs counts whole pages per file

// Where the tmpfs is mounted, and how it came about (for the log).
std::string tmpfsRoot();
std::string tmpfsHow();

}  // namespace belvix::testing
