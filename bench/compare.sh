#!/usr/bin/env bash
# Times a whole repair by belvix-repair against the speed of the disk (cat,
# cp) and against a salvage with psd-tools, on large synthetic documents.
#
#   bench/compare.sh [--keep] [--runs N] [--sizes "256 1024"] [--psdtools-all]
#                    [--no-psdtools] [--float]
#
#   --keep           leave the scratch folder (documents, copies, output)
#   --runs N         timed runs of cat, cp, the repair and psd-tools per
#                    document (3); the medians are printed
#   --sizes LIST     document sizes in MiB (default "256 1024")
#   --psdtools-all   time psd-tools on every document, not only the first
#                    (it is slow and needs several times the document's size
#                    in memory)
#   --no-psdtools    do not time psd-tools at all
#   --float          psd-tools decodes through layer.numpy() / psd.numpy()
#                    (floating-point arrays) instead of its channel decoder
#
# Environment: BUILD_DIR (default build; built with scripts/build.sh when the
# programs are missing), BENCH_DIR (where the scratch folder is made, default
# /tmp; it needs about 5 times the largest document free). belvix-repair
# makes its work folder under TMPDIR and moves the salvaged files from there
# when the output folder is on the same volume, copying them otherwise; the
# header line says which volumes are involved.
#
# The page cache is warm for every timing: each document is read once with
# cat before its runs, and `sync` runs between timings, outside them, so that
# no timing pays for the previous one's write-back. cat, cp and the repair
# run in turn in every round. Peak resident memory comes from GNU time
# ("Maximum resident set size"), the highest over the runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-build}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
bin=$build_dir/bin
python=/usr/bin/python3
gnu_time=/usr/bin/time

keep=0
runs=3
sizes="256 1024"
psdtools=first
psdtools_args=()

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

while (($#)); do
  case $1 in
    --keep) keep=1 ;;
    --runs) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift ;;
    --sizes) [[ ${2:-} =~ ^[0-9\ ]+$ ]] || usage; sizes=$2; shift ;;
    --psdtools-all) psdtools=all ;;
    --no-psdtools) psdtools=none ;;
    --float) psdtools_args=(--float) ;;
    -h|--help) usage ;;
    *) echo "compare.sh: unknown argument $1" >&2; usage ;;
  esac
  shift
done

die() { echo "compare.sh: $*" >&2; exit 1; }

[ -x "$gnu_time" ] || die "$gnu_time (GNU time) is missing: bash scripts/install-deps.sh"
if [ ! -x "$bin/belvix-repair" ] || [ ! -x "$bin/belvix-make-large-psd" ]; then
  echo "Building into $build_dir ..." >&2
  BUILD_DIR=$build_dir bash "$repo/scripts/build.sh" >&2
fi
[ -x "$bin/belvix-repair" ] && [ -x "$bin/belvix-make-large-psd" ] || die "no belvix-repair or belvix-make-large-psd in $bin"
if [ "$psdtools" != none ] && ! "$python" -c 'import psd_tools, numpy' 2>/dev/null; then
  echo "compare.sh: psd-tools is not importable by $python: its column is skipped" >&2
  psdtools=none
fi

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

largest=0
for s in $sizes; do
  if ((s > largest)); then largest=$s; fi
done
free_mib=$(df -Pm -- "$scratch" | awk 'NR == 2 { print $4 }')
if ((free_mib < 5 * largest + 512)); then
  die "$scratch has $free_mib MiB free; about $((5 * largest + 512)) MiB are needed"
fi

now_ns() { date +%s%N; }
# Seconds taken by the command (its output discarded); fails with it.
seconds() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null || return $?
  end=$(now_ns)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v a="$1" 'BEGIN { printf "%.1f", a / 1048576 }'; }
# Peak resident set of the last run under GNU time, in KiB.
peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
echo "belvix-repair ($bin, ${build_type:-unknown} build) on $(uname -sr), $(nproc) cores;" \
     "$runs runs each, medians; warm page cache"
