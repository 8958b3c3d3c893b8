#!/usr/bin/env python3
"""Tests of toomre.py: the picture is written, a PNG of the expected size, with every star."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toomre  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Toomre(unittest.TestCase):
    def test_reads_every_star_of_the_example_table_with_wide_lines(self):
        stars, skipped = toomre.read_table(os.path.join(ROOT, "examples", "gaia-tavrim.out"))
        self.assertEqual(len(stars), 6)
        self.assertEqual(skipped, 0)
        self.assertEqual(stars[4], (-20.0, -288.0, -52.4))  # a line wider than 44 columns

    def test_non_finite_lines_are_counted_not_drawn(self):
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "tavrim.out")
            with open(p, "wb") as f:
                f.write(b"                        A   1.0   2.0   3.0\r\n"
                        b"                        B  +INF   2.0   3.0\r\n"
                        b"                        C -NAN  -NAN  -NAN\r\n")
            stars, skipped = toomre.read_table(p)
            self.assertEqual(stars, [(1.0, 2.0, 3.0)])
            self.assertEqual(skipped, 2)

    def test_png_of_the_expected_size_with_every_star(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "t.png")
            stars, _ = toomre.read_table(os.path.join(ROOT, "examples", "gaia-tavrim.out"))
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
            seen = []
            real_savefig = plt.Figure.savefig

            def spy(fig, *a, **k):
                for ax in fig.axes:
                    for c in ax.collections:
                        seen.append(len(c.get_offsets()))
                return real_savefig(fig, *a, **k)

            plt.Figure.savefig = spy
            try:
                toomre.draw(stars, out)
            finally:
                plt.Figure.savefig = real_savefig
            with open(out, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (1500, 500))
            self.assertEqual(seen, [6, 6, 6])  # every star in each of the three panels

    def test_svg_by_suffix(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "t.svg")
            toomre.draw([(1.0, 2.0, 3.0)], out)
            with open(out, "rb") as f:
                self.assertIn(b"<svg", f.read(2000))


if __name__ == "__main__":
    unittest.main()
