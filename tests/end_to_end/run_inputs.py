"""Runs a tavrim command on input files, each in a fresh directory, as a user would."""
import os
import shutil
import subprocess
import tempfile


def run(command, input_path):
    """Returns (tavrim.out bytes or None, standard output, standard error, status)."""
    work = tempfile.mkdtemp(prefix="tavrim-e2e-")
    try:
        shutil.copyfile(input_path, os.path.join(work, "tavrim.in"))
        done = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True)
        table = os.path.join(work, "tavrim.out")
        out = open(table, "rb").read() if os.path.exists(table) else None
        return out, done.stdout, done.stderr, done.returncode
    finally:
        shutil.rmtree(work)


def inputs_under(directory, *parts):
    """The .in files of the given subdirectories, sorted by their path below directory."""
    found = []
    for part in parts:
        top = os.path.join(directory, part)
        for name in sorted(os.listdir(top)) if os.path.isdir(top) else []:
            if name.endswith(".in"):
                found.append(os.path.join(part, name))
    return found
