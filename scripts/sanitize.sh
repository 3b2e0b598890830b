#!/usr/bin/env bash
# Builds the module and the library with AddressSanitizer and
# UndefinedBehaviorSanitizer into a virtual environment of their own
# (.venv-sanitize) and runs both test suites there. Python's own allocator is
# switched off (PYTHONMALLOC=malloc) so that every overrun of a buffer the
# tests hand to the library is seen; the ASan runtime is preloaded because
# the interpreter itself is not built with it. Leak reports are off: the
# interpreter keeps memory until exit by design. pytest captures only
# Python's own streams (--capture=sys): a sanitizer's report goes to the
# process's error stream as it ends the process, and a captured one would be
# lost with it. SCIP is opened without RTLD_DEEPBIND in this build (the
# sanitizers' runtimes refuse it), and is itself not instrumented. Slow: not
# part of test.sh. Extra arguments go to pytest (e.g. -x, -k name). PYTHON
# picks the interpreter as for setup.sh; each has its own environment
# (.venv-sanitize for the default one, .venv-sanitize-<major.minor> for
# another) and build directory (build/sanitize-<wheel tag>). The
# sanitizers' options are this script's own unless given beforehand, so a
# clean environment (env -i HOME=$HOME PATH=$PATH) runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
given_venv=${VENV:-}
VENV=
. ./scripts/venv-dir.sh
VENV=${given_venv:-${VENV/.venv/.venv-sanitize}}
if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
  "$VENV/bin/python" -m pip install --quiet --upgrade pip
  "$VENV/bin/python" -m pip install --quiet scikit-build-core "cmake>=3.24" ninja pyscipopt==6.3.0
fi
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g"
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} "$VENV/bin/python" -m pip install --quiet \
  --no-build-isolation \
  --config-settings=build-dir="build/sanitize-{wheel_tag}" \
  --config-settings=cmake.build-type=RelWithDebInfo \
  --config-settings="cmake.define.CMAKE_CXX_FLAGS=$flags" \
  --config-settings="cmake.define.CMAKE_C_FLAGS=$flags" \
  --config-settings="cmake.define.CMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" \
  --config-settings="cmake.define.CMAKE_MODULE_LINKER_FLAGS=-fsanitize=address,undefined" \
  ".[test]"
cxx=${CXX:-c++}
asan=$("$cxx" -print-file-name=libasan.so)
ubsan=$("$cxx" -print-file-name=libubsan.so)
# HiGHS opens its extras library (the HiPO interior-point solver's kernels)
# by bare name, for its own run path ($ORIGIN, zemlorpy.libs/) to find it.
# glibc picks that run path from the caller of dlopen, and with a sanitizer
# runtime preloaded the caller is the runtime's dlopen interceptor, which has
# none: without this the library is not found and barrier solves run
# without HiPO. The folder is the installed package's, so the files loaded
# are those of the normal install.
libs=$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')/zemlorpy.libs
if [ ! -f "$libs/libhighs_extras.so" ]; then
  echo "error: the sanitizer build installed no $libs/libhighs_extras.so" >&2
  exit 1
fi
export LD_LIBRARY_PATH="$libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# Set before the runtimes are preloaded into anything: an interpreter that
# ran under them with their defaults (leak reports on) ended with the
# interpreter's own memory reported as leaked and a failing status.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LD_PRELOAD="$asan:$ubsan"
export PYTHONMALLOC=malloc
set +e
"$VENV/bin/python" -m pytest -q -p no:cacheprovider --capture=sys tests --ignore=tests/library "$@"
module_rc=$?
"$VENV/bin/python" -m pytest -q -p no:cacheprovider --capture=sys tests/library "$@"
library_rc=$?
set -e
if [ $module_rc -ne 0 ]; then exit $module_rc; fi
exit $library_rc
