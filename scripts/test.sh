#!/usr/bin/env bash
# Builds the toolkit twice (Release, and AddressSanitizer+UndefinedBehaviorSanitizer)
# and runs every test with ctest on both, then runs each fuzz target for 40
# seconds (clang's libFuzzer). Installs missing Debian packages when
# run as root; otherwise names the apt-get line to run and stops.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/deps.sh"
ensure_packages

jobs=$(nproc)
build_and_test() {
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >"$dir/configure.log"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

build_and_test "$here/build/release"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test "$here/build/sanitize" -DVELL_SANITIZE=ON -DVELL_BENCH=OFF

# Each fuzz target for a bounded time, from its seed corpus (scripts/fuzz.sh).
bash "$here/scripts/fuzz.sh" 40
