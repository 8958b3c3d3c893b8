#!/usr/bin/env python3
"""The astronomers' way from a catalogue to tavrim's table, as a speed peer of bench/chain.sh.

Usage: astropy_chain.py CATALOGUE.csv (in the Gaia archive's columns: designation, ra, dec in
degrees, parallax in mas, pmra, pmdec in mas/yr, radial_velocity in km/s; other columns are
ignored). Reads the table with astropy.table's CSV reader, turns every star at once into galactic space velocities
with astropy.coordinates (ICRS at the catalogue's epoch, distance 1/parallax, to the Galactic
frame's Cartesian velocity: U = -x, V = y, W = z) and writes tavrim.out in tavrim's line format,
CR LF line ends, in the current directory. No B1950 step: astropy goes from the ICRS to the
Galactic frame directly, so the last digit can differ from tavrim's; the figure is the time.

Exits 3 with a message when astropy (or numpy) is not installed (Debian: python3-astropy).
"""
import sys

try:
    import numpy  # noqa: F401 (astropy's arrays)
    import astropy.units as u
    from astropy.coordinates import SkyCoord
    from astropy.table import Table
except ImportError as missing:
    sys.stderr.write("astropy_chain.py: astropy is not installed (%s)\n" % missing)
    sys.exit(3)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: astropy_chain.py CATALOGUE.csv\n")
        return 2
    # astropy's own fast C reader of CSV tables.
    table = Table.read(sys.argv[1], format="ascii.csv", fast_reader=True)
    names = table["designation"].tolist()
    stars = SkyCoord(ra=table["ra"] * u.deg, dec=table["dec"] * u.deg,
                     distance=(1000 / table["parallax"]) * u.pc,
                     pm_ra_cosdec=table["pmra"] * u.mas / u.yr,
                     pm_dec=table["pmdec"] * u.mas / u.yr,
                     radial_velocity=table["radial_velocity"] * u.km / u.s, frame="icrs")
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
