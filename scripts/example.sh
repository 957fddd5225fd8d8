#!/usr/bin/env bash
# Builds QUILBAR and plots examples/drawing.hgl on an Epson printer, quarter size, one copy,
# answering the dialogue from a script. The printer bytes go to drawing.prn, and the page
# they would print to drawing-1.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target quilbar quilbar-render
# Printer type 1 (Epson), plot size 1 (quarter), the plot file, 1 copy, no other plot.
(cd examples && printf '1\n1\nDRAWING.HGL\n1\nN\n' | ../build/quilbar --printer ../drawing.prn)
build/quilbar-render -o drawing drawing.prn
echo "printer bytes: $(wc -c < drawing.prn) in drawing.prn; the page: drawing-1.png"
