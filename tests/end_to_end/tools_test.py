#!/usr/bin/env python3
"""What the tools around the tests promise where they once failed quietly or confusingly.

Usage: tools_test.py SOURCE_DIR

- tools/compare-builds stops with status 2 when an input is missing or cannot be made, instead
  of comparing two runs on no file and calling them the same;
- tools/extreme-stars writes the same bytes when no process pool can be made (no writable
  /dev/shm for its locks) as with one;
- tools/install-deps, without root and without sudo, prints every command that is to be run as
  root at once, in an order that works on a fresh machine.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None


def tool(name):
    return os.path.join(SOURCE, "tools", name)


class CompareBuilds(unittest.TestCase):
    def test_an_input_that_is_not_there_is_an_error(self):
        work = tempfile.mkdtemp(prefix="tavrim-tools-")
        self.addCleanup(shutil.rmtree, work)
        present = os.path.join(work, "present.in")
        with open(present, "w") as f:
            f.write("A 1 2 0.1 0 0 3\n")
        true = shutil.which("true")
        cases = [
            # name, the inputs named after the two builds
            ("a named input that is missing", [present, os.path.join(work, "missing.in")]),
            ("a named directory, not a file", [work]),
        ]
        for name, inputs in cases:
            with self.subTest(name):
                done = subprocess.run(["sh", tool("compare-builds"), true, true] + inputs,
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)


class ExtremeStars(unittest.TestCase):
    def test_one_process_writes_what_the_pool_writes(self):
        work = tempfile.mkdtemp(prefix="tavrim-tools-")
        self.addCleanup(shutil.rmtree, work)
        pooled, single = os.path.join(work, "pooled"), os.path.join(work, "single")
        # A file of random stars beside the eighty fault files, each file a task of its own.
        subprocess.run([sys.executable, tool("extreme-stars"), pooled, "3000", "3"], check=True)
        # The pool as it fails where /dev/shm is read-only.
        no_pool = (
            "import multiprocessing, runpy, sys\n"
            "def pool(*args, **kwargs):\n"
            "    raise OSError(30, 'Read-only file system')\n"
            "multiprocessing.Pool = pool\n"
            "sys.argv = sys.argv[1:]\n"
            "runpy.run_path(sys.argv[0], run_name='__main__')\n")
        done = subprocess.run([sys.executable, "-c", no_pool, tool("extreme-stars"), single,
                               "3000", "3"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        names = sorted(os.listdir(pooled))
        self.assertEqual(sorted(os.listdir(single)), names)
        self.assertIn("extreme-00.in", names)
        match, mismatch, errors = filecmp.cmpfiles(pooled, single, names, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))


class InstallDeps(unittest.TestCase):
    def run_without_root(self, installed, architectures, *options):
        """install-deps as a user who is not root and has no sudo, on a machine where the
        packages `installed` are installed and apt knows the foreign `architectures`."""
        bin_dir = tempfile.mkdtemp(prefix="tavrim-tools-")
        self.addCleanup(shutil.rmtree, bin_dir)
        fakes = {
            "id": "echo 1000",
            "dpkg": "echo '%s' | tr ' ' '\\n'" % " ".join(architectures),
            "dpkg-query": ('for p in %s; do [ "$p" = "$3" ] && echo "install ok installed"; done'
                           % " ".join(installed)),
        }
        for name, body in fakes.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\nexit 0\n")
            os.chmod(path, 0o755)
        # Only these commands are found: no sudo, whatever this machine has.
        for name in ("sh", "grep", "tr", "cat"):
            os.symlink(shutil.which(name), os.path.join(bin_dir, name))
        done = subprocess.run([os.path.join(bin_dir, "sh"), tool("install-deps")] + list(options),
                              env={"PATH": bin_dir}, capture_output=True, text=True)
        return done.returncode, done.stderr.splitlines()

    def test_one_complete_list_of_commands(self):
        base = ["cmake", "g++", "make"]
        cross = ["g++-aarch64-linux-gnu", "g++-s390x-linux-gnu", "qemu-user", "googletest"]
        windows = ["g++-mingw-w64-x86-64", "wine", "wine64", "googletest"]
        cases = [
            # name, installed, architectures apt knows, options, the commands printed
            ("a fresh machine, --cross", [], [], ["--cross"],
             ["dpkg --add-architecture arm64", "dpkg --add-architecture s390x", "apt-get update",
              "apt-get install --no-install-recommends " + " ".join(base + cross)]),
            ("architectures known, a package missing", base + cross[1:], ["arm64", "s390x"],
             ["--cross"],
             ["apt-get update",
              "apt-get install --no-install-recommends g++-aarch64-linux-gnu"]),
            ("packages there, one architecture unknown", base + cross, ["s390x"], ["--cross"],
             ["dpkg --add-architecture arm64", "apt-get update"]),
            # Windows needs no foreign architecture: mingw-w64 and wine are this machine's.
            ("a fresh machine, --windows", [], [], ["--windows"],
             ["apt-get update",
              "apt-get install --no-install-recommends " + " ".join(base + windows)]),
        ]
        for name, installed, architectures, options, commands in cases:
            with self.subTest(name):
                status, lines = self.run_without_root(installed, architectures, *options)
                self.assertEqual(status, 1, lines)
                self.assertEqual([line.strip() for line in lines[1:]], commands)

    def test_googletest_is_named_once_for_the_tests_and_the_cross_builds(self):
        status, lines = self.run_without_root(["cmake", "g++", "make"], ["arm64", "s390x"],
                                              "--tests", "--cross", "--windows")
        self.assertEqual(status, 1, lines)
        install = [line for line in lines if "apt-get install" in line]
        self.assertEqual(len(install), 1, lines)
        self.assertEqual(install[0].split().count("googletest"), 1, install)

    def test_nothing_to_do_is_no_error(self):
        everything = ["cmake", "g++", "make", "g++-aarch64-linux-gnu", "g++-s390x-linux-gnu",
                      "qemu-user", "googletest"]
        self.assertEqual(self.run_without_root(everything, ["arm64", "s390x"], "--cross"), (0, []))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write("usage: tools_test.py SOURCE_DIR\n")
        sys.exit(2)
    SOURCE = sys.argv.pop(1)
    unittest.main()
