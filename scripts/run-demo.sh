#!/usr/bin/env bash
# Starts the service stand-in (an installed copy of tests/service) seeded with the demo user
# and board, runs tarvel against it with a per-user folder of its own, and stops the stand-in
# when the program exits. Exits with the program's status.
#   scripts/run-demo.sh [--second-user | --fresh] <tarvel executable> <stand-in folder>
# With --second-user it starts no stand-in: it opens one more window, signed in as the seed's
# second user, against the stand-in of the demo already running. With --fresh the stand-in
# forgets the boards it kept and starts from the seed again.
# TARVEL_DEMO_HOME (default: ~/.local/share/tarvel-demo) holds the demo's per-user folders
# ("demo-user" and "second-user": session, per-user files, cache), the stand-in's boards,
# projects and files between runs ("service"), and the running stand-in's port.
set -euo pipefail
second=false
fresh=false
case "${1:-}" in
  --second-user) second=true; shift ;;
  --fresh) fresh=true; shift ;;
esac
program=$1
service=$2
seed="$service/demo_board.json"
home=${TARVEL_DEMO_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/tarvel-demo}
mkdir -p "$home"
port_file="$home/stand-in.port"

# A value of the seed file by its path of member names, e.g. user.email.
read_seed() {
  node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))
console.log(process.argv[2].split(".").reduce((o, k) => o[k], s))' "$seed" "$1"
}

# Runs the program against the stand-in on $port as the seed's user $1 ("user" or
# "second_user") with the per-user folder $2 under the demo's home.
run_as() {
  local folder="$home/$2"
  mkdir -p "$folder/config"
  TARVEL_API="http://127.0.0.1:$port" \
  TARVEL_ASSET_BASE="http://127.0.0.1:$port" \
  TARVEL_EMAIL="$(read_seed "$1.email")" \
  TARVEL_PASSWORD="$(read_seed "$1.password")" \
  TARVEL_BOARD_ID="$(read_seed board.id)" \
  TARVEL_SESSION_FILE="$folder/session.json" \
  TARVEL_CACHE_DIR="$folder/cache" \
  XDG_CONFIG_HOME="$folder/config" \
  TARVEL_LOG="${TARVEL_LOG:-info,tarvel::platform=off}" \
    "$program"
}

if $second; then
  port=$(cat "$port_file" 2>/dev/null || true)
  if [ -z "$port" ] || ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "run-demo: no demo is running (start scripts/run.sh first)" >&2
    exit 1
  fi
  status=0
  run_as second_user second-user || status=$?
  exit "$status"
fi

if [ -n "$(cat "$port_file" 2>/dev/null || true)" ] && (exec 3<>"/dev/tcp/127.0.0.1/$(cat "$port_file")") 2>/dev/null; then
  echo "run-demo: a demo is running already (scripts/run.sh --second-user joins it)" >&2
  exit 1
fi
store="$home/service"
if $fresh; then rm -rf "$store"; fi
# The stand-in runs as long as its standard input stays open; it prints {"port": N} first.
coproc STAND_IN { TARVEL_DEMO_SEED="$seed" TARVEL_DEMO_STATE="$store" exec node "$service/server.mjs"; }
stand_in_pid=$STAND_IN_PID
stop_stand_in() {
  rm -f "$port_file"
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

printf '%s\n' "$port" > "$port_file"
status=0
run_as user demo-user || status=$?
exit "$status"
