#!/usr/bin/env bash
# Builds and installs the project into .venv, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Run from the tests folder so that the installed module, not the source
# tree, is imported.
set +e
.venv/bin/python -m pytest -q -p no:cacheprovider tests "$@"
rc=$?
set -e
# pytest's "no tests collected" is a failure here: CI must run tests.
exit $rc
