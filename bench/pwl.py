"""Piecewise-linear functions: addGenConstrPWL against the same cost written
as an LP over the points, and the growth of addGenConstrPWL in the number
of points.

The model: three units share a demand, x1 + x2 + x3 >= D, each unit's cost
y_i = f_i(x_i) is a convex piecewise-linear function through n points of a
quadratic, and the total cost is minimised. The LP formulation writes each
cost as a convex combination of its points (x_i = sum l_ik X_k,
y_i = sum l_ik Y_k, sum l_ik = 1, l >= 0), which is exact for a convex cost
that is minimised. Timed: building the model and optimize(). The same
PWL model with one integer variable is timed for information: with
integers the costs take the exact integer formulation. Non-convex
costs (a line plus a sine, which need an integer formulation and make a
harder MIP) are timed for information in a second growth table.

    .venv/bin/python bench/pwl.py --repeat 5

Options: --repeat N (runs per case; min, median and max are reported),
--points N (points per unit in the comparison, default 1000), --sizes and
--nonconvex-sizes (comma-separated point counts of the growth tables).
"""

import argparse
import math
import statistics
import time

clock = time.perf_counter

UNITS = 3
CAP = 100.0
DEMAND = 170.0


def points(n, unit, shape):
    xs = [CAP * k / (n - 1) for k in range(n)]
    a, b = 0.01 * (unit + 1), 1.0 + unit
    if shape == "convex":
        ys = [a * x * x + b * x for x in xs]
    else:
        ys = [b * x + 20.0 * math.sin(x / (3.0 + unit)) for x in xs]
    return xs, ys


def pwl_model(zp, n, shape):
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = [m.addVar(ub=CAP) for _ in range(UNITS)]
    y = [m.addVar(lb=-zp.ZMR.INFINITY, obj=1.0) for _ in range(UNITS)]
    m.addConstr(zp.quicksum(x) >= DEMAND)
    for i in range(UNITS):
        xs, ys = points(n, i, shape)
        m.addGenConstrPWL(x[i], y[i], xs, ys)
    return m


def pwl_mip_model(zp, n, shape):
    """The PWL model with one unit's output integral: the costs then need
    the exact integer formulation, shown for information."""
    m = pwl_model(zp, n, shape)
    m.update()
    m.getVars()[0].VType = zp.ZMR.INTEGER
    return m


def lp_model(zp, n, shape):
    import numpy as np

    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addMVar(UNITS, ub=CAP)
    y = m.addMVar(UNITS, lb=-zp.ZMR.INFINITY, obj=1.0)
    lam = m.addMVar((UNITS, n), ub=1.0)
    m.addConstr(x.sum() >= DEMAND)
    for i in range(UNITS):
        xs, ys = points(n, i, shape)
        m.addConstr(lam[i].sum() == 1)
        m.addConstr(x[i] - lam[i] @ np.array(xs) == 0)
        m.addConstr(y[i] - lam[i] @ np.array(ys) == 0)
    return m


def run(zp, build, n, shape):
    t0 = clock()
    m = build(zp, n, shape)
    m.optimize()
    dt = clock() - t0
    obj = m.ObjVal if m.SolCount else float("nan")
    status = m.Status
    m.dispose()
    return dt, status, obj


def stats(times):
    return min(times), statistics.median(times), max(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--points", type=int, default=1000)
    ap.add_argument("--sizes", default="250,500,1000,2000,20001,200001")
    ap.add_argument("--nonconvex-sizes", default="250,500,1000,2000")
    args = ap.parse_args()
    import zemlorpy as zp

    # One small solve of each kind first: loading the engine and NumPy is
    # not what is measured.
    for build in (pwl_model, lp_model, pwl_mip_model):
        run(zp, build, 10, "convex")
    print(f"PWL against the LP over the points, {UNITS} x {args.points} points, convex cost")
    print(f"{'formulation':<14}{'min s':>9}{'median s':>10}{'max s':>9}  objective")
    medians = {}
    for name, build in (("PWL", pwl_model), ("LP", lp_model), ("PWL in a MIP", pwl_mip_model)):
        times, obj = [], None
        for _ in range(args.repeat):
            dt, status, obj = run(zp, build, args.points, "convex")
            times.append(dt)
        lo, med, hi = stats(times)
        medians[name] = med
        print(f"{name:<14}{lo:9.3f}{med:10.3f}{hi:9.3f}  {obj:.6f}")
    print(f"ratio of medians PWL / LP: {medians['PWL'] / medians['LP']:.2f}")
    for shape, sizes in (("convex", args.sizes), ("nonconvex", args.nonconvex_sizes)):
        print()
        print(f"Growth of addGenConstrPWL, {UNITS} units, {shape} cost")
        print(f"{'points':>8}{'min s':>9}{'median s':>10}{'max s':>9}  status objective")
        for n in (int(v) for v in sizes.split(",") if v):
            times, obj, status = [], None, None
            for _ in range(args.repeat):
                dt, status, obj = run(zp, pwl_model, n, shape)
                times.append(dt)
            lo, med, hi = stats(times)
            print(f"{n:>8}{lo:9.3f}{med:10.3f}{hi:9.3f}  {status:>6} {obj:.6f}", flush=True)


if __name__ == "__main__":
    main()
