#!/usr/bin/env python3
"""toomre.py - draws the Toomre diagram and the U-V and W-V planes of a velocity table.

    tools/toomre.py [TABLE] [-o toomre.png] [--lsr | --solar-motion=U,V,W]

TABLE is a tavrim.out (name right-justified in 25 columns, then U, V, W in km/s; a wider value
widens the line, so a line is its name and the three numbers after it) or a summary of draws
from tavrim-summary, told by its header line
    name,draws,U,U_lo,U_hi,V,V_lo,V_hi,W,W_lo,W_hi,speed,speed_lo,speed_hi
which '#' comment lines may precede; a comment that names the LSR (or the local standard of
rest) marks the summary as relative to the LSR, any other is heliocentric. From a summary each
star gets bars from its 15.87 % to its 84.13 % point.

The picture (PNG, SVG or PDF, by the output's suffix) has three panels at one scale, the same
km/s per inch across and up in each: V against sqrt(U^2 + W^2) with circles of constant total
velocity, their radii labelled (every 50 km/s, wider steps when the stars reach beyond 600),
U against V and W against V. Stars are named beside their points when there are at most 20.
The title says whether the velocities are heliocentric or relative to the LSR.

U is positive away from the galactic centre in tavrim's tables, as the axis says. The Sun's
motion relative to the LSR is given the usual way, U toward the galactic centre, so a star's
velocity relative to the LSR is
    U_lsr = U - U_sun,  V_lsr = V + V_sun,  W_lsr = W + W_sun
--lsr takes (U_sun, V_sun, W_sun) = (11.1, 12.24, 7.25) km/s, Schoenrich, Binney & Dehnen
(2010): the Sun itself, (0, 0, 0) in tavrim.out, is at (-11.1, 12.24, 7.25), moving toward the
centre. Moving a summary shifts its U, V, W points alike, but the speed's points do not carry
over: the Toomre panel then goes without the speed's bars (tavrim-summary --lsr gives them).
A summary already relative to the LSR is not moved again: --lsr with one is refused.

Lines whose numbers are not finite (+INF, -NAN, ...) and lines that are not velocity or
summary lines are left out, counted on standard error with the first one's line number.

Status: 0 the picture written with every star; 1 written, some lines left out; 2 nothing
written: a usage error, an unknown output suffix, an unreadable table, --lsr or --solar-motion
with a summary already relative to the LSR, matplotlib missing (Debian's python3-matplotlib,
for /usr/bin/python3) or the picture not writable.
"""
import argparse
import csv
import io
import math
import os
import re
import sys
from collections import namedtuple

SUMMARY_HEADER = "name,draws,U,U_lo,U_hi,V,V_lo,V_hi,W,W_lo,W_hi,speed,speed_lo,speed_hi"
# The Sun's motion relative to the LSR, U toward the galactic centre (km/s): Schoenrich, Binney
# & Dehnen 2010, MNRAS 403, 1829.
LSR_SBD2010 = (11.1, 12.24, 7.25)
NAMED_AT_MOST = 20
SUFFIXES = (".png", ".svg", ".pdf")
HELIOCENTRIC, LSR = "heliocentric", "relative to the LSR"
NOT_FINITE = "with numbers that are not finite"
NOT_VELOCITY = "that are not velocity lines (a name and three numbers)"
NOT_SUMMARY = "that are not summary lines (a name, draws and 12 numbers, lo <= value <= hi)"

# One star: its name, (U, V, W) in km/s with U positive away from the galactic centre and, from
# a summary, the 15.87 % points (lo) and the 84.13 % points (hi) of U, V, W, and the speed's
# (lo, hi) when they hold in the table's frame; None where the table has none.
Star = namedtuple("Star", "name uvw lo hi speed")


class Table:
    """The stars of one table, its kind ("tavrim.out" or "summary"), its frame, the Sun's motion
    it was moved by (None when it was not), and the lines left out:
    {reason: [count, first line]}."""

    def __init__(self, kind):
        self.kind, self.frame, self.solar_motion = kind, HELIOCENTRIC, None
        self.stars, self.left_out = [], {}

    def leave_out(self, reason, line):
        entry = self.left_out.setdefault(reason, [0, line])
        entry[0] += 1


