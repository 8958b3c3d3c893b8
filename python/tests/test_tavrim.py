"""The module against the program: the same table bytes, the same stop, the same reading.

TAVRIM_EXE names the program, TAVRIM_PREP_EXE tavrim-prep, TAVRIM_SOURCE_DIR the source tree
(its tools and examples); the tests that need one are skipped without it.
"""

import csv
import os
import re
import subprocess
import sys
import tempfile
import threading

import numpy as np
import pytest

import tavrim

SOURCE = os.environ.get("TAVRIM_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = os.environ.get("TAVRIM_EXE")
PREP = os.environ.get("TAVRIM_PREP_EXE")

needs_program = pytest.mark.skipif(not EXE, reason="TAVRIM_EXE (the program) is not given")


def run_program(data):
    """The program on these bytes: (exit status, tavrim.out, the stop's reason or None)."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "tavrim.in"), "wb") as f:
            f.write(data)
        p = subprocess.run([EXE], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(os.path.join(d, "tavrim.out"), "rb") as f:
            table = f.read()
    m = re.search(rb"Floating point error: ([^.]*)\.", p.stderr)
    return p.returncode, table, m.group(1).decode() if m else None


def assert_same_as_program(data):
    """tavrim.run on the bytes gives the program's table, or its stop at the same star."""
    status, table, reason = run_program(data)
    if status == 3:
        with pytest.raises(tavrim.FloatFault) as e:
            tavrim.run(data)
        assert (e.value.reason, e.value.table) == (reason, table)
        assert e.value.index == table.count(b"\n")
    else:
        assert tavrim.run(data) == table


def hard_inputs(d):
    subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "hard-inputs"), d], check=True)
    return d


@needs_program
def test_hard_inputs_give_the_programs_table_or_stop(tmp_path):
    d = hard_inputs(str(tmp_path))
    names = sorted(os.listdir(d))
    assert len(names) > 20
    for name in names:
        with open(os.path.join(d, name), "rb") as f:
            data = f.read()
        try:
            assert_same_as_program(data)
        except AssertionError as e:
            raise AssertionError("%s: %s" % (name, e)) from None


@needs_program
def test_a_million_catalogue_stars_through_format_table():
    data = subprocess.run(
        [sys.executable, os.path.join(SOURCE, "tools", "catalogue-stars"), "1000000", "1"],
        check=True, stdout=subprocess.PIPE).stdout
    status, table, _ = run_program(data)
    assert status == 0
    stars = tavrim.read_in(data)
    assert len(stars.names) == 1000000 and stars.problems == []
    U, V, W = tavrim.uvw(*stars.columns, threads=4)
    assert tavrim.format_table(stars.names, U, V, W) == table
    # One thread gives the same bits as many.
    U1, V1, W1 = tavrim.uvw(*(c[:200000] for c in stars.columns), threads=1)
    for a, b in ((U1, U), (V1, V), (W1, W)):
        assert a.tobytes() == b[:200000].tobytes()


# The program's stop table: a star's fields, the reason of its stop ("" none).
STOPS = [
    ("0 0 0 1 0 0", "Divide by 0"),  # a zero parallax divides first
    ("0 0 0 0 0 0", "Domain"),  # 0/0
    ("0 0 -0 1 0 0", "Divide by 0"),
    ("0 0 -0 0 0 0", "Domain"),
    ("0 0 0 +INF 1 0", "Divide by 0"),
    ("0 0 0 +INF 0 0", "Domain"),
    ("0 0 1.2e-38 1 0 0", "Overflow"),
    ("0 0 1.25e-38 1 0 0", ""),
    ("0 0 1e-40 1 0 0", "Overflow"),
    ("0 0 1e-30 -3.41997e7 5.65436e7 1.773828e38", "Overflow"),  # V alone
    ("0 0 1e-30 -1.43049e7 3.49477e7 -3.12336e38", "Overflow"),  # W alone
    ("+INF 0 1 0 0 0", "Domain"),
    ("4e16 0 1 0 0 0", "Domain"),  # the right ascension's angle beyond the sine's limit
    ("3e16 0 1 0 0 0", ""),
    ("0 6e17 1 0 0 0", "Domain"),  # the declination's
    ("0 5e17 1 0 0 0", ""),
    ("0 -INF 1 0 0 0", "Domain"),
    ("+NAN 0 1 0 0 0", "Domain"),
    ("0 0 1 +INF -INF 0", "Domain"),
    ("0 0 1 +INF 0 +INF", "Domain"),
    ("0 0 +INF +INF 0 0", "Domain"),
    ("0 0 1 +INF 0 0", ""),
    ("0 0 +INF 1 1 10", ""),
    ("0 0 -NAN 1 0 0", ""),
    ("0 0 1 0 0 -NAN", ""),
]

