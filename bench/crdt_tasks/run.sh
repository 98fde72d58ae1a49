#!/usr/bin/env bash
# Runs the text and map tasks (b1.1-b1.7 one client, b2.x the same on two
# concurrent clients then synced, b3 sqrt(N) clients setting map keys) in
# crdt_tasks (Release) and in yjs, each task in its own process, and prints
# one table. ratio = yjs / ours (above 1: we are faster / smaller).
#   bench/crdt_tasks/run.sh [--small|--large] [task...]   (N = 6,000 / 100,000 only)
# A side that takes longer than TARVEL_TASK_TIMEOUT seconds (default 300)
# for one task is stopped and shown as a timeout.
# Our side keeps freed memory between its repeated runs, as V8 does;
# TARVEL_MALLOC_DEFAULT=1 measures with glibc's default of returning it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVEL_BENCH_DIR:-$root/build/release}
work="$build/crdt-tasks-yjs"
sizes=(6000 100000)
tasks=()
for a in "$@"; do
  case "$a" in
    --small) sizes=(6000) ;;
    --large) sizes=(100000) ;;
    *) tasks+=("$a") ;;
  esac
done
[ ${#tasks[@]} -gt 0 ] || tasks=(b1.1 b1.2 b1.3 b1.4 b1.5 b1.6 b1.7 b2.1 b2.2 b2.3 b2.4 b2.5 b2.6 b2.7 b3)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${TARVEL_JOBS:-4}" --target crdt_tasks >&2
exe=$(find "$build/bench" -type f -name crdt_tasks -perm -u+x | head -n 1)
mkdir -p "$work"
cp "$root/tests/yjs/package.json" "$root/tests/yjs/package-lock.json" "$root/bench/crdt_tasks/tasks.mjs" "$work/"
npm ci --prefix "$work" --no-audit --no-fund --loglevel=error >/dev/null

out="$work/results.jsonl"
: >"$out"
for n in "${sizes[@]}"; do
  for t in "${tasks[@]}"; do
    echo "$t N=$n" >&2
    limit=${TARVEL_TASK_TIMEOUT:-300}
    r=$(timeout "$limit" "$exe" "$t" "$n") || r="{\"task\":\"$t\",\"n\":$n,\"failed\":true}"
    printf '{"side":"ours","r":%s}\n' "$r" >>"$out"
    r=$(timeout "$limit" node --expose-gc --max-old-space-size=8192 "$work/tasks.mjs" "$t" "$n") ||
      r="{\"task\":\"$t\",\"n\":$n,\"failed\":true}"
    printf '{"side":"yjs","r":%s}\n' "$r" >>"$out"
  done
done

python3 - "$out" <<'PY'
import json, sys
rows = {}
for line in open(sys.argv[1]):
    x = json.loads(line)
    r = x["r"]
    rows.setdefault((r["n"], r["task"]), {})[x["side"]] = r
def ratio(y, o):
    return f"{y / o:6.1f}x" if o > 0 and y > 0 else "     -"
def mb(b):
    return f"{b / 1048576:7.1f}"
print("edit/decode: ms (best run); bytes: encoded document; heap: live heap of the")
print("documents after the edits (ours: malloc in use, yjs: V8 heap after GC), MiB;")
print("rss: peak RSS growth during the edits, MiB; ratio = yjs / ours; same = hash and size equal")
hdr = (f"{'task':5} {'N':>6} | {'edit ours':>9} {'yjs':>9} {'ratio':>7} | {'decode ours':>11} {'yjs':>8} {'ratio':>7} | "
       f"{'bytes ours':>10} {'yjs':>10} | {'heap ours':>9} {'yjs':>7} {'ratio':>7} | {'rss ours':>8} {'yjs':>7} {'ratio':>7} | same")
print(hdr)
print("-" * len(hdr))
for (n, task), s in sorted(rows.items()):
    o, y = s.get("ours"), s.get("yjs")
    bad = [k for k, v in (("ours", o), ("yjs", y)) if not v or v.get("failed")]
    if bad:
        print(f"{task:5} {n:6} | timed out or failed: {', '.join(bad)}")
        for k, v in (("ours", o), ("yjs", y)):
            if v and not v.get("failed"):
                print(f"{'':5} {'':6} |   {k}: edit {v['edit_ms']:.2f} ms, decode {v['decode_ms']:.2f} ms, "
                      f"{v['bytes']} bytes, heap {mb(v['heap_bytes']).strip()} MiB, rss {mb(v['peak_rss_bytes']).strip()} MiB")
        continue
    same = "yes" if o["hash"] == y["hash"] and o["bytes"] == y["bytes"] and o["ok"] and y["ok"] else "NO"
    print(f"{task:5} {n:6} | {o['edit_ms']:9.2f} {y['edit_ms']:9.2f} {ratio(y['edit_ms'], o['edit_ms'])} | "
          f"{o['decode_ms']:11.2f} {y['decode_ms']:8.2f} {ratio(y['decode_ms'], o['decode_ms'])} | "
          f"{o['bytes']:10} {y['bytes']:10} | {mb(o['heap_bytes']):>9} {mb(y['heap_bytes'])} {ratio(y['heap_bytes'], o['heap_bytes'])} | "
          f"{mb(o['peak_rss_bytes']):>8} {mb(y['peak_rss_bytes'])} {ratio(y['peak_rss_bytes'], o['peak_rss_bytes'])} | {same}")
PY
