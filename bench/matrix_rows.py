"""One row at a time from a large matrix expression.

A user who avoids converting a large compact expression adds its rows one
by one: `m.addConstr(A[i:i+1] @ x + b[i:i+1] <= c[i])`, each row with 3
nonzeros, over a variable vector x of n columns (default 62,500, 250,000
and 1,000,000). Times per row, CPU or wall clock, min/median/max over the
rounds (each round adds --rows rows):

  statement         the whole statement, as the user writes it
  addConstr         addConstr of the comparison built beforehand
  quadratic         addConstr of a compact one-element quadratic
                    expression whose linear part is that row
                    (xs @ Q @ xs + A[i:i+1] @ x <= c[i], xs two variables)
  quad statement    the quadratic row as one whole statement,
                    m.addConstr(xs @ Q @ xs + A[i:i+1] @ x <= c[i])

The targets: a row costs what its nonzeros cost, at most 50 us for
addConstr at 1,000,000 columns, linear and quadratic alike, and at most
300 us for the whole quadratic statement (at most 1.5 times its cost at
the smallest n); the ratio of each median to its target and the growth from
the smallest n to the largest are printed (about 1 when the cost does not
follow n).

    python3 bench/matrix_rows.py [--cols 62500,250000,1000000] [--rows 200]
        [--repeat 5] [--clock cpu|wall]
"""

import argparse
import gc
import os
import statistics
import subprocess
import sys
import time

# The CPU clock counts every thread of the process: BLAS worker threads
# spinning after a NumPy call of the untimed set-up would count as the rows'
# time.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402

import zemlorpy as zp  # noqa: E402

CLOCKS = {"wall": time.perf_counter, "cpu": time.process_time}
TARGET_US = {"statement": 50.0, "addConstr": 50.0, "quadratic": 50.0, "quad statement": 300.0}
Q = sp.csr_matrix(np.array([[1.0, 0.5], [0.5, 2.0]]))


def setup(n, rows, seed=0):
    rng = np.random.default_rng(seed)
    cols = rng.integers(0, n, (rows, 3))
    A = sp.csr_matrix(
        (rng.uniform(-1, 1, 3 * rows), cols.ravel(), np.arange(0, 3 * rows + 1, 3)), shape=(rows, n)
    )
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addMVar(n)
    m.update()
    return m, x, A, rng.uniform(size=rows), rng.uniform(size=rows)


def one_case(clock, case, n, rows):
    """Microseconds per row of one case, on a model of its own."""
    m, x, A, b, c = setup(n, rows)
    if case == "statement":
        gc.collect()
        t0 = clock()
        for i in range(rows):
            m.addConstr(A[i : i + 1] @ x + b[i : i + 1] <= c[i])
    elif case == "quad statement":
        xs = [x[2 * i : 2 * i + 2] for i in range(rows)]
        gc.collect()
        t0 = clock()
        for i in range(rows):
            m.addConstr(xs[i] @ Q @ xs[i] + A[i : i + 1] @ x <= c[i])
    else:
        if case == "addConstr":
            built = [A[i : i + 1] @ x + b[i : i + 1] <= c[i] for i in range(rows)]
        else:
            xs = [x[2 * i : 2 * i + 2] for i in range(rows)]
            built = [xs[i] @ Q @ xs[i] + A[i : i + 1] @ x <= c[i] for i in range(rows)]
        gc.collect()
        t0 = clock()
        for tc in built:
            m.addConstr(tc)
    return (clock() - t0) / rows * 1e6


CASES = ["statement", "addConstr", "quadratic", "quad statement"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cols", default="62500,250000,1000000")
    p.add_argument("--rows", type=int, default=200)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--clock", choices=sorted(CLOCKS), default="cpu")
    p.add_argument("--one", choices=CASES, help=argparse.SUPPRESS)
    a = p.parse_args()
    clock = CLOCKS[a.clock]
    sizes = [int(s) for s in a.cols.split(",")]
    if a.one:
        print(one_case(clock, a.one, sizes[0], a.rows))
        return
    # Each case runs in a fresh process: freeing the million handles of an
    # earlier case's model would otherwise land in a later case's rows.
    results = {n: {} for n in sizes}
    for _ in range(a.repeat):
        for n in sizes:
            for name in CASES:
                out = subprocess.run(
                    [
                        sys.executable,
                        __file__,
                        "--one",
                        name,
                        "--cols",
                        str(n),
                        "--rows",
                        str(a.rows),
                        "--clock",
                        a.clock,
                    ],
                    check=True,
                    capture_output=True,
                    text=True,
                )
                results[n].setdefault(name, []).append(float(out.stdout))
    print(f"{a.rows} rows of 3 nonzeros per round, {a.repeat} rounds, {a.clock} clock, microseconds per row")
    for n in sizes:
        for name, t in results[n].items():
            med = statistics.median(t)
            growth = med / statistics.median(results[sizes[0]][name])
            print(
                f"n={n:8d} {name:14s} min {min(t):9.1f}  median {med:9.1f}  max {max(t):9.1f}  "
                f"{med / TARGET_US[name]:6.2f}x target  {growth:5.2f}x n={sizes[0]}"
            )


if __name__ == "__main__":
    main()
