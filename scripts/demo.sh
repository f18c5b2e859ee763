#!/usr/bin/env bash
# Builds the three programs if needed and runs them on a small icosahedral particle set with
# known orientations: quorvex reconstructs it, mapvell masks, symmetry-averages, sharpens,
# normalises and profiles the map, spindice randomises the orientations and quorvex
# reconstructs again from them. Ends with the correlations against the phantom.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/deps.sh"
ensure_packages

build="$here/build/release"
jobs=$(nproc)
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$build/configure.log"
fi
echo "== building quorvex, mapvell, spindice and the particle generator in build/release"
cmake --build "$build" -j "$jobs" --target quorvex mapvell spindice vell_synth_cli \
  >"$build/build.log"
quorvex="$build/src/reconstruct/quorvex"
mapvell="$build/src/maptool/mapvell"
spindice="$build/src/randomise/spindice"
synth="$build/tools/vell_synth"

# The example's files stay in build/demo for a look afterwards.
work="$here/build/demo"
mkdir -p "$work"
cd "$work"

# Shows the command, runs it and prints how long it took. With "--log file"
# first, the program's console lines go to that file instead.
run() {
  local log=
  if [ "$1" = --log ]; then
    log=$2
    shift 2
  fi
  echo "== $(basename "$1") ${*:2}"
  local start end
  start=$(date +%s.%N)
  if [ -n "$log" ]; then
    "$@" >"$log"
  else
    "$@"
  fi
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "(took %.2f s)\n", e - s }'
}

# The correlation alone from the generator's comparison line. Called inside
# $(...), where set -e does not reach, so a failed comparison returns at once.
correlation() {
  local line
  line=$("$synth" compare "$@") || return
  echo "$line" | awk '{ print $2 }'
}

echo "== generating 300 particles of 64 x 64 from an icosahedral phantom (noise 0.5)"
"$synth" demo n=64 count=300 sym=I shifts=2 noise=0.5 seed=7

run "$quorvex" demo_stack.mrcs demo.ort demo.map maxFR=24 sym=I

# The phantom's outer lumps sit 19 pixels (46 angstrom) from the centre; the
# mask's cosine edge runs from 60 to 74 angstrom. lp=6.4 angstrom is about the
# resolution of maxFR 24 at 2.392 angstrom per pixel (64 * 2.392 / 24).
run "$mapvell" demo.map outputmap=demo_sharp.map apix=2.392 softmask=y mask=60 sym=I lp=6.4 \
  Bfactor=-100 norm=y
run "$mapvell" demo_sharp.map FFT1davg=demo_sharp_profile.dat

# spindice prints one line per record (the operator drawn and the new angles);
# they go to a log beside the files.
echo "(spindice's per-record lines go to spindice.log)"
run --log spindice.log "$spindice" demo.ort demo_rand.ort

run "$quorvex" demo_stack.mrcs demo_rand.ort demo_rand.map maxFR=24 sym=I

# With sym=I every particle is inserted under all 60 operators, so an
# equivalent orientation gives the same map but for rounding; only the
# outermost shell at maxFR, where few samples with small weights meet,
# differs noticeably, and spindice draws new operators on every run.
first=$(correlation demo.map demo_phantom.map)
sharp=$(correlation demo_sharp.map demo_phantom.map)
second=$(correlation demo_rand.map demo_phantom.map)
agree=$(correlation demo_rand.map demo.map)
echo "== summary: correlations inside radius 30"
echo "   quorvex map with the phantom:                  $first"
echo "   mapvell's processed map with the phantom:      $sharp"
echo "   map from randomised orientations with phantom: $second"
echo "   the two quorvex maps with each other:          $agree"
echo "(n = 64 is a multiple of 4, so the maps keep the phantom's sign)"
echo "files in $work:"
echo "   demo_phantom.map, demo_stack.mrcs, demo.ort   the generated example"
echo "   demo.map                                      quorvex's map"
echo "   demo_sharp.map, demo_sharp_profile.dat        mapvell's map and its amplitude profile"
echo "   demo_rand.ort, demo_rand.map                  spindice's orientations and their map"
