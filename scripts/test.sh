#!/usr/bin/env bash
# Sets up and runs every test: installs the dependencies, configures one clang tree with
# AddressSanitizer + UndefinedBehaviorSanitizer (libraries at -O1, test code at -O0, line tables,
# asserts on) whose libraries also report coverage to libFuzzer, so the same objects serve the
# tests and the fuzz targets; builds it with every target, benchmarks included (compiled, never
# run here), and runs ctest, and beside ctest each fuzz target for a bounded time
# (TARVEL_FUZZ_SECONDS, default 10: enough to run every seed and a little past it; scripts/fuzz.sh
# runs longer). Beside all that, below their priority, it builds the program in Release with GCC
# (the tree scripts/run.sh builds), whose -O2 warnings fail the run. Prints the time of each phase
# (fuzz and release are what those still needed after ctest ended).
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
# share more headers and templates: about a sixth less at 24 per batch than at 6.
batch=${TARVEL_UNITY_BATCH:-24}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DTARVEL_SANITIZE=ON -DTARVEL_FUZZ=ON -DTARVEL_BUILD_BENCH=ON -DTARVEL_UNITY_BATCH="$batch"
# The GCC Release tree scripts/run.sh builds: the compiler, level and flags users build with, so
# its warnings are checked as they meet them. It builds once the main tree is built, beside ctest
# and below its priority: it fills the cores the tests leave idle. GCC collects its heap each time
# it doubles; where the memory holds every job with a few GiB each to spare, it may grow to 4 GiB
# first (a sixth less compile time; the compiler cache ignores the setting).
release=${TARVEL_RELEASE_BUILD_DIR:-build/release}
avail_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
per_job_mb=$(( (avail_mb - jobs * 1024) / jobs ))
heap_mb=0
if [ "$per_job_mb" -ge 5000 ]; then heap_mb=4096; elif [ "$per_job_mb" -ge 3000 ]; then heap_mb=2048; fi
heap_mb=${TARVEL_GCC_HEAP_MB:-$heap_mb}
if [ ! -f "$release/CMakeCache.txt" ]; then
  cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF \
    -DTARVEL_BUILD_BENCH=OFF -DTARVEL_UNITY_BATCH=24 >/dev/null
fi
cmake -S . -B "$release" -DTARVEL_GCC_HEAP_MB="$heap_mb" >/dev/null
phase configure
cmake --build "$build" -j "$jobs"
phase build
mkdir -p build
release_log=build/release-build.log
setsid nice -n 10 cmake --build "$release" -j "$(bash scripts/build-jobs.sh)" --target tarvel font_assets icon_assets \
  >"$release_log" 2>&1 &
release_build=$!
trap 'kill -- -"$release_build" 2>/dev/null || true; report' EXIT
# Many tests spend part of their time waiting on a virtual X server, the stand-in or the program
# they drive: below four cores ctest runs four at once, which keeps two cores busy (on two cores
# the end-to-end, view and update shards took a third less time than two at once).
test_jobs=$jobs
if [ "$test_jobs" -lt 4 ]; then test_jobs=4; fi
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" "$@" &
tests=$!
# ctest leaves about a third of the time idle: the fuzz runs fill it, below the tests' priority,
# and mostly end with them.
fuzz_log=build/fuzz-run.log
TARVEL_FUZZ_PREBUILT=1 TARVEL_FUZZ_BUILD_DIR="$build" nice -n 10 bash scripts/fuzz.sh "${TARVEL_FUZZ_SECONDS:-10}" \
  >"$fuzz_log" 2>&1 &
fuzz_run=$!
trap 'kill -- -"$release_build" 2>/dev/null || true; kill "$tests" "$fuzz_run" 2>/dev/null || true; report' EXIT
tests_rc=0
wait "$tests" || tests_rc=$?
phase ctest
fuzz_rc=0
wait "$fuzz_run" || fuzz_rc=$?
cat "$fuzz_log"
phase fuzz
release_rc=0
wait "$release_build" || release_rc=$?
trap report EXIT
if [ "$release_rc" -ne 0 ]; then tail -n 60 "$release_log"; fi
phase release
if [ "$tests_rc" -ne 0 ]; then echo "ctest failed"; exit "$tests_rc"; fi
if [ "$fuzz_rc" -ne 0 ]; then echo "fuzzing failed"; exit "$fuzz_rc"; fi
if [ "$release_rc" -ne 0 ]; then echo "the GCC Release build failed (log $release_log)"; exit "$release_rc"; fi
