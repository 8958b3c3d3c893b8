#!/usr/bin/env python3
"""Writes the inputs of the end-to-end tests into a directory, unless they are there already.

Usage: make_inputs.py SOURCE_DIR INPUT_DIR EXTREME_STARS

INPUT_DIR/hard: the hard inputs (tools/hard-inputs); INPUT_DIR/catalogue: a million catalogue
stars (tools/catalogue-stars 1e6 1); INPUT_DIR/fixtures: the example and the reader's fuzz corpus;
INPUT_DIR/extreme: EXTREME_STARS random extreme stars and the files that end in a fault
(tools/extreme-stars), none when EXTREME_STARS is 0. EXTREME_STARS is multiplied by
TAVRIM_DIFFERENTIAL_SCALE from the environment. The generators write the same bytes every time,
so a stamp of their text and the counts tells when the files can be kept.
"""
import hashlib
import os
import shutil
import subprocess
import sys

GENERATORS = ("seeded.py", "hard-inputs", "catalogue-stars", "extreme-stars")


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: make_inputs.py SOURCE_DIR INPUT_DIR EXTREME_STARS\n")
        return 2
    source, inputs = argv[1], argv[2]
    scale = float(os.environ.get("TAVRIM_DIFFERENTIAL_SCALE", "1"))
    extreme = int(float(argv[3]) * scale)
    tools = os.path.join(source, "tools")
    stamp = hashlib.sha256()
    for name in GENERATORS:
        with open(os.path.join(tools, name), "rb") as f:
            stamp.update(f.read())
    fixtures = [os.path.join(source, "examples", "tavrim.in")]
    corpus = os.path.join(source, "fuzz", "corpus")
    if os.path.isdir(corpus):
        fixtures += [os.path.join(corpus, n) for n in sorted(os.listdir(corpus))]
    for path in fixtures:
        with open(path, "rb") as f:
            stamp.update(f.read())
    stamp.update(b"extreme %d" % extreme)
    stamp_path = os.path.join(inputs, "stamp")
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp.hexdigest():
        print("inputs up to date in", inputs)
        return 0

    shutil.rmtree(inputs, ignore_errors=True)
    for d in ("hard", "catalogue", "fixtures"):
        os.makedirs(os.path.join(inputs, d))
    python = sys.executable
    jobs = [subprocess.Popen([python, os.path.join(tools, "hard-inputs"),
                              os.path.join(inputs, "hard")])]
    with open(os.path.join(inputs, "catalogue", "stars-1e6.in"), "wb") as out:
        jobs.append(subprocess.Popen([python, os.path.join(tools, "catalogue-stars"), "1e6", "1"],
                                     stdout=out))
    if extreme:
        jobs.append(subprocess.Popen([python, os.path.join(tools, "extreme-stars"),
                                      os.path.join(inputs, "extreme"), str(extreme), "1"]))
    for path in fixtures:
        name = os.path.basename(path)
        name = "fixture-" + ("example.in" if name == "tavrim.in" else "corpus-" + name + ".in")
        shutil.copyfile(path, os.path.join(inputs, "fixtures", name))
    if any(job.wait() != 0 for job in jobs):
        sys.stderr.write("make_inputs.py: a generator failed\n")
        return 1
    with open(stamp_path, "w") as f:
        f.write(stamp.hexdigest())
    print("inputs written to", inputs, "(%d extreme stars)" % extreme)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
