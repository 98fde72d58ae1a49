#!/usr/bin/env bash
# Sets up and runs tarvel on a demo: installs what is missing, builds the program in Release,
# and starts it against the local service stand-in with a seeded demo user and board.
#   scripts/run.sh                 the demo user's window, with the stand-in
#   scripts/run.sh --second-user   beside a running demo: a second window, signed in as the
#                                  demo's second user on the same board
#   scripts/run.sh --fresh         the demo user's window on a newly seeded demo: the boards,
#                                  projects and files kept from earlier runs are dropped
# TARVEL_RUN_BUILD_DIR (default build/release) is the build folder; one that already holds a
# configured tree is built as it was configured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=first
fresh=()
case "${1:-}" in
  "") ;;
  --second-user) mode=second ;;
  --fresh) fresh=(--fresh) ;;
  *) echo "usage: scripts/run.sh [--second-user | --fresh]" >&2; exit 2 ;;
esac
build=${TARVEL_RUN_BUILD_DIR:-$root/build/release}

"$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # 24 sources per unity batch, as CI builds this tree: a cold build in a quarter less time.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF -DTARVEL_BUILD_BENCH=OFF \
    -DTARVEL_UNITY_BATCH=24 >/dev/null
fi
cmake --build "$build" -j "$("$root/scripts/build-jobs.sh")" --target tarvel font_assets icon_assets

# The stand-in's own Node workspace, installed once beside the build.
service="$build/demo-service"
# The second window joins the stand-in the first one started from this folder.
if [ "$mode" = second ]; then
  exec "$root/scripts/run-demo.sh" --second-user "$build/desktop/main/tarvel" "$service"
fi
mkdir -p "$service"
for f in package.json package-lock.json server.mjs board_session_routes.mjs board_preview.mjs demo_seed.mjs demo_store.mjs demo_board.json; do
  cp "$root/tests/service/$f" "$service/$f"
done
mkdir -p "$service/routes"
cp "$root"/tests/service/routes/*.mjs "$service/routes/"
# The fonts the board's text asks for under /assets/fonts/, and the icon and emoji atlases
# under /assets/svg/ and /assets/emoji/.
rm -rf "$service/fonts" "$service/icons"
cp -r "$build/assets/fonts" "$service/fonts"
cp -r "$build/assets/icons" "$service/icons"
# The palette's Lottie files under /assets/lottie/.
rm -rf "$service/lottie"
cp -r "$root/plugins/animation/tests/fixtures/palette" "$service/lottie"
# The copy above gives the lock file a fresh date: its content says whether to install.
lock_sum=$(sha256sum "$service/package-lock.json" | cut -d' ' -f1)
installed="$service/node_modules/.tarvel-lock-sha256"
if [ -d "$service/node_modules" ] && [ "$(cat "$installed" 2>/dev/null)" = "$lock_sum" ]; then
  echo "run: npm packages up to date (package-lock.json unchanged), no npm ci"
else
  echo "run: package-lock.json changed or nothing installed: npm ci"
  npm ci --prefix "$service" --no-audit --no-fund --loglevel=error
  printf '%s\n' "$lock_sum" > "$installed"
fi

exec "$root/scripts/run-demo.sh" "${fresh[@]}" "$build/desktop/main/tarvel" "$service"
