#!/usr/bin/env bash
# Builds everything and runs every test: the native ones with CTest, then the page's in a
# headless browser (scripts/web-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh hp2xx emscripten chromium chromium-driver
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
scripts/web-test.sh
