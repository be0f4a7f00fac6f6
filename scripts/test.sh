#!/usr/bin/env bash
# Set up, build, and run the whole test suite (CTest).
# BUILD_DIR and extra CMake arguments as for scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
# The tests are asked for explicitly: a build folder configured earlier with
# them off must not pass by running nothing.
BUILD_DIR=$build_dir bash scripts/build.sh -DBELVIX_BUILD_TESTS=ON "$@"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$(nproc)"
