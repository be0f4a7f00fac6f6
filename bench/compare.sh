#!/usr/bin/env bash
# Times a whole repair by belvix-repair against the read + write floor (the
# document read once, files of the salvaged sizes written), the speed of the
# disk (cat, cp) and the peers a user would otherwise salvage with
# (psd-tools, ImageMagick, GIMP), on large synthetic documents; then batch
# throughput with several documents at once.
#
#   bench/compare.sh [--keep] [--runs N] [--sizes "256 1024"] [--photo-mib N]
#                    [--peers first|all|none] [--float] [--batch N]
#                    [--batch-mib M] [--jobs "1 2 4 8 16"]
#
#   --keep           leave the scratch folder (documents, copies, output)
#   --runs N         timed rounds per document (3): cat, cp, the floor with
#                    one and with several threads, and the repair, in turn in
#                    every round; the batch's settings likewise, each once
#                    per round; the medians are printed
#   --sizes LIST     sizes in MiB of the documents belvix-make-large-psd
#                    writes (default "256 1024"; twelve PackBits coded layers
#                    with long runs and grain)
#   --photo-mib N    also a photo-like document of about N MiB written by
#                    ImageMagick from plasma and noise (short runs, mostly
#                    literals; default 256, 0: none)
#   --peers WHICH    time the peers on the first document (first, default),
#                    on every document (all) or not at all (none): psd-tools
#                    decoding every channel and writing the decoded bytes,
#                    ImageMagick converting to MIFF, GIMP loading (without
#                    its start-up time); each where installed, one run each
#   --float          psd-tools decodes through layer.numpy() / psd.numpy()
#   --batch N        documents in the batch (16; 0: no batch)
#   --batch-mib M    size of each batch document in MiB (32)
#   --jobs LIST      the -j values the batch is timed with ("1 2 4 8 16")
#
# Environment: BUILD_DIR (default build; built with scripts/build.sh when the
# programs are missing), BENCH_DIR (where the scratch folder is made, default
# /tmp; it needs about 5 times the largest document free, plus 4 times the
# batch). belvix-repair makes its hidden work folder inside the output folder
# (-o, here inside the scratch folder; the script gives no --work-dir), so
# saving the salvaged files is a rename on the same volume; the header line
# names that volume.
#
# Two figures say what no change to the repair can beat. largest: the
# largest salvaged file (the rebuilt layered document) written alone from a
# buffer, one thread (belvix-floor --largest-only): a file takes one writer
# at a time, so a run that salvages it cannot end sooner at any thread count.
# t1_user: the user CPU time of the -t 1 repair, nearly all of it PackBits
# decoding and the signature scan, which the floor does not do; a run on one
# thread reads and writes at least what the floor does besides, so -t 1
# cannot come below 1 + t1_user / floor_1 times the floor.
#
# Where the tool has a thread count (-t), the batch is timed twice for each
# -j: with -t 1, which measures how documents at once scale by themselves,
# and with the default threads, which share the cores among the documents.
# Both are set against -j 1 -t 1. The load average at the start and at the
# end is printed: other work on the machine slows the timings.
#
# The page cache is warm for every timing: each document is read once with
# cat before its runs, and `sync` runs between timings, outside them, so that
# no timing pays for the previous one's write-back. The floor's sizes come
# from a first, untimed repair. Peak resident memory comes from GNU time
# ("Maximum resident set size"), the highest over the runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-build}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
bin=$build_dir/bin
python=/usr/bin/python3
gnu_time=/usr/bin/time
magick=/usr/bin/convert
gimp=$(command -v gimp-console 2>/dev/null || true)

keep=0
runs=3
sizes="256 1024"
photo_mib=256
peers=first
psdtools_args=()
batch=16
batch_mib=32
jobs="1 2 4 8 16"

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