GOOD = b"Good 5.5 -12.5 0.1 0.02 -0.2 12.5\n"


def fields_of(text):
    return [float(x.replace("INF", "inf").replace("NAN", "nan")) for x in text.split()]


@needs_program
@pytest.mark.parametrize("fields,reason", STOPS)
def test_stop_table_against_the_program(fields, reason):
    data = GOOD + b"Case " + fields.encode() + b"\n" + GOOD
    status, _, program_reason = run_program(data)
    assert (program_reason or "") == reason
    assert_same_as_program(data)
    # On arrays: the first faulting star in input order and its reason.
    values = np.array([fields_of("5.5 -12.5 0.1 0.02 -0.2 12.5"), fields_of(fields)] * 2,
                      dtype=np.float32)
    columns = values.T
    if reason:
        with pytest.raises(tavrim.FloatFault) as e:
            tavrim.uvw(*columns)
        assert (e.value.index, e.value.reason) == (1, reason)
        U, V, W, fault = tavrim.uvw(*columns, mark_faults=True)
        assert [tavrim.REASONS[c] for c in fault] == ["", reason, "", reason]
        assert np.isnan(U[[1, 3]]).all() and np.isnan(W[[1, 3]]).all()
        assert U[0] == U[2] and not np.isnan(U[0])
    else:
        U, V, W, fault = tavrim.uvw(*columns, mark_faults=True)
        assert not fault.any()


@pytest.mark.parametrize("record", [
    b"R 2e4932 0 1 0 0 0", b"R 0 -2e4932 1 0 0 0", b"R 0 0 2e4932 0 0 0",
    b"R 0 0 1 10e4932 0 0", b"R 0 0 1 0 -10e4932 0", b"R 0 0 1 0 0 2e4932",
])
def test_read_time_overflow_stops_reading(record):
    data = GOOD + b"bad field x\n" + GOOD + b"\n" + record + b"\n" + GOOD
    with pytest.raises(tavrim.FloatFault) as e:
        tavrim.read_in(data)
    assert (e.value.index, e.value.reason, e.value.line) == (2, "Overflow", 5)
    assert e.value.stars.names == [b"Good", b"Good"]
    assert len(e.value.stars.problems) == 3  # bad, field, x: each word a record
    if EXE:
        assert_same_as_program(data)


def test_a_compute_fault_before_a_read_fault_comes_first():
    data = GOOD + b"Z 0 0 0 1 0 0\n" + b"R 2e4932 0 1 0 0 0\n"
    with pytest.raises(tavrim.FloatFault) as e:
        tavrim.run(data)
    assert (e.value.index, e.value.reason, e.value.line) == (1, "Divide by 0", None)
    assert e.value.table.count(b"\n") == 1


def test_unusable_records_are_listed_as_the_program_reports_them(tmp_path):
    long_name = b"N" * 300
    data = b"A 1 2 x 4 5 6\nB 1 2 3\n" + long_name + b" 1 2 3 4 5 6\nC 1 2 3 4 5 6\n"
    stars = tavrim.read_in(data)
    assert stars.names[-1] == b"C" and len(stars.problems) >= 3
    assert all(p.startswith("tavrim.in:") for p in stars.problems)
    assert any("is not a number; record skipped" in p for p in stars.problems)
    assert any("longer than 255" in p for p in stars.problems)
    path = tmp_path / "stars.in"
    path.write_bytes(data)
    from_file = tavrim.read_in(path)
    assert from_file.names == stars.names
    assert all(p.startswith(str(path) + ":") for p in from_file.problems)


def test_names_keep_every_byte():
    stars = tavrim.read_in(b"a\x00b\xff 1 2 3 4 5 6\n")
    assert stars.names == [b"a\x00b\xff"]
    assert tavrim.format_table(["\u00e9t\u00e9"], [1.25], [-0.05], [1e6]) == (
        b" " * 20 + "\u00e9t\u00e9".encode() + b"   1.2  -0.1 1000000.0\r\n")
    # Every line feed becomes CR LF, as the program's stream writes it; a CR stays as it is.
    assert tavrim.format_table([b"a\nb\rc"], [0], [0], [0]) == (
        b" " * 20 + b"a\r\nb\rc   0.0   0.0   0.0\r\n")


