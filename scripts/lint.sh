#!/usr/bin/env bash
# The format and lint step CI runs before the tests: clang-format in check
# mode over the C++ of libzemlor/ and src/ (style in .clang-format), ruff's
# formatter in check mode and its linter over the Python of tests/, bench/,
# fuzz/, examples/ and scripts/ (rules in pyproject.toml), and the checks that read the sources and documents
# (scripts/check_sources.py: the stated number of ZMR calls, the paths the
# documents name, no include climbing out of its folder, no table row of
# the library named by a text, the engine routing table against the
# solving README). Fails if any finds anything, naming file and line.
# With --fix it rewrites what the tools can mend themselves
# (layout, import order, unused imports) and then checks what is left.
#
# The tools are pinned, so that a new release never fails a tree that
# passed, and live in their own environment (.venv-lint), apart from the
# build's; pip skips them when they are present.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT_VERSION=23.1.5
RUFF_VERSION=0.17.7
LINT_VENV=${LINT_VENV:-.venv-lint}
fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac
if [ ! -x "$LINT_VENV/bin/python" ]; then
  python3 -m venv "$LINT_VENV"
fi
"$LINT_VENV/bin/python" -m pip install --quiet --disable-pip-version-check \
  "clang-format==$CLANG_FORMAT_VERSION" "ruff==$RUFF_VERSION"

python_dirs=(tests bench fuzz examples scripts)
mapfile -d '' sources < <(find libzemlor src -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ "$fix" = 1 ]; then
  "$LINT_VENV/bin/clang-format" -i "${sources[@]}"
  "$LINT_VENV/bin/ruff" check --fix --quiet "${python_dirs[@]}" || true
  "$LINT_VENV/bin/ruff" format --quiet "${python_dirs[@]}"
fi
# Both checks run, so that one run shows every finding.
status=0
echo "== clang-format (check) over ${#sources[@]} files of libzemlor/ and src/"
"$LINT_VENV/bin/clang-format" --dry-run --Werror "${sources[@]}" || status=1
echo "== ruff format (check) and ruff check over tests/, bench/, fuzz/, examples/ and scripts/"
"$LINT_VENV/bin/ruff" format --check "${python_dirs[@]}" || status=1
"$LINT_VENV/bin/ruff" check "${python_dirs[@]}" || status=1
echo "== the checks that read the sources (scripts/check_sources.py)"
"$LINT_VENV/bin/python" scripts/check_sources.py || status=1
if [ "$status" != 0 ]; then
  echo "lint: findings above; ./scripts/lint.sh --fix mends layout and imports, the rest is mended by hand" >&2
fi
exit "$status"
