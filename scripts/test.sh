#!/usr/bin/env bash
# Sets up and runs every test: installs the dependencies, configures a sanitizer
# build (AddressSanitizer + UndefinedBehaviorSanitizer at -O1, no benchmarks), builds it and
# runs ctest; then builds the Release configuration with every target (benchmarks included,
# nothing run from it) and runs each libFuzzer target for a bounded time.
# TARVEL_FUZZ_SECONDS sets that time per target (default 20). Prints the time of each phase.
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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEL_SANITIZE=ON -DTARVEL_BUILD_BENCH=OFF
phase configure
cmake --build "$build" -j "$(nproc)"
phase build
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
phase ctest

release=${TARVEL_RELEASE_BUILD_DIR:-build/release}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$release" -j "$(nproc)"
phase release

bash scripts/fuzz.sh "${TARVEL_FUZZ_SECONDS:-20}"
phase fuzz