while (($#)); do
  case $1 in
    --keep) keep=1 ;;
    --runs) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift ;;
    --sizes) [[ ${2:-} =~ ^[0-9\ ]*$ ]] || usage; sizes=$2; shift ;;
    --photo-mib) [[ ${2:-} =~ ^[0-9]+$ ]] || usage; photo_mib=$2; shift ;;
    --peers) [[ ${2:-} =~ ^(first|all|none)$ ]] || usage; peers=$2; shift ;;
    --float) psdtools_args=(--float) ;;
    --batch) [[ ${2:-} =~ ^[0-9]+$ ]] || usage; batch=$2; shift ;;
    --batch-mib) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage; batch_mib=$2; shift ;;
    --jobs) [[ ${2:-} =~ ^[0-9\ ]+$ ]] || usage; jobs=$2; shift ;;
    -h|--help) usage ;;
    *) echo "compare.sh: unknown argument $1" >&2; usage ;;
  esac
  shift
done

die() { echo "compare.sh: $*" >&2; exit 1; }

[ -x "$gnu_time" ] || die "$gnu_time (GNU time) is missing: bash scripts/install-deps.sh"
programs=(belvix-repair belvix-make-large-psd belvix-floor)
for p in "${programs[@]}"; do
  if [ ! -x "$bin/$p" ]; then
    echo "Building into $build_dir ..." >&2
    BUILD_DIR=$build_dir bash "$repo/scripts/build.sh" >&2
    break
  fi
done
for p in "${programs[@]}"; do [ -x "$bin/$p" ] || die "no $p in $bin"; done

have_psdtools=1
"$python" -c 'import psd_tools, numpy' 2>/dev/null || have_psdtools=0
have_magick=1
[ -x "$magick" ] || have_magick=0
if ((photo_mib > 0 && !have_magick)); then
  echo "compare.sh: no ImageMagick ($magick): no photo-like document" >&2
  photo_mib=0
fi
# Whether this build of the tool takes a thread count.
threads_option=0
"$bin/belvix-repair" --help 2>&1 | grep -q -- '--threads' && threads_option=1
cores=$(nproc)
floor_threads=$((cores < 8 ? cores : 8))

scratch=$(mktemp -d "${BENCH_DIR:-/tmp}/belvix-compare.XXXXXX")
cleanup() {
  if ((keep)); then
    echo "Scratch folder kept: $scratch" >&2
  else
    rm -rf -- "$scratch"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

largest=$photo_mib
for s in $sizes; do
  if ((s > largest)); then largest=$s; fi
done
need_mib=$((5 * largest + 4 * batch * batch_mib + 512))
free_mib=$(df -Pm -- "$scratch" | awk 'NR == 2 { print $4 }')
((free_mib >= need_mib)) || die "$scratch has $free_mib MiB free; about $need_mib MiB are needed"

# ImageMagick's default policy is too small for large documents.
mkdir -p -- "$scratch/magick"
cat >"$scratch/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="disk" value="32GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$scratch/magick

now_ns() { date +%s%N; }
# Seconds taken by the command (its output discarded); fails with it.
seconds() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null 2>"$scratch/stderr.txt" || { cat "$scratch/stderr.txt" >&2; return 1; }
  end=$(now_ns)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v a="$1" 'BEGIN { printf "%.1f", a / 1048576 }'; }
timing=$scratch/time.txt
# Peak resident set of the last run under GNU time, in MiB.
peak_mib() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$timing"; }
# User CPU seconds of the last run under GNU time.
user_seconds() { awk -F': ' '/User time \(seconds\)/ { print $2 }' "$timing"; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }
fresh() { rm -rf -- "$1"; mkdir -p -- "$1"; sync; }
folder_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# A photo-like layered document of about $1 MiB: ImageMagick's composite
# first, then three RGB layers (one with transparency) from plasma fractals
# with noise, 8-bit, PackBits coded.
make_photo() {
  local side
  side=$(awk -v m="$1" 'BEGIN { s = int(sqrt(m * 1048576 / 11.3) / 8) * 8; print (s < 64) ? 64 : s }')
  local g="${side}x${side}!"
  "$magick" -seed 7 \
    \( -size 1024x1024 plasma:fractal -resize "$g" -attenuate 0.3 +noise Gaussian \) \
    \( -size 1024x1024 plasma:fractal -resize "$g" -attenuate 0.6 +noise Gaussian \
       -alpha set -channel A -evaluate set 80% +channel \) \
    \( -size 1024x1024 plasma:green-blue -resize "$g" -attenuate 0.2 +noise Uniform \) \
    \( -size 1024x1024 plasma:fractal -resize "$g" -blur 0x4 \) \
    -depth 8 -compress RLE "$2"
}

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
# Left empty, the project's own default applies.
[ -n "$build_type" ] || build_type=$(sed -n 's/^ *set(CMAKE_BUILD_TYPE \([A-Za-z]*\)).*/\1/p' "$repo/CMakeLists.txt" | head -1)
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "belvix-repair ($bin, ${build_type:-unknown} build) on $(uname -sr), $cores cores;" \
     "$runs rounds each, medians; warm page cache; floor with 1 and $floor_threads threads"
