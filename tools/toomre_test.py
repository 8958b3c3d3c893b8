#!/usr/bin/env python3
"""Tests of toomre.py: both tables read line by line, the move to the LSR, the picture (one scale,
named points, labelled circles, bars) and the program's messages and status."""
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toomre  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "tools", "toomre.py")
EXAMPLE = os.path.join(ROOT, "examples", "gaia-tavrim.out")
HEADER = (toomre.SUMMARY_HEADER + "\r\n").encode()


def load_bytes(data):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "table")
        with open(p, "wb") as f:
            f.write(data)
        return toomre.load(p)


def table_of(stars, kind="tavrim.out"):
    t = toomre.Table(kind)
    t.stars = [toomre.Star(*s) if len(s) == 5 else toomre.Star("", tuple(s), None, None, None)
               for s in stars]
    return t


def summary_row(name, uvw, half, speed=None):
    """A summary line of a star with bars of half-width half around uvw."""
    s = speed if speed is not None else math.sqrt(sum(x * x for x in uvw))
    cells = [name, "100"]
    for x in list(uvw) + [s]:
        cells += ["%g" % x, "%g" % (x - half), "%g" % (x + half)]
    return (",".join(cells) + "\r\n").encode()


class Reading(unittest.TestCase):
    def test_reads_every_star_of_the_example_table_with_wide_lines(self):
        t = toomre.load(EXAMPLE)
        self.assertEqual(t.kind, "tavrim.out")
        self.assertEqual(len(t.stars), 6)
        self.assertEqual(t.left_out, {})
        self.assertEqual(t.stars[4].uvw, (-20.0, -288.0, -52.4))  # a line wider than 44 columns
        self.assertEqual(t.stars[4].name, "Gaia_DR3_4810594479418041856")

    def test_non_finite_lines_are_counted_not_drawn(self):
        t = load_bytes(b"                        A   1.0   2.0   3.0\r\n"
                       b"                        B  +INF   2.0   3.0\r\n"
                       b"                        C -NAN  -NAN  -NAN\r\n")
        self.assertEqual([s.uvw for s in t.stars], [(1.0, 2.0, 3.0)])
        self.assertEqual(t.left_out, {toomre.NOT_FINITE: [2, 2]})

    def test_velocity_lines(self):
        # (line, the star read as (name, U, V, W), or the reason it is left out)
        cases = [
            ("plain", b"                 Barnard   1.0  -2.0   3.5\r\n",
             ("Barnard", 1.0, -2.0, 3.5)),
            ("numbers wider than their fields",
             b"                        X 12345.6 -288.0 -1234567.8\r\n",
             ("X", 12345.6, -288.0, -1234567.8)),
            # Python's text split would cut at these two bytes: only tavrim's six white-space
            # bytes part the fields.
            ("NBSP and NEL inside a name", b"                   a\xa0b\x85c   1.0   2.0   3.0\r\n",
             ("a\xa0b\x85c", 1.0, 2.0, 3.0)),
            ("a UTF-8 name", "                      Ærø   1.0   2.0   3.0\r\n".encode(),
             ("Ærø", 1.0, 2.0, 3.0)),
            ("a name over 25 bytes starting with #",
             b"#Gaia_DR3_48105944794180418 1.0 2.0 3.0\r\n",
             ("#Gaia_DR3_48105944794180418", 1.0, 2.0, 3.0)),
            # A tavrim.in given by mistake: its last three numbers are not velocities.
            ("a star record", b"Barnards-Star 17.9230 4.5545 0.5466 -0.7435 10.2680 -110.8\r\n",
             toomre.NOT_VELOCITY),
            ("a name and two numbers", b"                        A   1.0   2.0\r\n",
             toomre.NOT_VELOCITY),
            ("a word for a number", b"                        A   1.0   two   3.0\r\n",
             toomre.NOT_VELOCITY),
            ("an infinity", b"                        A   1.0   2.0  -INF\r\n",
             toomre.NOT_FINITE),
            ("a blank line", b"   \r\n", None),
        ]
        for what, line, expected in cases:
            with self.subTest(what):
                t = load_bytes(line)
                self.assertEqual(t.kind, "tavrim.out")
                if isinstance(expected, tuple):
                    self.assertEqual([(s.name,) + s.uvw for s in t.stars], [expected])
                    self.assertEqual(t.left_out, {})
                else:
                    self.assertEqual(t.stars, [])
                    self.assertEqual(t.left_out, {expected: [1, 1]} if expected else {})

    def test_summary_told_by_its_header_and_its_frame_by_the_comment(self):
        row = summary_row("A", (10.0, -20.0, 5.0), 2.0, speed=23.0)
        cases = [
            ("no comment", b"", toomre.HELIOCENTRIC),
            ("heliocentric", b"# heliocentric\n", toomre.HELIOCENTRIC),
            ("the LSR", b"# relative to the LSR: solar motion 11.1,12.24,7.25 km/s\n", toomre.LSR),
            ("in words", b"# Relative to the Local Standard of Rest\n", toomre.LSR),
            ("two comment lines", b"# tavrim-summary\n# relative to the lsr\n", toomre.LSR),
            ("a word holding LSR is not it", b"# heliocentric, see ELSRUN\n", toomre.HELIOCENTRIC),
        ]
        for what, comment, frame in cases:
            with self.subTest(what):
                t = load_bytes(comment + HEADER + row)
                self.assertEqual((t.kind, t.frame), ("summary", frame))
                self.assertEqual(t.stars, [toomre.Star("A", (10.0, -20.0, 5.0), (8.0, -22.0, 3.0),
                                                       (12.0, -18.0, 7.0), (21.0, 25.0))])
        with self.subTest("a header not at the top is a line of a tavrim.out"):
            t = load_bytes(b"                        A   1.0   2.0   3.0\r\n" + HEADER + row)
            self.assertEqual((t.kind, len(t.stars), t.left_out),
                             ("tavrim.out", 1, {toomre.NOT_VELOCITY: [2, 2]}))

    def test_summary_lines(self):
        good = summary_row("A", (1.0, 2.0, 3.0), 0.5)
        rest = b",1,1,1,2,2,2,3,3,3,3.7,3.7,3.7\r\n"  # draws, then U, V, W and the speed
        cases = [
            ("a quoted name with a comma", b'"Star, A",1' + rest, "Star, A"),
            ("a UTF-8 name", "Ærø,1".encode() + rest, "Ærø"),
            ("lo above the value", b"A,100,1,1.5,2,2,2,2,3,3,3,3.7,3.7,3.7\r\n",
             toomre.NOT_SUMMARY),
            ("hi below the speed", b"A,100,1,1,1,2,2,2,3,3,3,3.7,3.6,3.6\r\n", toomre.NOT_SUMMARY),
            ("13 fields", b"A,100,1,1,1,2,2,2,3,3,3,3.7,3.7\r\n", toomre.NOT_SUMMARY),
            ("a field that is no number", b"A,many" + rest, toomre.NOT_SUMMARY),
            ("a NaN", b"A,100,nan,1,1,2,2,2,3,3,3,3.7,3.7,3.7\r\n", toomre.NOT_FINITE),
            ("an infinite hi", b"A,100,1,1,inf,2,2,2,3,3,3,3.7,3.7,3.7\r\n", toomre.NOT_FINITE),
            # The csv module refuses a field over its limit; the lines after it are still read.
            ("a field over the csv module's limit", b"A" * 200000 + b",1" + rest,
             toomre.NOT_SUMMARY),
        ]
        for what, line, expected in cases:
            with self.subTest(what):
                t = load_bytes(b"# heliocentric\r\n" + HEADER + line + good)
                names = [s.name for s in t.stars]
                if expected in (toomre.NOT_SUMMARY, toomre.NOT_FINITE):
                    self.assertEqual(names, ["A"])
                    # line 3, after the comment and the header
                    self.assertEqual(t.left_out, {expected: [1, 3]})
                else:
                    self.assertEqual(names, [expected, "A"])
                    self.assertEqual(t.left_out, {})


