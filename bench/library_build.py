"""Benchmark: build a model of 1,000,000 variables and 1,000,000 nonzeros
through the library's list calls and update it (target: well under a second).

Run: python bench/library_build.py [path/to/libzemlor110.so]
"""

import ctypes
import os
import pathlib
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
N_VARS = 1_000_000
N_ROWS = 1_000

vp = ctypes.c_void_p


def load(path=None):
    path = path or os.environ.get("ZEMLOR_LIB") or ROOT / "build" / "lib-dev" / "libzemlor110.so"
    return ctypes.CDLL(str(path))


def ptr(a, ctype):
    return a.ctypes.data_as(ctypes.POINTER(ctype))


def new_model(lib):
    env, model = vp(), vp()
    lib.ZMRemptyenvadvinternal(ctypes.byref(env), 0, 11, 0, 3, *([None] * 7))
    lib.ZMRstartenv(env)
    lib.ZMRnewmodel(env, ctypes.byref(model), b"bench", 0, None, None, None, None, None)
    return env, model


def rows_then_update(lib):
    """1M variables in one call, then 1,000 rows of 1,000 terms each."""
    env, model = new_model(lib)
    obj = np.ones(N_VARS)
    lb = np.zeros(N_VARS)
    ub = np.full(N_VARS, 10.0)
    per_row = N_VARS // N_ROWS
    ind = np.arange(N_VARS, dtype=np.int32)
    val = np.ones(N_VARS)
    t0 = time.perf_counter()
    assert (
        lib.ZMRaddvars(
            model,
            N_VARS,
            0,
            None,
            None,
            None,
            ptr(obj, ctypes.c_double),
            ptr(lb, ctypes.c_double),
            ptr(ub, ctypes.c_double),
            None,
            None,
        )
        == 0
    )
    for r in range(N_ROWS):
        s = slice(r * per_row, (r + 1) * per_row)
        assert (
            lib.ZMRaddconstr(
                model,
                per_row,
                ptr(ind[s], ctypes.c_int),
                ptr(val[s], ctypes.c_double),
                ctypes.c_char(b"<"),
                ctypes.c_double(1.0),
                None,
            )
            == 0
        )
    assert lib.ZMRupdatemodel(model) == 0
    elapsed = time.perf_counter() - t0
    lib.ZMRfreemodel(model)
    lib.ZMRfreeenv(env)
    return elapsed


def columns_then_update(lib):
    """1,000 empty rows, then 1M variables with one column entry each."""
    env, model = new_model(lib)
    beg = np.arange(N_VARS, dtype=np.int32)
    ind = (np.arange(N_VARS) % N_ROWS).astype(np.int32)
    val = np.ones(N_VARS)
    t0 = time.perf_counter()
    for _ in range(N_ROWS):
        assert lib.ZMRaddconstr(model, 0, None, None, ctypes.c_char(b"<"), ctypes.c_double(1.0), None) == 0
    assert (
        lib.ZMRaddvars(
            model,
            N_VARS,
            N_VARS,
            ptr(beg, ctypes.c_int),
            ptr(ind, ctypes.c_int),
            ptr(val, ctypes.c_double),
            None,
            None,
            None,
            None,
            None,
        )
        == 0
    )
    assert lib.ZMRupdatemodel(model) == 0
    elapsed = time.perf_counter() - t0
    t1 = time.perf_counter()
    for _ in range(1000):
        lib.ZMRupdatemodel(model)
    idle = (time.perf_counter() - t1) / 1000
    lib.ZMRfreemodel(model)
    lib.ZMRfreeenv(env)
    return elapsed, idle


def deletions_then_update(lib):
    """1M variables, every tenth deleted one call at a time, then update."""
    env, model = new_model(lib)
    assert lib.ZMRaddvars(model, N_VARS, 0, None, None, None, None, None, None, None, None) == 0
    for _ in range(N_ROWS):
        lib.ZMRaddconstr(model, 0, None, None, ctypes.c_char(b"<"), ctypes.c_double(1.0), None)
    beg = np.arange(N_VARS, dtype=np.int32)
    ind = (np.arange(N_VARS) % N_ROWS).astype(np.int32)
    val = np.ones(N_VARS)
    lib.ZMRaddvars(
        model,
        N_VARS,
        N_VARS,
        ptr(beg, ctypes.c_int),
        ptr(ind, ctypes.c_int),
        ptr(val, ctypes.c_double),
        None,
        None,
        None,
        None,
        None,
    )
    assert lib.ZMRupdatemodel(model) == 0
    one = (ctypes.c_int * 1)()
    t0 = time.perf_counter()
    for i in range(0, 2 * N_VARS, 10):
        one[0] = i
        lib.ZMRdelvars(model, 1, one)
    t1 = time.perf_counter()
    assert lib.ZMRupdatemodel(model) == 0
    t2 = time.perf_counter()
    lib.ZMRfreemodel(model)
    lib.ZMRfreeenv(env)
    return (t1 - t0) / (2 * N_VARS // 10), t2 - t1


def main():
    lib = load(sys.argv[1] if len(sys.argv) > 1 else None)
    best_rows = min(rows_then_update(lib) for _ in range(3))
    runs = [columns_then_update(lib) for _ in range(3)]
    best_cols = min(r[0] for r in runs)
    idle = min(r[1] for r in runs)
    print(f"1M vars + 1M nonzeros by rows, with update:    {best_rows * 1000:8.1f} ms")
    print(f"1M vars + 1M nonzeros by columns, with update: {best_cols * 1000:8.1f} ms")
    print(f"update with nothing pending:                   {idle * 1e6:8.2f} us")
    per_call, update = deletions_then_update(lib)
    print(f"one deletion call (through ctypes):            {per_call * 1e6:8.2f} us")
    print(f"update after 200k deletions of 2M variables:   {update * 1000:8.1f} ms")


if __name__ == "__main__":
    main()
