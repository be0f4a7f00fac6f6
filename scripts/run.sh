#!/usr/bin/env bash
# The main job: set up, build, and salvage the bundled damaged sample with
# the command-line tool. With --app, start the desktop application instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh > build.log 2>&1 || { tail -n 40 build.log; exit 1; }

if [ "${1:-}" = "--app" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: starting the application on a virtual screen (Xvfb); it runs until you press Ctrl-C." >&2
    exec xvfb-run -a -s "-screen 0 1280x800x24" build/bin/belvix-psd-repair
  fi
  exec build/bin/belvix-psd-repair
fi

# The tool names the folder it saved into (recovered/damaged-sample.psd.recovered,
# or -2, -3, ... when an earlier run's folder is still there).
mkdir -p recovered
exec build/bin/belvix-repair -o "$PWD/recovered" samples/damaged-sample.psd