class Lsr(unittest.TestCase):
    def test_the_two_u_conventions(self):
        # (the Sun's motion, U toward the centre; a heliocentric U, V, W of tavrim.out, U away
        # from the centre; relative to the LSR)
        cases = [
            ("the Sun itself moves toward the centre", toomre.LSR_SBD2010, (0.0, 0.0, 0.0),
             (-11.1, 12.24, 7.25)),
            ("a star at rest in the LSR", toomre.LSR_SBD2010, (11.1, -12.24, -7.25),
             (0.0, 0.0, 0.0)),
            ("another solar motion", (10.0, 5.0, 7.0), (100.0, -50.0, 20.0),
             (90.0, -45.0, 27.0)),
        ]
        for what, sun, helio, expected in cases:
            with self.subTest(what):
                t = toomre.to_lsr(table_of([helio]), sun)
                for got, want in zip(t.stars[0].uvw, expected):
                    self.assertAlmostEqual(got, want, places=12)
                self.assertEqual((t.frame, t.solar_motion), (toomre.LSR, sun))

    def test_a_moved_summary_keeps_its_bars_around_the_value_and_drops_the_speeds(self):
        star = ("A", (0.0, 0.0, 0.0), (-1.0, -2.0, -3.0), (1.0, 2.0, 3.0), (0.0, 4.0))
        t = toomre.to_lsr(table_of([star], "summary"), (10.0, 20.0, 30.0))
        self.assertEqual(t.stars, [toomre.Star("A", (-10.0, 20.0, 30.0), (-11.0, 18.0, 27.0),
                                               (-9.0, 22.0, 33.0), None)])


