#!/usr/bin/env bash
# Runs crdt_bench (Release) and the same operations in yjs on the documents
# crdt_bench writes, and prints milliseconds per operation with the ratio
# yjs / ours (above 1: we are faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVEL_BENCH_DIR:-$root/build/release}
work="$build/crdt-bench-yjs"
mkdir -p "$work"
cp "$root/tests/yjs/package.json" "$root/tests/yjs/package-lock.json" "$root/bench/crdt/bench.mjs" "$work/"
npm ci --prefix "$work" --no-audit --no-fund --loglevel=error >/dev/null
TARVEL_BENCH_DIR="$build" bash "$root/scripts/bench.sh" crdt_bench -- --write-docs "$work" >&2
exe=$(find "$build/bench" -type f -name crdt_bench -perm -u+x | head -n 1)
"$exe" --benchmark_out="$work/ours.json" --benchmark_out_format=json >&2
node "$work/bench.mjs" "$work" >"$work/yjs.json"
python3 - "$work/ours.json" "$work/yjs.json" <<'PY'
import json, sys
ours = {b["name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
yjs = json.load(open(sys.argv[2]))
print(f"{'operation':28} {'ours ms':>10} {'yjs ms':>10} {'yjs/ours':>9}")
for name, ms in ours.items():
    y = yjs.get(name)
    print(f"{name:28} {ms:10.2f} {y:10.2f} {y / ms:9.2f}" if y else f"{name:28} {ms:10.2f}")
print("update bytes (shared by both sides):", yjs.get("_bytes"))
print("yjs's own builds encode to the shared bytes:", yjs.get("_same_build"))
PY
