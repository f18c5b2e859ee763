#!/usr/bin/env bash
# Builds quorvex if needed, generates a small icosahedral particle set with known
# orientations, reconstructs it and prints the correlation with the phantom.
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
echo "== building quorvex and the particle generator in build/release"
cmake --build "$build" -j "$jobs" --target quorvex vell_synth_cli >"$build/build.log"
quorvex="$build/src/reconstruct/quorvex"
synth="$build/tools/vell_synth"

# The example's files stay in build/demo for a look afterwards.
work="$here/build/demo"
mkdir -p "$work"
cd "$work"

echo "== generating 300 particles of 64 x 64 from an icosahedral phantom (noise 0.5)"
"$synth" demo n=64 count=300 sym=I shifts=2 noise=0.5 seed=7

echo "== quorvex demo_stack.mrcs demo.ort demo.map maxFR=24 sym=I"
start=$(date +%s.%N)
"$quorvex" demo_stack.mrcs demo.ort demo.map maxFR=24 sym=I
end=$(date +%s.%N)
echo
awk -v s="$start" -v e="$end" 'BEGIN { printf "reconstruction took %.2f s\n", e - s }'

echo "== correlation of the map with the phantom inside radius 30"
"$synth" compare demo.map demo_phantom.map
echo "(n = 64 is a multiple of 4, so the map keeps the phantom's sign; files in $work)"
