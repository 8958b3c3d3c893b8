#!/usr/bin/env python3
"""Writes the inputs of the end-to-end tests into a directory, unless they are there already.

Usage: make_inputs.py SOURCE_DIR INPUT_DIR EXTREME_STARS

INPUT_DIR/hard: the hard inputs (tools/hard-inputs); INPUT_DIR/catalogue: a million catalogue
stars (tools/catalogue-stars 1e6 1); INPUT_DIR/fixtures: the example and the reader's fuzz corpus;
INPUT_DIR/extreme: EXTREME_STARS random extreme stars and the files that end in a fault
(tools/extreme-stars), none when EXTREME_STARS is 0. EXTREME_STARS is multiplied by
TAVRIM_DIFFERENTIAL_SCALE from the environment. The generators write the same bytes every time,
so a stamp of their text and the counts tells when the files can be kept.

TAVRIM_INPUTS_CACHE in the environment names a directory that several builds share (CI's
presets, one after the other): each part is written there once, under the stamp of what makes
it, and INPUT_DIR's parts are links to it.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

GENERATORS = ("seeded.py", "hard-inputs", "catalogue-stars", "extreme-stars")


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: make_inputs.py SOURCE_DIR INPUT_DIR EXTREME_STARS\n")
        return 2
    source, inputs = argv[1], argv[2]
    scale = float(os.environ.get("TAVRIM_DIFFERENTIAL_SCALE", "1"))
    extreme = int(float(argv[3]) * scale)
    tools = os.path.join(source, "tools")
    common = hashlib.sha256()
    for name in GENERATORS:
        with open(os.path.join(tools, name), "rb") as f:
            common.update(f.read())
    fixtures = [os.path.join(source, "examples", "tavrim.in")]
    corpus = os.path.join(source, "fuzz", "corpus")
    if os.path.isdir(corpus):
        fixtures += [os.path.join(corpus, n) for n in sorted(os.listdir(corpus))]
    extreme_stamp = common.copy()
    for path in fixtures:
        with open(path, "rb") as f:
            common.update(f.read())
    stamp = common.copy()
    stamp.update(b"extreme %d" % extreme)
    extreme_stamp.update(b"extreme %d" % extreme)
    stamp_path = os.path.join(inputs, "stamp")
    names = ("hard", "catalogue", "fixtures") + (("extreme",) if extreme else ())
    if (os.path.exists(stamp_path) and open(stamp_path).read() == stamp.hexdigest()
            and all(os.path.isdir(os.path.join(inputs, name)) for name in names)):
        print("inputs up to date in", inputs)
        return 0

    python = sys.executable

    def write_common(to):
        for d in ("hard", "catalogue", "fixtures"):
            os.makedirs(os.path.join(to, d))
        jobs = [subprocess.Popen([python, os.path.join(tools, "hard-inputs"),
                                  os.path.join(to, "hard")])]
        with open(os.path.join(to, "catalogue", "stars-1e6.in"), "wb") as out:
            jobs.append(subprocess.Popen([python, os.path.join(tools, "catalogue-stars"), "1e6",
                                          "1"], stdout=out))
        for path in fixtures:
            name = os.path.basename(path)
            name = "fixture-" + ("example.in" if name == "tavrim.in" else "corpus-" + name + ".in")
            shutil.copyfile(path, os.path.join(to, "fixtures", name))
        return jobs

    def write_extreme(to):
        return [subprocess.Popen([python, os.path.join(tools, "extreme-stars"),
                                  os.path.join(to, "extreme"), str(extreme), "1"])]

    parts = [(("hard", "catalogue", "fixtures"), common.hexdigest(), write_common)]
    if extreme:
        parts.append((("extreme",), extreme_stamp.hexdigest(), write_extreme))
    shutil.rmtree(inputs, ignore_errors=True)
    os.makedirs(inputs)
    cache = os.environ.get("TAVRIM_INPUTS_CACHE")
    if not cache:
        jobs = [job for _, _, write in parts for job in write(inputs)]
        if not finished(jobs):
            return 1
    else:
        # Each part is made in a directory of its own and renamed into place whole, so that a
        # part in the cache is always complete, even where two builds make it at once.
        os.makedirs(cache, exist_ok=True)
        missing = [(key, write) for _, key, write in parts
                   if not os.path.isdir(os.path.join(cache, key))]
        made = [(key, tempfile.mkdtemp(prefix=key + ".", dir=cache)) for key, _ in missing]
        for _, to in made:
            os.chmod(to, 0o755)
        jobs = [job for (_, write), (_, to) in zip(missing, made) for job in write(to)]
        if not finished(jobs):
            for _, to in made:
                shutil.rmtree(to, ignore_errors=True)
            return 1
        for key, to in made:
            try:
                os.rename(to, os.path.join(cache, key))
            except OSError:  # another build put it there first
                shutil.rmtree(to)
        for names, key, _ in parts:
            for name in names:
                os.symlink(os.path.join(os.path.abspath(cache), key, name),
                           os.path.join(inputs, name))
    with open(stamp_path, "w") as f:
        f.write(stamp.hexdigest())
    print("inputs written to", inputs, "(%d extreme stars)" % extreme)
    return 0


def finished(jobs):
    """Waits for every generator; false (with a message) when one failed."""
    if any([job.wait() != 0 for job in jobs]):
        sys.stderr.write("make_inputs.py: a generator failed\n")
        return False
    return True


if __name__ == "__main__":
    sys.exit(main(sys.argv))