ONE = (5.5, -12.5, 0.1, 0.02, -0.2, 12.5)


def test_broadcast_and_shape():
    alpha = np.linspace(0, 23.9, 12, dtype=np.float32).reshape(3, 4)
    U, V, W = tavrim.uvw(alpha, -12.5, [[0.1], [0.2], [0.3]], 0.02, -0.2, 12.5)
    assert U.shape == V.shape == W.shape == (3, 4) and U.dtype == np.float32
    par = np.broadcast_to(np.array([[0.1], [0.2], [0.3]], dtype=np.float32), (3, 4))
    expected = tavrim.uvw(alpha.ravel(), np.full(12, -12.5), par.ravel(), np.full(12, 0.02),
                          np.full(12, -0.2), np.full(12, 12.5))
    for got, want in zip((U, V, W), expected):
        assert got.ravel().tobytes() == want.tobytes()
    scalar = tavrim.uvw(*ONE)
    assert all(x.shape == () for x in scalar)
    with pytest.raises(ValueError):
        tavrim.uvw([1, 2], 0, [1, 2, 3], 0, 0, 0)
    assert tavrim.uvw(np.zeros((0, 3)), 0, 1, 0, 0, 0)[0].shape == (0, 3)


def test_fault_index_is_flat_in_c_order():
    par = np.ones((2, 3), dtype=np.float32)
    par[1, 0] = 0
    par[1, 2] = 0
    with pytest.raises(tavrim.FloatFault) as e:
        tavrim.uvw(0, 0, par, 1, 0, 0)
    assert (e.value.index, e.value.reason) == (3, "Divide by 0")
    *_, fault = tavrim.uvw(0, 0, par, 1, 0, 0, mark_faults=True)
    assert fault.tolist() == [[0, 0, 0], [2, 0, 2]]


@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.float64, np.longdouble, np.int8,
                                   np.int64, np.uint16, np.bool_])
def test_real_dtypes_are_taken_as_their_float32_values(dtype):
    values = [np.array([1, 0, 2], dtype=dtype) for _ in range(6)]
    values[2] = np.array([1, 1, 1], dtype=dtype)  # no zero parallax
    as32 = [v.astype(np.float32) for v in values]
    for got, want in zip(tavrim.uvw(*values), tavrim.uvw(*as32)):
        assert got.dtype == np.float32 and got.tobytes() == want.tobytes()


@pytest.mark.parametrize("bad", [np.array([1j]), np.array(["1"]), np.array([None], dtype=object)])
def test_other_dtypes_are_refused(bad):
    with pytest.raises(TypeError):
        tavrim.uvw(bad, 0, 1, 0, 0, 0)


def test_float64_values_round_once_to_float32():
    # 5.5000001 in double rounds to the float 5.5 - the same star as the text 5.5.
    a = tavrim.uvw(np.float64(5.5000001), *ONE[1:])
    b = tavrim.uvw(*ONE)
    assert [x.tobytes() for x in a] == [x.tobytes() for x in b]


def read_gaia_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    cols = {k: np.array([float(r[k]) for r in rows]) for k in
            ("ra", "dec", "parallax", "pmra", "pmdec", "radial_velocity", "ref_epoch")}
    return [r["designation"] for r in rows], cols


@pytest.mark.skipif(not PREP or not tavrim._tavrim.has_from_icrs,
                    reason="tavrim-prep or from_icrs is not built")
