#!/usr/bin/env bash
# Runs one matrix of quorvex and mapvell runs with two builds on the same generated data and
# compares, run by run, every file written, the console text, the error text and the exit status
# byte for byte. For proving that a change meant to keep behaviour (a clean-up, a speed-up) keeps
# every output: build the old commit and the new one on one machine and give both build folders.
#
#   bench/same_outputs.sh <old build dir> <new build dir> [keep=<dir>]
#
# The data come from the old build's generator (tools/vell_synth); the generator's own files from
# both builds are compared too. spindice draws from the clock, so only its usage and refusals are
# compared. Prints a table (run, status, md5 of each output, verdict); exits 1 when anything
# differs. Not part of CI: it needs two builds.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 <old build dir> <new build dir> [keep=<dir>]" >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2")
keep=""
[ $# -ge 3 ] && case "$3" in keep=*) keep=${3#keep=} ;; *) echo "unknown argument: $3" >&2; exit 2 ;; esac
for b in "$old" "$new"; do
  for p in src/reconstruct/quorvex src/maptool/mapvell src/randomise/spindice tools/vell_synth; do
    [ -x "$b/$p" ] || { echo "$b/$p: not built" >&2; exit 2; }
  done
done

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(realpath "$keep")
else
  work=$(mktemp -d /tmp/vell_same_outputs.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

# The data: an icosahedral set with CTF, shifts and junk particles (n = 40), a C1 set of edge
# 42 (twice an odd number, so the map's sign flips), and a second orientation file that agrees
# with the first on every other particle.
mkdir -p "$work/data"
(
  cd "$work/data"
  "$old/tools/vell_synth" d1 n=40 count=40 sym=I shifts=2 ctf=y noise=0.3 seed=11 >synth.log
  "$old/tools/vell_synth" d2 n=42 count=24 sym=C1 shifts=1 noise=0.2 seed=5 >>synth.log
  awk 'NR % 2 == 0 { $2 += 7.5; $3 -= 3.25 } { print }' d1.ort >d1b.ort
)

# id | program | arguments (relative names: the data are in the run folder)
runs=$(cat <<'EOF'
q01|quorvex|d1_stack.mrcs d1.ort q01.map sym=I maxFR=18 applyCTF=y
q02|quorvex|d1_stack.mrcs d1.ort q02.map sym=O maxFR=16 mincc=-1
q03|quorvex|d1_stack.mrcs d1.ort q03.map sym=T applyCTF=y wfun=0 mincc=-1
q04|quorvex|d1_stack.mrcs d1.ort q04.map sym=D2 wfun=2,0.6 mincc=-1
q05|quorvex|d1_stack.mrcs d1.ort q05.map applyCTF=y firstpeak=y apix=2.0 bfactor=50 mincc=-1
q06|quorvex|d1_stack.mrcs d1.ort q06.map applyCTF=y firstpeak=y1 contrast_flip=y vol=200 Cs=2.0 ampw=0.1 mincc=-1
q07|quorvex|d1_stack.mrcs d1.ort q07.map sym=I bound=-1 mincc=-1
q08|quorvex|d1_stack.mrcs d1.ort q08.map sym=I ort2=d1b.ort mincc=0.5
q09|quorvex|d1_stack.mrcs d1.ort q09.map sym=I imgmask=14 norm=1,1 mincc=-1
q10|quorvex|d1_stack.mrcs d1.ort q10.map sym=I wfun=3,0.5 mincc=-1
q11|quorvex|d1_stack.mrcs d1.ort q11.map sym=O wfun=4,1.5 mincc=-1
q12|quorvex|d1_stack.mrcs d1.ort q12.map wfun=5,1 mincc=-1
q13|quorvex|d1_stack.mrcs d1.ort q13.map sym=I wfun=1 ridgeLen=1.5 first=5 last=30 bound=3 mincc=0.2
q14|quorvex|d1_stack.mrcs d1.ort q14.tnf sym=D2 maxFR=12 applyCTF=y reclargimg=y last=20 mincc=-1
q15|quorvex|d1_stack.mrcs d1.ort q15.tnf sym=D2 maxFR=12 applyCTF=y reclargimg=y first=21 mincc=-1
q16|quorvex|q16.map merge=y q14.tnf q15.tnf
q17|quorvex|d2_stack.mrcs d2.ort q17.map
q18|quorvex|d2_stack.mrcs d2.ort q18.tnf sym=C1 maxFR=21 reclargimg=y mincc=-1
q19|quorvex|q19.map merge=y q18.tnf
q20|quorvex|d1_stack.mrcs d1.ort q20.map mincc=2
q21|quorvex|d1_stack.mrcs d1.ort q21.map maxFR=40
q22|quorvex|d1_stack.mrcs d1.ort q22.map sym=I colour=blue
q23|quorvex|q23.map merge=y q14.tnf q18.tnf
q24|quorvex|d1_stack.mrcs d1.ort d1.ort
m01|mapvell|q01.map outputmap=m01.map apix=1.5 mult=2 lp=5 mask=16 imask=2 softmask=y sym=I Bfactor=-40 norm=y
m02|mapvell|q01.map outputmap=m02.map lp=6 mask=15 imask=3 sym=O
m03|mapvell|q01.map outputmap=m03.map sym=T softmask=y mask=14 imask=4
m04|mapvell|q01.map outputmap=m04.map sym=D norm=y
m05|mapvell|q01.map outputmap=m05.map clip=33
m06|mapvell|q01.map outputmap=m06.map clip=51 mult=-1
m07|mapvell|q01.map outputmap=m07.map shrink=2
m08|mapvell|q01.map FFT1davg=m08.dat
m09|mapvell|q01.map lnFFT1davg=m09.dat
m10|mapvell|q17.map outputmap=m10.map apix=2.0 lp=4 Bfactor=-100 norm=y clip=45
m11|mapvell|q01.map outputmap=m11.map clip=58
m12|mapvell|m11.map outputmap=m12.map lp=5
m13|mapvell|q01.map outputmap=q01.map lnFFT1davg=q01.map
m14|mapvell|q01.map outputmap=m14.map sym=I mask=inf imask=-inf lp=nan
m15|mapvell|q01.map
m16|mapvell|m05.map outputmap=m16.map lp=4 mask=12 softmask=y sym=I norm=y
m17|mapvell|m06.map FFT1davg=m17.dat
m18|mapvell|m10.map outputmap=m18.map apix=2.0 lp=3 Bfactor=-50 sym=O
s01|spindice|d1.ort
s02|spindice|d1.ort d1.ort
s03|spindice|missing.ort s03.ort
EOF
)

# Runs the whole matrix with one build in its own folder.
run_matrix() {  # $1: build dir, $2: folder
  local build=$1 dir=$2 id prog args
  mkdir -p "$dir"
  cp "$work"/data/d1_stack.mrcs "$work"/data/d1.ort "$work"/data/d1b.ort \
    "$work"/data/d2_stack.mrcs "$work"/data/d2.ort "$dir"/
  (
    cd "$dir"
    "$build/tools/vell_synth" g1 n=40 count=40 sym=I shifts=2 ctf=y noise=0.3 seed=11 >synth.out
    while IFS='|' read -r id prog args; do
      local exe
      case "$prog" in
        quorvex) exe="$build/src/reconstruct/quorvex" ;;
        mapvell) exe="$build/src/maptool/mapvell" ;;
        spindice) exe="$build/src/randomise/spindice" ;;
      esac
      # shellcheck disable=SC2086 # the arguments are split on blanks on purpose
      set +e
      "$exe" $args >"$id.out" 2>"$id.err"
      echo $? >"$id.status"
      set -e
    done <<<"$runs"
  )
}

