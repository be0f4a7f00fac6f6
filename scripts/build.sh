#!/usr/bin/env bash
# Configures and builds into build/ (programs land in build/bin/).
# Extra arguments go to CMake, e.g. scripts/build.sh -DBELVIX_SANITIZE=ON
# with BUILD_DIR=build-asan.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" -j "$(nproc)"
