#!/usr/bin/env bash
# ThreadSanitizer run of the solver library (not part of CI: slow, and for
# hand use when threads and solves are changed). Builds the library alone
# with -fsanitize=thread into build/tsan, then runs the library tests that
# solve, or block on a named pipe in a file call, in one thread while others
# set parameters, read attributes and call into the model, and SCIP solves
# on several threads at once (the console routing), with the instrumented
# library loaded through ZEMLOR_LIB.
# The interpreter itself is not instrumented, so only races inside the
# library are reported; any report fails the run. Report classes that are
# not races of ours (ordered by glibc's or HiGHS's synchronisation, which
# TSan does not see) are suppressed, each with its reason, in
# scripts/tsan-suppressions.txt. pytest captures only Python's own streams
# (--capture=sys): the reports go to the process's error stream, and a
# captured one would be dropped with a passing test's output, leaving only
# the exit code.
#
#     scripts/tsan.sh [extra pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
. ./scripts/venv-dir.sh
BUILD=build/tsan
cmake -S libzemlor -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
  -DPython_EXECUTABLE="$PWD/$VENV/bin/python" >/dev/null
cmake --build "$BUILD" --target zemlor110 -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
# The instrumented library lies outside site-packages, where it would find
# SCIP beside pyscipopt: it is named here.
scip=$(ls "$VENV"/lib/python3*/site-packages/pyscipopt.libs/libscip*.so* 2>/dev/null | head -n 1 || true)
if [ -n "$scip" ]; then export ZEMLOR_SCIP_LIB="${ZEMLOR_SCIP_LIB:-$PWD/$scip}"; fi
ZEMLOR_LIB="$PWD/$BUILD/libzemlor110.so" \
LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" \
TSAN_OPTIONS="exitcode=66 halt_on_error=0 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt" \
  "$VENV/bin/python" -m pytest -q -p no:cacheprovider --capture=sys \
  tests/library/test_solve_concurrency.py tests/library/test_files_blocking.py \
  tests/library/test_engine_console_threads.py \
  "tests/library/test_handles.py::test_calls_from_another_thread_during_a_solve" "$@"
