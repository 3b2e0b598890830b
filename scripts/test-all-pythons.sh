#!/usr/bin/env bash
# Runs scripts/test.sh once per supported interpreter found on this machine,
# each in its own virtual environment. The primary interpreter must be
# present; a missing other one is reported and skipped.
#
# With SIGINT_IGNORED_RUN=1 (as CI runs it) the last interpreter's run
# starts with SIGINT ignored, as `cmd &` and nohup start a command from a
# non-interactive shell, and the others with it handled: the tests must pass
# both ways, and no suite runs twice.
set -uo pipefail
cd "$(dirname "$0")/.."
PRIMARY=3.11
# SUPPORTED_PYTHONS, with find_python.
. ./scripts/find-python.sh

found=()
for v in "${SUPPORTED_PYTHONS[@]}"; do
  if ! python=$(find_python "$v"); then
    if [ "$v" = "$PRIMARY" ]; then
      echo "error: the primary interpreter, Python $PRIMARY, is missing" >&2
      exit 1
    fi
    echo "== Python $v: not found on this machine, skipped"
    continue
  fi
  found+=("$v=$python")
done

failed=()
for i in "${!found[@]}"; do
  v=${found[$i]%%=*}
  python=${found[$i]#*=}
  # The primary interpreter uses the README's environment, .venv.
  venv=.venv-$v
  [ "$v" = "$PRIMARY" ] && venv=.venv
  if [ "${SIGINT_IGNORED_RUN:-0}" = 1 ] && [ "$i" -eq $((${#found[@]} - 1)) ]; then
    echo "== Python $v: $python (started with SIGINT ignored)"
    # An ignored signal stays ignored across exec, down to every test process.
    (trap '' INT; PYTHON="$python" VENV="$venv" exec ./scripts/test.sh "$@") || failed+=("$v")
  else
    echo "== Python $v: $python"
    PYTHON="$python" VENV="$venv" ./scripts/test.sh "$@" || failed+=("$v")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed on Python: ${failed[*]}" >&2
  exit 1
fi
echo "passed on every interpreter found"
