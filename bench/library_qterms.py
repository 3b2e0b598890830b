"""Benchmark: merging quadratic terms in the library.

The quadratic form x' Q x of a symmetric Q with 1,000,000 nonzeros over
100,000 variables, handed to the library as 1,000,000 (row, column, value)
triplets, each (i, j) beside its mirror (j, i):

- `ZMRsetobjective` with the triplets in row-major order (the coordinate form
  of a CSR matrix, what the module passes for `x @ Q @ x`) and in random order;
- `ZMRclean3` then `ZMRaddqconstr` with the same triplets (the road of a
  quadratic constraint built by the module, which cleans before it adds);
- `ZMRclean3` alone on the random order.

When the running environment has the module, its `setMObjective(Q, None, 0)`
on the same matrix is timed too, and linopy building the same objective when
linopy is installed (the peer of the issue's target). Each figure is the
min/median/max over the rounds, wall clock or CPU time (`--clock cpu`).

    python3 bench/library_qterms.py [--rounds 7] [--clock cpu] [--lib path/to/libzemlor110.so]

Medians on the shared build machine (wall clock, linopy 0.10.1 in the same
run at 274-357 ms), with the hashed merge and then with the grouped merge:
ZMRsetobjective row-major 492 -> 60-70 ms, random order 477 -> 88-94 ms;
ZMRclean3 + ZMRaddqconstr row-major 707 -> 69-70 ms, random order
714 -> 115-134 ms; ZMRclean3 alone 449 -> 85-102 ms; the module's
setMObjective + update 518 -> 110-148 ms.
"""

import argparse
import ctypes
import importlib.util
import os
import pathlib
import statistics
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
N_VARS = 100_000
N_NZ = 1_000_000

vp = ctypes.c_void_p
pi = ctypes.POINTER(ctypes.c_int)
pd = ctypes.POINTER(ctypes.c_double)


def library_path(given):
    """--lib, else $ZEMLOR_LIB, else next to the installed module, else the dev build."""
    if given:
        return given
    if os.environ.get("ZEMLOR_LIB"):
        return os.environ["ZEMLOR_LIB"]
    spec = importlib.util.find_spec("zemlorpy")
    if spec is not None and spec.origin:
        candidate = pathlib.Path(spec.origin).parent / "zemlorpy.libs" / "libzemlor110.so"
        if candidate.exists():
            return str(candidate)
    return str(ROOT / "build" / "lib-dev" / "libzemlor110.so")


def load(path):
    lib = ctypes.CDLL(path)
    lib.ZMRsetobjective.argtypes = [
        vp,
        ctypes.c_int,
        ctypes.c_double,
        ctypes.c_int,
        pi,
        pd,
        ctypes.c_int,
        pi,
        pi,
        pd,
    ]
    lib.ZMRaddqconstr.argtypes = [
        vp,
        ctypes.c_int,
        pi,
        pd,
        ctypes.c_int,
        pi,
        pi,
        pd,
        ctypes.c_char,
        ctypes.c_double,
        ctypes.c_char_p,
    ]
    lib.ZMRclean3.argtypes = [pi, pi, pi, pd]
    return lib


