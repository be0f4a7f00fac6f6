#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev
  xvfb xauth x11-apps fonts-dejavu-core
  openbox                    # the window manager of the real-window test
  imagemagick
  python3 python3-psd-tools
  clang libclang-rt-14-dev   # the libFuzzer build
  time                       # peak memory in the benchmark script
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run this script as root (or install them with sudo apt-get install)." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
