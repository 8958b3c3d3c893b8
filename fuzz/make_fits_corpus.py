#!/usr/bin/env python3
"""Writes the seed corpus of the FITS route's fuzz target: small valid and near-valid FITS files.

Usage: fuzz/make_fits_corpus.py [DIR]   (default fuzz/corpus-fits beside this script)
"""
import os
import struct
import sys


def card(key, value=None, comment=None):
    s = key.ljust(8)
    if value is not None:
        s += "= " + value
    if comment is not None:
        s += " / " + comment
    return s.ljust(80)[:80]


def text(raw):
    return raw.ljust(80)[:80]


def q(s):
    return "'" + s.replace("'", "''").ljust(8) + "'"


def n(v):
    return str(v).rjust(20)


def header(cards):
    h = "".join(cards) + text("END")
    return (h + " " * (-len(h) % 2880)).encode("ascii", "replace")


def pad(data, fill=b"\0"):
    return data + fill * (-len(data) % 2880)


PRIMARY = header([card("SIMPLE", n("T")), card("BITPIX", n(8)), card("NAXIS", n(0)),
                  card("EXTEND", n("T"))])

# The columns that the reader takes by default, in the archive's types.
GAIA = [("designation", "28A", "28s"), ("source_id", "K", "q"), ("ref_epoch", "D", "d"),
        ("ra", "D", "d"), ("dec", "D", "d"), ("parallax", "D", "d"), ("pmra", "D", "d"),
        ("pmdec", "D", "d"), ("radial_velocity", "D", "d")]
BARNARD = (b"Gaia DR3 4472832130942575872", 4472832130942575872, 2016.0, 269.44850252543836,
           4.739420051112412, 546.9759, -801.551, 10362.394, -110.47)
PROXIMA = (b"Gaia DR3 5853498713190525696", 5853498713190525696, 2016.0, 217.39232147200883,
           -62.67607511676666, 768.0665, -3781.741, 769.465, -22.4)


def bintable(cols, rows, extra=(), naxis2=None, per_column=None):
    width = sum(struct.calcsize(">" + c[2]) for c in cols)
    cards = [card("XTENSION", q("BINTABLE")), card("BITPIX", n(8)), card("NAXIS", n(2)),
             card("NAXIS1", n(width)), card("NAXIS2", n(len(rows) if naxis2 is None else naxis2)),
             card("PCOUNT", n(0)), card("GCOUNT", n(1)), card("TFIELDS", n(len(cols)))]
    for i, c in enumerate(cols, 1):
        cards += [card("TTYPE%d" % i, q(c[0])), card("TFORM%d" % i, q(c[1]))]
        for e in (per_column or {}).get(c[0], []):
            cards.append(card(e[0] + str(i), e[1]))
    data = b"".join(struct.pack(">" + "".join(c[2] for c in cols), *r) for r in rows)
    return header(cards + list(extra)) + pad(data)


def ascii_table(cols, lines, extra=()):
    cards = [card("XTENSION", q("TABLE")), card("BITPIX", n(8)), card("NAXIS", n(2)),
             card("NAXIS1", n(len(lines[0]))), card("NAXIS2", n(len(lines))),
             card("PCOUNT", n(0)), card("GCOUNT", n(1)), card("TFIELDS", n(len(cols)))]
    for i, (name, form, start) in enumerate(cols, 1):
        cards += [card("TTYPE%d" % i, q(name)), card("TFORM%d" % i, q(form)),
                  card("TBCOL%d" % i, n(start))]
    return header(cards + list(extra)) + pad("".join(lines).encode(), b" ")