def _name(raw):
    """A name's bytes as text: UTF-8 where they are, else one character a byte."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def _numbers(fields):
    """The fields as floats (bytes or text), or None when one is not a number."""
    try:
        return [float(x) for x in fields]
    except ValueError:
        return None


def _read_velocity_lines(lines, table):
    for number, raw in lines:
        # Split on the bytes tavrim counts as white space: a name may hold 0x85 or 0xA0.
        fields = raw.split()
        if not fields:
            continue
        values = _numbers(fields[-3:]) if len(fields) in (3, 4) else None
        if values is None:
            table.leave_out(NOT_VELOCITY, number)
        elif not all(math.isfinite(x) for x in values):
            table.leave_out(NOT_FINITE, number)
        else:
            name = _name(fields[0]) if len(fields) == 4 else ""
            table.stars.append(Star(name, tuple(values), None, None, None))


def _read_summary_lines(f, before, table):
    """The rows of a summary from the binary file f, whose first line is line before + 1."""
    reader = csv.reader(io.TextIOWrapper(f, encoding="latin-1", newline=""))
    while True:
        try:
            row = next(reader)
        except StopIteration:
            break
        except csv.Error:  # a field beyond the module's limit, a NUL byte
            table.leave_out(NOT_SUMMARY, before + reader.line_num)
            continue
        number = before + reader.line_num
        if not row or row == [""]:
            continue
        values = _numbers(row[1:]) if len(row) == 14 else None
        if values is None:
            table.leave_out(NOT_SUMMARY, number)
            continue
        if not all(math.isfinite(x) for x in values):
            table.leave_out(NOT_FINITE, number)
            continue
        points = [values[i:i + 3] for i in (1, 4, 7, 10)]  # (value, lo, hi) of U, V, W, speed
        if not all(lo <= x <= hi for x, lo, hi in points):
            table.leave_out(NOT_SUMMARY, number)
            continue
        table.stars.append(Star(_name(row[0].encode("latin-1")),
                                tuple(p[0] for p in points[:3]),
                                tuple(p[1] for p in points[:3]),
                                tuple(p[2] for p in points[:3]),
                                (points[3][1], points[3][2])))


def load(path):
    """Reads a tavrim.out or a summary (told by its header line). Raises OSError."""
    with open(path, "rb") as f:
        head = []  # the '#' lines before the first other one, and that one
        for raw in f:
            head.append(raw)
            if not raw.startswith(b"#"):
                break
        if head and head[-1].rstrip(b"\r\n") == SUMMARY_HEADER.encode():
            table = Table("summary")
            comments = b"".join(head[:-1]).decode("latin-1")
            if re.search(r"\bLSR\b|local standard of rest", comments, re.IGNORECASE):
                table.frame = LSR
            _read_summary_lines(f, len(head), table)
        else:
            table = Table("tavrim.out")
            _read_velocity_lines(enumerate(head, 1), table)
            _read_velocity_lines(enumerate(f, len(head) + 1), table)
    return table


def to_lsr(table, sun):
    """Moves a heliocentric table to the LSR, sun = (U, V, W) of the Sun's motion relative to the
    LSR with U toward the galactic centre: U - U_sun, V + V_sun, W + W_sun, as U is positive away
    from the centre here. The speed's points do not carry over and are dropped."""
    shift = (-sun[0], sun[1], sun[2])

    def moved(p):
        return None if p is None else tuple(a + d for a, d in zip(p, shift))

    table.stars = [Star(s.name, moved(s.uvw), moved(s.lo), moved(s.hi), None) for s in table.stars]
    table.frame, table.solar_motion = LSR, tuple(sun)
    return table


