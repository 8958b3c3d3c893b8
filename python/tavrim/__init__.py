"""tavrim: the exact space velocities U, V, W of stars, on numpy arrays.

The values are those of the tavrim program, bit for bit: each star computed at the x87's
extended precision (on a software implementation of it, so the same bits on every machine and
nothing of the process's floating-point state touched), each result rounded to a float32.

    import tavrim
    U, V, W = tavrim.uvw(alpha_h, delta_deg, parallax_as, pmra_as, pmdec_as, rv_kms)

Functions:
    uvw           U, V, W (km/s) of stars in the program's units (B1950 FK4 hours, degrees,
                  arcseconds, arcseconds per year, km/s)
    from_icrs     ICRS catalogue values (degrees, mas, mas/yr, km/s, epoch) to those units, as
                  tavrim-prep converts them
    read_in       the stars of a star record file (tavrim.in), as the program reads them
    format_table  the program's velocity table (tavrim.out) as bytes
    run           read_in, uvw and format_table together, stopping where the program stops

Where the program stops on an arithmetic fault (a zero parallax divides by zero, a value beyond
the range overflows, an angle outside the sine's range is a domain error), these raise
FloatFault with the index of the first faulting star in input order and the program's reason;
uvw(..., mark_faults=True) computes the other stars instead and marks the faulting ones.
"""

import os as _os
import typing as _typing

import numpy as _np

from . import _tavrim

__all__ = [
    "FloatFault",
    "Stars",
    "REASONS",
    "LEFT_OUT",
    "uvw",
    "from_icrs",
    "read_in",
    "format_table",
    "run",
]

#: The reasons by fault code (0: no fault), as the program names them.
REASONS = _tavrim.reason_texts

#: Why from_icrs leaves a star out (its values NaN), by code (0: kept), as tavrim-prep says it.
LEFT_OUT = _tavrim.left_out_texts if _tavrim.has_from_icrs else ("",)


class FloatFault(ArithmeticError):
    """The arithmetic fault at which the program stops.

    index   the first faulting star in input order (a flat index into the broadcast arrays, or
            the number of stars read before the faulting record for read_in)
    reason  "Domain", "Divide by 0" or "Overflow", as the program names it
    line    for a fault while reading: the line of the record, else None
    stars   for a fault while reading: the Stars read before it, else None
    table   for run: the table's lines before the fault (what the program leaves in tavrim.out)
    """

    def __init__(self, index, reason, line=None, stars=None, table=None):
        where = "star %d" % index if line is None else "star %d (line %d)" % (index, line)
        super().__init__("Floating point error: %s at %s" % (reason, where))
        self.index = index
        self.reason = reason
        self.line = line
        self.stars = stars
        self.table = table


class Stars(_typing.NamedTuple):
    """The stars of a star record file, as the program reads them.

    names     the names, bytes (any byte but white space, the zero byte too)
    alpha ... vel   six float32 arrays: right ascension h, declination deg, parallax arcsec,
              proper motions arcsec/yr, radial velocity km/s
    problems  the messages the program prints for the records it cannot use and skips, one per
              record, every one of them (the program prints the first 100)
    """

    names: list
    alpha: _np.ndarray
    delta: _np.ndarray
    par: _np.ndarray
    miua: _np.ndarray
    miud: _np.ndarray
    vel: _np.ndarray
    problems: list

    @property
    def columns(self):
        """The six arrays in uvw's order."""
        return (self.alpha, self.delta, self.par, self.miua, self.miud, self.vel)


def _real_arrays(arrays, names):
    """The arrays broadcast to one shape, each as a flat C-contiguous float32 array."""
    converted = []
    for a, name in zip(arrays, names):
        a = _np.asarray(a)
        if a.dtype.kind not in "biuf":
            raise TypeError("%s: a real array is needed, not dtype %s" % (name, a.dtype))
        converted.append(a)
    try:
        shape = _np.broadcast_shapes(*(a.shape for a in converted))
    except ValueError as e:
        raise ValueError("the arrays do not broadcast together: %s" % e) from None
    flat = [
        _np.ascontiguousarray(_np.broadcast_to(a, shape), dtype=_np.float32).reshape(-1)
        for a in converted
    ]
    return shape, flat


