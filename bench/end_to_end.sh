#!/bin/sh
# end_to_end.sh - tavrim held against its yardsticks on the same stars, side by side.
#
#   bench/end_to_end.sh
#
# The script builds tavrim (Release, into build/end-to-end) unless TAVRIM names a binary, builds
# the plain yardstick bench/plain_uvw.c (fscanf, long double, the C library's sinl and cosl,
# fprintf) with cc, writes one million catalogue stars with tools/catalogue-stars (seed 1), times
# tavrim and the yardstick with hyperfine, all pinned to one core, standard output to a file, and
# prints the ratio of the medians beside its target, with a MISSED line when the target is
# missed. Where astropy is installed (Debian package python3-astropy) it also times the
# astronomers' way, bench/astropy_uvw.py; without it, it says so and leaves it out. Then it
# measures peak memory with /usr/bin/time at one and ten million stars.
#
# Settings from the environment: BEFORE (another tavrim binary, timed beside the others under
# the name "tavrim (before)"), CORE (default: the last core this process may run on), RUNS
# (default 7), WARMUP (default 2), PEER_RUNS (runs of astropy, default 3), STARS (default 1e6),
# BIG_STARS (default 1e7; 0 skips the ten million), WORK (a directory to keep the files in;
# default a fresh temporary one, removed at the end).
# PREP (a tavrim-prep binary; default build/release/src/prep/tavrim-prep when it exists) adds
# its rows per second on a Gaia-style CSV of the same stars, beside tavrim's stars per second.
# Needs: cmake, g++, cc, python3, hyperfine, taskset (util-linux), /usr/bin/time (time).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 0 ]; then
  echo "usage: bench/end_to_end.sh (settings from the environment, see its head)" >&2
  exit 2
fi
core=${CORE:-$(taskset -cp $$ 2>/dev/null | sed 's/.*[,-]//; s/.*: //')}
core=${core:-0}
taskset -c "$core" true 2>/dev/null || { echo "end_to_end.sh: core $core is not available here (CORE=...)" >&2; exit 2; }
runs=${RUNS:-7}
warmup=${WARMUP:-2}
peer_runs=${PEER_RUNS:-3}
stars=${STARS:-1e6}
big_stars=${BIG_STARS:-1e7}
# plain / tavrim: the speed-up over the plain way that tavrim is built for.
target=5

for tool in cc python3 hyperfine taskset; do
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
  cmake --build "$root/build/end-to-end" -j6 --target tavrim >/dev/null
  tavrim=$root/build/end-to-end/tavrim
fi

cc -O2 -o "$work/plain_uvw" "$root/bench/plain_uvw.c" -lm
astropy=""
python3 -c "import astropy.coordinates" 2>/dev/null && astropy=yes

# One directory a program, each holding the stars: every program writes its own tavrim.out.
setup() { # count directory
  mkdir -p "$work/$2"
  if [ ! -f "$work/stars-$1.in" ]; then
    python3 "$root/tools/catalogue-stars" "$1" 1 >"$work/stars-$1.in"
  fi
  for p in tavrim before plain astropy; do
    mkdir -p "$work/$2/$p"
    ln -sf "$work/stars-$1.in" "$work/$2/$p/tavrim.in"
  done
}

setup "$stars" run
d=$work/run
echo "stars: $stars from tools/catalogue-stars (seed 1), $(wc -c <"$work/stars-$stars.in") bytes; core $core; $runs runs"
set -- --command-name tavrim "cd $d/tavrim && $tavrim >stdout.txt"
if [ -n "${BEFORE:-}" ]; then
  before=$(cd "$(dirname "$BEFORE")" && pwd)/$(basename "$BEFORE")
  set -- "$@" --command-name "tavrim (before)" "cd $d/before && $before >stdout.txt"
fi
taskset -c "$core" hyperfine --warmup "$warmup" --runs "$runs" --export-json "$work/times.json" "$@" \
  --command-name plain "cd $d/plain && $work/plain_uvw >stdout.txt"
if [ -n "$astropy" ]; then
  taskset -c "$core" hyperfine --warmup 1 --runs "$peer_runs" --export-json "$work/peers.json" \
    --command-name astropy "cd $d/astropy && python3 $root/bench/astropy_uvw.py >stdout.txt"
else
  echo "astropy: not installed (Debian package python3-astropy), left out"
fi

python3 - "$work/times.json" "$work/peers.json" "$target" <<'EOF'
import json, os, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
if os.path.exists(sys.argv[2]):
    r.update({x["command"]: x for x in json.load(open(sys.argv[2]))["results"]})
target = float(sys.argv[3])
t, p = r["tavrim"]["median"], r["plain"]["median"]
print("medians: tavrim %.3f s, plain %.3f s" % (t, p))
if "tavrim (before)" in r:
    b = r["tavrim (before)"]["median"]
    print("before: %.3f s; before / tavrim = %.2f" % (b, b / t))
if "astropy" in r:
    a = r["astropy"]["median"]
    print("astropy: %.3f s; astropy / tavrim = %.2f" % (a, a / t))
print("plain / tavrim = %.2f   (target: at least %g)" % (p / t, target))
if p / t < target:
    print("MISSED: plain / tavrim = %.2f, below the target of at least %g" % (p / t, target))
EOF

# A yardstick that stopped early would look fast: each must have written a line a star.
lines=$(wc -l <"$d/tavrim/tavrim.out")
for p in plain astropy; do
  if [ -f "$d/$p/tavrim.out" ] && [ "$(wc -l <"$d/$p/tavrim.out")" != "$lines" ]; then
    echo "NOT THE SAME JOB: $p wrote $(wc -l <"$d/$p/tavrim.out") lines, tavrim $lines"
  fi
done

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
  # The same stars as a Gaia archive table, which tavrim-prep takes whole.
  python3 "$root/bench/gaia_table.py" "$work/stars-$stars.in" >"$work/gaia.csv"
  status=0
  "$prep" "$work/gaia.csv" >"$work/prep.in" 2>"$work/prep.txt" || status=$?
  if [ "$status" != 0 ]; then
    echo "tavrim-prep: status $status on the catalogue, so no rows-per-second figure:"
    tail -n 3 "$work/prep.txt"
  else
    taskset -c "$core" hyperfine --warmup 1 --runs 3 --export-json "$work/prep.json" \
      --command-name tavrim-prep "$prep $work/gaia.csv >$work/prep.in" >/dev/null
    python3 - "$work/prep.json" "$work/times.json" "$stars" <<'EOF'
import json, sys
p = json.load(open(sys.argv[1]))["results"][0]["median"]
t = {x["command"]: x for x in json.load(open(sys.argv[2]))["results"]}["tavrim"]["median"]
n = float(sys.argv[3])
print("tavrim-prep: %.0f rows/s   tavrim: %.0f stars/s   (34 million rows: %.0f s of tavrim-prep)"
      % (n / p, n / t, 34e6 / (n / p)))
EOF
  fi
fi
