#!/usr/bin/env bash
# Sets up and runs every test: installs the dependencies, configures one tree with
# AddressSanitizer + UndefinedBehaviorSanitizer at -O2 (line tables, asserts on), so that it
# also reports the warnings only optimisation finds; builds it
# with every target, benchmarks included (compiled, never run here), and runs ctest; beside
# that it builds each libFuzzer target with clang, then runs each for a bounded time.
# TARVEL_FUZZ_SECONDS sets that time per target (default 10: enough to run every seed and
# a little past it; scripts/fuzz.sh runs longer); the fuzz runs go beside ctest. Prints the
# time of each phase (fuzz is what the fuzz runs still needed after ctest ended).
set -euo pipefail
cd "$(dirname "$0")/.."
# A cap on the compiler cache, so repeated trees do not fill the disk.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
phases=()
start=$SECONDS
phase() { phases+=("$(printf '%-10s %4d s' "$1" $((SECONDS - start)))"); start=$SECONDS; }
report() { printf 'phase times:\n'; printf '  %s\n' "${phases[@]}"; }
trap report EXIT

bash scripts/install-deps.sh
phase deps
build=${TARVEL_BUILD_DIR:-build/test}
# Sources per unity batch, the same on every machine, so a tree compiles the same translation
# units wherever it is built and the compiler cache hits across machines. A cold build takes
# the sum of its compiles (they do not wait for the libraries they link), and larger batches
# share more headers and templates: about a sixth less at 24 per batch (and 48 in the fuzz
# tree) than at 6.
batch=${TARVEL_UNITY_BATCH:-24}
fuzz_batch=${TARVEL_FUZZ_UNITY_BATCH:-48}
# GCC collects its heap each time it doubles; where the memory holds every job of both trees
# at once with a few GiB each to spare, it may grow to 4 GiB first (a sixth less compile time).
jobs=$(nproc)
avail_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
per_job_mb=$(( (avail_mb - jobs * 1024) / jobs ))
heap_mb=0
if [ "$per_job_mb" -ge 5000 ]; then heap_mb=4096; elif [ "$per_job_mb" -ge 3000 ]; then heap_mb=2048; fi
heap_mb=${TARVEL_GCC_HEAP_MB:-$heap_mb}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEL_SANITIZE=ON -DTARVEL_BUILD_BENCH=ON \
  -DTARVEL_UNITY_BATCH="$batch" -DTARVEL_GCC_HEAP_MB="$heap_mb"
phase configure
# The clang fuzz tree builds beside the main tree and ctest, so the cores stay busy to the end
# of both (after the main build, ctest alone leaves most of them idle). Its short runs over the
# seeds need no optimisation: -O0 compiles in half the time of -O1.
export TARVEL_FUZZ_OPT=-O0 TARVEL_FUZZ_BUILD_DIR=${TARVEL_FUZZ_BUILD_DIR:-build/fuzz-quick}
export TARVEL_FUZZ_UNITY_BATCH=$fuzz_batch
mkdir -p build
fuzz_build_log=build/fuzz-build.log
TARVEL_FUZZ_BUILD_ONLY=1 setsid bash scripts/fuzz.sh >"$fuzz_build_log" 2>&1 &
fuzz_build=$!
trap 'kill -- -"$fuzz_build" 2>/dev/null || true; report' EXIT
cmake --build "$build" -j "$jobs"
phase build
# Many tests spend part of their time waiting on a virtual X server, the stand-in or the program
# they drive: below four cores ctest runs four at once, which keeps two cores busy (on two cores
# the end-to-end, view and update shards took a third less time than two at once).
test_jobs=$jobs
if [ "$test_jobs" -lt 4 ]; then test_jobs=4; fi
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" "$@" &
tests=$!
trap 'kill -- -"$fuzz_build" 2>/dev/null || true; kill "$tests" 2>/dev/null || true; report' EXIT
tests_started=$SECONDS
if ! wait "$fuzz_build"; then
  cat "$fuzz_build_log"
  echo "the fuzz tree did not build"
  exit 1
fi
echo "the fuzz tree was built $((SECONDS - tests_started)) s after the tests started"
# Even so ctest leaves about a third of the time idle: the fuzz runs fill it, below the tests'
# priority, and mostly end with them.
fuzz_log=build/fuzz-run.log
nice -n 10 bash scripts/fuzz.sh "${TARVEL_FUZZ_SECONDS:-10}" >"$fuzz_log" 2>&1 &
fuzz_run=$!
trap 'kill "$tests" "$fuzz_run" 2>/dev/null || true; report' EXIT
tests_rc=0
wait "$tests" || tests_rc=$?
phase ctest
fuzz_rc=0
wait "$fuzz_run" || fuzz_rc=$?
trap report EXIT
cat "$fuzz_log"
phase fuzz
if [ "$tests_rc" -ne 0 ]; then echo "ctest failed"; exit "$tests_rc"; fi
if [ "$fuzz_rc" -ne 0 ]; then echo "fuzzing failed"; exit "$fuzz_rc"; fi
