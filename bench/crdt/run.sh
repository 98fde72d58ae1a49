#!/usr/bin/env bash
# Runs crdt_bench (Release) and the same operations in yjs, and prints
# milliseconds per operation with the ratio yjs / ours (above 1: we are faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVEL_BENCH_DIR:-$root/build/release}
work="$build/crdt-bench-yjs"
mkdir -p "$work"
cp "$root/tests/yjs/package.json" "$root/tests/yjs/package-lock.json" "$root/bench/crdt/bench.mjs" "$work/"
npm ci --prefix "$work" --no-audit --no-fund --loglevel=error >/dev/null
TARVEL_BENCH_DIR="$build" bash "$root/scripts/bench.sh" crdt_bench -- --benchmark_out="$work/ours.json" --benchmark_out_format=json >&2
node "$work/bench.mjs" >"$work/yjs.json"
python3 - "$work/ours.json" "$work/yjs.json" <<'PY'
import json, sys
ours = {b["name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
yjs = json.load(open(sys.argv[2]))
print(f"{'operation':28} {'ours ms':>10} {'yjs ms':>10} {'yjs/ours':>9}")
for name, ms in ours.items():
    y = yjs.get(name)
    print(f"{name:28} {ms:10.2f} {y:10.2f} {y / ms:9.2f}" if y else f"{name:28} {ms:10.2f}")
print("update bytes (yjs):", yjs.get("_bytes"))
PY
