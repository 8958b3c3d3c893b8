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
# the name "tavrim (before)"), CORE (default 2), RUNS (default 7), WARMUP (default 2),
# STARS (default 1e6), BIG_STARS (default 1e7; 0 skips the ten million), WORK (a directory to
# keep the files in; default a fresh temporary one, removed at the end).
# Needs: cmake, g++, gcc, python3, hyperfine, taskset (util-linux), /usr/bin/time (time).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
yard=${1:-"$root/../shared/bench"}
yard=$(cd "$yard" && pwd)
core=${CORE:-2}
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
