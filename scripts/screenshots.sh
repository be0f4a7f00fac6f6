#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/: the real-window tour
# (scripts/real-window.sh: Xvfb, openbox, the bundled damaged sample) at
# 800 x 600 and at 1920 x 1080 with scale factor 2, a picture of the whole
# screen for every screen of the window. Build first (scripts/build.sh);
# BUILD_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
app=${BUILD_DIR:-build}/bin/belvix-psd-repair
[ -x "$app" ] || { echo "no $app: build first (bash scripts/build.sh)" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/belvix-screenshots.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
bash scripts/real-window.sh "$app" "$scratch"
for screen in 800x600 1920x1080-200; do
  rm -rf "docs/screenshots/$screen"
  mkdir -p "docs/screenshots/$screen"
  cp "$scratch/$screen"/*.png "docs/screenshots/$screen/"
done
ls -l docs/screenshots/*
