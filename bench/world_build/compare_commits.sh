#!/usr/bin/env bash
# Builds world_build_bench (Release) at a base commit and in this tree, runs
# the two in turn in one go and prints the median CPU times with the ratio
# this tree / base (below 1: this tree is faster).
#   bench/world_build/compare_commits.sh <base commit> [repetitions]
# The base tree is exported with git archive (no worktree) and gets this
# folder's benchmark, so both programs measure the same board.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
base=${1:?usage: compare_commits.sh <base commit> [repetitions]}
reps=${2:-15}
after=${TARVEL_BENCH_DIR:-$root/build/rel}
work=${TARVEL_BASE_DIR:-$root/build/world-build-base}
jobs=${TARVEL_JOBS:-4}

rm -rf "$work/src"
mkdir -p "$work/src"
git -C "$root" archive "$base" | tar -x -C "$work/src"
rm -rf "$work/src/bench/world_build"
cp -r "$root/bench/world_build" "$work/src/bench/world_build"

build() {  # source dir, build dir
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$2" -j "$jobs" --target world_build_bench >&2
}
build "$work/src" "$work/build"
build "$root" "$after"

run() {  # build dir, output json
  "$(find "$1/bench" -type f -name world_build_bench -perm -u+x | head -n 1)" \
    --benchmark_repetitions=1 --benchmark_out="$2" --benchmark_out_format=json >/dev/null
}
# Alternating single runs, so that both see the same machine load.
for i in $(seq "$reps"); do
  run "$work/build" "$work/base-$i.json"
  run "$after" "$work/after-$i.json"
done
python3 - "$work" "$reps" <<'PY'
import json, statistics, sys
work, reps = sys.argv[1], int(sys.argv[2])
def times(side):
    return [json.load(open(f"{work}/{side}-{i}.json"))["benchmarks"][0]["cpu_time"] for i in range(1, reps + 1)]
base, after = statistics.median(times("base")), statistics.median(times("after"))
print(f"BM_BuildBoardWorld (10,000 entities), median of {reps}: base {base:.3f} ms, this tree {after:.3f} ms, "
      f"ratio {after / base:.3f}")
PY