def files():
    nan = float("nan")
    yield "gaia-two-stars", PRIMARY + bintable(GAIA, [BARNARD, PROXIMA])
    yield "gaia-nulls-and-infinity", PRIMARY + bintable(GAIA, [
        BARNARD[:8] + (nan,), BARNARD[:6] + (float("inf"),) + BARNARD[7:], PROXIMA])
    yield "gaia-archive-cards", PRIMARY + bintable(GAIA, [BARNARD], extra=[
        card("EXTNAME", q("gaiadr3.gaia_source")), card("LONGSTRN", q("OGIP 1.0")),
        card("QUERY", "'SELECT * FROM gaiadr3.gaia_source&'"), text("CONTINUE  'WHERE 1=1'"),
        text("HIERARCH ESO OBS NAME = 'x' / y"), card("CHECKSUM", q("9acZAUZY9acZ9UZY")),
        card("DATASUM", q("1689072377")), card("CPLX", "(1.5, -2.0E1)")],
        per_column={"ra": [("TUNIT", q("deg")), ("TUCD", q("pos.eq.ra;meta.main"))],
                    "source_id": [("TNULL", n(-1))]})
    yield "zero-rows", PRIMARY + bintable(GAIA, [])
    yield "source-id-only-scaled", PRIMARY + bintable(
        [("source_id", "K", "q"), ("ra", "J", "i"), ("dec", "E", "f"), ("parallax", "I", "h"),
         ("pmra", "B", "B"), ("pmdec", "D", "d"), ("radial_velocity", "D", "d")],
        [(-1, 1000, 4.5, 300, 7, 1.0, 2.0), (5, -2147483648, nan, -32768, 255, 1.0, 2.0)],
        per_column={"source_id": [("TZERO", "9223372036854775808")],
                    "ra": [("TSCAL", "1.0D-3"), ("TNULL", n(-2147483648))],
                    "parallax": [("TZERO", "32768"), ("TNULL", n(-32768))]})
    yield "image-then-table", header([card("SIMPLE", n("T")), card("BITPIX", n(16)),
                                      card("NAXIS", n(1)), card("NAXIS1", n(3))]) + \
        pad(b"\0\1\0\2\0\3") + bintable(GAIA, [PROXIMA])
    yield "only-an-image", PRIMARY
    yield "ascii-table", PRIMARY + ascii_table(
        [("designation", "A6", 1), ("ra", "F10.4", 7), ("dec", "E12.5", 17), ("parallax", "D9.2", 29),
         ("pmra", "I5", 38), ("pmdec", "F6.1", 43), ("radial_velocity", "F6.1", 49)],
        ["star 1  269.4485 4.73942E+00   546.98 -801 123.4 -10.5",
         "star 2       abc             12345678    5    2.   3.0"])
    yield "vector-and-text-columns", PRIMARY + bintable(
        [("designation", "4A", "4s"), ("ra", "2D", "2d"), ("dec", "8A", "8s"), ("parallax", "L", "c"),
         ("pmra", "C", "2f"), ("pmdec", "PD(2)", "2i"), ("radial_velocity", "16X", "H")],
        [(b"abcd", 1.0, 2.0, b"12345678", b"T", 1.0, 2.0, 0, 0, 7)])
    yield "twice-parallax", PRIMARY + bintable(GAIA + [("parallax", "D", "d")],
                                               [BARNARD + (1.0,)])
    # Near-valid: the card faults that must be refused before the library reads them.
    good = PRIMARY + bintable(GAIA, [BARNARD])
    ttype2 = card("TTYPE2", q("source_id")).encode()
    yield "ttype-70-bytes-bare", good.replace(ttype2, text("TTYPE2  = " + "x" * 70).encode())
    yield "ttype-a-number", good.replace(ttype2, text("TTYPE2  = " + "7" * 70).encode())
    yield "naxis2-beyond-the-file", good.replace(card("NAXIS2", n(1)).encode(),
                                                 card("NAXIS2", n(10 ** 15)).encode())
    yield "cut-in-the-data", good[:len(good) - 2000]
    yield "cut-in-the-header", good[:4000]
    # Cards that the library reads as values where the standard sees text.
    scaled = PRIMARY + bintable(GAIA, [BARNARD], extra=[card("TSCAL4", "1.0D-3"),
                                                        card("TZERO5", "1.5"), card("TNULL2", n(7))])
    yield "tscal-without-value-indicator", scaled.replace(card("TSCAL4", "1.0D-3").encode(),
                                                          text("TSCAL4  8 1.0D-3").encode())
    yield "tzero-after-a-later-equals", scaled.replace(card("TZERO5", "1.5").encode(),
                                                       text("TZERO5  .392 2=7203685").encode())
    yield "tnull-without-value-indicator", scaled.replace(card("TNULL2", n(7)).encode(),
                                                          text("TNULL2  }  7").encode())
    yield "tform-long", good.replace(card("TFORM3", q("D")).encode(),
                                     card("TFORM3", q("1D" + " " * 20 + "x")).encode())


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                             "corpus-fits")
    os.makedirs(out, exist_ok=True)
    for name, data in files():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
