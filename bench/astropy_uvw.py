#!/usr/bin/env python3
"""The astronomers' way to tavrim's table, as a speed peer of bench/end_to_end.sh: astropy.

Run in a directory that holds tavrim.in: reads every star, turns them all at once into galactic
space velocities with astropy.coordinates (ICRS position, distance 1/parallax, proper motions
and radial velocity -> the Galactic frame's Cartesian velocity, whose x points toward the galactic
centre: U, directed away from it, is -x; V is y, toward the rotation, W is z, toward the north
galactic pole) and writes tavrim.out in tavrim's line
format, CR LF line ends. Not exact: astropy's Galactic frame is not tavrim's fixed B1950 matrix,
so the last digit can differ; the figure that counts is the time.

Exits 3 with a message when astropy (or numpy) is not installed (Debian: python3-astropy).
"""
import sys

try:
    import numpy as np
    import astropy.units as u
    from astropy.coordinates import SkyCoord
except ImportError as missing:
    sys.stderr.write("astropy_uvw.py: astropy is not installed (%s)\n" % missing)
    sys.exit(3)


def main():
    with open("tavrim.in", "rb") as f:
        fields = f.read().split()
    n = len(fields) // 7
    names = [name.decode("latin-1") for name in fields[0 : 7 * n : 7]]

    def column(i):
        return np.array(fields[i : 7 * n : 7], dtype=float)

    alpha, delta, par, miua, miud, vel = (column(i) for i in range(1, 7))
    stars = SkyCoord(ra=alpha * 15 * u.deg, dec=delta * u.deg, distance=(1 / par) * u.pc,
                     pm_ra_cosdec=miua * u.arcsec / u.yr, pm_dec=miud * u.arcsec / u.yr,
                     radial_velocity=vel * u.km / u.s, frame="icrs")
    velocity = stars.galactic.velocity
    kms = u.km / u.s
    U = -velocity.d_x.to_value(kms)
    V = velocity.d_y.to_value(kms)
    W = velocity.d_z.to_value(kms)
    with open("tavrim.out", "w", newline="") as out:
        out.write("".join("%25s %5.1f %5.1f %5.1f\r\n" % row
                          for row in zip(names, U.tolist(), V.tolist(), W.tolist())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
