#!/usr/bin/env bash
# The benchmark's row for the page: the 50 MB realistic plot file (REAL.HGL of scripts/bench.sh,
# the same generator and seed) through the page's module in headless Chromium against
# `taskset -c N quilbar` on one core; and the size of the module's files, gzipped.
#
# usage: scripts/bench-web.sh     environment: BENCH_ROUNDS (default 5), BENCH_BUILD, BENCH_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${BENCH_ROUNDS:-5}
build=${BENCH_BUILD:-$root/build-bench}
command -v chromium >/dev/null || { echo "bench-web: no chromium (apt-get install chromium)" >&2; exit 1; }
cmake -S bench -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target quilbar quilbar-bench-gen >/dev/null
scripts/web.sh >/dev/null
[ -d tests/web/node_modules/playwright-core ] || (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null)
if [ -n "${BENCH_DIR:-}" ]; then
  work=$BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/quilbar-bench-web.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
[ -f "$work/REAL.HGL" ] || "$build/quilbar-bench-gen" drawing 50000000 "$work/REAL.HGL" 19830728
echo "== the page's module"
node bench/time_web.mjs --quilbar "$build/quilbar/quilbar" --input "$work/REAL.HGL" --rounds "$rounds"
total=0
for file in quilbar.js quilbar-worker.js quilbar-core.js quilbar-core.wasm; do
  size=$(gzip -9c "build-web/$file" | wc -c)
  total=$((total + size))
  printf '  %-20s %8d bytes, %7d gzipped\n' "$file" "$(stat -c %s "build-web/$file")" "$size"
done
echo "  the module's files: $total bytes gzipped"
