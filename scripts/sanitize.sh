#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer, halting on
# the first report, and runs:
#   1. every test (ctest), which includes a replay of each fuzz target's seed corpus, the
#      regression inputs among them;
#   2. the program on plot files of 1 GB: one line of a billion bytes, and a billion bytes of
#      short lines (QUILBAR_LARGE_BYTES changes the size; 0 skips this step).
# The build directory is build-sanitize (QUILBAR_SANITIZE_BUILD to change); scripts/fuzz.sh
# fuzzes from the same build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUILBAR_SANITIZE_BUILD:-build-sanitize}
large=${QUILBAR_LARGE_BYTES:-1000000000}

scripts/install-deps.sh clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILBAR_SANITIZE=ON >/dev/null
cmake --build "$build"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

replays=$(ctest --test-dir "$build" -N -R '^quilbar_fuzz_.*_replay$' | grep -c 'Test *#' || true)
if [ "$replays" -lt 4 ]; then
  echo "sanitize: the fuzz targets are missing from the build (is fuzz/ added to CMakeLists.txt?)" >&2
  exit 1
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

[ "$large" -gt 0 ] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quilbar=$(realpath "$build/quilbar")
blank=22345   # one Epson quarter-size copy: its length does not depend on the dots

# Runs the sanitized program on plot file $1 with one Epson quarter-size copy, and checks the
# exit status, the length of the printer bytes, and standard error: empty when $2 is empty,
# else one line holding $2.
plot() {
  local name=$1 notice=$2 start=$SECONDS status=0
  (cd "$work" && printf '1\n1\n%s\n1\nN\n' "$name" | "$quilbar" --printer out.prn >out.txt 2>err.txt) || status=$?
  local bytes lines
  bytes=$(wc -c <"$work/out.prn")
  lines=$(wc -l <"$work/err.txt")
  echo "sanitize: $name ($large bytes): exit status $status, $bytes printer bytes, $((SECONDS - start)) s"
  if [ "$status" -ne 0 ] || [ "$bytes" -ne "$blank" ] ||
     { [ -z "$notice" ] && [ "$lines" -ne 0 ]; } ||
     { [ -n "$notice" ] && { [ "$lines" -ne 1 ] || ! grep -qF -- "$notice" "$work/err.txt"; }; }; then
    echo "sanitize: $name: expected exit status 0, $blank printer bytes and ${notice:-no message}" >&2
    head -c 4000 "$work/err.txt" >&2
    exit 1
  fi
}

# One line: a sparse file of NUL bytes takes no disk space; its first 80 are kept, the rest
# passed over and counted.
truncate -s "$large" "$work/ONELINE"
plot ONELINE "quilbar: ONELINE: 1 line longer than 80 characters, $((large - 80)) characters not read"
rm -f "$work/ONELINE"

# Many lines: a pen that goes up and down across the page, a line of 28 bytes at a time.
yes 'PU;PA100,100;PD;PA7000,9000;' | head -c "$large" >"$work/MANY" || true
plot MANY ""
rm -f "$work/MANY"
