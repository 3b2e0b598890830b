"""Building linear matrix constraints from a SciPy CSR matrix.

Times the expression `A @ x` alone, `model.addConstr(A @ x <= b)`, the same
followed by the `model.update()` that makes the rows the model's own (on
variables updated before, and on new ones, whose update makes their handles
too), and
`model.addMConstr(A, x, "<", b)` for a random CSR matrix (default 1,000,000
rows, 100,000 columns and 10,000,000 nonzeros; `--cols 1000000` for a
square one), beside
the time of copying the matrix's three arrays once and beside the peers
building the same constraints: linopy (a constraint from the rows' variable
and coefficient arrays) and pyoptinterface (`add_m_linear_constraints` on a
HiGHS model). Peers are timed only when the running environment has them.
Rounds interleave the cases, so that a change in the machine's load
touches them all alike; --cases picks some of them (the copy always runs),
since one process's heap carries over from case to case. Reports min, median and max over the rounds, the
ratio of each median to the copy's median and to each peer's median.

    python3 bench/matrix_constraints.py [--rows 1000000] [--nnz 10000000]
        [--cols 100000] [--repeat 5] [--clock wall|cpu]
        [--peers linopy,pyoptinterface] [--cases NAME,NAME]
"""

import argparse
import gc
import statistics
import time

import numpy as np
import scipy.sparse as sp

import zemlorpy as zp

CLOCKS = {"wall": time.perf_counter, "cpu": time.process_time}


def timed(clock, fn, setup=None, teardown=None):
    """Seconds of one fn(state); setup() and teardown(state) are untimed."""
    state = setup() if setup else None
    gc.collect()
    t0 = clock()
    result = fn(state)
    elapsed = clock() - t0
    if teardown:
        teardown(state, result)
    return elapsed


def interleaved(clock, cases, repeat):
    """Seconds per case, one round of every case after the other."""
    results = {name: [] for name in cases}
    for _ in range(repeat):
        for name, (fn, setup, teardown) in cases.items():
            results[name].append(timed(clock, fn, setup, teardown))
    return results


