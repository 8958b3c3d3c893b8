#!/usr/bin/env python3
"""The chain of draws through FIFOs: tavrim on two FIFOs, tools/uvw-uncertainties on a small
catalogue (its summary against first-order propagation computed here, independently, from the
ICRS), its statuses, its clean-up on a failure and on an interrupt, and the bytes of seeded draws.

Usage: uncertainties_test.py SOURCE_DIR TAVRIM TAVRIM_PREP TAVRIM_SUMMARY
"""
import csv
import hashlib
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

SOURCE = TAVRIM = PREP = SUMMARY = None

HEADER = ("source_id,ra,dec,parallax,parallax_error,pmra,pmra_error,pmdec,pmdec_error,"
          "radial_velocity,radial_velocity_error,parallax_pmra_corr,parallax_pmdec_corr,"
          "pmra_pmdec_corr\n")
# Three stars with parallax over error 40, 25 and 22, and one with 2 (not held to propagation).
STARS = [
    (1, 120.5, -30.25, 2.0, 0.05, -15.0, 0.05, 32.0, 0.04, 35.5, 1.5, 0.3, -0.2, 0.1),
    (2, 250.0, 40.0, 5.0, 0.2, 100.0, 0.1, -80.0, 0.1, -60.0, 3.0, -0.4, 0.2, 0.3),
    (3, 10.0, 75.0, 1.0, 0.045, 3.0, 0.05, -6.0, 0.05, 10.0, 0.8, 0.1, 0.1, -0.3),
    (4, 300.0, -10.0, 0.6, 0.3, 4.0, 0.2, -2.0, 0.2, 15.0, 2.0, 0.0, 0.0, 0.0),
]
CATALOGUE = HEADER + "".join(",".join(repr(x) for x in s) + "\n" for s in STARS)

# ICRS to galactic (the Hipparcos catalogue's A_G, vol. 1, sec. 1.5.3), rows X, Y, Z: X toward
# the galactic centre.
A_G = np.array([[-0.0548755604162154, -0.8734370902348850, -0.4838350155487132],
                [+0.4941094278755837, -0.4448296299600112, +0.7469822444972189],
                [-0.8676661490190047, -0.1980763734312015, +0.4559837761750669]])
K = 149597870.7 / (365.25 * 86400)  # km/s for one AU per Julian year


def uvw(ra, dec, plx, pmra, pmdec, rv):
    """U (away from the centre, as tavrim.out), V, W in km/s, from the ICRS at the epoch."""
    a, d = math.radians(ra), math.radians(dec)
    r = np.array([math.cos(d) * math.cos(a), math.cos(d) * math.sin(a), math.sin(d)])
    ea = np.array([-math.sin(a), math.cos(a), 0.0])
    ed = np.array([-math.sin(d) * math.cos(a), -math.sin(d) * math.sin(a), math.cos(d)])
    v = A_G @ (rv * r + K / plx * (pmra * ea + pmdec * ed))
    return np.array([-v[0], v[1], v[2], math.sqrt(v @ v)])


def propagated_sigma(star):
    """First-order sigma of U, V, W and speed: J C J^T, J by central differences."""
    _, ra, dec, plx, ep, pma, ea, pmd, ed, rv, ev, r12, r13, r23 = star
    x = np.array([plx, pma, pmd, rv])
    s = np.array([ep, ea, ed, ev])
    corr = np.array([[1, r12, r13, 0], [r12, 1, r23, 0], [r13, r23, 1, 0], [0, 0, 0, 1]])
    cov = corr * np.outer(s, s)
    jac = np.zeros((4, 4))
    for j in range(4):
        h = np.zeros(4)
        h[j] = 1e-4 * s[j]
        jac[:, j] = (uvw(ra, dec, *(x + h)) - uvw(ra, dec, *(x - h))) / (2 * h[j])
    return np.sqrt(np.diag(jac @ cov @ jac.T)), uvw(ra, dec, *x)


def run(args, cwd=None, env=None, timeout=120):
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, timeout=timeout)


