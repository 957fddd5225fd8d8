#!/usr/bin/env bash
# A time-boxed fuzzing run of every fuzz target, from its seed corpus and with its dictionary.
# Fails on the first crash, sanitizer report, leak, timeout (one input running 25 s) or an input
# that needs 2 GB; the input that did it is left in the artifact directory and named in the
# output, ready to be replayed: build-sanitize/fuzz/quilbar_fuzz_<target> <file>.
#
#   QUILBAR_FUZZ_SECONDS   seconds per target (default 60)
#   QUILBAR_FUZZ_TARGETS   which targets (default: plot_file plot_reader dialogue printer_stream)
#   QUILBAR_FUZZ_WORK      where the growing corpora, logs and artifacts go
#                          (default: build-sanitize/fuzz-work; the seed corpora stay unchanged)
# The targets run side by side when there are cores for them. The build is the one of
# scripts/sanitize.sh (QUILBAR_SANITIZE_BUILD to change).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUILBAR_SANITIZE_BUILD:-build-sanitize}
seconds=${QUILBAR_FUZZ_SECONDS:-60}
read -r -a targets <<<"${QUILBAR_FUZZ_TARGETS:-plot_file plot_reader dialogue printer_stream}"
work=$(realpath -m "${QUILBAR_FUZZ_WORK:-$build/fuzz-work}")

scripts/install-deps.sh clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILBAR_SANITIZE=ON >/dev/null
cmake --build "$build" --target "${targets[@]/#/quilbar_fuzz_}"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Inputs of a few kilobytes reach every line length and command the targets care about.
declare -A maxLen=([plot_file]=4096 [plot_reader]=4096 [dialogue]=4096 [printer_stream]=8192)
declare -A dict=([plot_reader]=plot_file)

mkdir -p "$work/artifacts"
run() {
  local name=$1
  local corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  cp -n "fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  "$build/fuzz/quilbar_fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -max_len="${maxLen[$name]}" -dict="fuzz/${dict[$name]:-$name}.dict" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$name-" "$corpus" >"$work/$name.log" 2>&1
}

declare -A pids
parallel=$(nproc)
failed=0
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  run "$name" &
  pids[$name]=$!
done
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    size=$(ls "$work/corpus/$name" | wc -l)
    echo "fuzz: $name: ${seconds} s, ${runs:-?} inputs, corpus of $size"
  else
    failed=1
    echo "fuzz: $name FAILED; the last lines of $work/$name.log:" >&2
    grep -v '^quilbar: ' "$work/$name.log" | tail -n 60 >&2
    ls "$work/artifacts" | sed "s|^|fuzz: artifact: $work/artifacts/|" >&2
  fi
done
exit "$failed"
