#!/usr/bin/env python3
"""The digest of what tavrim writes for the fixed inputs: the same on every machine.

Usage: digest.py INPUT_DIR EXPECTED [--write] -- COMMAND...

Runs COMMAND (the program, under an emulator where the build is a cross build) on the hard
inputs and the million catalogue stars of INPUT_DIR, each in a fresh directory, and prints one
line an input: the SHA-256 of tavrim.out, of standard output and of standard error, the exit
status and the input's name; then the SHA-256 of those lines, the digest. Passes when the lines
are those of the file EXPECTED (checked in: every machine and both builds of the extended format
must give these bytes); --write writes the file instead.
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_inputs import inputs_under, run  # noqa: E402


def sha(data):
    return hashlib.sha256(data if data is not None else b"").hexdigest()


def main(argv):
    if "--" not in argv or argv.index("--") < 3:
        sys.stderr.write("usage: digest.py INPUT_DIR EXPECTED [--write] -- COMMAND...\n")
        return 2
    split = argv.index("--")
    inputs, expected_path = argv[1], argv[2]
    write = "--write" in argv[3:split]
    # Each run has its own directory: a program named by a relative path is found from here.
    command = [os.path.abspath(c) if os.sep in c and os.path.exists(c) else c
               for c in argv[split + 1:]]
    lines = []
    for name in inputs_under(inputs, "hard", "catalogue"):
        table, out, err, status = run(command, os.path.join(inputs, name))
        lines.append("%s %s %s %d %s" % (sha(table), sha(out), sha(err), status, name))
        print(lines[-1], flush=True)
    text = "".join(line + "\n" for line in lines)
    digest = hashlib.sha256(text.encode()).hexdigest()
    print("digest", digest)
    text += "digest %s\n" % digest
    if write:
        with open(expected_path, "w") as f:
            f.write(text)
        return 0
    expected = open(expected_path).read()
    if text == expected:
        print("the digest is the expected one")
        return 0
    print("the digest DIFFERS from the expected one (%s); the inputs that differ:" % expected_path)
    known = set(expected.splitlines())
    for line in lines:
        if line not in known:
            print("  " + line)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
