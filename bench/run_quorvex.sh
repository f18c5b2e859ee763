#!/usr/bin/env bash
# Times one whole quorvex run on a generated particle stack and prints the
# particles per second. Uses hyperfine when installed, else a single timed run.
#
#   bench/run_quorvex.sh [n=128] [count=500] [maxFR=32] [sym=C1|I] [threads=T]
#
# threads=T runs quorvex with OMP_NUM_THREADS=T; without it quorvex takes every CPU it may use.
#
# Expects the Release build in build/release (scripts/demo.sh or scripts/test.sh makes it).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
n=128
count=500
maxFR=32
sym=C1
threads=
for arg in "$@"; do
  case "$arg" in
    n=*) n=${arg#n=} ;;
    count=*) count=${arg#count=} ;;
    maxFR=*) maxFR=${arg#maxFR=} ;;
    sym=*) sym=${arg#sym=} ;;
    threads=*) threads=${arg#threads=} ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done

source "$here/bench/quorvex_tools.sh"
# mincc=-1 keeps every particle (the shifts stay within the default bound), so
# the count is the work done.
"$synth" b n="$n" count="$count" sym="$sym" shifts=2 noise=0.3 >synth.log
cmd="$quorvex b_stack.mrcs b.ort b.map maxFR=$maxFR sym=$sym mincc=-1"
if [ -n "$threads" ]; then
  export OMP_NUM_THREADS=$threads
fi
echo "n=$n count=$count maxFR=$maxFR sym=$sym threads=${threads:-all}"

if [ -n "$(command -v hyperfine)" ]; then
  hyperfine --warmup 1 --runs 5 --export-json times.json --command-name quorvex \
    "$cmd >>quorvex.log"
  seconds=$(sed -n 's/.*"mean": *\([0-9.eE+-]*\).*/\1/p' times.json | head -n 1)
else
  start=$(date +%s.%N)
  $cmd >>quorvex.log
  end=$(date +%s.%N)
  seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
  echo "one run: $seconds s (install hyperfine for repeated runs)"
fi
awk -v c="$count" -v t="$seconds" 'BEGIN { printf "%.1f particles per second (%.3f s per run)\n", c / t, t }'
