#!/usr/bin/env bash
# The files the programs write must not depend on the thread count, nor differ
# from one run to the next: quorvex (normal, partial and merge runs) and mapvell
# run in separate processes with OMP_NUM_THREADS 1, 2, 3 and 8, each twice, and
# every output is compared byte for byte with the first.
#
# Usage: same_bytes_check.sh <vell_synth> <quorvex> <mapvell>
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <vell_synth> <quorvex> <mapvell>" >&2; exit 2; }
synth=$(realpath "$1") quorvex=$(realpath "$2") mapvell=$(realpath "$3")
work=$(mktemp -d /tmp/vell_same_bytes.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$synth" s n=40 count=24 sym=I shifts=2 noise=0.3 ctf=y >console.log

run_all() {  # $1: thread count, $2: tag of this run's files
  export OMP_NUM_THREADS=$1
  local t=$2
  "$quorvex" s_stack.mrcs s.ort "full_$t.map" sym=I maxFR=18 mincc=-1 applyCTF=y >>console.log
  "$quorvex" s_stack.mrcs s.ort "a_$t.tnf" sym=D2 maxFR=12 mincc=-1 reclargimg=y last=11 >>console.log
  "$quorvex" s_stack.mrcs s.ort "b_$t.tnf" sym=D2 maxFR=12 mincc=-1 reclargimg=y first=12 >>console.log
  "$quorvex" "merged_$t.map" merge=y "a_$t.tnf" "b_$t.tnf" >>console.log
  "$mapvell" "full_$t.map" "outputmap=proc_$t.map" apix=1.5 lp=5 mask=16 imask=2 softmask=y \
    sym=I Bfactor=-40 norm=y >>console.log
  "$mapvell" "full_$t.map" "lnFFT1davg=prof_$t.dat" >>console.log
}

outputs=(full a b merged proc)
run_all 1 ref
checked=0
for threads in 1 2 3 8; do
  for round in 1 2; do
    tag="t${threads}r${round}"
    run_all "$threads" "$tag"
    for o in "${outputs[@]}"; do
      ext=map; [ "$o" = a ] || [ "$o" = b ] && ext=tnf
      cmp "${o}_ref.$ext" "${o}_$tag.$ext" || { echo "FAIL: ${o}_$tag.$ext differs"; exit 1; }
      checked=$((checked + 1))
    done
    cmp "prof_ref.dat" "prof_$tag.dat" || { echo "FAIL: prof_$tag.dat differs"; exit 1; }
    checked=$((checked + 1))
  done
done
echo "all $checked outputs byte-identical to the one-thread run"