fs_of() { df -PT -- "$1" | awk 'NR == 2 { print $1 " (" $2 ")" }'; }
echo "scratch $scratch on $(fs_of "$scratch"); work folders under ${TMPDIR:-/tmp} on $(fs_of "${TMPDIR:-/tmp}")"
echo

rows=()
ps_rows=()
first=1
for size in $sizes; do
  doc=$scratch/belvix-${size}mib.psd
  echo "Writing a $size MiB document ..." >&2
  "$bin/belvix-make-large-psd" --size-mib "$size" "$doc" >&2
  doc_bytes=$(stat -c %s -- "$doc")
  out=$scratch/out
  copy=$scratch/copy.psd
  timing=$scratch/time.txt

  cat -- "$doc" >/dev/null   # warm the page cache
  cat_t=() cp_t=() rep_t=()
  rep_kib=0 salvaged=0 files=0
  for ((r = 1; r <= runs; r++)); do
    echo "  $size MiB: round $r of $runs" >&2
    cat_t+=("$(seconds cat -- "$doc")")
    sync

    rm -f -- "$copy"; sync
    cp_t+=("$(seconds cp -- "$doc" "$copy")")
    sync

    rm -rf -- "$out"; mkdir -p -- "$out"; sync
    rep_t+=("$(seconds "$gnu_time" -v -o "$timing" "$bin/belvix-repair" -q -o "$out" "$doc")")
    sync
    kib=$(peak_kib "$timing")
    if ((kib > rep_kib)); then rep_kib=$kib; fi
    salvaged=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    files=$(find "$out" -type f | wc -l)
  done
  rm -rf -- "$out" "$copy"

  cat_m=$(median "${cat_t[@]}")
  cp_m=$(median "${cp_t[@]}")
  rep_m=$(median "${rep_t[@]}")
  rows+=("$(printf '%-20s %9s %8s %8s %8s %10s %9s %6s %10s %10s %9s' \
    "$(basename "$doc")" "$(mib "$doc_bytes")" "$cat_m" "$cp_m" "$rep_m" \
    "$(div "$rep_m" "$cat_m")" "$(div "$rep_m" "$cp_m")" "$files" "$(mib "$salvaged")" \
    "$(awk -v b="$salvaged" -v t="$rep_m" 'BEGIN { printf "%.0f", b / 1048576 / t }')" \
    "$(awk -v k="$rep_kib" 'BEGIN { printf "%.1f", k / 1024 }')")")

  if [ "$psdtools" = all ] || { [ "$psdtools" = first ] && ((first)); }; then
    ps_t=() ps_kib=0
    for ((r = 1; r <= runs; r++)); do
      echo "  $size MiB: psd-tools salvage, run $r of $runs" >&2
      ps_t+=("$(seconds "$gnu_time" -v -o "$timing" "$python" "$repo/bench/psdtools_salvage.py" "${psdtools_args[@]}" "$doc")")
      kib=$(peak_kib "$timing")
      if ((kib > ps_kib)); then ps_kib=$kib; fi
    done
    ps_m=$(median "${ps_t[@]}")
    ps_rows+=("$(printf '%-20s %9s %9s %17s' "$(basename "$doc")" "$ps_m" \
      "$(awk -v k="$ps_kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$(div "$ps_m" "$rep_m")")")
  fi
  first=0
  rm -f -- "$doc"
done

printf '%-20s %9s %8s %8s %8s %10s %9s %6s %10s %10s %9s\n' \
  document MiB cat_s cp_s repair_s repair/cat repair/cp files salv_MiB salv_MiB/s peak_MiB
printf '%s\n' "${rows[@]}"
if ((${#ps_rows[@]})); then
  echo
  printf '%-20s %9s %9s %17s\n' "psd-tools salvage" seconds peak_MiB psd-tools/repair
  printf '%s\n' "${ps_rows[@]}"
fi
