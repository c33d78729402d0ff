#!/usr/bin/env bash
# Runs every fuzz target for a given time, all at once, and prints what each
# did: executions, coverage, corpus, crashes.
#   bench/fuzz.sh [SECONDS [TARGET...]]      (default 600 s, every target)
# Builds with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz (FUZZ_BUILD_DIR to change it; SKIP_BUILD=1 to use it as it is;
# CMAKE_BUILD_PARALLEL_LEVEL limits the build jobs).
# Only the fuzz targets are built there, so the real voice offset is kept: a
# sanitizer-built run module would not fit under it, and self-playing files
# stay small enough to fuzz quickly.
# The growing corpus is kept in the build folder, seeded from
# tests/fuzz/corpus/<target>; a crash or timeout lands in
# <build>/fuzz-findings/<target>/ and makes the script fail: copy it into
# tests/fuzz/crashes/<target>/ so that it stays a regression test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

if [ "${SKIP_BUILD:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DREZU_SANITIZE=ON -DREZU_VOICE_OFFSET=43705 >/dev/null
fi
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$top"/tests/fuzz/fuzz_*.cpp; do
    t=$(basename "$f" .cpp)
    targets+=("${t#fuzz_}")
  done
fi
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  bin="$build/tests/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "fuzz: no $bin (is the compiler clang?)" >&2; exit 2; }
  work="$build/fuzz-corpus/$t"
  findings="$build/fuzz-findings/$t"
  mkdir -p "$work" "$findings"
  dict=()
  [ -f "$top/tests/fuzz/$t.dict" ] && dict=(-dict="$top/tests/fuzz/$t.dict")
  # A run of one input above 10 s counts as a hang.
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "$work" "$top/tests/fuzz/corpus/$t" >"$build/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
echo "fuzz: ${#targets[@]} targets for $seconds s each, in parallel; logs in $build/fuzz-<target>.log"

status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done

printf '\n%-14s %12s %9s %7s %7s %8s %9s %s\n' target executions exec/s cov ft corpus peak_MB findings
for t in "${targets[@]}"; do
  log="$build/fuzz-$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  found=$(find "$build/fuzz-findings/$t" -type f | wc -l)
  printf '%-14s %12s %9s %7s %7s %8s %9s %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${rss:-?}" "$found"
  if [ "$found" -gt 0 ] || grep -qE 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|expectation failed' "$log"; then
    echo "  $t: FINDING, see $log and $build/fuzz-findings/$t/"
    status=1
  fi
done
exit $status
