#!/bin/sh
# The pip build from a copy of the source tree, without network, into a fresh virtual
# environment that sees the system's numpy; then the installed package imports and computes.
# Usage: pip_install_test.sh SOURCE_DIR WORK_DIR PYTHON
set -eu
source_dir=$1 work=$2 python=$3
rm -rf "$work"
mkdir -p "$work/tree"
for part in CMakeLists.txt CMakePresets.json setup.py pyproject.toml cmake doc src python; do
  cp -r "$source_dir/$part" "$work/tree/"
done
"$python" -m venv --system-site-packages "$work/env"
(cd "$work/tree" && "$work/env/bin/python" -m pip install -q --no-build-isolation --no-index .) \
  >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
cd "$work"
"$work/env/bin/python" - <<'PY'
import sys
import tavrim
assert tavrim.__file__.startswith(sys.prefix), tavrim.__file__
U, V, W = tavrim.uvw(5.5, -12.5, 0.1, 0.02, -0.2, 12.5)
line = tavrim.format_table([b"Sample-1"], [U], [V], [W])
assert line == b"                 Sample-1   3.1 -13.3  -7.8\r\n", line
PY