class Picture(unittest.TestCase):
    def draw(self, table, suffix=".png"):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "t" + suffix)
            fig = toomre.draw(table, out)
            with open(out, "rb") as f:
                return fig, f.read()

    def names(self, ax):
        return sorted(t.get_text() for t in ax.texts if t.get_gid() != "radius")

    def test_png_of_the_expected_size_with_every_star(self):
        fig, data = self.draw(toomre.load(EXAMPLE))
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", data[16:24]), (1500, 500))
        # every star in each of the three panels
        self.assertEqual([sum(len(c.get_offsets()) for c in ax.collections) for ax in fig.axes],
                         [6, 6, 6])

    def test_svg_by_suffix(self):
        _, data = self.draw(table_of([(1.0, 2.0, 3.0)]), ".svg")
        self.assertIn(b"<svg", data[:2000])

    def test_pdf_by_suffix(self):
        _, data = self.draw(table_of([(1.0, 2.0, 3.0)]), ".pdf")
        self.assertEqual(data[:5], b"%PDF-")

    def test_one_scale_across_and_up_in_every_panel(self):
        cases = [
            ("the example", toomre.load(EXAMPLE)),
            ("a summary with wide bars",
             load_bytes(HEADER + summary_row("A", (150.0, -40.0, 10.0), 60.0)
                        + summary_row("B", (-30.0, -220.0, -90.0), 5.0))),
            ("one fast star and slow ones",
             table_of([(900.0, -300.0, 40.0), (10.0, 5.0, -3.0), (0.0, 0.0, 0.0)])),
            ("every star at rest", table_of([(0.0, 0.0, 0.0)])),
        ]
        for what, table in cases:
            with self.subTest(what):
                fig, _ = self.draw(table)
                width, height = fig.get_size_inches()
                scales = []
                for ax in fig.axes:
                    box = ax.get_position()
                    (x0, x1), (y0, y1) = ax.get_xlim(), ax.get_ylim()
                    scales += [box.width * width / (x1 - x0), box.height * height / (y1 - y0)]
                    self.assertLessEqual(min(x0, y0), 0.0)  # the origin in sight
                for s in scales:
                    self.assertAlmostEqual(s / scales[0], 1.0, places=6)
                star = table.stars[0].uvw
                (u0, u1), (v0, v1) = fig.axes[1].get_xlim(), fig.axes[1].get_ylim()
                self.assertTrue(u0 < star[0] < u1 and v0 < star[1] < v1)

    def test_circles_labelled_by_their_radii(self):
        # (the farthest star's speed, the circles' radii): 50 km/s apart up to 600, then wider steps
        # with at most 12 circles, also for a speed near the float's limit (once 10^36 circles).
        cases = [
            ("slow", (30.0, 0.0, 0.0), [50]),
            ("fast", (0.0, -260.0, 0.0), [50, 100, 150, 200, 250, 300]),
            ("on a circle", (600.0, 0.0, 0.0), [50 * k for k in range(1, 13)]),
            ("beyond 600", (601.0, 0.0, 0.0), [100 * k for k in range(1, 8)]),
            ("beyond 2400", (2401.0, 0.0, 0.0), [500 * k for k in range(1, 6)]),
            ("near the float's limit", (3.0e38, 0.0, 0.0), [5e37 * k for k in range(1, 7)]),
        ]
        for what, star, radii in cases:
            with self.subTest(what):
                fig, _ = self.draw(table_of([star]))
                labels = [t for t in fig.axes[0].texts if t.get_gid() == "radius"]
                self.assertEqual([float(t.get_text().split()[0]) for t in labels], radii)
                self.assertTrue(labels[-1].get_text().endswith(" km/s"))
                for t, r in zip(labels, radii):  # each label on its circle
                    self.assertAlmostEqual(math.hypot(*t.get_position()) / r, 1.0, places=3)

    def test_stars_named_when_there_are_at_most_20(self):
        for count, named in ((1, True), (20, True), (21, False)):
            with self.subTest(count=count):
                names = ["S%02d" % i for i in range(count)]
                fig, _ = self.draw(table_of([(n, (10.0 * i, -5.0 * i, 2.0), None, None, None)
                                             for i, n in enumerate(names)]))
                for ax in fig.axes:
                    self.assertEqual(self.names(ax), names if named else [])

    def test_names_an_svg_and_mathematics_cannot_hold(self):
        # A control byte is no character in XML and '$...$' is matplotlib's mathematics, where
        # \foo stops the drawing: both are shown as text.
        table = load_bytes(b"                   A\x01--B   1.0   2.0   3.0\r\n"
                           b"              $\\foo{$_x   4.0  -5.0   6.0\r\n")
        fig, data = self.draw(table, ".svg")
        ElementTree.fromstring(data)
        self.assertEqual(self.names(fig.axes[0]), ["A\\x01--B", r"\$\foo{\$_x"])

    def test_bars_from_the_summary(self):
        table = load_bytes(HEADER + summary_row("A", (30.0, -40.0, 12.0), 3.0, speed=51.5)
                           + summary_row("B", (-80.0, -150.0, -20.0), 8.0))
        fig, _ = self.draw(table)
        toomre_panel, uv, wv = fig.axes
        # Across and up: the segments of U (or W) and of V end at the star's lo and hi.
        for ax, across in ((uv, 0), (wv, 2)):
            ends = sorted(tuple(map(tuple, seg)) for c in ax.collections
                          if hasattr(c, "get_segments") for seg in c.get_segments())
            want = []
            for s in table.stars:
                want.append(((s.lo[across], s.uvw[1]), (s.hi[across], s.uvw[1])))
                want.append(((s.uvw[across], s.lo[1]), (s.uvw[across], s.hi[1])))
            self.assertEqual(ends, sorted(want))
        # The speed along the radius through the point, from its lo to its hi.
        (segments,) = [c.get_segments() for c in toomre_panel.collections
                       if hasattr(c, "get_segments")]
        for seg, s in zip(segments, table.stars):
            self.assertAlmostEqual(math.hypot(*seg[0]), s.speed[0], places=9)
            self.assertAlmostEqual(math.hypot(*seg[1]), s.speed[1], places=9)
            direction = math.atan2(math.hypot(s.uvw[0], s.uvw[2]), s.uvw[1])
            self.assertAlmostEqual(math.atan2(seg[1][1], seg[1][0]), direction, places=9)

    def test_title_says_the_frame(self):
        summary = HEADER + summary_row("A", (1.0, 2.0, 3.0), 1.0)
        cases = [
            ("a tavrim.out", toomre.load(EXAMPLE), "heliocentric"),
            ("moved by --lsr", toomre.to_lsr(toomre.load(EXAMPLE), toomre.LSR_SBD2010),
             "relative to the LSR (the Sun's motion U, V, W = 11.1, 12.24, 7.25 km/s"),
            ("a summary relative to the LSR", load_bytes(b"# relative to the LSR\n" + summary),
             "relative to the LSR"),
            ("a heliocentric summary", load_bytes(summary), "heliocentric"),
            ("a heliocentric summary moved", toomre.to_lsr(load_bytes(summary), (1.0, 2.0, 3.0)),
             "none for the speed"),
        ]
        for what, table, words in cases:
            with self.subTest(what):
                fig, _ = self.draw(table)
                self.assertIn(words, fig._suptitle.get_text())


