# Sourced by the scripts: sets PYTHON (default python3) and VENV, the
# virtual environment of that interpreter (.venv for the default one,
# .venv-<major.minor> for another given through PYTHON).
if [ -z "${PYTHON:-}" ]; then
  PYTHON=python3
  VENV=${VENV:-.venv}
else
  version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  VENV=${VENV:-.venv-$version}
fi
