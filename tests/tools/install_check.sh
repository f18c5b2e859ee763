#!/usr/bin/env bash
# `cmake --install` of a build must put quorvex, mapvell and spindice in
# <prefix>/bin and nothing else anywhere, and each installed program must run:
# with no arguments it prints the same usage text as the built one, on standard
# output, and ends with status 2.
#
# Usage: install_check.sh <cmake> <build dir> <quorvex> <mapvell> <spindice>
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 <cmake> <build dir> <quorvex> <mapvell> <spindice>" >&2; exit 2; }
cmake=$1 build=$2
declare -A built=([quorvex]=$(realpath "$3") [mapvell]=$(realpath "$4") [spindice]=$(realpath "$5"))
# The first usage line each program prints, as a sign that the usage came out.
declare -A usage=([quorvex]="Usage:quorvex <img> <ort> <map3d>"
  [mapvell]="Usage: mapvell <inputmap>" [spindice]="Usage:spindice ort.dat ort_rand.dat!")

work=$(mktemp -d /tmp/vell_install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# DESTDIR from the environment would send the files elsewhere.
if ! env -u DESTDIR "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi

expected=$(printf '%s\n' bin bin/mapvell bin/quorvex bin/spindice)
found=$(cd "$prefix" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
if [ "$found" != "$expected" ]; then
  echo "FAIL: the installed tree differs from bin/ with the three programs:"
  diff <(echo "$expected") <(echo "$found") || true
  exit 1
fi

mkdir "$work/run"
cd "$work/run"
for p in quorvex mapvell spindice; do
  installed="$prefix/bin/$p"
  [ -f "$installed" ] && [ ! -L "$installed" ] || { echo "FAIL: $installed is not a file"; exit 1; }
  [ -x "$installed" ] || { echo "FAIL: $installed is not executable"; exit 1; }
  for which in installed built; do
    program=$installed
    [ "$which" = built ] && program=${built[$p]}
    status=0
    "$program" >"$which.out" 2>"$which.err" || status=$?
    if [ "$status" -ne 2 ]; then
      echo "FAIL: $which $p without arguments ended with status $status, not 2"
      exit 1
    fi
    [ ! -s "$which.err" ] || { echo "FAIL: $which $p wrote to the error stream:"; cat "$which.err"; exit 1; }
  done
  grep -qF "${usage[$p]}" installed.out || { echo "FAIL: installed $p printed no usage:"; cat installed.out; exit 1; }
  cmp -s installed.out built.out || { echo "FAIL: installed $p prints another usage than the built one"; exit 1; }
  echo "$p: installed, runs and prints its usage"
done
