#!/usr/bin/env bash
# The desktop application in real X windows under a window manager: for each
# screen below, starts Xvfb and openbox, runs the application's tour over the
# bundled damaged sample (the document given as on the command line) with
# --check-screens, and keeps a picture of the whole screen for every screen
# of the window. Fails when a control of any screen lies outside the screen
# or is cut off. Exit 77 (skipped) when Xvfb or openbox is missing.
#   scripts/real-window.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app=$1
out=$2
document=$root/samples/damaged-sample.psd

for tool in Xvfb openbox; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing (scripts/install-deps.sh)"; exit 77; }
done
[ -x "$app" ] || { echo "no $app" >&2; exit 1; }

# name, screen size, scale factor
screens=(
  "800x600 800x600 1"
  "1366x768-150 1366x768 1.5"
  "1920x1080-200 1920x1080 2"
)

# Under the sanitizers: the xcb platform's D-Bus client leaks a buffer at exit.
export LSAN_OPTIONS="suppressions=$root/tests/app/lsan-xcb.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/belvix-real-window.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

status=0
for entry in "${screens[@]}"; do
  read -r name size scale <<< "$entry"
  display=90
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp > "$scratch/xvfb-$name.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X$display" ] || { cat "$scratch/xvfb-$name.log" >&2; exit 1; }
  DISPLAY=":$display" openbox > "$scratch/openbox-$name.log" 2>&1 &
  wm=$!
  pids+=("$wm")
  sleep 1  # openbox takes the screen over

  # A home of its own: no remembered window size, no user files touched.
  home=$scratch/home-$name
  mkdir -p "$home/Documents" "$home/runtime" "$out/$name"
  chmod 700 "$home/runtime"
  echo "== $name: screen $size, scale $scale"
  if ! HOME=$home XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
      DISPLAY=":$display" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
      timeout 120 "$app" --screenshot-tour "$out/$name" "$document" --check-screens; then
    echo "FAILED on $name"
    status=1
  fi
  kill "$wm" "$xvfb" 2> /dev/null || true
  wait "$wm" "$xvfb" 2> /dev/null || true
done
exit $status