run_matrix "$old" "$work/old"
run_matrix "$new" "$work/new"

different=0
compared=0
printf '%-4s %-6s %-3s %-s\n' run prog st "outputs (md5 of the old build's file; * where the new differs)"
while IFS='|' read -r id prog args; do
  files=$(cd "$work/old" && ls -1 | grep "^$id" | sort)
  newfiles=$(cd "$work/new" && ls -1 | grep "^$id" | sort)
  verdict=same
  [ "$files" = "$newfiles" ] || verdict="DIFFERENT file set"
  line=""
  for f in $files; do
    compared=$((compared + 1))
    sum=$(md5sum <"$work/old/$f" | cut -c1-12)
    mark=""
    if ! cmp -s "$work/old/$f" "$work/new/$f"; then mark="*"; verdict=DIFFERENT; fi
    case "$f" in
      *.status) ;;
      *) line+="$f:$sum$mark " ;;
    esac
  done
  [ "$verdict" = same ] || different=$((different + 1))
  printf '%-4s %-8s %-3s %s %s\n' "$id" "$prog" "$(cat "$work/old/$id.status")" "$line" "$verdict"
done <<<"$runs"
# The generator's own files (the old build's generator made the data the runs used).
for f in g1_phantom.map g1_stack.mrcs g1.ort synth.out; do
  compared=$((compared + 1))
  if cmp -s "$work/old/$f" "$work/new/$f"; then v=same; else v=DIFFERENT; different=$((different + 1)); fi
  printf '%-4s %-8s %-3s %s %s\n' gen vell_synth - "$f:$(md5sum <"$work/old/$f" | cut -c1-12)" "$v"
done
runs_total=$(wc -l <<<"$runs")
if [ "$different" -eq 0 ]; then
  echo "all $runs_total runs and the generator: $compared files byte-identical between the builds"
else
  echo "$different rows DIFFER (files kept in ${keep:-a removed folder; give keep=<dir>})"
  exit 1
fi
