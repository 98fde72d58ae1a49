#!/usr/bin/env bash
# Prints how many compile jobs the Release tree may run at once here: one per core, but no more
# than the memory holds. A GCC -O2 unit of 24 sources peaks at about 1.5 GiB, which a job of
# ninja's own count (cores + 2) each would take past the memory of a machine with 1 GiB a core.
set -euo pipefail
cores=$(nproc)
avail_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
fit=$(( avail_mb / 1600 ))
if [ "$fit" -lt 1 ]; then fit=1; fi
if [ "$fit" -lt "$cores" ]; then echo "$fit"; else echo "$cores"; fi
