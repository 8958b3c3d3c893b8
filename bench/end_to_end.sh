#!/bin/sh
# end_to_end.sh - tavrim held against its yardsticks on the same stars, side by side.
#
#   bench/end_to_end.sh [YARDSTICK_DIR]
#
# YARDSTICK_DIR holds gen.py, naive.c and limit.c (default: ../shared/bench, relative to the
# project root). The script builds tavrim (Release, into build/end-to-end) unless TAVRIM names a
# binary, builds the yardsticks with gcc, generates one million stars with gen.py (seed 1),
# times tavrim, naive and "limit all" with hyperfine, all pinned to one core, standard output to
# a file, and prints the ratios of the medians. Then it measures peak memory with /usr/bin/time
# at one and ten million stars.
#
# Settings from the environment: BEFORE (another tavrim binary, timed beside the others under
# the name "tavrim (before)"), CORE (default: the last core this process may run on), RUNS (default 7), WARMUP (default 2),
# STARS (default 1e6), BIG_STARS (default 1e7; 0 skips the ten million), WORK (a directory to
# keep the files in; default a fresh temporary one, removed at the end).
# PREP (a tavrim-prep binary; default build/release/src/prep/tavrim-prep when it exists) adds
# its rows per second on a Gaia-style CSV of the same number of stars, beside tavrim's stars per
# second.
# Needs: cmake, g++, gcc, python3, hyperfine, taskset (util-linux), /usr/bin/time (time), and the
# yardsticks: gen.py (writes N stars), naive.c (a plain stdio program doing tavrim's job) and
# limit.c (every stage at its floor), which are not part of this repository.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
yard=${1:-"$root/../shared/bench"}
for f in gen.py naive.c limit.c; do
  [ -f "$yard/$f" ] || { echo "end_to_end.sh: $yard/$f is missing: name the folder of the yardsticks gen.py, naive.c and limit.c" >&2; exit 2; }
done
yard=$(cd "$yard" && pwd)
core=${CORE:-$(taskset -cp $$ 2>/dev/null | sed 's/.*[,-]//; s/.*: //')}
core=${core:-0}
taskset -c "$core" true 2>/dev/null || { echo "end_to_end.sh: core $core is not available here (CORE=...)" >&2; exit 2; }
runs=${RUNS:-7}
warmup=${WARMUP:-2}
stars=${STARS:-1e6}
big_stars=${BIG_STARS:-1e7}

for tool in gcc python3 hyperfine taskset; do
  command -v "$tool" >/dev/null || { echo "end_to_end.sh: $tool is missing" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "end_to_end.sh: /usr/bin/time is missing (apt package time)" >&2; exit 2; }

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

if [ -n "${TAVRIM:-}" ]; then
  tavrim=$(cd "$(dirname "$TAVRIM")" && pwd)/$(basename "$TAVRIM")
else
  cmake -S "$root" -B "$root/build/end-to-end" -DCMAKE_BUILD_TYPE=Release -DTAVRIM_TESTS=OFF >/dev/null
  cmake --build "$root/build/end-to-end" -j8 --target tavrim >/dev/null
  tavrim=$root/build/end-to-end/tavrim
fi

gcc -O2 -o "$work/naive" "$yard/naive.c" -lm
gcc -O2 -o "$work/limit" "$yard/limit.c" -lm

# One directory a program, each holding the stars: every program writes its own tavrim.out.
setup() { # count directory
  mkdir -p "$work/$2"
  if [ ! -f "$work/stars-$1.in" ]; then
    python3 "$yard/gen.py" "$1" 1 >"$work/stars-$1.in"
  fi
  for p in tavrim before naive limit; do
    mkdir -p "$work/$2/$p"
    ln -sf "$work/stars-$1.in" "$work/$2/$p/tavrim.in"
  done
}

