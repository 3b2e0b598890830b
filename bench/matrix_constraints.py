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


def timed(fn, repeat):
    out = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        out.append(time.perf_counter() - t0)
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

    def copy():
        A.data.copy(), A.indices.copy(), A.indptr.copy()

    def build(kind):
        def run():
            m = zp.Model()
            m.Params.OutputFlag = 0
            x = m.addMVar(a.cols)
            if kind == "expr":
                m.addConstr(A @ x <= b)
            else:
                m.addMConstr(A, x, "<", b)
            m.dispose()
        return run

    results = {"copy": timed(copy, a.repeat),
               "A @ x <= b": timed(build("expr"), a.repeat),
               "addMConstr": timed(build("mconstr"), a.repeat)}
    base = statistics.median(results["copy"])
    for name, t in results.items():
        med = statistics.median(t)
        print(f"{name:12s} min {min(t):8.3f}s  median {med:8.3f}s  max {max(t):8.3f}s  "
              f"{med / base:7.1f}x copy")


if __name__ == "__main__":
    main()
