#!/usr/bin/env bash
# Checks what the README promises of its scripts, run by CI after the test
# suites: an interpreter named as the README writes it (PYTHON=python3.12)
# is found even when pyenv has not selected it; a second set-up compiles
# nothing, nor does one after a plain `pip install` of the checkout
# (isolated, from an empty HiGHS cache: check-install.sh);
# after a change to one source file only that file compiles, and the build
# shows its progress. PYTHON picks the environment, as for
# setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. ./scripts/find-python.sh
for v in "${SUPPORTED_PYTHONS[@]}"; do
  find_python "$v" >/dev/null || continue
  resolved=$(PYTHON="python$v" bash -c '. ./scripts/venv-dir.sh && "$PYTHON" -c "import sys; print(\"%d.%d\" % sys.version_info[:2])"')
  if [ "$resolved" != "$v" ]; then
    echo "error: PYTHON=python$v ran Python $resolved" >&2
    exit 1
  fi
  echo "PYTHON=python$v: found"
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
compiled() { grep -E '^ *\[[0-9]+/[0-9]+\] Building CXX object' "$log" || true; }

./scripts/setup.sh >"$log" 2>&1 || { cat "$log"; exit 1; }
start=$(date +%s%N)
./scripts/setup.sh >"$log" 2>&1 || { cat "$log"; exit 1; }
took=$(( ($(date +%s%N) - start) / 1000000 ))
if [ -n "$(compiled)" ]; then
  echo "error: a set-up with no change compiled:" >&2
  compiled >&2
  exit 1
fi
echo "second set-up: nothing compiled, ${took} ms"

# A build by pip on its own (isolated, on temporary tools, from the
# interpreter itself rather than its environment, and from an empty HiGHS
# cache: check-install.sh, which also solves with what it installed)
# builds elsewhere: the set-up after it still compiles nothing.
./scripts/check-install.sh
./scripts/setup.sh >"$log" 2>&1 || { cat "$log"; exit 1; }
if [ -n "$(compiled)" ]; then
  echo "error: the set-up after an isolated pip install compiled again:" >&2
  compiled >&2
  exit 1
fi
echo "set-up after an isolated pip install: nothing compiled"

touch libzemlor/src/env/misc.cpp
start=$(date +%s%N)
./scripts/setup.sh >"$log" 2>&1 || { cat "$log"; exit 1; }
took=$(( ($(date +%s%N) - start) / 1000000 ))
if [ "$(compiled | wc -l)" -ne 1 ] || ! compiled | grep -q 'src/env/misc.cpp.o'; then
  echo "error: a change to one file compiled other files too, or showed no progress:" >&2
  compiled >&2
  exit 1
fi
echo "set-up after a change to one file: only it compiled, ${took} ms"