setup "$stars" run
d=$work/run
echo "stars: $stars from gen.py (seed 1), $(wc -c <"$work/stars-$stars.in") bytes; core $core; $runs runs"
set -- --command-name tavrim "cd $d/tavrim && $tavrim >stdout.txt"
if [ -n "${BEFORE:-}" ]; then
  before=$(cd "$(dirname "$BEFORE")" && pwd)/$(basename "$BEFORE")
  set -- "$@" --command-name "tavrim (before)" "cd $d/before && $before >stdout.txt"
fi
taskset -c "$core" hyperfine --warmup "$warmup" --runs "$runs" --export-json "$work/times.json" "$@" \
  --command-name naive "cd $d/naive && $work/naive >stdout.txt" \
  --command-name "limit all" "cd $d/limit && $work/limit all tavrim.in >stdout.txt 2>kernel.txt"

python3 - "$work/times.json" <<'EOF'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, n, l = (r[k]["median"] for k in ("tavrim", "naive", "limit all"))
print("medians: tavrim %.3f s, naive %.3f s, limit all %.3f s" % (t, n, l))
if "tavrim (before)" in r:
    b = r["tavrim (before)"]["median"]
    print("before: %.3f s; before / tavrim = %.2f" % (b, b / t))
print("tavrim / limit all = %.2f   (target: at most 1.3)" % (t / l))
print("naive / tavrim     = %.2f   (target: at least 5)" % (n / t))
EOF

if [ -n "${BEFORE:-}" ]; then
  if cmp -s "$d/tavrim/tavrim.out" "$d/before/tavrim.out" && cmp -s "$d/tavrim/stdout.txt" "$d/before/stdout.txt"; then
    echo "tavrim.out and standard output: identical to those of the build before"
  else
    echo "tavrim.out or standard output DIFFERS from that of the build before"
  fi
fi

# Three runs each: the resident set of the same run moves by a few hundred KiB from run to run
# (the pages of the shared libraries that it touches), whatever the number of stars.
peak() { # directory -> kilobytes of three runs
  for i in 1 2 3; do
    (cd "$1" && /usr/bin/time -v "$tavrim" >stdout.txt 2>"$work/time.txt" || true)
    printf '%s ' "$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt")"
  done
}
echo "peak memory of tavrim (maximum resident set size, KiB, three runs):"
echo "  $stars stars: $(peak "$d/tavrim")"
if [ "$big_stars" != 0 ]; then
  setup "$big_stars" big
  echo "  $big_stars stars: $(peak "$work/big/tavrim")"
fi

prep=${PREP:-$root/build/release/src/prep/tavrim-prep}
if [ -x "$prep" ]; then
  python3 - "$stars" >"$work/gaia.csv" <<'EOF2'
import random, sys
n = int(float(sys.argv[1])); r = random.Random(1)
print("designation,ref_epoch,ra,dec,parallax,pmra,pmdec,radial_velocity")
for i in range(n):
    print("Gaia DR3 %d,2016.0,%.10f,%.10f,%.4f,%.3f,%.3f,%.2f" % (i, r.uniform(0, 360), r.uniform(-89, 89),
          r.uniform(0.1, 50), r.uniform(-300, 300), r.uniform(-300, 300), r.uniform(-100, 100)))
EOF2
  taskset -c "$core" hyperfine --warmup 1 --runs 3 --export-json "$work/prep.json" \
    --command-name tavrim-prep "$prep $work/gaia.csv >$work/prep.in" >/dev/null
  python3 - "$work/prep.json" "$work/times.json" "$stars" <<'EOF2'
import json, sys
p = json.load(open(sys.argv[1]))["results"][0]["median"]
t = {x["command"]: x for x in json.load(open(sys.argv[2]))["results"]}["tavrim"]["median"]
n = float(sys.argv[3])
print("tavrim-prep: %.0f rows/s   tavrim: %.0f stars/s   (34 million rows: %.0f s of tavrim-prep)"
      % (n / p, n / t, 34e6 / (n / p)))
EOF2
fi
