#!/usr/bin/env bash
# Runs connectors_bench (Release) and its libavoid-js peer (avoid.mjs, the
# version pinned in this folder's package.json) on the same boards and prints
# both sides with the ratios (above 1: ours is faster).
#   bench/connectors/run.sh [route|reroute]...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVEL_BENCH_DIR:-$root/build/rel}
work="$build/connectors-peers"
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(route reroute)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${TARVEL_JOBS:-3}" --target connectors_bench >&2
exe=$(find "$build/bench" -type f -name connectors_bench -perm -u+x | head -n 1)
mkdir -p "$work"
cp "$root/bench/connectors/package.json" "$root/bench/connectors/avoid.mjs" "$work/"
[ -f "$root/bench/connectors/package-lock.json" ] && cp "$root/bench/connectors/package-lock.json" "$work/"
if [ -f "$work/package-lock.json" ]; then
  npm ci --prefix "$work" --no-audit --no-fund --loglevel=error >/dev/null
else
  npm install --prefix "$work" --no-audit --no-fund --loglevel=error >/dev/null
fi

# route: a dense board (lattice 160) and a sparser one (240); reroute: 2,000 shapes.
runs=()
for m in "${modes[@]}"; do
  if [ "$m" = route ]; then runs+=("route 160" "route 240"); else runs+=("$m 0"); fi
done
for run in "${runs[@]}"; do
  read -r m pitch <<<"$run"
  echo "== $m ${pitch/#0/}"
  board="$work/$m-$pitch.json"
  if [ "$m" = route ]; then ours=$("$exe" route --pitch "$pitch" --board "$board"); else ours=$("$exe" "$m" --board "$board"); fi
  echo "$ours"
  peer=$(timeout "${TARVEL_TASK_TIMEOUT:-900}" node "$work/avoid.mjs" "$m" "$board" 2>"$work/$m-$pitch.log") || peer='{"failed":true}'
  echo "$peer"
  python3 - "$m" <<PY
import json, sys
mode = sys.argv[1]
lines = [json.loads(l) for l in """$ours""".splitlines() if l.startswith("{")]
peer = json.loads('''$peer''')
if peer.get("failed"):
    print("libavoid-js: failed"); sys.exit()
if mode == "route":
    ours = next(l for l in lines if l["side"] == "router")
    ours_mean = ours["total_ms"] * 1000 / ours["routes"]
    print(f"ratio libavoid-js/router per route: batch {peer['per_route_us'] / ours_mean:.1f}x "
          f"({peer['per_route_us']:.1f} vs {ours_mean:.1f} us), alone median {peer['median_us'] / ours['median_us']:.0f}x "
          f"({peer['median_us'] / 1000:.1f} ms vs {ours['median_us']:.1f} us over {peer['single_routes']} routes)")
    print(f"libavoid-js found {100 * peer['found'] / peer['routes']:.1f}%, blocked {peer['blocked']}, "
          f"bends median {peer['bends_median']}, length mean {peer['length_mean']:.1f}, setup {peer['setup_ms']:.1f} ms")
else:
    ours = next(l for l in lines if l["side"] == "reroute")
    print(f"ratio libavoid-js/ours frame median: {peer['frame_median_ms'] / ours['frame_median_ms']:.2f}x")
PY
done
