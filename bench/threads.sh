#!/bin/sh
# threads.sh - tavrim on several threads (TAVRIM_THREADS) against itself on one.
#
#   TAVRIM=build/release/tavrim bench/threads.sh
#
# Writes a million catalogue stars (tools/catalogue-stars, seed 1) into a directory, reads them
# once so that they are in the page cache, and times the program at 1, 2, 4 and 8 threads, all
# pinned to the same 8 cores, standard output to /dev/null and tavrim.out a file. The counts are
# taken in turn, one run of each a round, so that a machine whose speed drifts (a shared one)
# moves every count alike; before each run the file system's dirty pages are written out (sync),
# so that no run pays for the write-back of the one before it. Two tables: "replace" (each run
# empties the table of the run before it, as a user's second run does) and "new" (tavrim.out
# removed before each run). Prints for each table and count the median wall time, the median cpu
# time (user + system) and the speed-up over one thread (the median of the rounds' ratios), with
# a MISSED line when eight threads give less than six times one thread's speed. Before the
# timings it checks that every count leaves the same tavrim.out as one thread. Last, "apart": as
# many one-thread runs as the largest count at once, each pinned to one of the cores and writing
# a table of its own, against one such run alone: the stars a second that the cores give to
# separate processes, the most that the threads can hope for on them.
#
# Settings from the environment: TAVRIM (the program; default build/release/tavrim), CORES (the
# cores to pin to, a taskset list; default the first 8 this process may run on), THREADS (default
# "1 2 4 8"), RUNS (the rounds; default 10), WARMUP (rounds not counted; default 2), STARS
# (default 1e6), TABLES (default "replace new"), WORK (a directory to keep the files in; default a
# fresh temporary one, removed at the end).
# Needs: python3, taskset (util-linux), sync (coreutils).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 0 ]; then
  echo "usage: bench/threads.sh (settings from the environment, see its head)" >&2
  exit 2
fi
for tool in python3 taskset sync; do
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
python3 - "$tavrim" "$CORES" "$threads" "$runs" "$warmup" "${TABLES:-replace new}" <<'EOF'
import os, statistics, subprocess, sys, time

tavrim, cores, threads, runs, warmup, tables = sys.argv[1:7]
threads = [int(t) for t in threads.split()]
runs, warmup = int(runs), int(warmup)


def run(count, table):
    if table == "new" and os.path.exists("tavrim.out"):
        os.remove("tavrim.out")
    subprocess.run(["sync"], check=True)
    env = dict(os.environ, TAVRIM_THREADS=str(count))
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(["taskset", "-c", cores, tavrim], env=env, stdout=null)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    if status != 0:
        sys.exit("threads.sh: %d threads ended with status %d" % (count, status))
    return wall, usage.ru_utime + usage.ru_stime


for table in tables.split():
    walls = {t: [] for t in threads}
    cpus = {t: [] for t in threads}
    for round_ in range(warmup + runs):
        for t in threads:
            wall, cpu = run(t, table)
            if round_ >= warmup:
                walls[t].append(wall)
                cpus[t].append(cpu)
    print("table: %s" % table)
    print("%-8s %12s %12s %10s" % ("threads", "median wall", "median cpu", "speed-up"))
    one = walls[threads[0]]
    for t in threads:
        ratio = statistics.median(a / b for a, b in zip(one, walls[t]))
        print("%-8s %9.1f ms %9.1f ms %9.2fx" % (t, statistics.median(walls[t]) * 1e3,
                                               statistics.median(cpus[t]) * 1e3, ratio))
        if t == 8 and threads[0] == 1 and ratio < 6:
            print("MISSED: 8 threads below 6 times one thread's speed")


# What the cores themselves give: as many one-thread runs as the largest count, at once, each
# pinned to a core of its own and in a directory of its own, against one run alone. No threaded
# run can do better on these cores than this ratio; where it falls short of six, eight threads
# cannot reach six either.
many = max(threads)
core_list = []
for part in cores.split(","):
    first, _, last = part.partition("-")
    core_list += list(range(int(first), int(last or first) + 1))
if many > 1 and len(core_list) >= many:
    dirs = []
    for k in range(many):
        d = "apart%d" % k
        os.makedirs(d, exist_ok=True)
        if not os.path.exists(os.path.join(d, "tavrim.in")):
            os.symlink(os.path.abspath("tavrim.in"), os.path.join(d, "tavrim.in"))
        dirs.append(d)

    def apart(count):
        for d in dirs[:count]:
            if os.path.exists(os.path.join(d, "tavrim.out")):
                os.remove(os.path.join(d, "tavrim.out"))
        subprocess.run(["sync"], check=True)
        env = dict(os.environ, TAVRIM_THREADS="1")
        with open(os.devnull, "wb") as null:
            start = time.perf_counter()
            children = [subprocess.Popen(["taskset", "-c", str(core_list[k]), tavrim], env=env,
                                         stdout=null, cwd=dirs[k]) for k in range(count)]
            for child in children:
                if child.wait() != 0:
                    sys.exit("threads.sh: a run apart ended with status %d" % child.returncode)
            return time.perf_counter() - start

    ratios, alone, together = [], [], []
    for round_ in range(warmup + runs):
        a = apart(1)
        b = apart(many)
        if round_ >= warmup:
            alone.append(a)
            together.append(b)
            ratios.append(many * a / b)
    print("apart: %d one-thread runs at once, one a core, new tables" % many)
    print("%-8s %12s %12s" % ("runs", "median wall", "stars/s over one run"))
    print("%-8s %9.1f ms" % (1, statistics.median(alone) * 1e3))
    print("%-8s %9.1f ms %9.2fx" % (many, statistics.median(together) * 1e3,
                                   statistics.median(ratios)))
    for d in dirs:
        if os.path.exists(os.path.join(d, "tavrim.out")):
            if subprocess.run(["cmp", "-s", os.path.join(d, "tavrim.out"), "one.out"]).returncode:
                sys.exit("threads.sh: a run apart wrote another tavrim.out")
elif many > 1:
    print("apart: left out, fewer cores than %d in %s" % (many, cores))
EOF
