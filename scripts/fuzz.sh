#!/usr/bin/env bash
# A time-boxed fuzzing run of every fuzz target, from its seed corpus and with its dictionary.
# Fails on the first crash, sanitizer report, leak, timeout (one input running 25 s) or an input
# that needs 2 GB; the input that did it is left in the artifact directory and named in the
# output, ready to be replayed: build-sanitize/fuzz/quilbar_fuzz_<target> <file>.
#
#   scripts/fuzz.sh                  each target on one core for QUILBAR_FUZZ_SECONDS, side by
#                                    side when there are cores for them (the CI's run)
#   scripts/fuzz.sh --long SECONDS   every target at once for SECONDS on all cores, each in
#                                    libFuzzer's fork mode with its share of them, going on past
#                                    what it finds; then for each target its executions,
#                                    coverage, corpus and reports, with the artifacts. Fails when
#                                    any target reported anything.
#
#   QUILBAR_FUZZ_SECONDS   seconds per target (default 60)
#   QUILBAR_FUZZ_TARGETS   which targets (default: plot_file plot_reader dialogue printer_stream prep
#                          front_door)
#   QUILBAR_FUZZ_CORES     how many cores --long shares out (default: all of them)
#   QUILBAR_FUZZ_SHARES    --long's cores per target instead of even shares, as target:cores
#                          pairs, e.g. "dialogue:6 plot_file:3 prep:3 printer_stream:2 plot_reader:1"
#                          (the slower a target's inputs, the more cores it takes to reach as many)
#   QUILBAR_FUZZ_WORK      where the growing corpora, logs and artifacts go
#                          (default: build-sanitize/fuzz-work; the seed corpora stay unchanged)
# The build is the one of scripts/sanitize.sh (QUILBAR_SANITIZE_BUILD to change).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUILBAR_SANITIZE_BUILD:-build-sanitize}
seconds=${QUILBAR_FUZZ_SECONDS:-60}
long=0
if [ "${1:-}" = "--long" ]; then
  if ! [[ "${2:-}" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/fuzz.sh [--long SECONDS]" >&2
    exit 2
  fi
  long=1
  seconds=$2
elif [ $# -gt 0 ]; then
  echo "usage: scripts/fuzz.sh [--long SECONDS]" >&2
  exit 2
fi
read -r -a targets <<<"${QUILBAR_FUZZ_TARGETS:-plot_file plot_reader dialogue printer_stream prep front_door}"
work=$(realpath -m "${QUILBAR_FUZZ_WORK:-$build/fuzz-work}")

scripts/install-deps.sh clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILBAR_SANITIZE=ON >/dev/null
cmake --build "$build" --target "${targets[@]/#/quilbar_fuzz_}"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Inputs of a few kilobytes reach every line length and command the targets care about.
declare -A maxLen=([plot_file]=4096 [plot_reader]=4096 [dialogue]=4096 [printer_stream]=8192 [prep]=4096 [front_door]=4096)
declare -A dict=([plot_reader]=plot_file [front_door]=prep)

mkdir -p "$work/artifacts"
# run NAME [OPTION]...: one target from its growing corpus, the seeds copied in first.
run() {
  local name=$1
  shift
  local corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  cp -n "fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  "$build/fuzz/quilbar_fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -max_len="${maxLen[$name]}" -dict="fuzz/${dict[$name]:-$name}.dict" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$name-" "$@" "$corpus"
}

declare -A pids
failed=0

if [ "$long" -eq 1 ]; then
  cores=${QUILBAR_FUZZ_CORES:-$(nproc)}
  count=${#targets[@]}
  declare -A workers
  touch "$work/long-start"   # artifacts newer than this one are this run's
  declare -A shares=()
  for pair in ${QUILBAR_FUZZ_SHARES:-}; do
    if ! [[ "$pair" =~ ^[a-z_]+:[1-9][0-9]*$ ]]; then
      echo "fuzz: QUILBAR_FUZZ_SHARES: not target:cores: $pair" >&2
      exit 2
    fi
    shares[${pair%%:*}]=${pair#*:}
  done
  k=0
  for name in "${targets[@]}"; do
    # The cores shared out evenly, what is left over to the first targets; one at least.
    share=${shares[$name]:-$((cores / count + (k < cores % count ? 1 : 0)))}
    workers[$name]=$((share > 0 ? share : 1))
    k=$((k + 1))
    run "$name" -fork="${workers[$name]}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      >"$work/$name.long.log" 2>&1 &
    pids[$name]=$!
  done
  for name in "${targets[@]}"; do
    status=0
    wait "${pids[$name]}" || status=$?
    # The fork mode's last progress line: #runs: cov: edges ft: features corp: units exec/s n
    # oom/timeout/crash: o/t/c time: ...
    read -r runs edges features units ooms timeouts crashes < <(
      grep -E '^#[0-9]+: cov: ' "$work/$name.long.log" | tail -n 1 |
        sed -E 's|^#([0-9]+): cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+) exec/s:? [0-9]+ oom/timeout/crash: ([0-9]+)/([0-9]+)/([0-9]+).*|\1 \2 \3 \4 \5 \6 \7|'
    ) || true
    artifacts=$(find "$work/artifacts" -maxdepth 1 -name "$name-*" -newer "$work/long-start" | wc -l)
    rate=$(( ${runs:-0} / seconds ))
    echo "fuzz --long: $name: $seconds s on ${workers[$name]} cores: ${runs:-?} executions" \
      "($rate a second, $(( rate / workers[$name] )) a core), coverage ${edges:-?} edges and" \
      "${features:-?} features, corpus of ${units:-?}; reports: ${crashes:-?} crashes, ${timeouts:-?} timeouts," \
      "${ooms:-?} out of memory, $artifacts artifacts"
    if [ "$status" -ne 0 ] || [ -z "${runs:-}" ] || [ "$((crashes + timeouts + ooms + artifacts))" -gt 0 ]; then
      failed=1
      echo "fuzz --long: $name: see $work/$name.long.log" >&2
      find "$work/artifacts" -maxdepth 1 -name "$name-*" -newer "$work/long-start" | sed "s|^|fuzz: artifact: |" >&2
    fi
  done
  exit "$failed"
fi

parallel=$(nproc)
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  run "$name" >"$work/$name.log" 2>&1 &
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
