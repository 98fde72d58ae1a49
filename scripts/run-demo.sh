#!/usr/bin/env bash
# Starts the service stand-in (an installed copy of tests/service) seeded with the demo user
# and board, runs tarvel against it with a per-user folder of its own, and stops the stand-in
# when the program exits. Exits with the program's status.
#   scripts/run-demo.sh <tarvel executable> <stand-in folder>
# TARVEL_DEMO_HOME (default: ~/.local/share/tarvel-demo) holds the demo's session and cache.
set -euo pipefail
program=$1
service=$2
seed="$service/demo_board.json"
home=${TARVEL_DEMO_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/tarvel-demo}
mkdir -p "$home"

# The stand-in runs as long as its standard input stays open; it prints {"port": N} first.
coproc STAND_IN { TARVEL_DEMO_SEED="$seed" exec node "$service/server.mjs"; }
stand_in_pid=$STAND_IN_PID
stop_stand_in() {
  kill "$stand_in_pid" 2>/dev/null || true
  wait "$stand_in_pid" 2>/dev/null || true
}
trap stop_stand_in EXIT
trap 'exit 143' TERM INT
if ! IFS= read -r -t 30 first <&"${STAND_IN[0]}"; then
  echo "run-demo: the service stand-in did not start" >&2
  exit 1
fi
port=$(printf '%s' "$first" | sed -n 's/.*"port":[[:space:]]*\([0-9][0-9]*\).*/\1/p')
if [ -z "$port" ]; then
  echo "run-demo: unexpected first line from the stand-in: $first" >&2
  exit 1
fi

# A value of the seed file by its path of member names, e.g. user.email.
read_seed() {
  node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))
console.log(process.argv[2].split(".").reduce((o, k) => o[k], s))' "$seed" "$1"
}
status=0
TARVEL_API="http://127.0.0.1:$port" \
TARVEL_ASSET_BASE="http://127.0.0.1:$port" \
TARVEL_EMAIL="$(read_seed user.email)" \
TARVEL_PASSWORD="$(read_seed user.password)" \
TARVEL_BOARD_ID="$(read_seed board.id)" \
TARVEL_SESSION_FILE="$home/session.json" \
TARVEL_CACHE_DIR="$home/cache" \
TARVEL_LOG="${TARVEL_LOG:-info,tarvel::platform=off}" \
  "$program" || status=$?
exit "$status"
