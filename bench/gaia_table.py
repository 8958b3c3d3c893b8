#!/usr/bin/env python3
"""Writes the stars of a tavrim.in (tools/catalogue-stars) to standard output as a Gaia archive
table: CSV in the archive's columns and units (degrees, mas, mas/yr, km/s), epoch 2016.0, each
proper motion made from a tangential velocity of at most 150 km/s at the star's parallax, so that
tavrim-prep takes every row (it leaves out a star too fast for ERFA to propagate).

Usage: bench/gaia_table.py STARS.in > gaia.csv
"""
import sys

K = 4.74057  # km/s of one AU per Julian year


def main():
    out = ["designation,ref_epoch,ra,dec,parallax,pmra,pmdec,radial_velocity\n"]
    with open(sys.argv[1]) as stars:
        for line in stars:
            name, ra, dec, par, pma, pmd, vel = line.split()
            px = float(par) * 1000
            out.append("%s,2016.0,%.8f,%s,%.4f,%.4f,%.4f,%s\n" % (
                name, float(ra) * 15, dec, px, float(pma) * 300 * px / K,
                float(pmd) * 300 * px / K, vel))
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
