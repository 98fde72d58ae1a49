#!/usr/bin/env bash
# Sets up and runs every test: installs the dependencies, configures a sanitizer
# build (AddressSanitizer + UndefinedBehaviorSanitizer, no benchmarks), builds it and runs ctest;
# then builds the Release configuration with every target (benchmarks included,
# nothing run from it) and runs each libFuzzer target for a bounded time.
# TARVEL_FUZZ_SECONDS sets that time per target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${TARVEL_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEL_SANITIZE=ON -DTARVEL_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

release=${TARVEL_RELEASE_BUILD_DIR:-build/release}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$release" -j "$(nproc)"

bash scripts/fuzz.sh "${TARVEL_FUZZ_SECONDS:-20}"