class Fifos(unittest.TestCase):
    """tavrim reads tavrim.in and writes tavrim.out as FIFOs as it does regular files: the lock,
    the emptying of a regular file alone and the same-file checks let it."""

    def test_tavrim_on_two_fifos(self):
        work = tempfile.mkdtemp(prefix="tavrim-fifo-")
        self.addCleanup(shutil.rmtree, work)
        with open(os.path.join(SOURCE, "examples", "tavrim.in"), "rb") as f:
            records = f.read()
        plain = os.path.join(work, "plain")
        os.mkdir(plain)
        with open(os.path.join(plain, "tavrim.in"), "wb") as f:
            f.write(records)
        want = run([TAVRIM], cwd=plain)
        with open(os.path.join(plain, "tavrim.out"), "rb") as f:
            want_table = f.read()
        fifo = os.path.join(work, "fifo")
        os.mkdir(fifo)
        os.mkfifo(os.path.join(fifo, "tavrim.in"))
        os.mkfifo(os.path.join(fifo, "tavrim.out"))
        got = {}

        def write():
            with open(os.path.join(fifo, "tavrim.in"), "wb") as f:
                f.write(records)

        def read():
            with open(os.path.join(fifo, "tavrim.out"), "rb") as f:
                got["table"] = f.read()

        threads = [threading.Thread(target=write), threading.Thread(target=read)]
        for t in threads:
            t.start()
        r = run([TAVRIM], cwd=fifo, timeout=30)
        for t in threads:
            t.join(10)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, want.stdout)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(got.get("table"), want_table)
        self.assertTrue(want_table)


class Chain(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavrim-chain-")
        self.addCleanup(shutil.rmtree, self.work)
        self.tmp = os.path.join(self.work, "tmp")  # the script's TMPDIR: empty after every run
        os.mkdir(self.tmp)
        self.catalogue = os.path.join(self.work, "stars.csv")
        with open(self.catalogue, "w") as f:
            f.write(CATALOGUE)
        self.env = dict(os.environ, TMPDIR=self.tmp, TAVRIM=TAVRIM, TAVRIM_PREP=PREP,
                        TAVRIM_SUMMARY=SUMMARY)

    def chain(self, *args, env=None, timeout=120):
        return run([os.path.join(SOURCE, "tools", "uvw-uncertainties"), *args],
                   cwd=self.work, env=env or self.env, timeout=timeout)

    def assert_cleaned(self):
        self.assertEqual(os.listdir(self.tmp), [])

    def test_summary_against_first_order_propagation(self):
        # For parallax over error > 20, the first-order sigma is the truth to a few parts in a
        # thousand. The half-width (hi - lo) / 2 of N draws estimates it with a standard
        # deviation of 0.962 sigma / sqrt(N) (the two quantiles' variances p(1-p) / (N phi^2)
        # less their covariance p^2 / (N phi^2), p = Phi(-1), phi = phi(1)); the table's one
        # decimal moves each quantile by at most 0.05 km/s. Bound: four of those deviations,
        # the 0.05, and 1 % for the second order.
        n = 4000
        r = self.chain("--seed", "11", "stars.csv", str(n))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_cleaned()
        text = r.stdout.decode()
        self.assertTrue(text.startswith("# tavrim-summary: "))
        self.assertIn("heliocentric", text.splitlines()[0])
        rows = list(csv.DictReader(text.splitlines()[1:]))
        self.assertEqual(text.splitlines()[1],
                         "name,draws,U,U_lo,U_hi,V,V_lo,V_hi,W,W_lo,W_hi,speed,speed_lo,speed_hi")
        self.assertEqual([row["name"] for row in rows], ["Gaia_DR3_%d" % s[0] for s in STARS])
        for star, row in zip(STARS[:3], rows):
            sigma, value = propagated_sigma(star)
            self.assertEqual(int(row["draws"]), n)
            for i, c in enumerate(["U", "V", "W", "speed"]):
                half = (float(row[c + "_hi"]) - float(row[c + "_lo"])) / 2
                bound = 4 * 0.962 * sigma[i] / math.sqrt(n) + 0.05 + 0.01 * sigma[i]
                self.assertLess(abs(half - sigma[i]), bound,
                                "%s %s: half-width %.3f, propagated %.3f" % (row["name"], c, half,
                                                                             sigma[i]))
                # The median: the value, within its sampling error (1.25 sigma / sqrt(N)), the
                # rounding, and the chain's own error against this ICRS computation (< 1e-3).
                bound = 4 * 1.2533 * sigma[i] / math.sqrt(n) + 0.05 + 1e-3 * abs(value[i])
                self.assertLess(abs(float(row[c]) - value[i]), bound, "%s %s" % (row["name"], c))
        # The faint star: its draws not above zero parallax are left out, and said.
        self.assertLess(int(rows[3]["draws"]), n)
        self.assertIn(b"draws left out: ", r.stderr)

    def test_relative_to_the_lsr(self):
        helio = list(csv.DictReader(self.chain("stars.csv", "50").stdout.decode().splitlines()[1:]))
        r = self.chain("--lsr", "stars.csv", "50")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("relative to the LSR", r.stdout.decode().splitlines()[0])
        lsr = list(csv.DictReader(r.stdout.decode().splitlines()[1:]))
        for h, l in zip(helio, lsr):
            for c, shift in (("U", -11.1), ("V", 12.24), ("W", 7.25)):
                for q in ("", "_lo", "_hi"):
                    self.assertAlmostEqual(float(l[c + q]), float(h[c + q]) + shift, places=9)

    def test_the_catalogue_from_standard_input(self):
        r = subprocess.run([os.path.join(SOURCE, "tools", "uvw-uncertainties"), "--seed", "4",
                            "-", "20"], cwd=self.work, env=self.env, input=CATALOGUE.encode(),
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, self.chain("--seed", "4", "stars.csv", "20").stdout)
        self.assert_cleaned()

    def test_the_worst_status(self):
        # tavrim-prep's error (an error column missing): its status, its message, no summary.
        no_rv_error = os.path.join(self.work, "no_rv_error.csv")
        with open(no_rv_error, "w") as f:
            f.write(CATALOGUE.replace("radial_velocity_error", "rv_err"))
        r = self.chain("no_rv_error.csv", "10")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"no column 'radial_velocity_error'", r.stderr)
        self.assertEqual(r.stdout.decode().splitlines()[1:], [
            "name,draws,U,U_lo,U_hi,V,V_lo,V_hi,W,W_lo,W_hi,speed,speed_lo,speed_hi"])
        self.assert_cleaned()
        # A row left out: tavrim-prep's 1 is the worst.
        with open(self.catalogue, "a") as f:
            f.write("5,1,2,3,,1,1,1,1,1,1,0,0,0\n")
        r = self.chain("stars.csv", "5")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(len(r.stdout.decode().splitlines()), 2 + len(STARS))
        self.assert_cleaned()
        # A tavrim that never opens its files (as one that is not there): the others, waiting
        # to open the FIFOs, are ended; its status is passed on.
        fake = os.path.join(self.work, "fake-tavrim")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(fake, 0o755)
        r = self.chain("stars.csv", "5", env=dict(self.env, TAVRIM=fake), timeout=30)
        self.assertEqual(r.returncode, 3)
        self.assert_cleaned()
        # The script's own usage.
        for args in (["stars.csv"], ["stars.csv", "ten"]):
            r = self.chain(*args)
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"usage: uvw-uncertainties", r.stderr)
        self.assert_cleaned()

    def test_an_interrupt_stops_the_programs_and_cleans_up(self):
        # A tavrim-prep that writes nothing and waits: tavrim and tavrim-summary wait to open
        # their FIFOs. SIGINT to the script: every program ends, the folder goes, and the script
        # ends by SIGINT.
        pid_file = os.path.join(self.work, "prep.pid")
        fake = os.path.join(self.work, "fake-prep")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho $$ > '%s'\nexec sleep 60\n" % pid_file)
        os.chmod(fake, 0o755)
        p = subprocess.Popen([os.path.join(SOURCE, "tools", "uvw-uncertainties"), "stars.csv",
                              "5"], cwd=self.work, env=dict(self.env, TAVRIM_PREP=fake),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while not (os.path.exists(pid_file) and os.path.getsize(pid_file) > 0):
            self.assertLess(time.time(), deadline)
            time.sleep(0.02)
        with open(pid_file) as f:
            prep_pid = int(f.read())
        time.sleep(0.2)
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=20)
        self.assertEqual(p.returncode, -signal.SIGINT)
        self.assert_cleaned()
        with self.assertRaises(ProcessLookupError):
            os.kill(prep_pid, 0)


