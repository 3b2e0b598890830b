#!/usr/bin/env bash
# Builds and installs the project into a virtual environment, then runs
# every test: the module's suite and the solver library's own suite
# (through ctypes). The two run as separate sessions because each has its
# own conftest and test module names. PYTHON picks the interpreter, as for
# setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. ./scripts/venv-dir.sh
export PYTHON VENV
./scripts/setup.sh
set +e
"$VENV/bin/python" -m pytest -q -p no:cacheprovider tests --ignore=tests/library "$@"
module_rc=$?
"$VENV/bin/python" -m pytest -q -p no:cacheprovider tests/library "$@"
library_rc=$?
set -e
# Any failure fails the run; pytest's "no tests collected" (5) counts as one.
if [ $module_rc -ne 0 ]; then exit $module_rc; fi
exit $library_rc
