#!/usr/bin/env bash
# Sets everything up and runs the example model end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
exec .venv/bin/python examples/example.py
