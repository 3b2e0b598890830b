#!/usr/bin/env bash
# Creates a virtual environment (if missing) and installs zemlorpy into it
# with its test tools. PYTHON picks the interpreter (default python3); the
# environment is .venv for the default one and .venv-<major.minor> for any
# other, so that each interpreter keeps its own build.
set -euo pipefail
cd "$(dirname "$0")/.."
. ./scripts/venv-dir.sh
# Compression headers for the library's model files, and the independent
# solvers the file tests compare with; a failure here is reported by the
# build (headers) or skips those tests (solvers).
./scripts/ci-system-packages.sh || echo "warning: could not install the system packages" >&2
if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
fi
"$VENV/bin/python" -m pip install --quiet --upgrade pip
"$VENV/bin/python" -m pip install --quiet ".[test]"