class Program(unittest.TestCase):
    def test_messages_and_status(self):
        with tempfile.TemporaryDirectory() as d:
            nonfinite = os.path.join(d, "nonfinite.out")
            with open(nonfinite, "wb") as f:
                f.write(b"                        A   1.0   2.0   3.0\r\n"
                        b"                        B  +INF   2.0   3.0\r\n")
            lsr = os.path.join(d, "lsr.csv")
            with open(lsr, "wb") as f:
                f.write(b"# relative to the LSR\n" + HEADER
                        + summary_row("A", (1.0, 2.0, 3.0), 1.0))
            # A matplotlib that is not there: a package first on the path that refuses to load.
            fake = os.path.join(d, "nompl", "matplotlib")
            os.makedirs(fake)
            with open(os.path.join(fake, "__init__.py"), "w") as f:
                f.write("raise ImportError('No module named matplotlib')\n")
            png = os.path.join(d, "t.png")
            # (what, arguments, extra environment, status, words on standard error)
            cases = [
                ("every star drawn", [EXAMPLE], {}, 0, "6 stars drawn into"),
                ("relative to the LSR", [EXAMPLE, "--lsr"], {}, 0, "relative to the LSR"),
                ("a negative solar motion after =", [EXAMPLE, "--solar-motion=-10,5,7"], {}, 0,
                 "6 stars drawn"),
                ("a line left out", [nonfinite], {}, 1,
                 nonfinite + ":2: 1 line with numbers that are not finite"),
                ("an unknown suffix", [EXAMPLE, "-o", os.path.join(d, "t.jpg")], {}, 2,
                 "unknown suffix '.jpg'"),
                ("no table", [os.path.join(d, "none.out")], {}, 2,
                 "none.out: No such file or directory"),
                ("a folder for a table", [d], {}, 2, "Is a directory"),
                ("a picture that cannot be written",
                 [EXAMPLE, "-o", os.path.join(d, "no", "t.png")], {}, 2,
                 "No such file or directory"),
                ("--lsr on a summary relative to the LSR", [lsr, "--lsr"], {}, 2,
                 "already relative to the LSR"),
                ("a solar motion of two numbers", [EXAMPLE, "--solar-motion=1,2"], {}, 2,
                 "not three finite"),
                ("a solar motion that is not finite", [EXAMPLE, "--solar-motion=1,nan,2"], {}, 2,
                 "not three finite"),
                ("--lsr and --solar-motion", [EXAMPLE, "--lsr", "--solar-motion=1,2,3"], {}, 2,
                 "not allowed"),
                ("matplotlib missing", [EXAMPLE], {"PYTHONPATH": os.path.join(d, "nompl")}, 2,
                 "python3-matplotlib"),
            ]
            for what, args, env, status, words in cases:
                with self.subTest(what):
                    if os.path.exists(png):
                        os.remove(png)
                    if "-o" not in args:
                        args = args + ["-o", png]
                    r = subprocess.run([sys.executable, SCRIPT] + args, capture_output=True,
                                       text=True, env=dict(os.environ, **env))
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(words, r.stderr)
                    self.assertNotIn("Traceback", r.stderr)
                    self.assertEqual(os.path.exists(png), status < 2)


if __name__ == "__main__":
    unittest.main()
