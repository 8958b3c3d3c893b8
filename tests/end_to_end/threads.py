#!/usr/bin/env python3
"""The program on several threads against itself on one, end to end, on the same inputs.

Usage: threads.py SOURCE_DIR INPUT_DIR PROGRAM [EMULATOR...]

Runs tools/compare-builds with the program at TAVRIM_THREADS=1 as the old build and, as the new
one, the program at each setting below (threads and TAVRIM_BLOCK), on every input of INPUT_DIR:
the hard inputs, the million catalogue stars, the example and the fuzz corpus, and where they
were made the random extreme stars and the files that end in a fault. Passes when every run
leaves the same tavrim.out, standard output, standard error and exit status as one thread.
"""
import os
import shlex
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_inputs import inputs_under  # noqa: E402

# Blocks of one line, of a few dozen lines, of about one read of the file, and the default.
SETTINGS = (("2", "1"), ("3", "4096"), ("8", "65535"), ("8", ""))


def wrapper(directory, name, command, threads, block):
    """A script that runs the program with the setting, as compare-builds runs a build."""
    path = os.path.join(directory, name)
    lines = ["#!/bin/sh", "export TAVRIM_THREADS=%s" % threads]
    lines.append("export TAVRIM_BLOCK=%s" % block if block else "unset TAVRIM_BLOCK")
    lines.append("exec %s" % " ".join(shlex.quote(word) for word in command))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def main(argv):
    if len(argv) < 4:
        sys.stderr.write("usage: threads.py SOURCE_DIR INPUT_DIR PROGRAM [EMULATOR...]\n")
        return 2
    source, inputs, program = argv[1:4]
    command = argv[4:] + [os.path.abspath(program)]
    required = ("hard", "catalogue", "fixtures")
    names = inputs_under(inputs, *(required + ("extreme",)))
    empty = [g for g in required if not any(n.startswith(g + os.sep) for n in names)]
    if empty:
        print("FAILED: no inputs in " + ", ".join(os.path.join(inputs, g) for g in empty))
        return 1
    paths = [os.path.join(inputs, n) for n in names]
    failures = []
    with tempfile.TemporaryDirectory(prefix="tavrim-threads-") as work:
        one = wrapper(work, "one", command, "1", "")
        for threads, block in SETTINGS:
            setting = "TAVRIM_THREADS=%s TAVRIM_BLOCK=%s" % (threads, block or "(default)")
            several = wrapper(work, "several", command, threads, block)
            done = subprocess.run(["sh", os.path.join(source, "tools", "compare-builds"), one,
                                   several] + paths, capture_output=True, text=True)
            lines = done.stdout.splitlines()
            differing = [line for line in lines if " same (" not in line]
            print("%s: %d inputs, %d differ" % (setting, len(lines), len(differing)))
            sys.stderr.write(done.stderr)
            if done.returncode != 0 or len(lines) != len(paths):
                failures.append("%s: compare-builds status %d, %d of %d inputs"
                                % (setting, done.returncode, len(lines), len(paths)))
            failures += ["%s: %s" % (setting, line) for line in differing]
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