def _step(reach):
    """The circles' spacing: 50 km/s, or the first of 100, 200, 500, 1000, 2000, ... that reaches
    the farthest star in at most 12 circles."""
    step = 50
    while reach > 12 * step:
        power = 10 ** (len(str(step)) - 1)
        step = {1: 2, 2: 5, 5: 10}[step // power] * power
    return step


def _stars(n):
    return "1 star" if n == 1 else "%d stars" % n


def _display(name):
    """The name as the picture shows it: control characters as \\xNN (an SVG cannot hold them),
    '$' kept from starting matplotlib's mathematics."""
    shown = "".join(c if c.isprintable() else "\\x%02x" % ord(c) for c in name)
    return shown.replace("$", r"\$")


def _bars(ax, x, y, xlo, xhi, ylo, yhi):
    ax.errorbar(x, y, xerr=[[a - b for a, b in zip(x, xlo)], [b - a for a, b in zip(x, xhi)]],
                yerr=[[a - b for a, b in zip(y, ylo)], [b - a for a, b in zip(y, yhi)]],
                fmt="none", ecolor="tab:blue", elinewidth=0.6, alpha=0.6)


def _name_points(ax, names, x, y):
    middle = sum(ax.get_xlim()) / 2
    for name, a, b in zip(names, x, y):
        # Beside the point, on the side toward the panel's middle; a name longer than the way to
        # the edge is cut there rather than drawn over the next panel.
        left = a > middle
        note = ax.annotate(_display(name), (a, b), xytext=(-4 if left else 4, 2), fontsize=6,
                           textcoords="offset points", ha="right" if left else "left",
                           clip_on=True)
        note.set_in_layout(False)


def _limits(values, step):
    """A panel's range: the values and 0 (the Sun, or the LSR), a tenth of a step clear of the
    edges, out to whole steps."""
    lo = min([0.0] + values) - step / 10
    hi = max([0.0] + values) + step / 10
    return float(step * math.floor(lo / step)), float(step * math.ceil(hi / step))


def _one_scale(fig, axes):
    """Shrinks each panel's box so that one km/s is the same length across and up in all."""
    width, height = fig.get_size_inches()
    boxes = [ax.get_position() for ax in axes]
    spans = [(abs(x[1] - x[0]), abs(y[1] - y[0])) for x, y in
             ((ax.get_xlim(), ax.get_ylim()) for ax in axes)]
    scale = min(min(b.width * width / sx, b.height * height / sy)
                for b, (sx, sy) in zip(boxes, spans))
    for ax, b, (sx, sy) in zip(axes, boxes, spans):
        w, h = sx * scale / width, sy * scale / height
        ax.set_position([b.x0 + (b.width - w) / 2, b.y0 + (b.height - h) / 2, w, h])


def draw(table, out):
    """Draws the table's stars into out (.png, .svg or .pdf) and returns the figure."""
    from matplotlib.collections import LineCollection
    from matplotlib.figure import Figure

    stars = table.stars
    names = [s.name for s in stars]
    u, v, w = ([s.uvw[i] for s in stars] for i in range(3))
    t = [math.hypot(a, c) for a, c in zip(u, w)]
    bars = bool(stars) and stars[0].lo is not None
    speed_bars = bars and stars[0].speed is not None
    # Each component with its bars' ends, for the panels' ranges.
    reach_u, reach_v, reach_w = ([s.uvw[i] for s in stars] + ([s.lo[i] for s in stars] +
                                 [s.hi[i] for s in stars] if bars else []) for i in range(3))
    reach = max([50.0] + [math.hypot(a, b) for a, b in zip(v, t)] +
                ([s.speed[1] for s in stars] if speed_bars else []) +
                [abs(x) for x in reach_u + reach_v + reach_w])
    step = _step(reach)
    circles = math.ceil(reach / step)
    edge = float(step * circles)
    urange, vrange, wrange = (_limits(x, step) for x in (reach_u, reach_v, reach_w))

    fig = Figure(figsize=(15, 5), dpi=100)
    ratios = [2 * edge, urange[1] - urange[0], wrange[1] - wrange[0]]
    ax = fig.subplots(1, 3, gridspec_kw={"width_ratios": ratios})
    if speed_bars:
        segments = []
        for a, b, s in zip(v, t, stars):
            r = math.hypot(a, b)
            da, db = (a / r, b / r) if r > 0 else (0.0, 1.0)
            segments.append([(s.speed[0] * da, s.speed[0] * db),
                             (s.speed[1] * da, s.speed[1] * db)])
        ax[0].add_collection(LineCollection(segments, colors="tab:blue", linewidths=0.6, alpha=0.6))
    ax[0].scatter(v, t, s=12, zorder=3)
    angles = [math.pi * i / 180 for i in range(0, 181)]
    for k in range(1, circles + 1):
        r = float(k * step)
        ax[0].plot([r * math.cos(a) for a in angles], [r * math.sin(a) for a in angles],
                   color="grey", linewidth=0.5)
        # The radius where the circle crosses 60 degrees, a region few stars reach (V > 0, fast).
        ax[0].text(r * 0.5, r * 0.866, "%g km/s" % r if k == circles else "%g" % r,
                   color="grey", fontsize=6, ha="left", va="bottom", gid="radius")
    ax[0].set_xlabel("V (km/s)")
    ax[0].set_ylabel("sqrt(U² + W²) (km/s)")
    ax[0].set_title("Toomre diagram")
    # The upper half plane, circles whole: sqrt(U^2 + W^2) is never negative.
    ax[0].set_xlim(-edge, edge)
    ax[0].set_ylim(0, edge)
    if bars:
        _bars(ax[1], u, v, [s.lo[0] for s in stars], [s.hi[0] for s in stars],
              [s.lo[1] for s in stars], [s.hi[1] for s in stars])
        _bars(ax[2], w, v, [s.lo[2] for s in stars], [s.hi[2] for s in stars],
              [s.lo[1] for s in stars], [s.hi[1] for s in stars])
    ax[1].scatter(u, v, s=12, zorder=3)
    ax[1].set_xlabel("U (km/s, positive away from the galactic centre)")
    ax[1].set_ylabel("V (km/s)")
    ax[1].set_title("U–V")
    ax[1].set_xlim(*urange)
    ax[2].scatter(w, v, s=12, zorder=3)
    ax[2].set_xlabel("W (km/s)")
    ax[2].set_ylabel("V (km/s)")
    ax[2].set_title("W–V")
    ax[2].set_xlim(*wrange)
    for a in ax[1:]:
        a.set_ylim(*vrange)
    if len(stars) <= NAMED_AT_MOST:
        _name_points(ax[0], names, v, t)
        _name_points(ax[1], names, u, v)
        _name_points(ax[2], names, w, v)
    for a in ax:
        a.set_aspect("equal", adjustable="box")

    title = "%s, %s" % (_stars(len(stars)), table.frame)
    if table.solar_motion is not None:
        title += (" (the Sun's motion U, V, W = %g, %g, %g km/s, U toward the galactic centre)"
                  % table.solar_motion)
    elif table.frame == LSR:
        title += " (as the summary says)"
    title += "; U positive away from the galactic centre"
    if bars:
        title += "\nbars from the 15.87 % to the 84.13 % point of each star's draws"
        if not speed_bars:
            title += " (none for the speed, as the summary was moved to the LSR here)"
    fig.suptitle(title, fontsize="medium")
    fig.tight_layout()
    _one_scale(fig, ax)
    fig.savefig(out)
    return fig


def _solar_motion(text):
    parts = text.split(",")
    values = _numbers(parts) if len(parts) == 3 else None
    if values is None or not all(math.isfinite(x) for x in values):
        raise argparse.ArgumentTypeError("%r is not three finite numbers U,V,W (km/s)" % text)
    return tuple(values)


def _parser():
    title, _, rest = __doc__.split("\n\n", 2)  # the usage line goes: argparse writes its own
    p = argparse.ArgumentParser(prog="toomre.py", description=title.split(" - ", 1)[1],
                                epilog=rest, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("table", nargs="?", default="tavrim.out", metavar="TABLE",
                   help="a tavrim.out or a tavrim-summary CSV (default tavrim.out)")
    p.add_argument("-o", "--output", default="toomre.png", help="a .png, .svg or .pdf file")
    sun = p.add_mutually_exclusive_group()
    sun.add_argument("--lsr", action="store_const", const=LSR_SBD2010, dest="sun",
                     help="relative to the LSR with the Sun's motion (11.1, 12.24, 7.25) km/s")
    sun.add_argument("--solar-motion", type=_solar_motion, dest="sun", metavar="U,V,W",
                     help="relative to the LSR with this motion of the Sun (km/s, U toward the "
                     "galactic centre; a negative first value as --solar-motion=-10,5,7)")
    return p


def main(argv):
    a = _parser().parse_args(argv)

    def fail(message):
        print("toomre.py: %s" % message, file=sys.stderr)
        return 2

    suffix = os.path.splitext(a.output)[1].lower()
    if suffix not in SUFFIXES:
        return fail("%s: unknown suffix %r: the picture is a .png, .svg or .pdf"
                    % (a.output, suffix))
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return fail("matplotlib is missing: install Debian's python3-matplotlib "
                    "(apt-get install python3-matplotlib) and run this with /usr/bin/python3")
    try:
        table = load(a.table)
    except OSError as e:
        return fail("%s: %s" % (a.table, e.strerror or e))
    if a.sun is not None:
        if table.frame == LSR:
            return fail("%s: the summary is already relative to the LSR (its comment line): "
                        "drop --lsr and --solar-motion" % a.table)
        to_lsr(table, a.sun)
    for reason, (count, line) in table.left_out.items():
        print("toomre.py: %s:%d: %d line%s %s left out" % (a.table, line, count,
              "" if count == 1 else "s", reason), file=sys.stderr)
    try:
        draw(table, a.output)
    except OSError as e:
        return fail("%s: %s" % (a.output, e.strerror or e))
    print("toomre.py: %s drawn into %s, %s" % (_stars(len(table.stars)), a.output, table.frame),
          file=sys.stderr)
    return 1 if table.left_out else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
