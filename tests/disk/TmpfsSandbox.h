// The full-disk tests run on a small tmpfs of their own. main() (in
// TmpfsSandbox.cpp) mounts it, in a private mount namespace where it can
// (as root, or as an ordinary user through a user namespace), otherwise
// directly as root, and runs the tests in a fresh copy of this program that
// sees the mount; the mount goes away with that namespace (or is unmounted
// afterwards). Where no tmpfs can be mounted the program exits with 77, which
// CTest counts as skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace belvix::testing {

inline constexpr uint64_t kTmpfsBytes = 512 * 1024;
inline constexpr uint64_t kTmpfsPage = 4096;  // tmpfs counts whole pages per file

// Where the tmpfs is mounted, and how it came about (for the log).
std::string tmpfsRoot();
std::string tmpfsHow();

// A test program's main: runs `tests` where the tmpfs is mounted at
// tmpfsRoot(), re-executing the program in a private mount namespace as
// described above; 77 when no tmpfs can be mounted.
int runInTmpfsSandbox(int argc, char** argv, const std::function<int(int, char**)>& tests);

// Inside the sandbox: mounts one more tmpfs at `dir` with `options` (for
// example "size=64k,nr_inodes=8"); false with `error` when refused.
bool mountTmpfs(const std::string& dir, const std::string& options, std::string& error);

}  // namespace belvix::testing
