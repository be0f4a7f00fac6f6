#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/: starts a virtual screen (Xvfb),
# runs the desktop application on it with its scripted tour over the bundled
# damaged sample (home, repair, results, saving, preview), and stores a PNG
# of each screen. Build first (scripts/build.sh); BUILD_DIR picks another
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
app=${BUILD_DIR:-build}/bin/belvix-psd-repair
document=$root/samples/damaged-sample.psd
out=$root/docs/screenshots

[ -x "$app" ] || { echo "no $app: build first (bash scripts/build.sh)" >&2; exit 1; }
[ -f "$document" ] || { echo "no sample document at $document" >&2; exit 1; }
command -v Xvfb > /dev/null || { echo "Xvfb is missing (apt-get install xvfb xauth)" >&2; exit 1; }

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done

# A fixed scratch folder, so that the paths in the pictures do not change
# from one run to the next.
scratch=${TMPDIR:-/tmp}/belvix-screenshots
rm -rf "$scratch"
mkdir -p "$scratch"
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp > "$scratch/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2> /dev/null || true; wait "$xvfb" 2> /dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$display" ] || { cat "$scratch/xvfb.log" >&2; exit 1; }

mkdir -p "$out"
# A home and data folder of its own, so the tour never touches the user's.
mkdir -p "$scratch/home/Documents" "$scratch/runtime"
chmod 700 "$scratch/runtime"
HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_DATA_HOME=$scratch/home/.local/share \
  DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
  "$app" --screenshot-tour "$out" "$document"
ls -l "$out"
