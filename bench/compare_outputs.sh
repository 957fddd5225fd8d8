#!/usr/bin/env bash
# Runs two QUILBAR binaries on the same plot files and compares what they write, byte for
# byte: the printer stream, the console output, the messages and the exit status. Every file is plotted for
# each printer answer 1..5 in both plot sizes with two copies, and once more as the second
# plot of a run. The files: the benchmark inputs (made here with the generator), damaged text
# from the generator's mixed kind, a few hand-made edge files, the shared corpus and examples/.
#
# usage: bench/compare_outputs.sh REFERENCE CANDIDATE GENERATOR
#   e.g. bench/compare_outputs.sh /tmp/quilbar-before build-bench/quilbar/quilbar build-bench/quilbar-bench-gen
# environment:
#   COMPARE_1G=0   leave out the 1 GB input
#   COMPARE_DIR    keep the inputs and outputs there instead of a removed temporary directory
#   CORPUS_DIR     the shared corpus (default ../shared/corpus seen from the project)
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: bench/compare_outputs.sh REFERENCE CANDIDATE GENERATOR" >&2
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
  work=$(mktemp -d "${TMPDIR:-/tmp}/quilbar-compare.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in" "$work/out"

# The generated inputs, as the benchmark makes them.
make_input() {  # name kind bytes seed
  [ -f "$work/in/$1" ] || "$gen" "$2" "$3" "$work/in/$1" "$4"
}
make_input REAL.HGL drawing 50000000 19830728
make_input LABELS.HGL labels 20000000 19830729
make_input VECTORS.HGL vectors 20000000 19830730
make_input MEM1M.HGL drawing 1000000 19830728
[ "${COMPARE_1G:-1}" = 1 ] && make_input MEM1G.HGL drawing 1000000000 19830728
for seed in $(seq 1 16); do make_input "MIXED$seed.HGL" mixed 300000 "$seed"; done

# Edge files: Ctrl-Z inside, no line end at all, line feeds only, one long line, blanks only.
printf 'PU100,100;PD2000,3000;\x1aPD5000,5000;\r\n' >"$work/in/CTRLZ.HGL"
head -c 200000 "$work/in/MEM1M.HGL" | tr -d '\r\n' >"$work/in/ONELINE.HGL"
head -c 200000 "$work/in/MEM1M.HGL" | tr -d '\r' >"$work/in/LFONLY.HGL"
head -c 200000 "$work/in/MEM1M.HGL" | tr -d '\n' >"$work/in/CRONLY.HGL"
{ printf 'PD;PA'; for i in $(seq 1 3000); do printf '%d,%d,' $((i * 3)) $((i * 2)); done; printf '0,0;\r\n'; } \
  >"$work/in/LONGLINE.HGL"
printf '   \r\n\r\n\0\0 \r\n' >"$work/in/BLANKS.HGL"
printf 'PA10,10;PD;PA5000,5000;EN;PA9000,100;\r\n' >"$work/in/ENMID.HGL"

files=("$work"/in/*.HGL)
for f in "$corpus"/* "$root"/examples/*.hgl; do
  case $f in *.md) continue ;; esac
  [ -f "$f" ] && files+=("$f")
done

# One case: binary, plot file, printer answer, size answer, output stem. The plot file is
# linked into a directory of its own under a name the dialogue accepts.
run_case() {
  local binary=$1 file=$2 printer=$3 size=$4 stem=$5
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  ln -s "$(realpath "$file")" "$dir/P.HGL"
  local answers
  if [ "$printer" = again ]; then
    answers='1\n1\nP.HGL\n1\nY\n2\nP.HGL\n1\nN\n'
  else
    answers="$printer\\n$size\\nP.HGL\\n2\\nN\\n"
  fi
  local status=0
  (cd "$dir" && printf "$answers" | "$binary" --printer "$stem.prn" >"$stem.out" 2>"$stem.err") || status=$?
  echo "$status" >"$stem.status"
  rm -rf "$dir"
}

cases=()
for f in "${files[@]}"; do
  for printer in 1 2 3 4 5; do
    for size in 1 2; do cases+=("$f|$printer|$size"); done
  done
  cases+=("$f|again|1")
done

jobs=$(nproc)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r f printer size <<<"$c"
  stem=$work/out/$n
  n=$((n + 1))
  run_case "$reference" "$f" "$printer" "$size" "$stem.ref" &
  run_case "$candidate" "$f" "$printer" "$size" "$stem.new" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
wait

differences=0
n=0
for c in "${cases[@]}"; do
  stem=$work/out/$n
  n=$((n + 1))
  for part in prn out err status; do
    if ! cmp -s "$stem.ref.$part" "$stem.new.$part"; then
      echo "DIFFERENT ($part): $c"
      differences=$((differences + 1))
    fi
  done
  rm -f "$stem".ref.* "$stem".new.*
done
echo "${#files[@]} plot files, ${#cases[@]} cases: $differences difference(s)"
[ "$differences" -eq 0 ]
