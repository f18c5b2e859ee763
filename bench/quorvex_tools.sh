# Sourced by the whole-run benchmarks: builds quorvex and the particle generator
# in build/release, sets $quorvex and $synth, and enters a scratch directory
# that is removed when the script ends. Expects $here (the checkout).
build="$here/build/release"
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$build/configure.log"
fi
cmake --build "$build" -j "$(nproc)" --target quorvex vell_synth_cli >"$build/build.log"
quorvex="$build/src/reconstruct/quorvex"
synth="$build/tools/vell_synth"

work=$(mktemp -d /tmp/vell_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