def triplets(seed=1):
    """Row-major triplets of a random symmetric Q (N_NZ entries, no diagonal)."""
    rng = np.random.default_rng(seed)
    i = rng.integers(0, N_VARS, size=N_NZ, dtype=np.int64)
    j = rng.integers(0, N_VARS, size=N_NZ, dtype=np.int64)
    keep = i < j
    upper = np.unique(i[keep] * N_VARS + j[keep])[: N_NZ // 2]
    i, j = upper // N_VARS, upper % N_VARS
    rows = np.concatenate([i, j]).astype(np.int32)
    cols = np.concatenate([j, i]).astype(np.int32)
    vals = rng.uniform(0.5, 1.5, size=upper.size)
    vals = np.concatenate([vals, vals])
    order = np.lexsort((cols, rows))
    return rows[order], cols[order], vals[order]


def shuffled(t, seed=2):
    order = np.random.default_rng(seed).permutation(t[0].size)
    return tuple(a[order] for a in t)


def ptr(a, ctype):
    return a.ctypes.data_as(ctypes.POINTER(ctype))


class Lib:
    def __init__(self, lib):
        self.lib = lib

    def model(self):
        env, model = vp(), vp()
        self.lib.ZMRemptyenvadvinternal(ctypes.byref(env), 0, 11, 0, 3, *([None] * 7))
        self.lib.ZMRstartenv(env)
        self.lib.ZMRnewmodel(env, ctypes.byref(model), b"bench", N_VARS, None, None, None, None, None)
        self.lib.ZMRupdatemodel(model)
        return env, model

    def free(self, env, model):
        self.lib.ZMRfreemodel(model)
        self.lib.ZMRfreeenv(env)

    def set_objective(self, model, t):
        r, c, v = t
        assert (
            self.lib.ZMRsetobjective(
                model,
                0,
                0.0,
                0,
                None,
                None,
                r.size,
                ptr(r, ctypes.c_int),
                ptr(c, ctypes.c_int),
                ptr(v, ctypes.c_double),
            )
            == 0
        )

    def clean3(self, t):
        """Cleans copies of the triplets in place; the copy is timed with it."""
        return self.clean3_in_place(tuple(a.copy() for a in t))

    def clean3_in_place(self, t):
        r, c, v = t
        n = ctypes.c_int(r.size)
        self.lib.ZMRclean3(
            ctypes.byref(n), ptr(r, ctypes.c_int), ptr(c, ctypes.c_int), ptr(v, ctypes.c_double)
        )
        return n.value, r, c, v

    def clean_then_add(self, model, t):
        n, r, c, v = self.clean3(t)
        assert (
            self.lib.ZMRaddqconstr(
                model,
                0,
                None,
                None,
                n,
                ptr(r, ctypes.c_int),
                ptr(c, ctypes.c_int),
                ptr(v, ctypes.c_double),
                b"<",
                1.0,
                b"q",
            )
            == 0
        )


def rounds(fn, count, clock, setup=None, teardown=None):
    out = []
    for _ in range(count):
        state = setup() if setup else None
        t0 = clock()
        fn(state)
        out.append(clock() - t0)
        if teardown:
            teardown(state)
    return out


def show(label, times, peer=None):
    lo, med, hi = min(times), statistics.median(times), max(times)
    text = f"{label:<48} {lo * 1000:8.1f} {med * 1000:8.1f} {hi * 1000:8.1f} ms"
    if peer is not None:
        text += f"   {med / statistics.median(peer):5.2f}x linopy"
    print(text)


def module_objective(t, count, clock):
    """zemlorpy: setMObjective(Q, None, 0) with Q a SciPy coordinate matrix."""
    import scipy.sparse as sp

    import zemlorpy as zp

    Q = sp.coo_matrix((t[2], (t[0], t[1])), shape=(N_VARS, N_VARS))

    def setup():
        env = zp.Env(params={"OutputFlag": 0})
        m = zp.Model(env=env)
        m.addMVar(N_VARS)
        m.update()
        return env, m

    def teardown(state):
        state[1].dispose()
        state[0].dispose()

    return rounds(lambda s: (s[1].setMObjective(Q, None, 0.0), s[1].update()), count, clock, setup, teardown)


def linopy_objective(t, count, clock):
    """linopy: the same sum of q * x_i * x_j as one quadratic objective."""
    import warnings

    import linopy
    import xarray as xr

    r, c, v = t
    k = {"k": np.arange(r.size)}

    def build(_):
        with warnings.catch_warnings():
            # The two gathers carry different auxiliary labels, which linopy
            # drops with a warning; the product is the one wanted.
            warnings.simplefilter("ignore")
            m = linopy.Model()
            x = m.add_variables(coords=[np.arange(N_VARS)], name="x")
            xi = x.isel(dim_0=xr.DataArray(r, dims="k", coords=k))
            xj = x.isel(dim_0=xr.DataArray(c, dims="k", coords=k))
            m.add_objective((xi.to_linexpr(xr.DataArray(v, dims="k", coords=xi.coords)) * xj).sum())

    return rounds(build, count, clock)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--clock", choices=["wall", "cpu"], default="wall")
    p.add_argument("--lib")
    args = p.parse_args()
    clock = time.process_time if args.clock == "cpu" else time.perf_counter
    path = library_path(args.lib)
    lib = Lib(load(path))
    rowwise = triplets()
    scrambled = shuffled(rowwise)
    print(f"library: {path}")
    print(f"{N_NZ:,} triplets over {N_VARS:,} variables, {args.rounds} rounds, {args.clock} clock")
    print(f"{'':<48} {'min':>8} {'median':>8} {'max':>8}")

    peer = None
    if importlib.util.find_spec("linopy") is not None:
        peer = linopy_objective(rowwise, args.rounds, clock)
        show("linopy: objective sum(q x_i x_j)", peer)

    def on_model(fn):
        return rounds(fn, args.rounds, clock, setup=lib.model, teardown=lambda s: lib.free(*s))

    show("ZMRsetobjective, row-major triplets", on_model(lambda s: lib.set_objective(s[1], rowwise)), peer)
    show("ZMRsetobjective, random order", on_model(lambda s: lib.set_objective(s[1], scrambled)), peer)
    show("ZMRclean3 + ZMRaddqconstr, row-major", on_model(lambda s: lib.clean_then_add(s[1], rowwise)), peer)
    show(
        "ZMRclean3 + ZMRaddqconstr, random order",
        on_model(lambda s: lib.clean_then_add(s[1], scrambled)),
        peer,
    )
    show(
        "ZMRclean3 alone, random order",
        rounds(lib.clean3_in_place, args.rounds, clock, setup=lambda: tuple(a.copy() for a in scrambled)),
        peer,
    )
    if importlib.util.find_spec("zemlorpy") is not None and importlib.util.find_spec("scipy") is not None:
        show(
            "zemlorpy: setMObjective(Q, None, 0) + update",
            module_objective(rowwise, args.rounds, clock),
            peer,
        )


if __name__ == "__main__":
    main()
