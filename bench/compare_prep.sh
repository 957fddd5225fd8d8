#!/usr/bin/env bash
# Runs two builds' quilbar-prep and `quilbar FILE` on the same plot files and compares what
# they write, byte for byte: the converted file, the messages and the exit status, with no fit
# option, with --fit and with --no-fit; and quilbar's printer bytes, messages and status. The
# files: today's benchmark inputs (made here with the generator), mixed damaged text, the
# prep fuzz seeds, the shared corpus and examples/.
#
# usage: bench/compare_prep.sh REFERENCE_BUILD CANDIDATE_BUILD GENERATOR
#   a build is a folder holding quilbar and quilbar-prep (e.g. one made by build_reference.sh's
#   cmake call, or the project's build folder)
# environment:
#   COMPARE_DIR    keep the inputs and outputs there instead of a removed temporary directory
#   CORPUS_DIR     the shared corpus (default ../shared/corpus seen from the project)
#   COMPARE_BIG=0  leave out the 50 MB inputs
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: bench/compare_prep.sh REFERENCE_BUILD CANDIDATE_BUILD GENERATOR" >&2
  exit 2
fi
reference=$(realpath "$1")
candidate=$(realpath "$2")
gen=$(realpath "$3")
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${CORPUS_DIR:-$root/../shared/corpus}

if [ -n "${COMPARE_DIR:-}" ]; then
  work=$COMPARE_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/quilbar-compare-prep.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in" "$work/out"

make_input() {  # name kind bytes seed
  [ -f "$work/in/$1" ] || "$gen" "$2" "$3" "$work/in/$1" "$4"
}
if [ "${COMPARE_BIG:-1}" = 1 ]; then
  make_input LONGPD.HGL longpd 50000000 19830731
  make_input PSTOEDIT.HGL pstoedit 50000000 19830732
  if [ ! -f "$work/in/GNUPLOT.HGL" ] && command -v gnuplot >/dev/null; then
    printf 'set terminal hpgl\nset output "%s"\nset samples 1300000\nplot [0:200] sin(x)*exp(-x/100), cos(1.1*x)*0.8, sin(0.37*x)*0.5\n' \
      "$work/in/GNUPLOT.HGL" | gnuplot
  fi
fi
make_input LONGPD1M.HGL longpd 1000000 7
make_input PSTOEDIT1M.HGL pstoedit 1000000 8
make_input DRAWING1M.HGL drawing 1000000 19830728
make_input LABELS1M.HGL labels 1000000 19830729
for seed in $(seq 1 16); do make_input "MIXED$seed.HGL" mixed 300000 "$seed"; done
# Numbers of every form the reader takes, some too long to be read whole.
printf 'IN;PA;PD-12.5,+7.25e1,1e2,3E-1,.5,5.,-.25,0012,000.0100,1234567890123456,12345678901234567890.5,7;PU;PD1,2E' \
  >"$work/in/NUMBERS.HGL"

files=("$work"/in/*.HGL)
for f in "$corpus"/* "$root"/examples/*.hgl "$root"/fuzz/corpus/prep/*; do
  case $f in *.md) continue ;; esac
  [ -f "$f" ] && files+=("$f")
done

run_case() {  # build file option stem
  local bin=$1 f=$2 option=$3 stem=$4
  if [ "$option" = quilbar ]; then
    set +e
    "$bin/quilbar" --printer "$stem.prn" "$f" >"$stem.out" 2>"$stem.err"
    echo $? >"$stem.status"
    set -e
    sed -i "s|$bin|BIN|g" "$stem.err"
    return
  fi
  set +e
  if [ -z "$option" ]; then
    "$bin/quilbar-prep" "$f" "$stem.prn" >"$stem.out" 2>"$stem.err"
  else
    "$bin/quilbar-prep" "$option" "$f" "$stem.prn" >"$stem.out" 2>"$stem.err"
  fi
  echo $? >"$stem.status"
  set -e
  # The same input read from a pipe.
  set +e
  "$bin/quilbar-prep" ${option:+"$option"} <"$f" >"$stem.pipe" 2>"$stem.pipeerr"
  set -e
}

cases=()
for f in "${files[@]}"; do
  for option in "" --fit --no-fit quilbar; do cases+=("$f|$option"); done
done

jobs=8
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r f option <<<"$c"
  stem=$work/out/$n
  n=$((n + 1))
  run_case "$reference" "$f" "$option" "$stem.ref" &
  run_case "$candidate" "$f" "$option" "$stem.new" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
wait

differences=0
n=0
for c in "${cases[@]}"; do
  stem=$work/out/$n
  n=$((n + 1))
  for part in prn out err status pipe pipeerr; do
    [ -e "$stem.ref.$part" ] || [ -e "$stem.new.$part" ] || continue
    if ! cmp -s "$stem.ref.$part" "$stem.new.$part"; then
      echo "DIFFERENT ($part): $c"
      differences=$((differences + 1))
    fi
  done
  rm -f "$stem".ref.* "$stem".new.*
done
echo "${#files[@]} plot files, ${#cases[@]} cases: $differences difference(s)"
[ "$differences" -eq 0 ]
