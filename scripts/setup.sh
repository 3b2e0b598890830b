#!/usr/bin/env bash
# Creates a virtual environment (if missing) and installs zemlorpy into it
# with its test tools. PYTHON picks the interpreter (default python3); the
# environment is .venv for the default one and .venv-<major.minor> for any
# other, so that each interpreter keeps its own build.
#
# The build runs without pip's build isolation, on build tools installed in
# the environment itself: every path the build records is then the same
# from one run to the next, and the build directory build/<wheel tag> (this
# script's own: pip's other builds go elsewhere, pyproject.toml) is
# reused, so a run after no change compiles nothing and a change recompiles
# only what depends on it. HiGHS is built once per machine, by the first
# set-up of any interpreter, into a cache that every later build reuses
# (scripts/build-highs.sh).
# The build shows its progress (one line per compiled file) and CMake's
# warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
. ./scripts/venv-dir.sh
# Compression headers for the library's model files, and the independent
# solvers the file tests compare with; a failure here is reported by the
# build (headers) or skips those tests (solvers).
./scripts/ci-system-packages.sh || echo "warning: could not install the system packages" >&2
if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
  "$VENV/bin/python" -m pip install --quiet --upgrade pip
fi
# The build requirements of pyproject.toml ([build-system] requires), with
# the CMake and Ninja the build runs on; pip skips those already present.
"$VENV/bin/python" -m pip install --quiet "scikit-build-core>=0.10" "cmake>=3.24" ninja
echo "== building zemlorpy into $VENV (build directory reused: only changed files compile)"
# ZEMLOR_WARNINGS_AS_ERRORS=ON (as CI sets it) makes a compiler warning in
# the project's own sources fail the build.
"$VENV/bin/python" -m pip install --no-build-isolation --verbose \
  --config-settings=build-dir="build/{wheel_tag}" \
  --config-settings=cmake.define.ZEMLOR_WARNINGS_AS_ERRORS="${ZEMLOR_WARNINGS_AS_ERRORS:-OFF}" ".[test]"
