"""Writing and reading model and data files.

Builds a mixed-integer model (default 200,000 variables and 100,000 rows of
10 terms each, every third variable integral, with bounds of every kind,
a quadratic objective term per hundred variables and a general constraint
per thousand rows), then times writing it as MPS and LP, reading each file
back, and reading a start file (MST) with a value per variable. Reports
min, median and max over the rounds.

    python3 bench/file_formats.py [--vars 200000] [--rows 100000]
        [--repeat 5] [--clock wall|cpu]
"""

import argparse
import os
import statistics
import tempfile
import time

import numpy as np
import scipy.sparse as sp

import zemlorpy as zp

CLOCKS = {"wall": time.perf_counter, "cpu": time.process_time}


def build(nvars, nrows, seed=0):
    rng = np.random.default_rng(seed)
    m = zp.Model()
    m.Params.OutputFlag = 0
    kinds = np.array([zp.ZMR.CONTINUOUS, zp.ZMR.INTEGER, zp.ZMR.BINARY])[np.arange(nvars) % 3]
    lb = np.where(np.arange(nvars) % 5 == 0, -zp.ZMR.INFINITY, rng.uniform(-5, 0, nvars))
    ub = np.where(np.arange(nvars) % 7 == 0, zp.ZMR.INFINITY, rng.uniform(1, 10, nvars))
    lb[kinds == zp.ZMR.BINARY], ub[kinds == zp.ZMR.BINARY] = 0.0, 1.0
    x = m.addMVar(nvars, lb=lb, ub=ub, vtype=kinds, obj=rng.uniform(-1, 1, nvars), name="x")
    per_row = 10
    cols = np.sort(rng.integers(0, nvars, (nrows, per_row)), axis=1).ravel()
    A = sp.csr_matrix(
        (rng.uniform(-1, 1, nrows * per_row), cols, np.arange(0, nrows * per_row + 1, per_row)),
        shape=(nrows, nvars),
    )
    A.sum_duplicates()
    m.addMConstr(A, x, "<", rng.uniform(0, 10, nrows), name=[f"r{i}" for i in range(nrows)])
    q = np.arange(0, nvars, 100)
    m.setMObjective(
        sp.coo_matrix((np.ones(q.size), (q, q)), shape=(nvars, nvars)),
        rng.uniform(-1, 1, nvars),
        0.0,
        x,
        x,
        x,
        zp.ZMR.MINIMIZE,
    )
    m.update()
    xs = x.tolist()
    for k in range(0, min(nrows, nvars - 2), 1000):
        m.addGenConstrMax(xs[k], [xs[k + 1], xs[k + 2]], 1.0)
    m.update()
    return m, xs


def timed(clock, fn, repeat):
    out = []
    for _ in range(repeat):
        t0 = clock()
        fn()
        out.append(clock() - t0)
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--vars", type=int, default=200_000)
    p.add_argument("--rows", type=int, default=100_000)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--clock", choices=sorted(CLOCKS), default="wall")
    a = p.parse_args()
    clock = CLOCKS[a.clock]
    m, xs = build(a.vars, a.rows)
    env = zp.Env(params={"OutputFlag": 0})
    with tempfile.TemporaryDirectory() as tmp:
        mps, lp, mst = (os.path.join(tmp, "model." + s) for s in ("mps", "lp", "mst"))
        with open(mst, "w") as f:
            f.writelines(f"x[{j}] {j % 7}.5\n" for j in range(a.vars))

        def read(path):
            zp.read(path, env=env).dispose()

        cases = {
            "write MPS": lambda: m.write(mps),
            "write LP": lambda: m.write(lp),
            "read MPS": lambda: read(mps),
            "read LP": lambda: read(lp),
            "read MST": lambda: m.read(mst),
        }
        m.write(mps)
        m.write(lp)
        print(f"{a.vars} variables, {a.rows} rows, {a.repeat} rounds, {a.clock} clock")
        for name, fn in cases.items():
            t = timed(clock, fn, a.repeat)
            print(f"{name:10s} min {min(t):8.3f}s  median {statistics.median(t):8.3f}s  max {max(t):8.3f}s")


if __name__ == "__main__":
    main()
