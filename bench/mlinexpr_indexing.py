"""Indexing a matrix linear expression held in the compact form.

Indexing works on the full form: the first subscript of a compact
expression (`A @ x + b`, `2 * x + 1`) converts it in place to one LinExpr
per element, and later subscripts read that array. Times, for n elements
(default 1,000,000) and 3 nonzeros per row of A: building `A @ x + b`
alone, the first slice of it (which pays for the conversion), a second
slice, and an advanced selection of two elements (copied) of the
converted expression. Reports min, median and max over the rounds.

    python3 bench/mlinexpr_indexing.py [--n 1000000] [--repeat 5]
        [--clock wall|cpu]
"""

import argparse
import gc
import statistics
import time

import numpy as np
import scipy.sparse as sp

import zemlorpy as zp

CLOCKS = {"wall": time.perf_counter, "cpu": time.process_time}


def timed(clock, fn, repeat, setup):
    out = []
    for _ in range(repeat):
        state = setup()
        gc.collect()
        t0 = clock()
        fn(state)
        out.append(clock() - t0)
        del state
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--n", type=int, default=1_000_000)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--clock", choices=sorted(CLOCKS), default="wall")
    a = p.parse_args()
    clock = CLOCKS[a.clock]
    rng = np.random.default_rng(0)
    n = a.n
    cols = rng.integers(0, n, (n, 3))
    A = sp.csr_matrix((rng.uniform(-1, 1, 3 * n), cols.ravel(), np.arange(0, 3 * n + 1, 3)), shape=(n, n))
    b = rng.uniform(size=n)
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addMVar(n)
    m.update()

    def fresh():
        return A @ x + b

    def indexed():
        e = A @ x + b
        e[:10]
        return e

    cases = {
        "A @ x + b": (lambda: None, lambda _: fresh()),
        "first e[:10]": (fresh, lambda e: e[:10]),
        "again e[10:20]": (indexed, lambda e: e[10:20]),
        "e[[0, 5]]": (indexed, lambda e: e[[0, 5]]),
    }
    print(f"{n} elements, {A.nnz} nonzeros, {a.repeat} rounds, {a.clock} clock")
    for name, (setup, fn) in cases.items():
        t = timed(clock, fn, a.repeat, setup)
        print(f"{name:16s} min {min(t):9.4f}s  median {statistics.median(t):9.4f}s  max {max(t):9.4f}s")

if __name__ == "__main__":
    main()