def test_from_icrs_gives_what_the_program_reads_from_tavrim_prep():
    path = os.path.join(SOURCE, "examples", "gaia.csv")
    p = subprocess.run([PREP, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    records = tavrim.read_in(p.stdout)
    names, c = read_gaia_csv(path)
    *out, why = tavrim.from_icrs(c["ra"], c["dec"], c["parallax"], c["pmra"], c["pmdec"],
                                 c["radial_velocity"], c["ref_epoch"], left_out=True)
    kept = why == 0
    assert kept.sum() == len(records.names) > 0
    for got, want in zip(out, records.columns):
        assert got[kept].tobytes() == want.tobytes()
    assert [n.replace(" ", "_").encode() for n, k in zip(names, kept) if k] == records.names
    for a in out:
        assert np.isnan(a[~kept]).all()
    # The example's own table follows from the arrays too.
    with open(os.path.join(SOURCE, "examples", "gaia-tavrim.out"), "rb") as f:
        expected = f.read()
    assert tavrim.format_table(records.names, *tavrim.uvw(*(a[kept] for a in out))) == expected


@pytest.mark.skipif(not tavrim._tavrim.has_from_icrs, reason="from_icrs is not built")
@pytest.mark.parametrize("star,reason", [
    ((10.0, 20.0, 0.0, 1.0, 1.0, 0.0), "a parallax that is zero or negative"),
    ((10.0, 20.0, -1.0, 1.0, 1.0, 0.0), "a parallax that is zero or negative"),
    ((10.0, 20.0, 20000.0, 1.0, 1.0, 0.0), "a parallax over 10000 mas, nearer than any star"),
    ((10.0, 95.0, 1.0, 1.0, 1.0, 0.0), "a declination beyond +-90 degrees"),
    ((1e308, 20.0, 1.0, 1.0, 1.0, 0.0), "a right ascension beyond +-360 degrees"),
    ((10.0, 20.0, float("nan"), 1.0, 1.0, 0.0), "a value that is not finite"),
    ((10.0, 20.0, 1.0, 1.0, 1.0, 0.0), ""),
])
def test_from_icrs_leaves_out_what_tavrim_prep_leaves_out(star, reason):
    *out, why = tavrim.from_icrs(*star, left_out=True)
    assert tavrim.LEFT_OUT[int(why)] == reason
    assert np.isnan(out[0]) == (reason != "")


def test_first_fault_in_input_order_across_threads():
    n = 400000  # four parts of the work
    par = np.full(n, 0.1, dtype=np.float32)
    alpha = np.full(n, 5.5, dtype=np.float32)
    par[390000] = 0  # in the last part: Divide by 0
    alpha[150000] = np.inf  # in the second part: Domain
    for threads in (1, 4):
        with pytest.raises(tavrim.FloatFault) as e:
            tavrim.uvw(alpha, -12.5, par, 0.02, -0.2, 12.5, threads=threads)
        assert (e.value.index, e.value.reason) == (150000, "Domain")
        *_, fault = tavrim.uvw(alpha, -12.5, par, 0.02, -0.2, 12.5, mark_faults=True,
                               threads=threads)
        assert np.flatnonzero(fault).tolist() == [150000, 390000]
        assert fault[390000] == 2


def test_threads_keep_their_own_traps():
    # Python threads computing at once (the GIL released): faults on one never mark the other's.
    n = 20000
    clean = [np.full(n, v, dtype=np.float32) for v in ONE]
    faulty = [c.copy() for c in clean]
    faulty[2][::2] = 0
    want = tavrim.uvw(*clean, threads=1)
    errors = []

    def clean_work():
        for _ in range(20):
            U, V, W, fault = tavrim.uvw(*clean, mark_faults=True, threads=1)
            if fault.any() or U.tobytes() != want[0].tobytes():
                errors.append("clean")

    def faulty_work():
        for _ in range(20):
            *_, fault = tavrim.uvw(*faulty, mark_faults=True, threads=1)
            if fault[::2].tolist() != [2] * (n // 2) or fault[1::2].any():
                errors.append("faulty")

    workers = [threading.Thread(target=f) for f in (clean_work, faulty_work) * 2]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert errors == []


def test_the_process_floating_point_state_is_left_alone():
    # Faults of every kind, then numpy's own extended and double arithmetic: masked as before
    # (an unmasked x87 or SSE trap would end the process with SIGFPE here).
    tavrim.uvw([0, np.inf, 0], 0, [0, 1, 1e-40], 1, 0, 0, mark_faults=True)
    with np.errstate(all="ignore"):
        assert np.longdouble(1) / np.longdouble(0) == np.inf
        assert np.isnan(np.longdouble(0) / np.longdouble(0))
        assert np.float64(1e308) * np.float64(10) == np.inf
    with pytest.warns(RuntimeWarning):
        np.divide(np.ones(2), np.zeros(2))


def test_format_table_refuses_what_the_line_cannot_hold():
    with pytest.raises(ValueError):
        tavrim.format_table([b"n" * 256], [0], [0], [0])
    with pytest.raises(ValueError):
        tavrim.format_table([b"a", b"b"], [0], [0], [0])
    with pytest.raises(TypeError):
        tavrim.format_table([1], [0], [0], [0])
    assert tavrim.format_table([b"n" * 255], [0], [0], [0]).startswith(b"n" * 255 + b"   0.0")
