#!/usr/bin/env bash
# Builds every libFuzzer target with clang + AddressSanitizer + UndefinedBehaviorSanitizer
# in its own build directory, writes their seed corpora with our own generators and runs
# each target for a bounded time, several at once. Any finding fails the run; its input
# is kept in <build>/findings/ (replay: <build>/fuzzers/<target> <input>).
#
#   scripts/fuzz.sh [seconds per target, default 60] [target...]   (default: every target)
#
# TARVEL_FUZZ_BUILD_DIR picks the build directory (default build/fuzz), TARVEL_FUZZ_OPT the
# libraries' optimisation level (default -O1: fast enough to fuzz for long), TARVEL_FUZZ_JOBS how
# many targets run at once (default: the number of cores), TARVEL_FUZZ_UNITY_BATCH the sources per
# unity batch (default 24); TARVEL_FUZZ_BUILD_ONLY=1 stops after building, TARVEL_FUZZ_PREBUILT=1
# runs the targets of a tree already built (scripts/test.sh's, which holds them beside the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${TARVEL_FUZZ_BUILD_DIR:-build/fuzz}
opt=${TARVEL_FUZZ_OPT:--O1}
jobs=${TARVEL_FUZZ_JOBS:-$(nproc)}

export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
if [ "${TARVEL_FUZZ_PREBUILT:-0}" != 1 ]; then
  built=$SECONDS
  # Batches of 24 sources or more: with little optimisation a file's time is mostly the headers
  # and templates it shares with the others of its library.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEL_SANITIZE_LEVEL="$opt" \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DTARVEL_FUZZ=ON -DTARVEL_SANITIZE=ON -DTARVEL_BUILD_TESTS=OFF -DTARVEL_BUILD_BENCH=OFF \
    -DTARVEL_UNITY_BATCH=${TARVEL_FUZZ_UNITY_BATCH:-24}
  cmake --build "$build" -j "$(nproc)" --target tarvel_fuzzers
  echo "fuzz tree configured and built in $((SECONDS - built)) s"
fi
if [ "${TARVEL_FUZZ_BUILD_ONLY:-0}" = 1 ]; then exit 0; fi
fuzzed=$SECONDS

corpus=$build/corpus
findings=$build/findings
logs=$build/fuzz-logs
rm -rf "$findings" "$logs"
mkdir -p "$corpus" "$findings" "$logs"
for generator in "$build"/fuzz-seeds/*; do "$generator" "$corpus"; done

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzzers/*; do targets+=("$(basename "$f")"); done
fi

run() {
  local t=$1
  mkdir -p "$corpus/$t"
  if "$build/fuzzers/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/$t-" "$corpus/$t" >"$logs/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$t.log" | grep -o '[0-9]*$') runs in ${seconds} s, no finding"
  else
    echo "fuzz $t: FINDING (log $logs/$t.log)"
    tail -n 40 "$logs/$t.log"
    return 1
  fi
}

failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
echo "fuzzed ${#targets[@]} targets in $((SECONDS - fuzzed)) s"
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found faults; inputs in $findings"
  exit 1
fi