class SeededBytes(unittest.TestCase):
    """The same seed, the same tavrim.in and tavrim.out: of this build, as of every build of
    this machine's libraries (tavrim-prep's records pass through ERFA and the C library's
    trigonometry; the drawn values themselves are held on every machine by draws_test)."""

    def test_digest(self):
        work = tempfile.mkdtemp(prefix="tavrim-seeded-")
        self.addCleanup(shutil.rmtree, work)
        with open(os.path.join(work, "stars.csv"), "w") as f:
            f.write(CATALOGUE)
        r = run([PREP, "--draws", "100", "--seed", "2026", "stars.csv"], cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(work, "tavrim.in"), "wb") as f:
            f.write(r.stdout)
        self.assertEqual(run([TAVRIM], cwd=work).returncode, 0)
        with open(os.path.join(work, "tavrim.out"), "rb") as f:
            table = f.read()
        self.assertEqual(hashlib.sha256(r.stdout).hexdigest(), "2893734b5ee31cc35c9a215969d03db6c1beab05112fad151974652f8b3aff5c")
        self.assertEqual(hashlib.sha256(table).hexdigest(), "921c790dc49e8eb2154819d18e08e9b655577e09a640341c67b731e04fbf156d")


if __name__ == "__main__":
    SOURCE, TAVRIM, PREP, SUMMARY = [os.path.abspath(a) for a in sys.argv[1:5]]
    del sys.argv[1:5]
    unittest.main()
