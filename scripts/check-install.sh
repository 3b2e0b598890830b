#!/usr/bin/env bash
# Installs the checkout as a user who has only pip does: `pip install
# <checkout>` into a fresh virtual environment, in pip's isolated build
# environment (no pip inside it), from an empty HiGHS cache (so HiGHS is
# fetched and built there), and with no CMake or Ninja on PATH but those the
# build environment brings (stand-ins that fail as missing commands come
# first on PATH). Then solves with the installed package from outside the
# tree (scripts/wheel_smoke.py). Run by CI through check-setup.sh; PYTHON
# picks the interpreter, as for setup.sh. Prints how long the install took.
set -euo pipefail
cd "$(dirname "$0")/.."
. ./scripts/venv-dir.sh
work=$(mktemp -d)
trap 'rm -rf "$work" 2>/dev/null || true' EXIT
mkdir "$work/cache" "$work/bin"
for tool in cmake ninja; do
  printf '#!/bin/sh\necho "%s: command not found" >&2\nexit 127\n' "$tool" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
"$PYTHON" -m venv "$work/venv"
echo "== pip install of the checkout, isolated, from an empty HiGHS cache, no CMake or Ninja on PATH"
start=$(date +%s)
if ! PATH="$work/bin:$PATH" ZEMLOR_HIGHS_CACHE="$work/cache" \
  "$work/venv/bin/python" -m pip install --verbose "$PWD" >"$work/log" 2>&1; then
  tail -n 80 "$work/log" >&2
  echo "error: pip install of the checkout failed (log above)" >&2
  exit 1
fi
grep -E '^ *highs: HiGHS .* built in' "$work/log" || true
echo "installed in $(($(date +%s) - start)) s"
# From outside the source tree, so nothing of it can be imported instead.
cd "$work"
"$work/venv/bin/python" "$OLDPWD/scripts/wheel_smoke.py"
