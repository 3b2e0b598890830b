# Sourced by the scripts: the interpreters zemlorpy supports (as
# pyproject.toml's requires-python states them), and find_python VERSION,
# which prints an interpreter of that version (e.g. 3.12) that really runs:
# on PATH, or installed by pyenv, whose shims exist on PATH for versions
# that are not selected and fail there with "command not found".
SUPPORTED_PYTHONS=(3.10 3.11 3.12 3.13)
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
