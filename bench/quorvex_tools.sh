# Sourced by the whole-run benchmarks: builds quorvex and the particle generator
# in build/release, sets $quorvex and $synth, and enters a scratch directory
# that is removed when the script ends. Expects $here (the checkout).
build="$here/build/release"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target quorvex vell_synth_cli >/dev/null
quorvex="$build/src/reconstruct/quorvex"
synth="$build/tools/vell_synth"

work=$(mktemp -d /tmp/vell_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
