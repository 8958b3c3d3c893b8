#!/usr/bin/env python3
"""The Python module's speed on arrays: U, V, W of the stars of a tavrim.in, beside astropy.

Usage: bench/python_uvw.py TAVRIM_IN [REPEATS]   (the module importable: PYTHONPATH=
build/release/python/package; astropy where installed, else its line is left out)

Reads the stars once (not timed), then times, best of REPEATS (default 5): read_in and
format_table (the file's text to arrays and back), and
  - tavrim.uvw on one thread and on the default threads (the exact path, software extended type);
  - astropy: one vectorised SkyCoord (ICRS position, distance 1/parallax, proper motions, radial
    velocity) to the Galactic frame's Cartesian velocity, the astronomers' standard way to these
    velocities (not tavrim's fixed B1950 matrix: the figure that counts is the time).
"""
import sys
import time

import numpy as np

import tavrim


def best(repeats, f):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    path = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    stars = tavrim.read_in(path)
    n = len(stars.names)
    cols = stars.columns
    U, V, W = tavrim.uvw(*cols)
    rows = [
        ("tavrim.read_in (the file's bytes to arrays)", best(repeats, lambda: tavrim.read_in(path))),
        ("tavrim.format_table", best(repeats, lambda: tavrim.format_table(stars.names, U, V, W))),
        ("tavrim.uvw, 1 thread", best(repeats, lambda: tavrim.uvw(*cols, threads=1))),
        ("tavrim.uvw, default threads", best(repeats, lambda: tavrim.uvw(*cols))),
    ]
    try:
        import astropy
        import astropy.units as u
        from astropy.coordinates import SkyCoord
    except ImportError:
        astropy = None
    if astropy is not None:
        alpha, delta, par, miua, miud, vel = (c.astype(float) for c in cols)

        def peer():
            s = SkyCoord(ra=alpha * 15 * u.deg, dec=delta * u.deg, distance=(1 / par) * u.pc,
                         pm_ra_cosdec=miua * u.arcsec / u.yr, pm_dec=miud * u.arcsec / u.yr,
                         radial_velocity=vel * u.km / u.s, frame="icrs")
            v = s.galactic.velocity
            return -v.d_x.value, v.d_y.value, v.d_z.value

        rows.append(("astropy %s SkyCoord -> galactic" % astropy.__version__,
                     best(max(1, repeats // 2), peer)))
    print("%d stars, best of %d" % (n, repeats))
    for label, t in rows:
        print("| %s | %.3f s | %.0f ns |" % (label, t, t / n * 1e9))


if __name__ == "__main__":
    main()
