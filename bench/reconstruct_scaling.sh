#!/usr/bin/env bash
# Times whole quorvex runs on a generated n = 128 particle stack for several
# thread counts (medians of 3, runs alternated between the settings) and prints
# each map's correlation with the phantom, so the maps can be compared too.
#
#   bench/reconstruct_scaling.sh [count=2000] [sym=I] [maxFR=63] [threads="1 2 4 8"]
#                                [baseline=/path/to/an/older/quorvex]
#
# With baseline=, that binary runs beside this build's quorvex on one thread, in
# turn with it, and the ratio of their medians is printed. Not part of CI.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=2000
sym=I
maxFR=63
threads="1 2 4 8"
baseline=""
for arg in "$@"; do
  case "$arg" in
    count=*) count=${arg#count=} ;;
    sym=*) sym=${arg#sym=} ;;
    maxFR=*) maxFR=${arg#maxFR=} ;;
    threads=*) threads=${arg#threads=} ;;
    baseline=*) baseline=${arg#baseline=} ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done

source "$here/bench/quorvex_tools.sh"
echo "== generating $count particles of 128 x 128, sym=$sym"
"$synth" s n=128 count="$count" sym="$sym" shifts=2 noise=0.3 >synth.log

# One timed run: prints its wall seconds.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >>runs.log
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

args=(s_stack.mrcs s.ort s.map "maxFR=$maxFR" "sym=$sym" mincc=-1)
declare -A runs
for round in 1 2 3; do
  for t in $threads; do
    runs[$t]+="$(OMP_NUM_THREADS=$t timed "$quorvex" "${args[@]}") "
    [ "$round" = 1 ] && cp s.map "s_t$t.map"
  done
  if [ -n "$baseline" ]; then
    runs[base]+="$(OMP_NUM_THREADS=1 timed "$baseline" "${args[@]}") "
  fi
done

echo "== quorvex maxFR=$maxFR sym=$sym, $count particles (median of 3 wall seconds)"
one=$(median3 ${runs[${threads%% *}]})
for t in $threads; do
  m=$(median3 ${runs[$t]})
  same=$(cmp -s "s_t${threads%% *}.map" "s_t$t.map" && echo "same bytes" || echo "DIFFERENT bytes")
  awk -v t="$t" -v m="$m" -v one="$one" -v same="$same" \
    'BEGIN { printf "threads %-3s %8.2f s  speed-up %5.2f  (%.2f per thread)  map: %s\n", t, m, one / m, one / m / t, same }'
done
if [ -n "$baseline" ]; then
  b=$(median3 ${runs[base]})
  awk -v b="$b" -v one="$one" 'BEGIN { printf "baseline, 1 thread %8.2f s; this build on 1 thread takes %.3f of it\n", b, one / b }'
fi
echo "== correlation of the map with the phantom"
"$synth" compare "s_t${threads%% *}.map" s_phantom.map
