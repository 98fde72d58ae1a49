#!/usr/bin/env bash
# Sets up and runs every test: installs the dependencies; builds one tree with
# AddressSanitizer + UndefinedBehaviorSanitizer at Release's optimisation (-O3, asserts
# kept, so GCC's optimiser-only warnings fail it too) with every target, benchmarks
# included (built, not run), and runs ctest in it; then builds the libFuzzer targets with
# clang and runs each for a bounded time. TARVEL_FUZZ_SECONDS sets that time per target
# (default 10; scripts/fuzz.sh runs longer). Prints the time of each phase at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# A cap on the compiler cache, so repeated trees do not fill the disk.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}
phases=()
start=$SECONDS
phase() { phases+=("$(printf '%-10s %4d s' "$1" $((SECONDS - start)))"); start=$SECONDS; }
report() { printf 'phase times:\n'; printf '  %s\n' "${phases[@]}"; }
trap report EXIT

bash scripts/install-deps.sh
phase deps
build=${TARVEL_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELEASE="-O3 -g1" -DCMAKE_C_FLAGS_RELEASE="-O3 -g1"
phase configure
cmake --build "$build" -j "$(nproc)"
phase build
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
phase ctest

bash scripts/fuzz.sh "${TARVEL_FUZZ_SECONDS:-10}"
phase fuzz
