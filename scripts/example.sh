#!/usr/bin/env bash
# Sets everything up and runs the example model end to end. PYTHON picks
# the interpreter, as for setup.sh; an unsupported one is refused first.
set -euo pipefail
cd "$(dirname "$0")/.."
. ./scripts/venv-dir.sh
export PYTHON VENV
./scripts/setup.sh
exec "$VENV/bin/python" examples/example.py
