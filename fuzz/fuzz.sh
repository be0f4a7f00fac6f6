#!/usr/bin/env bash
# Builds and runs the libFuzzer target (clang, ASan + UBSan) in BUILD_DIR
# (default build-fuzz). Everything a session writes stays in BUILD_DIR:
# seeds, new inputs, the harness's scratch folders and any crash reports.
#
#   fuzz.sh build             configure and build only psd_fuzzer (the
#                             other commands build it first)
#   fuzz.sh replay            run every input of fuzz/corpus/ once
#   fuzz.sh run SECONDS [own] fuzz, seeded with fuzz/corpus/ and the seeds of
#                             make_seeds.sh (own: the project's own ones only)
#   fuzz.sh refresh SECONDS   fuzz from the project's own seeds only, then
#                             merge what was found into fuzz/corpus/
#   fuzz.sh ci                build, replay, then two minutes of fuzzing
#
# WORKERS (default 1) runs that many fuzzing processes side by side
# (libFuzzer's -fork); FUZZ_FLAGS adds libFuzzer flags (e.g.
# -ignore_crashes=1 to go on after a failure). A failure ends the session
# with a report and exit status 1; the input is kept as
# BUILD_DIR/artifacts/crash-* (or leak-, timeout-, oom-).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-build-fuzz}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
fuzzer=$build_dir/bin/psd_fuzzer
workers=${WORKERS:-1}
max_len=65536

# A failed check aborts; a leak or a UBSan report counts as a crash.
export ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The harness's scratch folders, out of /tmp and removed with the build dir.
export TMPDIR=$build_dir/tmp
mkdir -p "$TMPDIR"

build() {
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DBELVIX_BUILD_APP=OFF -DBELVIX_BUILD_CLI=OFF -DBELVIX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build_dir" --target psd_fuzzer -j "$(nproc)"
  [ -x "$fuzzer" ] || { echo "fuzz.sh: psd_fuzzer was not built (clang's -fsanitize=fuzzer missing?)" >&2; exit 1; }
}

replay() {
  mkdir -p "$build_dir/artifacts"
  "$fuzzer" -runs=0 -timeout=60 -artifact_prefix="$build_dir/artifacts/" "$root/fuzz/corpus"
}

# fuzz SECONDS OUTPUT_DIR SEED_DIR...
fuzz() {
  local seconds=$1 out=$2
  shift 2
  mkdir -p "$out" "$build_dir/artifacts"
  local parallel=()
  if [ "$workers" -gt 1 ]; then parallel=(-fork="$workers"); fi
  "$fuzzer" "${parallel[@]}" -max_total_time="$seconds" -max_len=$max_len -timeout=60 -rss_limit_mb=2560 \
    -dict="$root/fuzz/psd.dict" -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/" \
    ${FUZZ_FLAGS:-} "$out" "$@"
}

case ${1:-} in
  build) build ;;
  replay)
    [ -x "$fuzzer" ] || build
    replay
    ;;
  run)
    seconds=${2:?fuzz.sh run SECONDS [own]}
    build
    bash fuzz/make_seeds.sh "$build_dir/seeds"
    seeds=("$build_dir/seeds/own")
    [ "${3:-}" = own ] || seeds+=("$build_dir/seeds/real")
    fuzz "$seconds" "$build_dir/corpus-${3:-all}" "$root/fuzz/corpus" "${seeds[@]}"
    ;;
  refresh)
    # The merge keeps the corpus small: first the fewest inputs that reach
    # every edge, then those that add features when cut to 4 KiB.
    seconds=${2:?fuzz.sh refresh SECONDS}
    build
    bash fuzz/make_seeds.sh "$build_dir/seeds"
    mkdir -p "$root/fuzz/corpus"
    rm -rf "$build_dir/corpus-own" "$build_dir/merged"
    fuzz "$seconds" "$build_dir/corpus-own" "$root/fuzz/corpus" "$build_dir/seeds/own"
    mkdir -p "$build_dir/merged"
    from=("$root/fuzz/corpus" "$build_dir/seeds/own" "$build_dir/corpus-own")
    "$fuzzer" -merge=1 -use_counters=0 -max_len=$max_len -timeout=60 "$build_dir/merged" "${from[@]}"
    "$fuzzer" -merge=1 -max_len=4096 -timeout=60 "$build_dir/merged" "${from[@]}"
    rm -rf "$root/fuzz/corpus"
    mv "$build_dir/merged" "$root/fuzz/corpus"
    echo "fuzz/corpus: $(ls fuzz/corpus | wc -l) inputs, $(du -sh fuzz/corpus | cut -f1)"
    ;;
  ci)
    build
    replay
    bash fuzz/make_seeds.sh "$build_dir/seeds"
    rm -rf "$build_dir/corpus-ci"
    fuzz "${FUZZ_SECONDS:-120}" "$build_dir/corpus-ci" "$root/fuzz/corpus" \
      "$build_dir/seeds/own" "$build_dir/seeds/real"
    ;;
  *)
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
