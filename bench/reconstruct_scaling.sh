#!/usr/bin/env bash
# Times whole quorvex runs on a generated n = 128 particle stack for several
# thread counts (medians over rounds, runs alternated between the settings) and
# prints each map's correlation with the phantom, so the maps can be compared too.
#
#   bench/reconstruct_scaling.sh [count=2000] [sym=I] [maxFR=63] [threads="1 2 4 8"]
#                                [rounds=3] [baseline=/path/to/an/older/quorvex]
#
# With baseline=, that binary runs beside this build's quorvex at every thread
# count, in turn with it (old, new, old, new, ...), and for each thread count the
# median of the per-pair ratios new/old is printed, with the maps compared byte
# for byte. Not part of CI.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=2000
sym=I
maxFR=63
threads="1 2 4 8"
baseline=""
rounds=3
for arg in "$@"; do
  case "$arg" in
    count=*) count=${arg#count=} ;;
    sym=*) sym=${arg#sym=} ;;
    maxFR=*) maxFR=${arg#maxFR=} ;;
    threads=*) threads=${arg#threads=} ;;
    baseline=*) baseline=${arg#baseline=} ;;
    rounds=*) rounds=${arg#rounds=} ;;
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
# The median of its arguments (the mean of the middle two for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

args=(s_stack.mrcs s.ort s.map "maxFR=$maxFR" "sym=$sym" mincc=-1)
declare -A runs ratios
for round in $(seq "$rounds"); do
  for t in $threads; do
    if [ -n "$baseline" ]; then
      b=$(OMP_NUM_THREADS=$t timed "$baseline" "${args[@]}")
      [ "$round" = 1 ] && cp s.map "s_base_t$t.map"
    fi
    a=$(OMP_NUM_THREADS=$t timed "$quorvex" "${args[@]}")
    runs[$t]+="$a "
    [ "$round" = 1 ] && cp s.map "s_t$t.map"
    if [ -n "$baseline" ]; then
      ratios[$t]+="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }') "
    fi
  done
done

echo "== quorvex maxFR=$maxFR sym=$sym, $count particles (median of $rounds wall seconds)"
same_map() { cmp -s "$1" "$2" && echo "same bytes" || echo "DIFFERENT bytes"; }
one=$(median ${runs[${threads%% *}]})
for t in $threads; do
  awk -v t="$t" -v m="$(median ${runs[$t]})" -v one="$one" \
    -v same="$(same_map "s_t${threads%% *}.map" "s_t$t.map")" \
    'BEGIN { printf "threads %-3s %8.2f s  speed-up %5.2f  (%.2f per thread)  map: %s\n", t, m, one / m, one / m / t, same }'
done
if [ -n "$baseline" ]; then
  echo "== this build against the baseline (median of $rounds paired ratios new/old)"
  for t in $threads; do
    echo "threads $t new/old $(median ${ratios[$t]}) (pairs: ${ratios[$t]}) map: $(same_map "s_base_t$t.map" "s_t$t.map")"
  done
fi
echo "== correlation of the map with the phantom"
"$synth" compare "s_t${threads%% *}.map" s_phantom.map