fs_of() { df -PT -- "$1" | awk 'NR == 2 { print $1 " (" $2 ")" }'; }
echo "scratch $scratch on $(fs_of "$scratch"); belvix-repair's work folders inside its output folders there"
echo "load average at the start: $(load)"
# With autogroup scheduling, nice orders tasks only within a session: niced
# builds of other sessions still take an equal share of the cores.
if [ "$(cat /proc/sys/kernel/sched_autogroup_enabled 2>/dev/null)" = 1 ]; then
  echo "autogroup scheduling is on: other sessions' work, niced or not, shares the cores with these timings"
fi

documents=()
for size in $sizes; do documents+=("synthetic:$size"); done
((photo_mib > 0)) && documents+=("photo:$photo_mib")

rows=()
bound_rows=()
peer_rows=()
first=1
for entry in "${documents[@]}"; do
  kind=${entry%%:*} size=${entry#*:}
  doc=$scratch/$kind-${size}mib.psd
  echo "Writing a $size MiB $kind document ..." >&2
  if [ "$kind" = photo ]; then make_photo "$size" "$doc" >&2; else "$bin/belvix-make-large-psd" --size-mib "$size" "$doc" >&2; fi
  name=$(basename "$doc")
  doc_bytes=$(stat -c %s -- "$doc")
  out=$scratch/out copy=$scratch/copy.psd
  ref=$scratch/ref floor=$scratch/floor

  cat -- "$doc" >/dev/null   # warm the page cache
  fresh "$ref"
  "$bin/belvix-repair" -q -o "$ref" "$doc" >/dev/null
  ref_dir=$ref/$name.recovered
  salvaged=$(folder_bytes "$ref_dir")
  files=$(find "$ref_dir" -type f | wc -l)
  sync

  cat_t=() cp_t=() f1_t=() fn_t=() lg_t=() rep_t=() rep1_t=() user1_t=()
  rep_peak=0 rep1_peak=0
  for ((r = 1; r <= runs; r++)); do
    echo "  $name: round $r of $runs" >&2
    cat_t+=("$(seconds cat -- "$doc")")
    rm -f -- "$copy"; sync
    cp_t+=("$(seconds cp -- "$doc" "$copy")")
    rm -f -- "$copy"; fresh "$floor"
    f1_t+=("$(seconds "$bin/belvix-floor" --threads 1 "$doc" "$ref_dir" "$floor")")
    fresh "$floor"
    fn_t+=("$(seconds "$bin/belvix-floor" --threads "$floor_threads" "$doc" "$ref_dir" "$floor")")
    fresh "$floor"
    lg_t+=("$(seconds "$bin/belvix-floor" --largest-only "$doc" "$ref_dir" "$floor")")
    rm -rf -- "$floor"; fresh "$out"
    rep_t+=("$(seconds "$gnu_time" -v -o "$timing" "$bin/belvix-repair" -q -o "$out" "$doc")")
    rep_peak=$(max "$rep_peak" "$(peak_mib)")
    if ((threads_option)); then
      fresh "$out"
      rep1_t+=("$(seconds "$gnu_time" -v -o "$timing" "$bin/belvix-repair" -q -t 1 -o "$out" "$doc")")
      rep1_peak=$(max "$rep1_peak" "$(peak_mib)")
      user1_t+=("$(user_seconds)")
    fi
    rm -rf -- "$out"; sync
  done

  cat_m=$(median "${cat_t[@]}") cp_m=$(median "${cp_t[@]}")
  f1_m=$(median "${f1_t[@]}") fn_m=$(median "${fn_t[@]}") lg_m=$(median "${lg_t[@]}")
  rep_m=$(median "${rep_t[@]}")
  rep1_m=- rep1_ratio=- user1_m=- user1_ratio=-
  if ((threads_option)); then
    rep1_m=$(median "${rep1_t[@]}"); rep1_ratio=$(div "$rep1_m" "$f1_m")
    user1_m=$(median "${user1_t[@]}"); user1_ratio=$(div "$user1_m" "$f1_m")
  fi
  ((threads_option)) || rep1_peak=-
  rows+=("$(printf '%-22s %7s %6s %6s %7s %7s %8s %9s %9s %9s %7s %5s %9s %8s %8s' \
    "$name" "$(mib "$doc_bytes")" "$cat_m" "$cp_m" "$f1_m" "$fn_m" "$rep_m" "$rep1_m" \
    "$(div "$rep_m" "$f1_m")" "$rep1_ratio" "$(div "$rep_m" "$cp_m")" "$files" "$(mib "$salvaged")" \
    "$rep_peak" "$rep1_peak")")
  bound_rows+=("$(printf '%-22s %8s %8s %8s %9s %9s' \
    "$name" "$(mib "$(find "$ref_dir" -type f -printf '%s\n' | sort -n | tail -1)")" "$lg_m" "$(div "$lg_m" "$f1_m")" \
    "$user1_m" "$user1_ratio")")

  if [ "$peers" = all ] || { [ "$peers" = first ] && ((first)); }; then
    peer() {  # label, then the command; one run, its time and peak against the repair's
      local label=$1 t
      shift
      echo "  $name: $label" >&2
      if t=$(seconds "$gnu_time" -v -o "$timing" "$@"); then
        peer_rows+=("$(printf '%-22s %-26s %9s %9s %12s' "$name" "$label" "$t" "$(peak_mib)" "$(div "$t" "$rep_m")")")
      else
        peer_rows+=("$(printf '%-22s %-26s %9s' "$name" "$label" failed)")
      fi
    }
    if ((have_psdtools)); then
      fresh "$out"
      peer "psd-tools decode+write" "$python" "$repo/bench/psdtools_salvage.py" "${psdtools_args[@]}" --write "$out" "$doc"
      rm -rf -- "$out"; sync
    fi
    if ((have_magick)); then
      peer "ImageMagick to MIFF" "$magick" "$doc" "$scratch/peer.miff"
      rm -f -- "$scratch/peer.miff"; sync
    fi
    if [ -n "$gimp" ]; then
      # GIMP's own start-up, timed alone (the quickest of three), is taken
      # off its load.
      starts=()
      for i in 1 2 3; do starts+=("$(seconds "$gimp" -i -n -d -f -b '(gimp-quit 0)')"); done
      start_t=$(printf '%s\n' "${starts[@]}" | sort -g | head -1)
      echo "  $name: GIMP load" >&2
      if t=$(seconds "$gnu_time" -v -o "$timing" "$gimp" -i -n -d -f \
             -b "(gimp-image-delete (car (gimp-file-load RUN-NONINTERACTIVE \"$doc\" \"$doc\")))" -b '(gimp-quit 0)'); then
        t=$(awk -v a="$t" -v b="$start_t" 'BEGIN { printf "%.4f", a - b }')
        peer_rows+=("$(printf '%-22s %-26s %9s %9s %12s' "$name" "GIMP load" "$t" "$(peak_mib)" "$(div "$t" "$rep_m")")")
      else
        peer_rows+=("$(printf '%-22s %-26s %9s' "$name" "GIMP load" failed)")
      fi
    fi
    missing() { peer_rows+=("$(printf '%-22s %-26s %9s' "$name" "$1" "not installed")"); }
    ((have_psdtools)) || missing "psd-tools decode+write"
    ((have_magick)) || missing "ImageMagick to MIFF"
    [ -n "$gimp" ] || missing "GIMP load"
  fi
  first=0
  rm -rf -- "$doc" "$ref"
done

batch_rows=()
if ((batch > 0)); then
  echo "Writing $batch documents of $batch_mib MiB ..." >&2
  mkdir -p -- "$scratch/batch"
  "$bin/belvix-make-large-psd" --size-mib "$batch_mib" "$scratch/batch/doc01.psd" >&2
  for ((i = 2; i <= batch; i++)); do cp -- "$scratch/batch/doc01.psd" "$(printf '%s/batch/doc%02d.psd' "$scratch" "$i")"; done
  batch_docs=("$scratch"/batch/*.psd)
  batch_bytes=$(folder_bytes "$scratch/batch")
  cat -- "${batch_docs[@]}" >/dev/null
  # Each -j (and each thread setting) once per round, so that what else
  # the machine does falls on all of them alike.
  variants=()
  for j in $jobs; do
    if ((threads_option)); then variants+=("$j:1" "$j:"); else variants+=("$j:"); fi
  done
  declare -A batch_t=()
  for ((r = 1; r <= runs; r++)); do
    echo "  batch: round $r of $runs" >&2
    for v in "${variants[@]}"; do
      j=${v%%:*} t=${v#*:}
      thread_args=()
      [ -z "$t" ] || thread_args=(-t "$t")
      fresh "$scratch/out"
      batch_t[$v]+="$(seconds "$bin/belvix-repair" -q -j "$j" "${thread_args[@]}" -o "$scratch/out" "${batch_docs[@]}") "
    done
  done
  rm -rf -- "$scratch/out"; sync
  rate() { awk -v b="$batch_bytes" -v t="$1" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
  # The base: the first -j on one thread per document.
  first_j=${jobs%% *}
  if ((threads_option)); then base_v="$first_j:1"; else base_v="$first_j:"; fi
  # shellcheck disable=SC2086
  base=$(rate "$(median ${batch_t[$base_v]})")
  for j in $jobs; do
    # shellcheck disable=SC2086
    td=$(median ${batch_t[$j:]})
    if ((threads_option)); then
      # shellcheck disable=SC2086
      t1=$(median ${batch_t[$j:1]})
      batch_rows+=("$(printf '%-6s %9s %12s %10s %11s %12s %10s' "$j" "$t1" "$(rate "$t1")" "$(div "$(rate "$t1")" "$base")" \
        "$td" "$(rate "$td")" "$(div "$(rate "$td")" "$base")")")
    else
      batch_rows+=("$(printf '%-6s %9s %12s %10s' "$j" "$td" "$(rate "$td")" "$(div "$(rate "$td")" "$base")")")
    fi
  done
fi

# Each table after a blank line.
if ((${#rows[@]})); then
  echo
  echo "Times in seconds; floor_1 / floor_${floor_threads}: the document read once and the salvaged sizes written, 1 / $floor_threads threads."
  echo "repair: the default threads; repair_t1: -t 1 (where the tool has it); rep/floor and t1/floor against floor_1."
  printf '%-22s %7s %6s %6s %7s %7s %8s %9s %9s %9s %7s %5s %9s %8s %8s\n' \
    document MiB cat cp floor_1 "floor_$floor_threads" repair repair_t1 rep/floor t1/floor rep/cp files salv_MiB peak_MiB peak_t1
  printf '%s\n' "${rows[@]}"
  echo
  echo "What no change can beat: largest, the largest salvaged file written alone (one file takes one writer"
  echo "at a time); t1_user, the user CPU of -t 1 (decoding and scanning, which the floor does not do)."
  printf '%-22s %8s %8s %8s %9s %9s\n' document lrg_MiB largest lg/floor t1_user usr/floor
  printf '%s\n' "${bound_rows[@]}"
fi
if ((${#peer_rows[@]})); then
  echo
  printf '%-22s %-26s %9s %9s %12s\n' document peer seconds peak_MiB peer/repair
  printf '%s\n' "${peer_rows[@]}"
fi
if ((${#batch_rows[@]})); then
  echo
  base_text="-j ${jobs%% *}"
  ((threads_option)) && base_text+=" -t 1"
  echo "Batch: $batch documents of $batch_mib MiB in one belvix-repair run; input MiB/s, and x the throughput of $base_text"
  if ((threads_option)); then
    printf '%-6s %9s %12s %10s %11s %12s %10s\n' -j "-t 1 s" MiB/s x "default s" MiB/s x
  else
    printf '%-6s %9s %12s %10s\n' -j seconds input_MiB/s x
  fi
  printf '%s\n' "${batch_rows[@]}"
fi
echo
echo "load average at the end: $(load)"
