#!/usr/bin/env bash
# Builds a wheel with `pip wheel`, installs it into a fresh virtual
# environment (with its dependencies from PyPI, nothing from this tree) and
# checks there that it is laid out as a wheel should be and solves: run by
# CI after the test suites. PYTHON picks the interpreter, as for setup.sh;
# the wheel is built in that interpreter's environment, reusing its build.
set -euo pipefail
cd "$(dirname "$0")/.."
. ./scripts/venv-dir.sh
export PYTHON VENV
./scripts/setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work" 2>/dev/null || true' EXIT
"$VENV/bin/python" -m pip wheel --quiet --no-build-isolation --no-deps --wheel-dir "$work/dist" .
wheel=$(ls "$work"/dist/zemlorpy-*.whl)
echo "== $(basename "$wheel")"
"$PYTHON" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet "$wheel"
# From outside the source tree, so nothing of it can be imported instead.
cd "$work"
"$work/venv/bin/python" "$OLDPWD/scripts/wheel_smoke.py" "$wheel"
