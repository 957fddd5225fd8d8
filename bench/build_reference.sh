#!/usr/bin/env bash
# Builds the reference program for bench/compare_outputs.sh: the project as it is now, except
# that the files the speed work changed are taken as they were at BASE, so that a comparison
# shows exactly what that work changed and nothing that others changed meanwhile.
#
# usage: bench/build_reference.sh [BASE] [OUTDIR]
#   BASE    the commit before the speed work (default 936ef00)
#   OUTDIR  where the source copy and its build go (default /tmp/quilbar-reference);
#           the program is OUTDIR/build/quilbar
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-936ef00}
out=${2:-/tmp/quilbar-reference}

# The speed work's files; the reference takes them from BASE.
files=(
  src/dialogue/devices.cpp src/dialogue/devices.h src/dialogue/main_sequence.h src/dialogue/quilbar_main.cpp
  src/dialogue/CMakeLists.txt src/labels/label_drawing.h
  src/plotfile/plot_file_reader.cpp src/plotfile/plot_file_reader.h
  src/interp/number_parsing.cpp src/interp/number_parsing.h
  src/interp/command_interpreter.cpp src/interp/command_interpreter.h
  src/raster/line_rasterizer.cpp src/raster/line_rasterizer.h src/raster/raster_image.cpp
  src/interp/plot_space.cpp src/interp/plot_space.h
  src/printer/printer_dump.cpp
  src/labels/label_drawing.cpp src/labels/stroke_font.cpp src/labels/stroke_font.h
  src/raster/dot_coordinates.h
)

rm -rf "$out/src"
mkdir -p "$out/src"
git archive HEAD | tar -x -C "$out/src"
# Files not yet committed by others are taken as they stand in the working tree.
git ls-files --modified --others --exclude-standard -z | while IFS= read -r -d '' f; do
  mkdir -p "$out/src/$(dirname "$f")"
  cp -p "$f" "$out/src/$f"
done
for f in "${files[@]}"; do git show "$base:$f" >"$out/src/$f"; done
cmake -S "$out/src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILBAR_TESTS=OFF >/dev/null
cmake --build "$out/build" --target quilbar >/dev/null
echo "$out/build/quilbar"
