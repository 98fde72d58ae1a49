#!/usr/bin/env bash
# Sets up and runs tarvel on a demo: installs what is missing, builds the program in Release,
# and starts it against the local service stand-in with a seeded demo user and board.
#   scripts/run.sh
# TARVEL_RUN_BUILD_DIR (default build/release) is the build folder; one that already holds a
# configured tree is built as it was configured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVEL_RUN_BUILD_DIR:-$root/build/release}

"$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF -DTARVEL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target tarvel font_assets

# The stand-in's own Node workspace, installed once beside the build.
service="$build/demo-service"
mkdir -p "$service"
for f in package.json package-lock.json server.mjs board_session_routes.mjs demo_seed.mjs demo_board.json; do
  cp "$root/tests/service/$f" "$service/$f"
done
mkdir -p "$service/routes"
cp "$root"/tests/service/routes/*.mjs "$service/routes/"
# The fonts the board's text asks for under /assets/fonts/.
rm -rf "$service/fonts"
cp -r "$build/assets/fonts" "$service/fonts"
if [ ! -d "$service/node_modules" ] || [ "$service/package-lock.json" -nt "$service/node_modules" ]; then
  npm ci --prefix "$service" --no-audit --no-fund --loglevel=error
  touch "$service/node_modules"
fi

exec "$root/scripts/run-demo.sh" "$build/desktop/main/tarvel" "$service"
