"""Linear matrix constraints from a SciPy CSR matrix, beside the peers.

Times, over the same random CSR matrix A (default 1,000,000 rows, 100,000
columns, 10 nonzeros per row) and right-hand side b:

- copying A's three arrays once (the yardstick);
- zemlorpy: the expression `A @ x` alone, `addConstr(A @ x <= b)` and
  `addMConstr(A, x, "<", b)`;
- PyOptInterface (HiGHS): `add_m_linear_constraints(A, x, Leq, b)`;
- linopy: the same rows given as (row, term) arrays of coefficients and
  variables, `add_constraints(lhs <= b)`.

Each figure is min / median / max over the rounds (at least 5), with the
model made outside the timed part; the ratios are medians against the copy
and against zemlorpy's `addConstr(A @ x <= b)`. Peers are timed only where
they import (their own environment; see the brief).

    python bench/matrix_linear_peers.py [--rows 1000000] [--cols 100000]
        [--per-row 10] [--repeat 5] [--clock cpu|wall] [--peers pyoptinterface,linopy]
"""

import argparse
import statistics
import time

import numpy as np
import scipy.sparse as sp

import zemlorpy as zp


def timed(fn, setup, repeat, clock, teardown=None):
    out = []
    for _ in range(repeat):
        state = setup() if setup else None
        t0 = clock()
        fn(state)
        out.append(clock() - t0)
        if teardown and state is not None:
            teardown(state)
    return out


def make_matrix(rows, cols, per_row, seed=0):
    rng = np.random.default_rng(seed)
    indptr = np.arange(0, rows * per_row + 1, per_row, dtype=np.int32)
    indices = np.sort(rng.integers(0, cols, (rows, per_row)), axis=1).astype(np.int32).ravel()
    A = sp.csr_matrix((rng.uniform(-1, 1, rows * per_row), indices, indptr), shape=(rows, cols))
    A.sum_duplicates()
    return A, rng.uniform(0, 1, rows)


def ours(A, b, repeat, clock):
    cols = A.shape[1]

    def setup():
        m = zp.Model()
        m.Params.OutputFlag = 0
        return m, m.addMVar(cols)

    def dispose(state):
        state[0].dispose()

    return {
        "zemlorpy A @ x": timed(lambda s: s[1].__rmatmul__(A), setup, repeat, clock, dispose),
        "zemlorpy A @ x <= b": timed(lambda s: s[0].addConstr(A @ s[1] <= b), setup, repeat, clock, dispose),
        "zemlorpy addMConstr": timed(lambda s: s[0].addMConstr(A, s[1], "<", b), setup, repeat, clock, dispose),
    }


def pyoptinterface_rows(A, b, repeat, clock):
    import pyoptinterface as poi
    from pyoptinterface import highs

    highs.autoload_library()
    arr = sp.csr_array(A)

    def setup():
        m = highs.Model()
        m.set_model_attribute(poi.ModelAttribute.Silent, True)
        return m, m.add_m_variables(A.shape[1])

    return {"pyoptinterface": timed(lambda s: s[0].add_m_linear_constraints(arr, s[1], poi.Leq, b), setup, repeat, clock)}


def linopy_rows(A, b, repeat, clock):
    import linopy
    import pandas as pd
    import xarray as xr

    rows, cols = A.shape
    counts = np.diff(A.indptr)
    width = int(counts.max()) if rows else 0
    # Rows padded to one width: variable -1 and coefficient 0 mark no term.
    vars_ = np.full((rows, width), -1, dtype=np.int64)
    coeffs = np.zeros((rows, width))
    pos = np.arange(A.nnz) - np.repeat(A.indptr[:-1], counts)
    row_of = np.repeat(np.arange(rows), counts)

    def setup():
        m = linopy.Model()
        x = m.add_variables(coords=[pd.RangeIndex(cols, name="i")], name="x")
        return m, x

    def build(state):
        m, x = state
        labels = np.asarray(x.labels)
        v = vars_.copy()
        v[row_of, pos] = labels[A.indices]
        c = coeffs.copy()
        c[row_of, pos] = A.data
        data = xr.Dataset({"coeffs": (("r", "_term"), c), "vars": (("r", "_term"), v)},
                          coords={"r": pd.RangeIndex(rows, name="r")})
        lhs = linopy.LinearExpression(data, m)
        m.add_constraints(lhs <= xr.DataArray(b, dims="r"), name="c")

    return {"linopy": timed(build, setup, repeat, clock)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--cols", type=int, default=100_000)
    p.add_argument("--per-row", type=int, default=10)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--clock", choices=["wall", "cpu"], default="cpu")
    p.add_argument("--peers", default="pyoptinterface,linopy")
    a = p.parse_args()
    repeat = max(a.repeat, 5)
    clock = time.process_time if a.clock == "cpu" else time.perf_counter
    A, b = make_matrix(a.rows, a.cols, a.per_row)
    print(f"A: {A.shape[0]} x {A.shape[1]}, {A.nnz} nonzeros; {repeat} rounds, {a.clock} clock")

    def copy(_):
        A.data.copy(), A.indices.copy(), A.indptr.copy()

    results = {"copy of A's arrays": timed(copy, None, repeat, clock)}
    results.update(ours(A, b, repeat, clock))
    peers = {"pyoptinterface": pyoptinterface_rows, "linopy": linopy_rows}
    for name in filter(None, a.peers.split(",")):
        try:
            results.update(peers[name](A, b, repeat, clock))
        except ImportError as exc:
            print(f"{name}: not importable here ({exc}), skipped")
    base = statistics.median(results["copy of A's arrays"])
    mine = statistics.median(results["zemlorpy A @ x <= b"])
    for name, t in results.items():
        med = statistics.median(t)
        print(f"{name:22s} min {min(t):8.3f}s  median {med:8.3f}s  max {max(t):8.3f}s  "
              f"{med / base:7.1f}x copy  {med / mine:6.2f}x A @ x <= b")


if __name__ == "__main__":
    main()
