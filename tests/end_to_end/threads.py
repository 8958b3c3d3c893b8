#!/usr/bin/env python3
"""The program on several threads against itself on one, end to end, on the same inputs.

Usage: threads.py [--settings THREADS:BLOCK,...] SOURCE_DIR INPUT_DIR PROGRAM [EMULATOR...]

Runs the program on every input of INPUT_DIR (the hard inputs, the million catalogue stars, the
example and the fuzz corpus, and where they were made the random extreme stars and the files
that end in a fault) at TAVRIM_THREADS=1 and at each setting below (threads and TAVRIM_BLOCK),
each run in a fresh directory, and passes when every setting leaves the same tavrim.out,
standard output, standard error and exit status as one thread. --settings replaces the settings
(an empty BLOCK: the default), as the slow sanitizer builds do.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_inputs import inputs_under  # noqa: E402

# Blocks of one line, of a few dozen lines, of about one read of the file, and the default. Each
# block takes over what the one before read beyond it (up to a read of the file): blocks of one
# line copy that much for every line, and run only on the inputs below 1 MB.
SETTINGS = (("2", "1"), ("3", "4096"), ("8", "65535"), ("8", ""))
SMALL_BLOCK_LIMIT = 1 << 20
PARTS = ("tavrim.out", "standard output", "standard error", "status")


def run_with(command, work, threads, block):
    """(tavrim.out or None, standard output, standard error, status) of a run in work."""
    env = dict(os.environ, TAVRIM_THREADS=threads)
    env.pop("TAVRIM_BLOCK", None)
    if block:
        env["TAVRIM_BLOCK"] = block
    table = os.path.join(work, "tavrim.out")
    if os.path.exists(table):
        os.remove(table)
    done = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True)
    out = open(table, "rb").read() if os.path.exists(table) else None
    return out, done.stdout, done.stderr, done.returncode


def main(argv):
    settings = SETTINGS
    if len(argv) > 2 and argv[1] == "--settings":
        settings = tuple(tuple(s.split(":", 1)) for s in argv[2].split(","))
        argv = argv[:1] + argv[3:]
    if len(argv) < 4:
        sys.stderr.write("usage: threads.py [--settings THREADS:BLOCK,...] SOURCE_DIR INPUT_DIR "
                         "PROGRAM [EMULATOR...]\n")
        return 2
    inputs, program = argv[2:4]
    command = argv[4:] + [os.path.abspath(program)]
    required = ("hard", "catalogue", "fixtures")
    names = inputs_under(inputs, *(required + ("extreme",)))
    empty = [g for g in required if not any(n.startswith(g + os.sep) for n in names)]
    if empty:
        print("FAILED: no inputs in " + ", ".join(os.path.join(inputs, g) for g in empty))
        return 1
    failures = []
    for name in names:
        # The input through a link: a regular file to the program, read in place.
        work = tempfile.mkdtemp(prefix="tavrim-threads-")
        os.symlink(os.path.abspath(os.path.join(inputs, name)), os.path.join(work, "tavrim.in"))
        one = run_with(command, work, "1", "")
        size = os.path.getsize(os.path.join(inputs, name))
        for threads, block in settings:
            if block and int(block) < 100 and size > SMALL_BLOCK_LIMIT:
                continue
            got = run_with(command, work, threads, block)
            differing = [part for part, a, b in zip(PARTS, got, one) if a != b]
            if differing:
                failures.append("%s at TAVRIM_THREADS=%s TAVRIM_BLOCK=%s: %s differs"
                                % (name, threads, block or "(default)", ", ".join(differing)))
        shutil.rmtree(work)
    print("%d inputs, %d settings each against one thread" % (len(names), len(settings)))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
