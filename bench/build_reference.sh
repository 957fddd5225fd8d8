#!/usr/bin/env bash
# Builds the program of another commit, for bench/compare_outputs.sh: the reference a change
# is compared with, byte for byte.
#
# usage: bench/build_reference.sh [COMMIT] [OUTDIR]
#   COMMIT  what to build (default HEAD, the last commit)
#   OUTDIR  where its source and build go (default /tmp/quilbar-reference); the program is
#           OUTDIR/build/quilbar
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${1:-HEAD}
out=${2:-/tmp/quilbar-reference}

rm -rf "$out/src"
mkdir -p "$out/src"
git archive "$commit" | tar -x -C "$out/src"
cmake -S "$out/src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILBAR_TESTS=OFF -DQUILBAR_BENCH=OFF >/dev/null
cmake --build "$out/build" --target quilbar >/dev/null
echo "$out/build/quilbar"
