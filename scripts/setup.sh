#!/usr/bin/env bash
# Creates .venv (if missing) and installs zemlorpy into it with its test tools.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
# Compression headers for the library's model files, and the independent
# solvers the file tests compare with; a failure here is reported by the
# build (headers) or skips those tests (solvers).
./scripts/ci-system-packages.sh || echo "warning: could not install the system packages" >&2
if [ ! -x .venv/bin/python ]; then
  "$PYTHON" -m venv .venv
fi
.venv/bin/python -m pip install --quiet --upgrade pip
.venv/bin/python -m pip install --quiet ".[test]"