def make_matrix(rows, cols, nnz, seed=0):
    rng = np.random.default_rng(seed)
    per_row = max(1, nnz // rows)
    indptr = np.arange(0, rows * per_row + 1, per_row, dtype=np.int32)
    indices = np.sort(rng.integers(0, cols, (rows, per_row)), axis=1).astype(np.int32).ravel()
    A = sp.csr_matrix((rng.uniform(-1, 1, rows * per_row), indices, indptr), shape=(rows, cols))
    A.sum_duplicates()
    return A, rng.uniform(0, 1, rows)


def zemlor_cases(A, b, cols):
    def new_model():
        m = zp.Model()
        m.Params.OutputFlag = 0
        return m, m.addMVar(cols)

    def new_model_updated():
        m, x = new_model()
        m.update()
        return m, x

    def expression_only(state):
        m, x = state
        return A @ x

    def by_expression(state):
        m, x = state
        return m.addConstr(A @ x <= b)

    def by_expression_updated(state):
        m, x = state
        c = m.addConstr(A @ x <= b)
        m.update()
        return c

    def by_mconstr(state):
        m, x = state
        return m.addMConstr(A, x, "<", b)

    def check(state, mc):
        m, _ = state
        assert mc.shape == (A.shape[0],)
        m.dispose()

    def dispose(state, _):
        state[0].dispose()

    return {
        "A @ x": (expression_only, new_model, dispose),
        "A @ x <= b": (by_expression, new_model, check),
        "A @ x <= b + update": (by_expression_updated, new_model_updated, check),
        "new x + update": (by_expression_updated, new_model, check),
        "addMConstr": (by_mconstr, new_model, check),
    }


def linopy_terms(A, variable_labels):
    """The rows of A as linopy takes them: (row, term) arrays of variable
    labels (-1 where a row has fewer terms) and coefficients."""
    rows = A.shape[0]
    per_row = np.diff(A.indptr)
    width = int(per_row.max(initial=0))
    labels = np.full((rows, width), -1, dtype=np.int64)
    coeffs = np.zeros((rows, width))
    pos = np.arange(A.indices.size) - np.repeat(A.indptr[:-1], per_row)
    rid = np.repeat(np.arange(rows), per_row)
    labels[rid, pos] = variable_labels[A.indices]
    coeffs[rid, pos] = A.data
    return labels, coeffs


def linopy_case(A, b, cols):
    import linopy
    import pandas as pd
    import xarray as xr

    # linopy has no sparse matrix product: the same rows are given as
    # (row, term) arrays of variable labels and coefficients.
    rows = A.shape[0]

    def new_model():
        m = linopy.Model()
        x = m.add_variables(lower=0.0, coords=[pd.RangeIndex(cols, name="j")], name="x")
        return m, x

    def build(state):
        m, x = state
        labels, coeffs = linopy_terms(A, x.labels.values)
        ds = xr.Dataset(
            {"coeffs": (("i", "_term"), coeffs), "vars": (("i", "_term"), labels)},
            coords={"i": pd.RangeIndex(rows, name="i")},
        )
        lhs = linopy.LinearExpression(ds, m)
        return m.add_constraints(lhs <= xr.DataArray(b, dims="i"), name="c")

    def check(state, c):
        assert c.shape[0] == rows

    return {"linopy": (build, new_model, check)}


def pyoptinterface_case(A, b, cols):
    import pyoptinterface as poi
    from pyoptinterface import highs

    highs.autoload_library()
    Ab = sp.csr_array(A)

    def new_model():
        m = highs.Model()
        m.set_model_attribute(poi.ModelAttribute.Silent, True)
        return m, m.add_m_variables(cols)

    def build(state):
        m, x = state
        return m.add_m_linear_constraints(Ab, x, poi.Leq, b)

    def check(state, c):
        assert c.shape == (A.shape[0],)

    return {"pyoptinterface": (build, new_model, check)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--cols", type=int, default=100_000)
    p.add_argument("--nnz", type=int, default=10_000_000)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--clock", choices=sorted(CLOCKS), default="wall")
    p.add_argument("--peers", default="linopy,pyoptinterface")
    p.add_argument("--cases", default="", help="comma-separated case names to time (default: all)")
    a = p.parse_args()
    clock = CLOCKS[a.clock]
    A, b = make_matrix(a.rows, a.cols, a.nnz)

    def copy(_):
        return A.data.copy(), A.indices.copy(), A.indptr.copy()

    cases = {"copy": (copy, None, None)}
    cases.update(zemlor_cases(A, b, a.cols))
    makers = {"linopy": linopy_case, "pyoptinterface": pyoptinterface_case}
    for peer in filter(None, a.peers.split(",")):
        try:
            cases.update(makers[peer](A, b, a.cols))
        except ImportError as exc:
            print(f"{peer:14s} not importable ({exc})")

    if a.cases:
        wanted = set(a.cases.split(",")) | {"copy"}
        cases = {name: case for name, case in cases.items() if name in wanted}

    print(f"{a.rows} rows, {a.cols} columns, {A.nnz} nonzeros, {a.repeat} rounds, {a.clock} clock")
    results = interleaved(clock, cases, a.repeat)
    base = statistics.median(results["copy"])
    peers = [name for name in results if name in makers]
    for name, t in results.items():
        med = statistics.median(t)
        line = (
            f"{name:18s} min {min(t):8.3f}s  median {med:8.3f}s  max {max(t):8.3f}s  {med / base:6.1f}x copy"
        )
        if name in ("A @ x <= b", "A @ x <= b + update", "new x + update", "addMConstr"):
            line += "".join(f"  {med / statistics.median(results[peer]):5.2f}x {peer}" for peer in peers)
        print(line)


if __name__ == "__main__":
    main()
