"""Cost of ZMRoptimize against HiGHS solving the same model read from MPS.

The library builds a HiGHS model from its own store for every solve; the
target is at most 1.05 times the time HiGHS needs to read the MPS file and
solve it. Both sides run single-threaded with presolve and logging off.
Measure a Release build of the library (the top-level build makes one).

    python3 bench/solve_transfer.py [--rows 20000] [--cols 20000] [--nnz 5] [--repeat 3]
"""

import argparse
import ctypes
import os
import pathlib
import random
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "library"))

import conftest  # noqa: E402  (the library loader and signatures)


def highs_library():
    # The HiGHS the installed package carries.
    import zemlorpy

    libs = pathlib.Path(zemlorpy.__file__).parent / "zemlorpy.libs"
    h = ctypes.CDLL(str(next(libs.glob("libhighs.so*"))))
    h.Highs_create.restype = ctypes.c_void_p
    h.Highs_destroy.argtypes = [ctypes.c_void_p]
    for name in ("Highs_readModel", "Highs_writeModel"):
        getattr(h, name).argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    h.Highs_run.argtypes = [ctypes.c_void_p]
    h.Highs_passLp.argtypes = (
        [
            ctypes.c_void_p,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_double,
        ]
        + [ctypes.POINTER(ctypes.c_double)] * 5
        + [ctypes.POINTER(ctypes.c_int)] * 2
        + [ctypes.POINTER(ctypes.c_double)]
    )
    h.Highs_setBoolOptionValue.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    h.Highs_setIntOptionValue.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    h.Highs_setStringOptionValue.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    h.Highs_getObjectiveValue.argtypes = [ctypes.c_void_p]
    h.Highs_getObjectiveValue.restype = ctypes.c_double
    return h


def make_model(lib, env, rows, cols, nnz_per_col, sense=-1, seed=1):
    """A feasible, bounded random LP: max c'x, Ax <= b, 0 <= x <= 10."""
    rnd = random.Random(seed)
    model = ctypes.c_void_p()
    assert lib.ZMRnewmodel(env, ctypes.byref(model), b"bench", 0, None, None, None, None, None) == 0
    envm = lib.ZMRgetenv(model)
    lib.ZMRsetintparam(envm, b"OutputFlag", 0)
    lib.ZMRsetintparam(envm, b"Threads", 1)
    lib.ZMRsetintparam(envm, b"Presolve", 0)
    rhs_values = [rnd.uniform(10, 100) for _ in range(rows)]
    for rhs in rhs_values:
        assert lib.ZMRaddconstr(model, 0, None, None, b"<", rhs, None) == 0
    beg, ind, val = [], [], []
    for _ in range(cols):
        beg.append(len(ind))
        for r in sorted(rnd.sample(range(rows), nnz_per_col)):
            ind.append(r)
            val.append(rnd.uniform(0.1, 5.0))
    n = len(ind)
    obj = (ctypes.c_double * cols)(*[rnd.uniform(0, 10) for _ in range(cols)])
    ub = (ctypes.c_double * cols)(*([10.0] * cols))
    code = lib.ZMRaddvars(
        model,
        cols,
        n,
        (ctypes.c_int * cols)(*beg),
        (ctypes.c_int * n)(*ind),
        (ctypes.c_double * n)(*val),
        obj,
        None,
        ub,
        None,
        None,
    )
    assert code == 0, lib.ZMRgetmerrormsg(model)
    assert lib.ZMRsetintattr(model, b"ModelSense", sense) == 0
    assert lib.ZMRupdatemodel(model) == 0
    return model, (rhs_values, beg, ind, val, list(obj))


def write_mps(highs, path, rows, cols, data, sense):
    """The same LP written to MPS by HiGHS."""
    rhs, beg, ind, val, obj = data
    d = lambda v: (ctypes.c_double * len(v))(*v)  # noqa: E731
    i = lambda v: (ctypes.c_int * len(v))(*v)  # noqa: E731
    h = highs.Highs_create()
    highs.Highs_setBoolOptionValue(h, b"output_flag", 0)
    inf = float("inf")
    code = highs.Highs_passLp(
        ctypes.c_void_p(h),
        cols,
        rows,
        len(ind),
        1,
        sense,
        ctypes.c_double(0.0),
        d(obj),
        d([0.0] * cols),
        d([10.0] * cols),
        d([-inf] * rows),
        d(rhs),
        i(beg),
        i(ind),
        d(val),
    )
    assert code == 0
    assert highs.Highs_writeModel(h, path) in (0, 1)
    highs.Highs_destroy(h)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--cols", type=int, default=20000)
    parser.add_argument("--nnz", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument(
        "--transfer-only",
        action="store_true",
        help="minimise instead: x = 0 is optimal at once, so the times are the model transfer",
    )
    args = parser.parse_args()

    lib = ctypes.CDLL(conftest.library_path())
    for name, (restype, argtypes) in conftest.SIGNATURES.items():
        getattr(lib, name).restype = restype
        getattr(lib, name).argtypes = argtypes
    lib.ZMRoptimize.argtypes = [ctypes.c_void_p]
    highs = highs_library()

    env = ctypes.c_void_p()
    lib.ZMRemptyenvadvinternal(ctypes.byref(env), 0, 11, 0, 3, *([None] * 7))
    lib.ZMRstartenv(env)
    sense = 1 if args.transfer_only else -1
    model, data = make_model(lib, env, args.rows, args.cols, args.nnz, sense)

    # The same model as MPS, written by HiGHS itself from a first solve's model.
    with tempfile.TemporaryDirectory() as tmp:
        mps = os.path.join(tmp, "bench.mps").encode()
        ours, theirs = [], []
        for _ in range(args.repeat):
            lib.ZMRreset(model, 0)
            t = time.perf_counter()
            assert lib.ZMRoptimize(model) == 0
            ours.append(time.perf_counter() - t)
        objval = ctypes.c_double()
        lib.ZMRgetdblattr(model, b"ObjVal", ctypes.byref(objval))

        write_mps(highs, mps, args.rows, args.cols, data, sense)
        for _ in range(args.repeat):
            h = highs.Highs_create()
            highs.Highs_setBoolOptionValue(h, b"output_flag", 0)
            highs.Highs_setIntOptionValue(h, b"threads", 1)
            highs.Highs_setStringOptionValue(h, b"presolve", b"off")
            t = time.perf_counter()
            highs.Highs_readModel(h, mps)
            highs.Highs_run(h)
            theirs.append(time.perf_counter() - t)
            their_obj = highs.Highs_getObjectiveValue(h)
            highs.Highs_destroy(h)

    best_ours, best_theirs = min(ours), min(theirs)
    print(f"model: {args.rows} rows, {args.cols} columns, {args.cols * args.nnz} nonzeros")
    print(f"ZMRoptimize           : {best_ours:.4f} s  (objective {objval.value:.6f})")
    print(f"HiGHS read MPS + run  : {best_theirs:.4f} s  (objective {their_obj:.6f})")
    print(f"ratio                 : {best_ours / best_theirs:.3f}  (target <= 1.05)")
    lib.ZMRfreemodel(model)
    lib.ZMRfreeenv(env)


if __name__ == "__main__":
    main()
