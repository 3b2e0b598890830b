# Sourced by the scripts: sets PYTHON (default python3) and VENV, the
# virtual environment of that interpreter (.venv for the default one,
# .venv-<major.minor> for another given through PYTHON). A name such as
# python3.12 is looked up as test-all-pythons.sh does, so a pyenv version
# that is installed but not selected is found too. An interpreter of a
# version zemlorpy does not support is refused here, before any set-up.
. "$(dirname "${BASH_SOURCE[0]}")/find-python.sh"
given=${PYTHON:-}
PYTHON=${PYTHON:-python3}
if [[ "$PYTHON" =~ ^python([0-9]+\.[0-9]+)$ ]]; then
  if ! found=$(find_python "${BASH_REMATCH[1]}"); then
    echo "error: no working $PYTHON on PATH or under ~/.pyenv/versions (set PYTHON to its full path)" >&2
    exit 1
  fi
  PYTHON=$found
fi
if ! version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])'); then
  echo "error: PYTHON=$PYTHON does not run (set PYTHON to an interpreter's name, e.g. python3.12, or its path)" >&2
  exit 1
fi
if [[ " ${SUPPORTED_PYTHONS[*]} " != *" $version "* ]]; then
  supported=$(printf '%s, ' "${SUPPORTED_PYTHONS[@]:0:${#SUPPORTED_PYTHONS[@]}-1}")
  echo "error: PYTHON=${given:-python3} is Python $version, which zemlorpy does not support: it needs Python" \
    "${supported%, } or ${SUPPORTED_PYTHONS[-1]} (set PYTHON to one, e.g. PYTHON=python${SUPPORTED_PYTHONS[-1]})" >&2
  exit 1
fi
if [ -z "$given" ]; then
  VENV=${VENV:-.venv}
else
  VENV=${VENV:-.venv-$version}
fi
