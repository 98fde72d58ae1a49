#!/usr/bin/env bash
# Runs the text and map tasks (b1.1-b1.7 one client, b2.x the same on two
# concurrent clients then synced, b3 sqrt(N) clients setting map keys) and a
# 10,000-entity board (4 component maps x 5 fields) in crdt_tasks (Release)
# and in yjs, ywasm and loro-crdt (tasks.mjs; versions pinned in this
# folder's package.json), each task and side in its own process, and prints
# one table per measure with the ratio of the fastest peer to ours (above 1:
# we are faster / smaller).
#   bench/crdt_tasks/run.sh [--small|--large] [--sides "yjs ywasm loro"] [task...]
#   (N = 6,000 / 100,000 only; task "board" is always 10,000 entities)
# The board is decoded from the same bytes by every side of the update format
# (ours writes them); loro decodes its own encoding of the same board.
# A side that takes longer than TARVEL_TASK_TIMEOUT seconds (default 300)
# for one task is stopped and shown as a timeout.
# Our side keeps freed memory between its repeated runs, as V8 does;
# TARVEL_MALLOC_DEFAULT=1 measures with glibc's default of returning it.
# TARVEL_BENCH_DIR / TARVEL_BENCH_BUILD_TYPE (default build/release, Release)
# pick the tree our side is built in.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVEL_BENCH_DIR:-$root/build/release}
work="$build/crdt-tasks-peers"
sizes=(6000 100000)
peers=(yjs ywasm loro)
tasks=()
while [ $# -gt 0 ]; do
  case "$1" in
    --small) sizes=(6000) ;;
    --large) sizes=(100000) ;;
    --sides) read -r -a peers <<<"$2"; shift ;;
    *) tasks+=("$1") ;;
  esac
  shift
done
[ ${#tasks[@]} -gt 0 ] || tasks=(b1.1 b1.2 b1.3 b1.4 b1.5 b1.6 b1.7 b2.1 b2.2 b2.3 b2.4 b2.5 b2.6 b2.7 b3 board)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TARVEL_BENCH_BUILD_TYPE:-Release}" -DTARVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${TARVEL_JOBS:-4}" --target crdt_tasks >&2
exe=$(find "$build/bench" -type f -name crdt_tasks -perm -u+x | head -n 1)
mkdir -p "$work"
cp "$root/bench/crdt_tasks/package.json" "$root/bench/crdt_tasks/package-lock.json" "$root/bench/crdt_tasks/tasks.mjs" "$work/"
npm ci --prefix "$work" --no-audit --no-fund --loglevel=error >/dev/null

limit=${TARVEL_TASK_TIMEOUT:-300}
out="$work/results.jsonl"
: >"$out"
# one side of one task: appends its JSON line (or a failure) to the results
side() {
  local name=$1 t=$2 n=$3 r
  shift 3
  if [ "$name" = ours ]; then
    r=$(timeout "$limit" "$exe" "$t" "$n" "$@") || r="{\"task\":\"$t\",\"n\":$n,\"failed\":true}"
  else
    r=$(timeout "$limit" node --expose-gc --max-old-space-size=8192 "$work/tasks.mjs" "$name" "$t" "$n" "$@") ||
      r="{\"task\":\"$t\",\"n\":$n,\"failed\":true}"
  fi
  printf '{"side":"%s","r":%s}\n' "$name" "$r" >>"$out"
}

for t in "${tasks[@]}"; do
  if [ "$t" = board ]; then
    echo "board N=10000" >&2
    "$exe" board 10000 --write "$work/board.bin"
    side ours board 10000 --shared "$work/board.bin"
    for p in "${peers[@]}"; do
      if [ "$p" = loro ]; then
        node "$work/tasks.mjs" loro board 10000 --write "$work/board.loro"
        side loro board 10000 --shared "$work/board.loro"
      else
        side "$p" board 10000 --shared "$work/board.bin"
      fi
    done
    continue
  fi
  for n in "${sizes[@]}"; do
    echo "$t N=$n" >&2
    side ours "$t" "$n"
    for p in "${peers[@]}"; do side "$p" "$t" "$n"; done
  done
done

python3 - "$out" "${peers[*]}" <<'PY'
import json, sys
peers = sys.argv[2].split()
rows = {}
for line in open(sys.argv[1]):
    x = json.loads(line)
    r = x["r"]
    rows.setdefault((r["task"], r["n"]), {})[x["side"]] = r
def order(key):
    task, n = key
    return (task == "board", n, [int(p) if p.isdigit() else p for p in task[1:].split(".")] if task != "board" else [])
keys = sorted(rows, key=order)
sides = ["ours"] + peers
def good(r):
    return r and not r.get("failed")
print("ms: best run; remote: every edit's own update applied one by one to a second document;")
print("bytes: encoded document; heap: MiB held by the documents after the edits (board: the")
print("document decoded from the shared bytes and read once); ours: malloc in use, yjs: V8 heap after GC,")
print("ywasm/loro: growth of the WebAssembly memory (never shrinks: an upper bound);")
print("ratio: fastest (smallest) peer / ours, above 1: ours is faster (smaller).")
print("same: every side ends with our document (hash), and its decoded and remote copies too.")
def table(title, field, fmt, scale=1.0):
    print()
    print(title)
    hdr = f"{'task':6} {'N':>6} | " + " ".join(f"{s:>10}" for s in sides) + f" | {'ratio':>7} {'best peer':>9}"
    print(hdr)
    print("-" * len(hdr))
    for key in keys:
        s = rows[key]
        cells, best, best_name = [], None, "-"
        for name in sides:
            r = s.get(name)
            if not good(r):
                cells.append(f"{'failed' if r else '-':>10}")
                continue
            v = r[field] / scale
            cells.append(fmt(v))
            if name != "ours" and v > 0 and (best is None or v < best):
                best, best_name = v, name
        o = s.get("ours")
        ratio = f"{best / (o[field] / scale):6.2f}x" if good(o) and best and o[field] > 0 else "      -"
        print(f"{key[0]:6} {key[1]:6} | " + " ".join(cells) + f" | {ratio} {best_name:>9}")
table("edit ms", "edit_ms", lambda v: f"{v:10.2f}")
table("remote ms (one by one)", "remote_ms", lambda v: f"{v:10.2f}")
table("encode ms (the edited document written whole, best of several; its size is the bytes row;\n"
      "loro exports again from the blocks its first export keeps)", "encode_ms", lambda v: f"{v:10.2f}")
table("first encode ms (the first time the edited document is written whole; one run)", "first_encode_ms",
      lambda v: f"{v:10.2f}")
table("decode ms", "decode_ms", lambda v: f"{v:10.2f}")
table("load ms (decode and one read of the whole document; loro decodes lazily)", "load_ms", lambda v: f"{v:10.2f}")
table("bytes", "bytes", lambda v: f"{v:10.0f}")
table("heap MiB", "heap_bytes", lambda v: f"{v:10.2f}", 1048576.0)
print()
print("same")
for key in keys:
    s = rows[key]
    o = s.get("ours")
    marks = []
    for name in sides:
        r = s.get(name)
        if not good(r):
            marks.append(f"{name}: -")
        elif not r["ok"]:
            marks.append(f"{name}: NOT CONVERGED")
        elif good(o) and r["hash"] != o["hash"]:
            # loro resolves concurrent writes of one map key by its own rule
            marks.append(f"{name}: other result")
        else:
            marks.append(f"{name}: yes")
    print(f"{key[0]:6} {key[1]:6} | " + ", ".join(marks))
PY
