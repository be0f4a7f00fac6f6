#!/usr/bin/env bash
# Checks that two builds of the repair behave the same: every salvaged file,
# every notification of the engine (progress, abort, the result list) and
# every JSON line of belvix-repair, byte for byte, over the real documents,
# the samples, a few synthetic ones and damaged variants of them all.
#
#   bench/same_output.sh OLD_BIN_DIR NEW_BIN_DIR [--variants N] [--jobs N]
#                        [--threads N]
#
# Each BIN_DIR holds belvix-repair and belvix-trace-run of one build. Every
# document is run by belvix-trace-run four times (a roomy disk, and disks of a
# quarter, a half and three quarters of what the roomy run wrote, so that the
# free-space guard cuts the run) and by belvix-repair --json once, with each build. --variants N
# damaged copies of each document (default 8): cut at several lengths, bytes
# overwritten at random places, a range zeroed, a range repeated. Prints the
# number of documents compared and each difference; exits 1 on any. The
# engine's diagnostic lines (standard error of belvix-trace-run) are no part
# of the comparison.
# --threads N: the new build writes layer documents on N threads (-t N; its
# runs on cut disks with no free-space margin beyond twice what is still to
# write, so that they start on N threads and finish on one); the old build
# runs as it always has.
#
# Environment: BELVIX_REAL_FIXTURES (default ../shared/fixtures/real next to
# the repository, as the tests use it).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
(($# >= 2)) || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
shift 2
variants=8 jobs=8 threads=
while (($#)); do
  case $1 in
    --variants) variants=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --threads) threads=$2; shift ;;
    *) echo "same_output.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
for b in "$old" "$new"; do
  for p in belvix-repair belvix-trace-run; do [ -x "$b/$p" ] || { echo "same_output.sh: no $p in $b" >&2; exit 2; }; done
done
real=${BELVIX_REAL_FIXTURES:-$repo/../shared/fixtures/real}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/belvix-same.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
mkdir -p "$scratch/docs"

# The documents: real ones, the samples, small synthetic and photo-like ones.
for f in "$real"/*.psd "$real"/*.pdd "$real"/*.psb "$repo"/samples/*.psd; do
  [ -f "$f" ] && cp -- "$f" "$scratch/docs/$(basename "$(dirname "$f")")-$(basename "$f")"
done
for m in 1 3; do
  [ -x "$new/belvix-make-large-psd" ] && "$new/belvix-make-large-psd" --size-mib "$m" "$scratch/docs/synthetic-$m.psd" >/dev/null 2>&1
done
if [ -x /usr/bin/convert ]; then
  /usr/bin/convert -seed 3 \( -size 300x200 plasma:fractal -attenuate 0.4 +noise Gaussian \) \
    \( -size 300x200 plasma:fractal -alpha set -channel A -evaluate set 60% +channel \) \
    \( -size 300x200 plasma:fractal -blur 0x3 \) -depth 8 -compress RLE "$scratch/docs/photo.psd" 2>/dev/null || true
fi

# Damaged variants, the same ones on every run.
/usr/bin/python3 - "$scratch/docs" "$variants" <<'EOF'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
for name in sorted(os.listdir(folder)):
    data = open(os.path.join(folder, name), "rb").read()
    if len(data) < 64:
        continue
    rng = random.Random(name)
    for v in range(count):
        b = bytearray(data)
        kind = v % 4
        if kind == 0:    # cut short
            b = b[:rng.randrange(26, len(b))]
        elif kind == 1:  # bytes overwritten here and there
            for _ in range(rng.randrange(1, 40)):
                b[rng.randrange(26, len(b))] = rng.randrange(256)
        elif kind == 2:  # a range zeroed
            at = rng.randrange(26, len(b))
            n = min(rng.randrange(1, 65536), len(b) - at)
            b[at:at + n] = bytes(n)
        else:            # a range repeated further on
            at = rng.randrange(26, len(b))
            piece = b[at:at + rng.randrange(1, 32768)]
            to = rng.randrange(26, len(b))
            b[to:to] = piece
        open(os.path.join(folder, "%s.v%d" % (name, v)), "wb").write(b)
EOF

# One document with one build: traces and trees under $scratch/<build>/<doc>.
run_one() {  # build_dir label doc
  local bin=$1 label=$2 doc=$3 name
  name=$(basename "$doc")
  local out=$scratch/$label/$name
  local trace=() cut=() repair=()
  if [ "$label" = new ] && [ -n "$threads" ]; then
    trace=(--threads "$threads") cut=(--threads "$threads" --parallel-margin 0) repair=(-t "$threads")
  fi
  mkdir -p "$out"
  "$bin/belvix-trace-run" "${trace[@]}" "$doc" "$out/work" >"$out/trace.txt" 2>/dev/null || echo "exit $?" >>"$out/trace.txt"
  local written
  written=$(find "$out/work" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
  if ((written > 64)); then
    local k
    for k in 1 2 3; do
      "$bin/belvix-trace-run" "${cut[@]}" --disk $((written * k / 4 + 7)) "$doc" "$out/cut$k" >"$out/cut$k.txt" 2>/dev/null ||
        echo "exit $?" >>"$out/cut$k.txt"
    done
  fi
  mkdir -p "$out/cli"
  (cd "$out/cli" && "$bin/belvix-repair" "${repair[@]}" --json -o . "$doc" 2>&1 | sed "s|$scratch/docs/||g; s|$out/||g" >"$out/json.txt") || echo "exit $?" >>"$out/json.txt"
}
export -f run_one
export scratch new threads

docs=("$scratch"/docs/*)
printf '%s\n' "${docs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$0" old "$1"; run_one "$2" new "$1"' "$old" {} "$new"

differ=0
for doc in "${docs[@]}"; do
  name=$(basename "$doc")
  if ! diff -r "$scratch/old/$name" "$scratch/new/$name" >/dev/null 2>&1; then
    echo "DIFFERS: $name"
    diff -r "$scratch/old/$name" "$scratch/new/$name" 2>&1 | head -5 || true  # diff's status: not the end of the script
    differ=$((differ + 1))
  fi
done
echo "$((${#docs[@]})) documents compared${threads:+ (new build on $threads threads)} (each: a roomy run, three runs cut by small disks, belvix-repair --json); $differ differ"
((differ == 0))
