#!/usr/bin/env bash
# Runs scripts/test.sh once per supported interpreter found on this machine,
# each in its own virtual environment. The primary interpreter must be
# present; a missing other one is reported and skipped.
set -uo pipefail
cd "$(dirname "$0")/.."
PRIMARY=3.11
SUPPORTED=(3.10 3.11 3.12 3.13)

# An interpreter of version $1 that really runs: on PATH, or installed by
# pyenv (whose shims exist for versions that are not selected).
find_python() {
  local v=$1 candidate
  for candidate in "python$v" "$HOME/.pyenv/versions/$v"*/bin/"python$v"; do
    if "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != tuple(map(int, sys.argv[1].split("."))))' "$v" \
        >/dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  return 1
}

failed=()
for v in "${SUPPORTED[@]}"; do
  if ! python=$(find_python "$v"); then
    if [ "$v" = "$PRIMARY" ]; then
      echo "error: the primary interpreter, Python $PRIMARY, is missing" >&2
      exit 1
    fi
    echo "== Python $v: not found on this machine, skipped"
    continue
  fi
  echo "== Python $v: $python"
  # The primary interpreter uses the README's environment, .venv.
  venv=.venv-$v
  [ "$v" = "$PRIMARY" ] && venv=.venv
  if ! PYTHON="$python" VENV="$venv" ./scripts/test.sh "$@"; then
    failed+=("$v")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed on Python: ${failed[*]}" >&2
  exit 1
fi
echo "passed on every interpreter found"
