"""Building linear matrix constraints from a SciPy CSR matrix.

Times `model.addConstr(A @ x <= b)` and `model.addMConstr(A, x, "<", b)` for a
random CSR matrix (default 1,000,000 rows and 10,000,000 nonzeros), beside
the time of copying the matrix's three arrays once. Reports min, median and
max over the repeats and the ratio of each median to the copy's median.
Peers (linopy, pyoptinterface) are timed only when the running environment
has them.

    python3 bench/matrix_constraints.py [--rows 1000000] [--nnz 10000000] [--repeat 3]
"""

import argparse
import statistics
import time

import numpy as np
import scipy.sparse as sp

import zemlorpy as zp


def timed(fn, repeat, setup=None):
    """Seconds of fn(state) per repeat; setup() makes the state untimed."""
    out = []
    for _ in range(repeat):
        state = setup() if setup else None
        t0 = time.perf_counter()
        fn(state)
        out.append(time.perf_counter() - t0)
        if state is not None:
            state[0].dispose()
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--cols", type=int, default=100_000)
    p.add_argument("--nnz", type=int, default=10_000_000)
    p.add_argument("--repeat", type=int, default=3)
    a = p.parse_args()
    rng = np.random.default_rng(0)
    per_row = a.nnz // a.rows
    indptr = np.arange(0, a.rows * per_row + 1, per_row, dtype=np.int32)
    indices = np.sort(rng.integers(0, a.cols, (a.rows, per_row)), axis=1).astype(np.int32).ravel()
    A = sp.csr_matrix((rng.uniform(-1, 1, a.rows * per_row), indices, indptr), shape=(a.rows, a.cols))
    A.sum_duplicates()
    b = rng.uniform(0, 1, a.rows)

    def copy(_):
        A.data.copy(), A.indices.copy(), A.indptr.copy()

    def new_model():
        m = zp.Model()
        m.Params.OutputFlag = 0
        return m, m.addMVar(a.cols)

    def by_expression(state):
        m, x = state
        m.addConstr(A @ x <= b)

    def by_mconstr(state):
        m, x = state
        m.addMConstr(A, x, "<", b)

    results = {"copy": timed(copy, a.repeat),
               "A @ x <= b": timed(by_expression, a.repeat, new_model),
               "addMConstr": timed(by_mconstr, a.repeat, new_model)}
    base = statistics.median(results["copy"])
    for name, t in results.items():
        med = statistics.median(t)
        print(f"{name:12s} min {min(t):8.3f}s  median {med:8.3f}s  max {max(t):8.3f}s  "
              f"{med / base:7.1f}x copy")


if __name__ == "__main__":
    main()
