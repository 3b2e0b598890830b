"""Indexing a matrix linear expression held in the compact form.

Indexing works on the full form: the first subscript of a compact
expression (`A @ x + b`, `2 * x + 1`) converts it in place to one LinExpr
per element, and later subscripts read that array. Times, for n elements
(default 1,000,000) and 3 nonzeros per row of A: building `A @ x + b`
alone, building it and adding it whole as rows (`m.addConstr(A @ x + b <=
0)`, the yardstick of the first subscript), the first subscript `e[5]`
(which pays for the conversion), the same followed by the first
allocation after it (the young-generation collection that the new elements
are owed runs there, once; target at most 0.25 s for the two), a second
slice, and an advanced
selection of two elements (copied) of the converted expression. Rounds
interleave the cases; min, median and max over the rounds are reported,
each median beside the target and the yardstick.

The memory the first subscript keeps (resident size after it, target at
most 120 MB) and its peak are measured in a fresh process, so that freed
memory of earlier rounds cannot hide it.

linopy's `isel` of one row of the same expression is timed when linopy is
importable (it is never a dependency: run from an environment that has it
and finds the built module).

    python3 bench/mlinexpr_indexing.py [--n 1000000] [--repeat 5]
        [--clock wall|cpu] [--no-memory] [--no-peer]
"""

import argparse
import gc
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy.sparse as sp

import zemlorpy as zp

CLOCKS = {"wall": time.perf_counter, "cpu": time.process_time}
TARGET_SECONDS = 0.25
TARGET_MB = 120.0


def make_data(n):
    rng = np.random.default_rng(0)
    cols = rng.integers(0, n, (n, 3))
    A = sp.csr_matrix((rng.uniform(-1, 1, 3 * n), cols.ravel(), np.arange(0, 3 * n + 1, 3)), shape=(n, n))
    return A, rng.uniform(size=n)


def new_model(n):
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addMVar(n)
    m.update()
    return m, x


def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


def probe_memory(n):
    """Run in a fresh process: what the first subscript keeps and its peak."""
    A, b = make_data(n)
    m, x = new_model(n)
    e = A @ x + b
    gc.collect()
    before = resident_mb()
    # The kernel's record of the highest resident size starts again here.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    e[5]
    kept = resident_mb() - before
    with open("/proc/self/status") as f:
        hwm_kb = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    peak = hwm_kb * 1024 / 1e6 - before
    print(f"{kept:.1f} {peak:.1f}")


def linopy_case(A, b, n):
    import linopy
    import pandas as pd
    import xarray as xr
    from matrix_constraints import linopy_terms

    m = linopy.Model()
    x = m.add_variables(lower=0.0, coords=[pd.RangeIndex(n, name="j")], name="x")
    labels, coeffs = linopy_terms(A, x.labels.values)
    ds = xr.Dataset(
        {"coeffs": (("i", "_term"), coeffs), "vars": (("i", "_term"), labels), "const": ("i", b)},
        coords={"i": pd.RangeIndex(n, name="i")},
    )
    e = linopy.LinearExpression(ds, m)
    return {"linopy isel(i=5)": (lambda: e, lambda ex: ex.isel(i=5))}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--n", type=int, default=1_000_000)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--clock", choices=sorted(CLOCKS), default="wall")
    p.add_argument("--no-memory", action="store_true")
    p.add_argument("--no-peer", action="store_true")
    p.add_argument("--probe-memory", action="store_true", help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.probe_memory:
        probe_memory(a.n)
        return
    clock = CLOCKS[a.clock]
    n = a.n
    A, b = make_data(n)
    m, x = new_model(n)

    def fresh():
        return A @ x + b

    def indexed():
        e = A @ x + b
        e[:10]
        return e

    def whole_block(_):
        mm, xx = new_model(n)
        t0 = clock()
        mm.addConstr(A @ xx + b <= 0)
        elapsed = clock() - t0
        mm.dispose()
        return elapsed

    def then_allocate(e):
        e[5]
        # The first container made after the subscript.
        return [None]

    cases = {
        "A @ x + b": (lambda: None, lambda _: fresh()),
        "whole block rows": (lambda: None, whole_block),
        "first e[5]": (fresh, lambda e: e[5]),
        "first e[5] + next": (fresh, then_allocate),
        "again e[10:20]": (indexed, lambda e: e[10:20]),
        "e[[0, 5]]": (indexed, lambda e: e[[0, 5]]),
    }
    if not a.no_peer:
        try:
            cases.update(linopy_case(A, b, n))
        except ImportError as exc:
            print(f"linopy not importable ({exc})")
    results = {name: [] for name in cases}
    for _ in range(a.repeat):
        for name, (setup, fn) in cases.items():
            state = setup()
            gc.collect()
            t0 = clock()
            r = fn(state)
            elapsed = clock() - t0
            # A case that times itself returns its own figure.
            results[name].append(r if name == "whole block rows" else elapsed)
            del state, r
    print(f"{n} elements, {A.nnz} nonzeros, {a.repeat} rounds, {a.clock} clock")
    block = statistics.median(results["whole block rows"])
    peer = statistics.median(results["linopy isel(i=5)"]) if "linopy isel(i=5)" in results else None
    for name, t in results.items():
        med = statistics.median(t)
        line = f"{name:20s} min {min(t):9.4f}s  median {med:9.4f}s  max {max(t):9.4f}s"
        if name.startswith("first"):
            line += f"  {med / TARGET_SECONDS:5.2f}x target  {med / block:5.2f}x whole block"
            if peer:
                line += f"  {med / peer:7.1f}x linopy"
        print(line)
    if not a.no_memory:
        out = subprocess.run(
            [sys.executable, __file__, "--probe-memory", "--n", str(n)],
            check=True,
            capture_output=True,
            text=True,
        ).stdout.split()
        kept, peak = float(out[0]), float(out[1])
        print(
            f"first e[5] memory: kept {kept:.0f} MB ({kept / TARGET_MB:.2f}x target), "
            f"peak {peak:.0f} MB above the size before"
        )


if __name__ == "__main__":
    main()
