#!/bin/sh
# chain.sh - the whole way from a catalogue to tavrim's table: tavrim-prep, then tavrim, on one
# core and on several threads, beside astropy's way from the same CSV.
#
#   bench/chain.sh
#
# Writes one million stars of tools/catalogue-stars (seed 1) as a Gaia-style CSV
# (bench/gaia_table.py, as bench/end_to_end.sh does: every row taken), then times with hyperfine:
# tavrim-prep alone with --threads 1 pinned to one core and with each count of THREADS unpinned; the
# chain (tavrim-prep into tavrim.in, then tavrim) the same way, tavrim on as many threads
# (TAVRIM_THREADS); and, where astropy is installed (Debian package python3-astropy),
# bench/astropy_chain.py (astropy.table's CSV reader, one vectorised SkyCoord to the Galactic frame)
# on the one core and unpinned. Prints rows per second and the ratios (a chain on one core against
# astropy on it, on threads against astropy unpinned), and checks that every thread count wrote the
# bytes of one thread, tavrim's table included. The "chain N fifo" rows run the two programs at
# once, tavrim-prep writing into a named pipe tavrim.in that tavrim reads. "prep apart N" runs N
# one-thread tavrim-preps at once, each on one of the first N cores, against "prep 1": what the
# cores give separate processes. Last, where astropy is installed, "in pairs": astropy and the
# chain in turn, RUNS pairs of each kind (one core: "chain 1"; unpinned: the largest "chain N
# fifo"), each ratio taken pair by pair, so that a drift of the machine's pace during the run
# moves both sides of it alike.
#
# Settings from the environment: PREP (default build/release/src/prep/tavrim-prep), TAVRIM
# (default build/release/tavrim), BEFORE_PREP (another tavrim-prep, timed beside on one core),
# CORE (default: the last core this process may run on), THREADS (default "2 4 8"), RUNS
# (default 5), STARS (default 1e6), WORK (a directory to keep the files in; default a fresh
# temporary one, removed at the end).
# Needs: python3, hyperfine, taskset (util-linux).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
prep=${PREP:-$root/build/release/src/prep/tavrim-prep}
tavrim=${TAVRIM:-$root/build/release/tavrim}
core=${CORE:-$(taskset -cp $$ 2>/dev/null | sed 's/.*[,-]//; s/.*: //')}
threads=${THREADS:-2 4 8}
runs=${RUNS:-5}
stars=${STARS:-1e6}
for tool in python3 hyperfine taskset; do
  command -v "$tool" >/dev/null || { echo "chain.sh: $tool is missing" >&2; exit 2; }
done
for p in "$prep" "$tavrim"; do
  [ -x "$p" ] || { echo "chain.sh: $p is missing (cmake --build --preset release)" >&2; exit 2; }
done
if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

python3 "$root/tools/catalogue-stars" "$stars" 1 >"$work/stars.in"
python3 "$root/bench/gaia_table.py" "$work/stars.in" >"$work/gaia.csv"
n=$(($(wc -l <"$work/gaia.csv") - 1))
echo "catalogue: $n rows, $(wc -c <"$work/gaia.csv") bytes; one core: $core; load: $(cut -d' ' -f1-3 /proc/loadavg)"

"$prep" "$work/gaia.csv" >"$work/one.in"
mkdir -p "$work/chain"
cp "$work/one.in" "$work/chain/tavrim.in"
(cd "$work/chain" && TAVRIM_THREADS=1 "$tavrim" >stdout.txt && mv tavrim.out one.out)
for t in $threads; do
  "$prep" --threads "$t" "$work/gaia.csv" >"$work/many.in"
  cmp -s "$work/one.in" "$work/many.in" || echo "DIFFERS: --threads $t wrote other bytes than one thread"
  (cd "$work/chain" && TAVRIM_THREADS=$t "$tavrim" >stdout.txt)
  cmp -s "$work/chain/one.out" "$work/chain/tavrim.out" ||
    echo "DIFFERS: TAVRIM_THREADS=$t wrote another tavrim.out than one thread"
  rm -f "$work/fifo/tavrim.in"
  mkdir -p "$work/fifo"
  mkfifo "$work/fifo/tavrim.in"
  (cd "$work/fifo" && { "$prep" --threads "$t" "$work/gaia.csv" >tavrim.in &
    TAVRIM_THREADS=$t "$tavrim" >stdout.txt; wait; })
  cmp -s "$work/chain/one.out" "$work/fifo/tavrim.out" ||
    echo "DIFFERS: tavrim-prep into a FIFO, TAVRIM_THREADS=$t, wrote another tavrim.out"
done

set -- --command-name "prep 1" "taskset -c $core $prep $work/gaia.csv >$work/out.in"
if [ -n "${BEFORE_PREP:-}" ]; then
  set -- "$@" --command-name "prep before" "taskset -c $core $BEFORE_PREP $work/gaia.csv >$work/out.in"
