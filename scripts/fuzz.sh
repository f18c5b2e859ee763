#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from
# its seed corpus in tests/fuzz/corpus. A finding stops the script with
# status 1 after printing the input's bytes, to be kept in
# tests/fuzz/regressions/<target>/ once fixed.
#
# Usage: scripts/fuzz.sh [seconds per target, default 40] [target ...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/deps.sh"
ensure_packages

seconds=${1:-40}
shift || true
jobs=$(nproc)
build=$here/build/fuzz
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELL_FUZZ=ON \
  >"$build/configure.log"
cmake --build "$build" -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$here"/tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# VELL_FUZZ_WORK keeps the logs, corpora and findings in a directory of one's choice.
if [ -n "${VELL_FUZZ_WORK:-}" ]; then
  work=$VELL_FUZZ_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/vell_fuzz_run.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

# One target: a private copy of its corpus (the stored one is never changed),
# its own directory for findings, its log.
run_one() {
  local t=$1
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  cp "$here/tests/fuzz/corpus/$t/"* "$work/$t/corpus/"
  if [ -d "$here/tests/fuzz/regressions/$t" ]; then
    cp -r "$here/tests/fuzz/regressions/$t/." "$work/$t/corpus/"
  fi
  (cd "$work/$t" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$work/$t/findings/" "$work/$t/corpus" >"$work/$t/log" 2>&1)
}

pids=()
names=()
for t in "${targets[@]}"; do
  # At most one target per core at a time.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done

failed=0
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then status=0; else status=$?; fi
  stats=$(grep -E '^#[0-9]+.*DONE|^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$t/log" |
    tr '\n' ' ' || true)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$work/$t/log" | tail -1 || true)
  echo "fuzz $t: status $status, $cov, $stats"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$t/findings")" ]; then
    failed=1
    tail -n 60 "$work/$t/log"
    for f in "$work/$t/findings"/*; do
      [ -e "$f" ] || continue
      echo "finding $(basename "$f") of $t ($(stat -c %s "$f") bytes), as hex:"
      od -An -tx1 -v "$f" | head -n 64
    done
  fi
done
exit $failed
