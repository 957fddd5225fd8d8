#!/usr/bin/env bash
# Benchmarks QUILBAR end to end against `wc -l` and hp2xx on plot files generated from a fixed
# seed, on a quiet machine and on a busy one, times quilbar-render on each printer family's
# sheet, then runs the micro-benchmarks.
#
# usage: scripts/bench.sh [--no-1g] [--no-micro] [--no-busy]
#   --no-1g     leave out the 1 GB file (about 30 s to make and a few minutes with hp2xx)
#   --no-micro  leave out the Google Benchmark micro-benchmarks
#   --no-busy   leave out the runs among CPU-bound competitors
# environment:
#   BENCH_ROUNDS   timed runs of QUILBAR and wc -l per input (default 9)
#   BENCH_BUILD    build directory (default build-bench)
#   BENCH_DIR      where the inputs are made and kept (default: a temporary directory, removed)
#   BENCH_1G=0     same as --no-1g; BENCH_HP2XX_1G=0 leaves hp2xx out on the 1 GB file only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

big=${BENCH_1G:-1}
micro=1
busy=1
for arg in "$@"; do
  case $arg in
    --no-1g) big=0 ;;
    --no-micro) micro=0 ;;
    --no-busy) busy=0 ;;
    *) echo "usage: scripts/bench.sh [--no-1g] [--no-micro] [--no-busy]" >&2; exit 2 ;;
  esac
done
rounds=${BENCH_ROUNDS:-9}
# Google Benchmark for the micro-benchmarks, hp2xx for the comparison, gnuplot for a plot file
# of another program's making.
scripts/install-deps.sh libbenchmark-dev hp2xx gnuplot-nox
build=${BENCH_BUILD:-$root/build-bench}

# The benchmark directory configures the project itself, so nothing else needs to be enabled.
cmake -S bench -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(quilbar quilbar-prep quilbar-render quilbar-bench-gen quilbar-bench-run)
[ "$micro" = 1 ] && targets+=(quilbar-micro)
cmake --build "$build" --target "${targets[@]}" >/dev/null
quilbar=$build/quilbar/quilbar
prep=$build/quilbar/quilbar-prep
render=$build/quilbar/quilbar-render
gen=$build/quilbar-bench-gen
run=$build/quilbar-bench-run

if [ -n "${BENCH_DIR:-}" ]; then
  work=$BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/quilbar-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

hp2xx=$(command -v hp2xx || true)

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
  "$(uname -sr), $(c++ --version | head -1)"
echo "quilbar: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown), Release build in $build"
echo "hp2xx:   ${hp2xx:-not installed (apt-get install hp2xx)}"
echo

# name  kind  bytes  seed
inputs=(
  "REAL.HGL drawing 50000000 19830728"
  "POINTS.HGL points 50000000 19830728"
  "LABELS.HGL labels 20000000 19830729"
  "VECTORS.HGL vectors 20000000 19830730"
  "MEM1M.HGL drawing 1000000 19830728"
  "LONGPD.HGL longpd 50000000 19830731"
  "PSTOEDIT.HGL pstoedit 50000000 19830732"
)
[ "$big" = 1 ] && inputs+=("MEM1G.HGL drawing 1000000000 19830728")

for entry in "${inputs[@]}"; do
  read -r name kind bytes seed <<<"$entry"
  [ -f "$work/$name" ] || "$gen" "$kind" "$bytes" "$work/$name" "$seed"
done
# Another program's plot file of one PA pair a line (LF line ends, its own set-up and
# labels): gnuplot's HP-GL of three curves of 1.3 million samples each, some 50 MB.
if [ ! -f "$work/GNUPLOT.HGL" ]; then
  printf 'set terminal hpgl\nset output "%s"\nset samples 1300000\nplot [0:200] sin(x)*exp(-x/100), cos(1.1*x)*0.8, sin(0.37*x)*0.5\n' \
    "$work/GNUPLOT.HGL" | gnuplot
fi
inputs+=("GNUPLOT.HGL gnuplot 0 0")

for entry in "${inputs[@]}"; do
  read -r name kind bytes seed <<<"$entry"
  args=(--quilbar "$quilbar" --input "$work/$name" --rounds "$rounds")
  # Today's files: the converter alone beside quilbar FILE, which converts them and plots that.
  case $name in LONGPD.HGL | PSTOEDIT.HGL | GNUPLOT.HGL) args+=(--prep "$prep") ;; esac
  if [ -n "$hp2xx" ] && { [ "$name" != MEM1G.HGL ] || [ "${BENCH_HP2XX_1G:-1}" = 1 ]; }; then
    # SP1 selects a pen, or hp2xx draws nothing; IP fixes P1 and P2 to the plot area, so that
    # SC maps user units where QUILBAR puts them.
    hp2xxInput=$work/${name%.HGL}.SP1
    [ -f "$hp2xxInput" ] || { printf 'SP1;IP0,0,10300,7650;'; cat "$work/$name"; } >"$hp2xxInput"
    hp2xxRounds=3
    # hp2xx takes minutes on the 1 GB file and on pstoedit's filled outlines.
    case $name in MEM1G.HGL | PSTOEDIT.HGL) hp2xxRounds=1 ;; esac
    args+=(--hp2xx "$hp2xx" --hp2xx-input "$hp2xxInput" --hp2xx-rounds "$hp2xxRounds")
  fi
  echo "== $kind"
  "$run" "${args[@]}" | tee "$work/$name.result"
  echo
done

if [ "$busy" = 1 ]; then
  for name in REAL.HGL POINTS.HGL; do
    echo "== busy machine: $name"
    "$run" --quilbar "$quilbar" --input "$work/$name" --rounds "$rounds" --busy | tee "$work/$name.busy"
    echo
  done
fi

# One core on the files of one pair a line against the drawings, in the same minutes.
"$run" --quilbar "$quilbar" --rounds "$rounds" --input "$work/REAL.HGL" --input "$work/POINTS.HGL" \
  --input "$work/GNUPLOT.HGL" | tee "$work/compare.result"
echo
# The preview of each family's sheet of the 1 MB drawings, quarter and full size, on one core
# in turn: every family's in about the time of Epson's.
streams=()
for size in quarter full; do
  for family in epson:1 prowriter:2 okidata:3 okidata82:4 ibm:5; do
    stream=$work/${family%%:*}-$size.prn
    "$quilbar" -q --type "${family##*:}" --size "$size" --printer "$stream" "$work/MEM1M.HGL"
    streams+=(--stream "${family%%:*}:$stream")
  done
done
"$run" --render "$render" --rounds "$rounds" "${streams[@]}" | tee "$work/render.result"
echo
if [ "$big" = 1 ]; then
  # The "quilbar" line (not "quilbar 1 core"): its peak resident memory is the seventh column.
  peak() { awk '$1 == "quilbar" && $3 != "core" && $2 ~ /^[0-9.]+$/ { print $7 }' "$work/$1.result"; }
  echo "quilbar peak resident memory: $(peak MEM1M.HGL) KiB for 1 MB, $(peak MEM1G.HGL) KiB for 1 GB"
  echo
fi

if [ -n "$hp2xx" ]; then
  "$hp2xx" -q -m pbm -d 72 -w 149.6 -h 300 -f "$work/check.pbm" "$work/MEM1M.SP1" 2>/dev/null
  echo "hp2xx picture size (pbm width height): $(sed -n 2p "$work/check.pbm")"
  echo
fi

if [ "$micro" = 1 ]; then
  echo "== micro-benchmarks"
  "$build/quilbar-micro" --benchmark_min_time=0.3
fi
