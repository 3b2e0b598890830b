"""Setting a quadratic objective x @ Q @ x from a SciPy sparse Q.

Times `model.setObjective(x @ Q @ x)` followed by `model.update()` for a
random Q (default 100,000 variables and 1,000,000 nonzeros), beside
PyOptInterface (a ScalarQuadraticFunction made from the triplets of Q, set
as the HiGHS model's objective) and linopy (the same triplets as a
QuadraticExpression, set with add_objective; once alone, its lazy call, and
once followed by to_highspy(), which hands the model to HiGHS: the target
is ours at most 0.25x of that), when the running environment has them. The
variables are made before each timed round, the builders taking turns
round by round; min, median and max over the rounds are reported with each
median's ratio to ours.

    python3 bench/matrix_quadratic.py [--vars 100000] [--nnz 1000000] [--repeat 5] [--clock cpu]
"""

import argparse
import statistics
import time

import numpy as np
import scipy.sparse as sp

import zemlorpy as zp


def timed(fn, setup, repeat, clock):
    """A round maker: each call times fn(state) once, setup() making the
    state untimed. The rounds of the builders are taken in turns."""

    def one_round():
        state = setup()
        t0 = clock()
        fn(state)
        elapsed = clock() - t0
        del state
        return elapsed

    return one_round


def make_q(n, nnz, seed=0):
    rng = np.random.default_rng(seed)
    rows = rng.integers(0, n, nnz)
    cols = rng.integers(0, n, nnz)
    # Random positions may repeat: those pairs add up, as x @ Q @ x means.
    return sp.coo_matrix((rng.uniform(0.0, 1.0, nnz), (rows, cols)), shape=(n, n)).tocsr()


def ours(Q, n, repeat, clock):
    def setup():
        m = zp.Model()
        m.Params.OutputFlag = 0
        x = m.addMVar(n)
        m.update()
        return m, x

    def matmul(state):
        m, x = state
        m.setObjective(x @ Q @ x)
        m.update()

    return timed(matmul, setup, repeat, clock)


def pyoptinterface_rows(Q, n, repeat, clock):
    try:
        import pyoptinterface as poi
        from pyoptinterface import highs
    except ImportError:
        return None

    def setup():
        m = highs.Model()
        m.set_model_attribute(poi.ModelAttribute.Silent, True)
        xs = m.add_m_variables(n)
        return m, np.fromiter((v.index for v in xs), dtype=np.int64, count=n)

    coo = Q.tocoo()

    def build(state):
        m, idx = state
        f = poi.ScalarQuadraticFunction(coo.data, idx[coo.row], idx[coo.col])
        m.set_objective(f)

    return timed(build, setup, repeat, clock)


def linopy_rows(Q, n, repeat, clock):
    try:
        import linopy
        import pandas as pd
        import xarray as xr
    except ImportError:
        return None
    coo = Q.tocoo()
    k = np.arange(coo.nnz)

    def setup():
        m = linopy.Model()
        x = m.add_variables(coords=[pd.RangeIndex(n, name="i")], name="x")
        return m, x

    def objective(m, x):
        left = x.isel(i=xr.DataArray(coo.row, dims="k", coords={"k": k})).assign_coords(i=("k", k))
        right = x.isel(i=xr.DataArray(coo.col, dims="k", coords={"k": k})).assign_coords(i=("k", k))
        coeffs = xr.DataArray(coo.data, dims="k", coords={"k": k})
        m.add_objective((coeffs * left * right).sum())

    def build(state):
        objective(*state)

    def to_highs(state):
        m, x = state
        objective(m, x)
        m.to_highspy()

    return {
        "linopy": timed(build, setup, repeat, clock),
        "linopy + to_highspy": timed(to_highs, setup, repeat, clock),
    }


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--vars", type=int, default=100_000)
    p.add_argument("--nnz", type=int, default=1_000_000)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--clock", choices=["wall", "cpu"], default="wall")
    a = p.parse_args()
    clock = time.process_time if a.clock == "cpu" else time.perf_counter
    Q = make_q(a.vars, a.nnz)
    print(f"x @ Q @ x: {a.vars} variables, {Q.nnz} nonzeros, {a.repeat} rounds, {a.clock} clock")
    makers = {"zemlorpy x @ Q @ x": ours(Q, a.vars, a.repeat, clock)}
    for name, fn in (("pyoptinterface", pyoptinterface_rows), ("linopy", linopy_rows)):
        made = fn(Q, a.vars, a.repeat, clock)
        if made is None:
            print(f"{name}: not installed here, skipped")
        elif isinstance(made, dict):
            makers.update(made)
        else:
            makers[name] = made
    results = {name: [] for name in makers}
    for _ in range(a.repeat):
        for name, one_round in makers.items():
            results[name].append(one_round())
    base = statistics.median(results["zemlorpy x @ Q @ x"])
    for name, t in results.items():
        med = statistics.median(t)
        print(
            f"{name:20s} min {min(t):8.3f}s  median {med:8.3f}s  max {max(t):8.3f}s  {med / base:6.2f}x ours"
        )
    if "linopy + to_highspy" in results:
        r = base / statistics.median(results["linopy + to_highspy"])
        print(
            f"ours / (linopy + to_highspy) {r:5.2f} (target below 0.25: {'met' if r < 0.25 else 'not met'})"
        )


if __name__ == "__main__":
    main()