def _default_threads():
    """The cores this process may run on (its affinity), at most 8."""
    try:
        cores = len(_os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = _os.cpu_count() or 1
    return max(1, min(8, cores))


def uvw(alpha_h, delta_deg, parallax_as, pmra_as, pmdec_as, rv_kms, *, mark_faults=False,
        threads=None):
    """U, V, W (km/s) of stars: the program's values, bit for bit, before its one-decimal text.

    alpha_h     right ascension, hours (B1950 FK4)
    delta_deg   declination, degrees
    parallax_as parallax, arcseconds
    pmra_as     proper motion in right ascension, great-circle rate (times cos delta), arcsec/yr
    pmdec_as    proper motion in declination, arcsec/yr
    rv_kms      radial velocity, km/s

    The six take any real dtype (bool, integers, floats; each value rounded to float32 first, as
    the program holds every number) and any shapes that broadcast together. Returns U, V, W as
    float32 arrays of the broadcast shape: U away from the galactic centre, V toward the
    galactic rotation, W toward the north galactic pole.

    Raises FloatFault at the first star, in C order of the broadcast arrays, whose computation
    faults where the program would stop (.index is its flat index, .reason the program's
    reason). With mark_faults=True it returns (U, V, W, fault) instead: every star computed,
    fault a uint8 array of codes into REASONS (0 none), U, V, W NaN where it is nonzero. A NaN
    input gives NaN without a fault, as in the program, so fault is the mark to test.

    threads: how many threads compute (default: the cores the process may use, at most 8); every thread
    gives the same bits. The GIL is released meanwhile.
    """
    shape, flat = _real_arrays(
        (alpha_h, delta_deg, parallax_as, pmra_as, pmdec_as, rv_kms),
        ("alpha_h", "delta_deg", "parallax_as", "pmra_as", "pmdec_as", "rv_kms"),
    )
    t = _default_threads() if threads is None else int(threads)
    if t < 1:
        raise ValueError("threads must be at least 1")
    U, V, W, fault, first = _tavrim.uvw(*flat, stop=not mark_faults, threads=t)
    if first >= 0 and not mark_faults:
        raise FloatFault(int(first), REASONS[int(fault[first])])
    U, V, W = (x.reshape(shape) for x in (U, V, W))
    if mark_faults:
        return U, V, W, fault.reshape(shape)
    return U, V, W


def read_in(source, *, name=None):
    """The stars of a star record file, as the program reads them: a Stars.

    source: a path (str or os.PathLike) or the file's bytes. The records that cannot be used
    (a field that is not a number, the data ending inside a record, a name over 255 bytes) are
    skipped and their messages returned in .problems, named by `name` (default: the path, or
    "tavrim.in" for bytes). A list rather than warnings: every message is kept (warnings
    filters show a repeated one once) and a caller can act on it.

    Raises FloatFault where the program's reading stops: a number beyond the extended range
    (2e4932) overflows. .index is the number of stars read before the faulting record, .line
    its line, .stars those stars.
    """
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
        file_name = "tavrim.in" if name is None else name
    else:
        with open(source, "rb") as f:
            data = f.read()
        file_name = _os.fspath(source) if name is None else name
        if isinstance(file_name, bytes):
            file_name = _os.fsdecode(file_name)
    names, arrays, problems, fault = _tavrim.read_in(data, file_name)
    stars = Stars(names, *arrays, problems)
    if fault is not None:
        index, line, code = fault
        raise FloatFault(int(index), REASONS[code], line=int(line), stars=stars)
    return stars


def _name_bytes(n):
    if isinstance(n, bytes):
        return n
    if isinstance(n, str):
        return n.encode("utf-8")
    raise TypeError("a name is bytes or str, not %s" % type(n).__name__)


def format_table(names, U, V, W):
    """The program's velocity table for these stars, as bytes: one line a star, "%25s %5.1f
    %5.1f %5.1f" with CR LF, exactly as tavrim.out holds it. names: bytes or str (UTF-8); U, V,
    W: arrays of the names' length (rounded to float32 first)."""
    encoded = [_name_bytes(n) for n in names]
    cols = []
    for a, label in ((U, "U"), (V, "V"), (W, "W")):
        a = _np.asarray(a)
        if a.dtype.kind not in "biuf":
            raise TypeError("%s: a real array is needed, not dtype %s" % (label, a.dtype))
        cols.append(_np.ascontiguousarray(a, dtype=_np.float32).reshape(-1))
    return _tavrim.format_table(encoded, *cols)


def from_icrs(ra_deg, dec_deg, parallax_mas, pmra_masyr, pmdec_masyr, rv_kms, epoch=2016.0, *,
              keep_nonpositive_parallax=False, left_out=False):
    """ICRS catalogue values to the program's inputs, as tavrim-prep converts them.

    ra_deg, dec_deg  ICRS position at the epoch, degrees
    parallax_mas     parallax, mas
    pmra_masyr       mu_alpha cos(delta), mas per Julian year
    pmdec_masyr      mas per Julian year
    rv_kms           radial velocity, km/s
    epoch            Julian year of the positions (Gaia DR3: 2016.0); an array too

    Any real dtypes and broadcastable shapes; computed in double precision by the same code as
    tavrim-prep's (the motion along a straight line to B1950, ERFA's rotation to the B1950 axes
    and the E-terms), then rounded to float32 exactly as the program reads tavrim-prep's
    records. Returns (alpha_h, delta_deg, parallax_as, pmra_as, pmdec_as, rv_kms), B1950 FK4, as
    float32 arrays ready for uvw. The stars that tavrim-prep leaves out (a value not finite, a
    parallax not positive unless keep_nonpositive_parallax, or over 10000 mas, a declination
    beyond 90 degrees, a motion ERFA cannot propagate, a result beyond float32) are NaN in all
    six; with left_out=True a seventh array gives each star's code into LEFT_OUT (0: kept).
    """
    if not _tavrim.has_from_icrs:
        raise RuntimeError("this build of tavrim has no from_icrs (built without ERFA)")
    arrays = []
    for a, label in zip(
        (ra_deg, dec_deg, parallax_mas, pmra_masyr, pmdec_masyr, rv_kms, epoch),
        ("ra_deg", "dec_deg", "parallax_mas", "pmra_masyr", "pmdec_masyr", "rv_kms", "epoch"),
    ):
        a = _np.asarray(a)
        if a.dtype.kind not in "biuf":
            raise TypeError("%s: a real array is needed, not dtype %s" % (label, a.dtype))
        arrays.append(a)
    shape = _np.broadcast_shapes(*(a.shape for a in arrays))
    flat = [_np.ascontiguousarray(_np.broadcast_to(a, shape), dtype=_np.float64).reshape(-1)
            for a in arrays]
    *out, reason = _tavrim.from_icrs(*flat, keep_nonpositive_parallax=keep_nonpositive_parallax)
    out = tuple(x.reshape(shape) for x in out)
    if left_out:
        return out + (reason.reshape(shape),)
    return out


def run(source, *, threads=None):
    """What the program does with a star record file: its table, as bytes.

    Reads the stars (read_in), computes them (uvw) and lays out the table (format_table), in
    the program's order: raises FloatFault at the first fault in input order, reading or
    computing, with .table holding the lines of the stars before it (what the program leaves in
    tavrim.out). The problems of unusable records are not returned: use read_in for them.
    """
    read_fault = None
    try:
        stars = read_in(source)
    except FloatFault as e:
        read_fault = e
        stars = e.stars
    U, V, W, fault = uvw(*stars.columns, mark_faults=True, threads=threads)
    bad = _np.flatnonzero(fault)
    if bad.size:
        i = int(bad[0])
        table = format_table(stars.names[:i], U[:i], V[:i], W[:i])
        raise FloatFault(i, REASONS[int(fault[i])], table=table)
    table = format_table(stars.names, U, V, W)
    if read_fault is not None:
        read_fault.table = table
        raise read_fault
    return table