fi
set -- "$@" --command-name "chain 1" \
  "cd $work/chain && taskset -c $core $prep $work/gaia.csv >tavrim.in && taskset -c $core $tavrim >stdout.txt"
mkdir -p "$work/fifo"
rm -f "$work/fifo/tavrim.in"
mkfifo "$work/fifo/tavrim.in"
for t in $threads; do
  set -- "$@" --command-name "prep $t" "$prep --threads $t $work/gaia.csv >$work/out.in" \
    --command-name "chain $t" \
    "cd $work/chain && $prep --threads $t $work/gaia.csv >tavrim.in && TAVRIM_THREADS=$t $tavrim >stdout.txt" \
    --command-name "chain $t fifo" \
    "cd $work/fifo && { $prep --threads $t $work/gaia.csv >tavrim.in & TAVRIM_THREADS=$t $tavrim >stdout.txt; wait; }"
done
# As many one-thread tavrim-preps at once as the largest count, each pinned to a core of its own
# and writing a file of its own: the rows a second that the cores give to separate processes, the
# most that tavrim-prep's threads can hope for on them.
many=$(for t in $threads; do echo "$t"; done | sort -n | tail -n 1)
apart_cores=$(python3 -c "import os; print(' '.join(str(c) for c in sorted(os.sched_getaffinity(0))[:$many]))")
if [ "$many" -gt 1 ] && [ "$(echo $apart_cores | wc -w)" -ge "$many" ]; then
  apart=""
  for c in $apart_cores; do
    apart="$apart taskset -c $c $prep $work/gaia.csv >$work/apart$c.in &"
  done
  set -- "$@" --command-name "prep apart $many" "$apart wait"
fi
if python3 -c "import astropy.coordinates, astropy.table" 2>/dev/null; then
  mkdir -p "$work/astropy"
  set -- "$@" --command-name "astropy" \
    "cd $work/astropy && taskset -c $core python3 $root/bench/astropy_chain.py $work/gaia.csv" \
    --command-name "astropy all" \
    "cd $work/astropy && python3 $root/bench/astropy_chain.py $work/gaia.csv"
else
  echo "astropy: not installed (Debian package python3-astropy), left out"
fi
hyperfine --warmup 1 --runs "$runs" --export-json "$work/chain.json" "$@" >/dev/null

python3 - "$work/chain.json" "$n" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
n = float(sys.argv[2])
for name, t in r.items():
    line = "%-12s %7.3f s" % (name, t)
    if name.startswith("prep apart"):
        many = int(name.split()[-1])
        line += "  %9.0f rows/s  the rows a second of one run (prep 1) times %.2f" % (
            many * n / t, many * r["prep 1"] / t)
    elif name.startswith("prep"):
        line += "  %9.0f rows/s  %6.0f ns a row" % (n / t, t / n * 1e9)
    if name == "chain 1" and "astropy" in r:
        line += "  astropy (one core) / this = %.2f" % (r["astropy"] / t)
    elif name.startswith("chain") and "astropy all" in r:
        line += "  astropy (unpinned) / this = %.2f" % (r["astropy all"] / t)
    if name.startswith("prep ") and name not in ("prep 1", "prep before") and "apart" not in name:
        line += "  one thread / this = %.2f" % (r["prep 1"] / t)
    if name == "prep before":
        line += "  before / now = %.2f" % (t / r["prep 1"])
    print(line)
PY

if [ -d "$work/astropy" ]; then
  echo "in pairs: astropy, then the chain, $runs times; ratios pair by pair"
  python3 - "$runs" "$many" \
    "cd $work/astropy && taskset -c $core python3 $root/bench/astropy_chain.py $work/gaia.csv" \
    "cd $work/chain && taskset -c $core $prep $work/gaia.csv >tavrim.in && taskset -c $core $tavrim >stdout.txt" \
    "cd $work/astropy && python3 $root/bench/astropy_chain.py $work/gaia.csv" \
    "cd $work/fifo && { $prep --threads $many $work/gaia.csv >tavrim.in & TAVRIM_THREADS=$many $tavrim >stdout.txt; wait; }" <<'PY'
import statistics, subprocess, sys, time
runs, many = int(sys.argv[1]), sys.argv[2]
def timed(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start
for label, astropy, chain in (("chain 1", sys.argv[3], sys.argv[4]),
                              ("chain %s fifo" % many, sys.argv[5], sys.argv[6])):
    pairs = [(timed(astropy), timed(chain)) for _ in range(runs)]
    ratios = sorted(a / c for a, c in pairs)
    print("%-12s %7.3f s  astropy %7.3f s  astropy / this = %.2f (%.2f to %.2f)" % (
        label, statistics.median(c for _, c in pairs), statistics.median(a for a, _ in pairs),
        statistics.median(ratios), ratios[0], ratios[-1]))
PY
fi
