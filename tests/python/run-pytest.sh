#!/usr/bin/env bash
# Runs the Python package's tests against a build tree.
# Usage: run-pytest.sh SOURCE_DIR LIBRARY FIXTURE_DIR BUILD_DIR [PYTEST ARGS...]
# The interpreter is the first of $ORVI_PYTHON, Debian's /usr/bin/python3 and
# the python3 on PATH that is 3.11 or newer and has pytest.
set -euo pipefail
src=$1 lib=$2 fixtures=$3 build=$4
shift 4

python=""
for candidate in "${ORVI_PYTHON:-}" /usr/bin/python3 "$(command -v python3 || true)"; do
  [ -n "$candidate" ] && [ -x "$candidate" ] || continue
  if "$candidate" -c 'import sys, pytest; sys.exit(sys.version_info < (3, 11))' 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  echo "no Python 3.11+ with pytest found: run scripts/install-deps.sh (python3-pytest) or set ORVI_PYTHON" >&2
  exit 1
fi

export ORVI_LIBRARY=$lib ORVI_FIXTURES=$fixtures ORVI_BUILD_DIR=$build
export PYTHONPATH=$src/python${PYTHONPATH:+:$PYTHONPATH}
export PYTHONPYCACHEPREFIX=$build/pycache
cd "$src/tests/python"
exec "$python" -m pytest -q -rs -p no:cacheprovider "$@"
