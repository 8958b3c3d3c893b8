#!/usr/bin/env python3
"""toomre.py - draws the Toomre diagram and the U-V and W-V planes of a tavrim.out.

    tools/toomre.py [tavrim.out] [-o toomre.png]

Reads the velocity table (name right-justified in 25 columns, then U, V, W in km/s; a wider
value widens the line, so the three numbers are taken as the last three fields) and writes a
PNG or an SVG (by the output's suffix) of three panels: V against sqrt(U^2 + W^2) with circles
of constant total velocity every 50 km/s, U against V and W against V. U is positive away from
the galactic centre in tavrim's table, as the legend says. Needs python3-matplotlib.
Lines whose velocities are not finite (+INF, -NAN, ...) are counted and left out.
"""
import argparse
import math
import sys


def read_table(path):
    stars, skipped = [], 0
    with open(path, "rb") as f:
        for raw in f:
            fields = raw.decode("latin-1").split()
            if len(fields) < 4:
                continue
            try:
                u, v, w = (float(x) for x in fields[-3:])
            except ValueError:
                skipped += 1
                continue
            if not all(math.isfinite(x) for x in (u, v, w)):
                skipped += 1
                continue
            stars.append((u, v, w))
    return stars, skipped


def draw(stars, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    u = [s[0] for s in stars]
    v = [s[1] for s in stars]
    w = [s[2] for s in stars]
    t = [math.hypot(a, c) for a, c in zip(u, w)]
    fig, ax = plt.subplots(1, 3, figsize=(15, 5), dpi=100, gridspec_kw={"width_ratios": [2, 1, 1]})
    label = "%d stars (U positive away from the galactic centre)" % len(stars)
    ax[0].scatter(v, t, s=12, label=label)
    reach = max([50.0] + [math.hypot(a, b) for a, b in zip(v, t)])
    edge = 50 * math.ceil(reach / 50)
    for r in range(50, edge + 1, 50):
        angles = [math.pi * i / 180 for i in range(0, 181)]
        ax[0].plot([r * math.cos(a) for a in angles], [r * math.sin(a) for a in angles],
                   color="grey", linewidth=0.5)
    ax[0].set_xlabel("V (km/s)")
    ax[0].set_ylabel("sqrt(U² + W²) (km/s)")
    ax[0].set_title("Toomre diagram")
    # The upper half plane, circles whole: sqrt(U^2 + W^2) is never negative.
    ax[0].set_xlim(-edge, edge)
    ax[0].set_ylim(0, edge)
    ax[0].set_aspect("equal", adjustable="box")
    ax[0].legend(loc="upper left", fontsize="small")
    ax[1].scatter(u, v, s=12)
    ax[1].set_xlabel("U (km/s, positive away from the galactic centre)")
    ax[1].set_ylabel("V (km/s)")
    ax[1].set_title("U–V")
    ax[2].scatter(w, v, s=12)
    ax[2].set_xlabel("W (km/s)")
    ax[2].set_ylabel("V (km/s)")
    ax[2].set_title("W–V")
    fig.tight_layout()
    fig.savefig(out)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("table", nargs="?", default="tavrim.out")
    p.add_argument("-o", "--output", default="toomre.png", help="a .png or .svg file")
    a = p.parse_args(argv)
    try:
        stars, skipped = read_table(a.table)
    except OSError as e:
        print("toomre.py: %s: %s" % (a.table, e.strerror), file=sys.stderr)
        return 2
    if skipped:
        print("toomre.py: %s: %d lines with velocities that are not finite left out"
              % (a.table, skipped), file=sys.stderr)
    draw(stars, a.output)
    print("toomre.py: %d stars drawn into %s" % (len(stars), a.output), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
