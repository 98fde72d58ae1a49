#!/usr/bin/env bash
# Builds the benchmarks in Release (no sanitizers) and runs the ones named,
# e.g. scripts/bench.sh ecs_bench -- --benchmark_filter=Query
# (TARVEL_JOBS caps the build jobs, TARVEL_BENCH_DIR moves the build folder). The tree keeps
# the test helpers, so benchmarks against the service stand-in build too; only the named
# targets are built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${TARVEL_BENCH_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=ON -DTARVEL_BUILD_BENCH=ON >/dev/null
names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do names+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#names[@]} -gt 0 ] || { echo "usage: scripts/bench.sh <bench target>... [-- <benchmark flags>]" >&2; exit 2; }
cmake --build "$build" -j "${TARVEL_JOBS:-$(nproc)}" --target "${names[@]}"
# The stand-in's Node workspace, for the benchmarks that start it.
service="$build/tests/service/node"
if [ -f "$service/package.json" ] && { [ ! -d "$service/node_modules" ] || [ "$service/package-lock.json" -nt "$service/node_modules" ]; }; then
  npm ci --prefix "$service" --no-audit --no-fund --loglevel=error
  touch "$service/node_modules"
fi
for n in "${names[@]}"; do
  exe=$(find "$build/bench" -type f -name "$n" -perm -u+x | head -n 1)
  [ -n "$exe" ] || { echo "no benchmark named $n" >&2; exit 1; }
  "$exe" "$@"
done
