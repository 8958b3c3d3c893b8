#!/bin/sh
# threads.sh - tavrim on several threads (TAVRIM_THREADS) against itself on one.
#
#   TAVRIM=build/release/tavrim bench/threads.sh
#
# Writes a million catalogue stars (tools/catalogue-stars, seed 1) into a directory, reads them
# once so that they are in the page cache, and times the program at 1, 2, 4 and 8 threads with
# hyperfine, all pinned to the same 8 cores, standard output to /dev/null and tavrim.out a file.
# Prints for each count the median wall time, the mean cpu time (user + system) and the speed-up
# over one thread, with a MISSED line when eight threads give less than six times one thread's
# speed. Before the timings it checks that every count leaves the same tavrim.out as one thread.
#
# Settings from the environment: TAVRIM (the program; default build/release/tavrim), CORES (the
# cores to pin to, a taskset list; default the first 8 this process may run on), THREADS (default
# "1 2 4 8"), RUNS (default 10), WARMUP (default 2), STARS (default 1e6), WORK (a directory to
# keep the files in; default a fresh temporary one, removed at the end).
# Needs: python3, hyperfine, taskset (util-linux).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 0 ]; then
  echo "usage: bench/threads.sh (settings from the environment, see its head)" >&2
  exit 2
fi
for tool in python3 hyperfine taskset; do
  command -v "$tool" >/dev/null || { echo "threads.sh: $tool is missing" >&2; exit 2; }
done
tavrim=${TAVRIM:-$root/build/release/tavrim}
tavrim=$(cd "$(dirname "$tavrim")" && pwd)/$(basename "$tavrim")
[ -x "$tavrim" ] || { echo "threads.sh: no program $tavrim (TAVRIM=...)" >&2; exit 2; }
threads=${THREADS:-1 2 4 8}
runs=${RUNS:-10}
warmup=${WARMUP:-2}
stars=${STARS:-1e6}
if [ -z "${CORES:-}" ]; then
  # The first 8 of the cores this process may run on.
  CORES=$(python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:8]))')
fi

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
if [ ! -f "$work/tavrim.in" ]; then
  python3 "$root/tools/catalogue-stars" "$stars" 1 >"$work/tavrim.in"
fi
cat "$work/tavrim.in" >/dev/null

cd "$work"
"$tavrim" >/dev/null
cp tavrim.out one.out
for t in $threads; do
  TAVRIM_THREADS=$t "$tavrim" >/dev/null
  cmp -s tavrim.out one.out || { echo "threads.sh: $t threads give another tavrim.out" >&2; exit 1; }
done

echo "$tavrim, $stars stars, pinned to cores $CORES; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %12s %12s %10s\n' threads "median wall" "mean cpu" speed-up
one=""
for t in $threads; do
  TAVRIM_THREADS=$t hyperfine -N -w "$warmup" -r "$runs" --export-json "$work/t$t.json" \
    "taskset -c $CORES $tavrim" >/dev/null
  # The median wall time in seconds, then the line to show.
  out=$(python3 - "$work/t$t.json" "$t" "$one" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
wall, cpu = r["median"], r["user"] + r["system"]
one = float(sys.argv[3]) if sys.argv[3] else wall
print(wall)
print("%-8s %9.1f ms %9.1f ms %9.2fx" % (sys.argv[2], wall * 1e3, cpu * 1e3, one / wall))
if sys.argv[2] == "8" and one / wall < 6:
    print("MISSED: 8 threads below 6 times one thread's speed")
EOF
)
  wall=$(echo "$out" | head -n 1)
  [ -n "$one" ] || one=$wall
  echo "$out" | tail -n +2
done
