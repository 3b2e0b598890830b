"""Piecewise-linear functions: addGenConstrPWL against the same cost written
as an LP over the points, and the growth of addGenConstrPWL in the number
of points.

The model: three units share a demand, x1 + x2 + x3 >= D, each unit's cost
y_i = f_i(x_i) is a convex piecewise-linear function through n points of a
quadratic, and the total cost is minimised. The LP formulation writes each
cost as a convex combination of its points (x_i = sum l_ik X_k,
y_i = sum l_ik Y_k, sum l_ik = 1, l >= 0), which is exact for a convex cost
that is minimised. Timed: the whole statement a user writes, building the
model and optimize(), PWL and LP interleaved; the ratio of medians PWL / LP
has the target <= 1 (the PWL's LP form is one row per segment, which a
presolve cannot merge into parallel columns). The same PWL model with one
integer variable is timed for information: with integers the costs take the
exact integer formulation. Non-convex
costs (a line plus a sine, which need an integer formulation and make a
harder MIP) are timed for information in a second growth table.

A convex PWL objective (setPWLObj on each x, no y columns) is timed against
the LP over the same points with the costs on the weights, for a rising
and a falling cost, and a rising one whose x is bounded from below by a row
(the last two once cost HiGHS's presolve ten times the solve, deriving the
cost's bound from one epigraph row after another): wall and process CPU of
optimize() (the model built and updated beforehand), interleaved, with the
ratio of medians (target <= 1.2).

Then the models that need binaries (no LP form: a convex cost maximised,
a non-convex cost minimised or maximised, a convex cost minimised with
each y bounded from below inside its range), three functions of 300, 350
and 400 points and 4x as many, against the same breakpoints written for
SCIP directly (pyscipopt: weights over the points under an SOS2, the peer):
CPU time of building and solving, interleaved, with the ratio of medians
(target <= 2) and the time without SCIP (HiGHS, the logarithmic form) for
information. Last, the growth in the points of one function of x^2/3 on
[0, 10] (x fixed; y maximised), 4,000 against 16,000 points (target:
at most 4x).

    .venv/bin/python bench/pwl.py --repeat 5

Options: --repeat N (runs per case; min, median and max are reported),
--points N (points per unit in the comparison, default 1000), --sizes and
--nonconvex-sizes (comma-separated point counts of the growth tables),
--scaling-sizes (point counts of the last table), --skip-highs (leave out
the runs without SCIP, which take seconds), --first-only (the first table
alone), --objective-only (the PWL objective table alone).
"""

import argparse
import math
import os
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


OBJECTIVE_CASES = ("rising", "falling", "rising, x >= 40 by a row")


def cost_points(n, unit, shape):
    """A convex cost through n points: rising on [0, CAP], or its mirror."""
    xs, ys = points(n, unit, "convex")
    return xs, (ys[::-1] if shape == "falling" else ys)


def x_rows(m, x, shape):
    if shape.endswith("by a row"):
        for v in x:
            m.addConstr(v >= 40)


def pwl_objective_model(zp, n, shape):
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = [m.addVar(ub=CAP) for _ in range(UNITS)]
    m.addConstr(zp.quicksum(x) >= DEMAND)
    x_rows(m, x, shape)
    for i in range(UNITS):
        m.setPWLObj(x[i], *cost_points(n, i, shape))
    return m


def lp_objective_model(zp, n, shape):
    import numpy as np

    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addMVar(UNITS, ub=CAP)
    lam = m.addMVar((UNITS, n), ub=1.0)
    m.addConstr(x.sum() >= DEMAND)
    x_rows(m, x.tolist(), shape)
    cost = 0
    for i in range(UNITS):
        xs, ys = cost_points(n, i, shape)
        m.addConstr(lam[i].sum() == 1)
        m.addConstr(x[i] - lam[i] @ np.array(xs) == 0)
        cost = cost + lam[i] @ np.array(ys)
    m.setObjective(cost)
    return m


def timed_optimize(zp, build, n, shape):
    m = build(zp, n, shape)
    m.update()
    w0, c0 = clock(), time.process_time()
    m.optimize()
    wall, cpu_s = clock() - w0, time.process_time() - c0
    obj = m.ObjVal
    m.dispose()
    return wall, cpu_s, obj


def objective_table(zp, args):
    print()
    print(f"PWL objective against the LP over its points, {UNITS} x {args.points} points, convex cost")
    print("optimize() in ms, wall and process CPU (min med max), interleaved")
    print(f"{'cost':<26}{'form':<6}  {'wall':^21}  {'CPU':^21}  objective")
    for shape in OBJECTIVE_CASES:
        runs = {"PWL": [], "LP": []}
        objs = {}
        for _ in range(args.repeat):
            for name, build in (("PWL", pwl_objective_model), ("LP", lp_objective_model)):
                wall, cpu_s, objs[name] = timed_optimize(zp, build, args.points, shape)
                runs[name].append((wall, cpu_s))
        for name in ("PWL", "LP"):
            wall = [1e3 * w for w, _ in runs[name]]
            cpu_ms = [1e3 * c for _, c in runs[name]]
            lo, med, hi = stats(wall)
            clo, cmed, chi = stats(cpu_ms)
            print(
                f"{shape:<26}{name:<6}  {lo:7.2f}{med:7.2f}{hi:7.2f}  {clo:7.2f}{cmed:7.2f}{chi:7.2f}  {objs[name]:.6f}"
            )
        pwl_med = [statistics.median(r[k] for r in runs["PWL"]) for k in (0, 1)]
        lp_med = [statistics.median(r[k] for r in runs["LP"]) for k in (0, 1)]
        print(
            f"{shape}: ratio of medians PWL / LP: wall {pwl_med[0] / lp_med[0]:.2f}, "
            f"CPU {pwl_med[1] / lp_med[1]:.2f} (target <= 1.2)",
            flush=True,
        )


# ---- models that need binaries, against SCIP's own SOS2 ----

BIN_POINTS = (300, 350, 400)
# name: (shape, sense (1 min, -1 max), y bounded from the side the cost
# pushes it to)
BIN_CASES = {
    "convex max": ("convex", -1, False),
    "nonconvex min": ("nonconvex", 1, False),
    "nonconvex max": ("nonconvex", -1, False),
    "convex min, y>=": ("convex", 1, True),
}


def y_floor(ys):
    """A lower bound of y above the least value of f (f(30) of 100)."""
    return ys[len(ys) * 3 // 10]


def ours_binary(zp, case, scale):
    shape, sense, bounded = BIN_CASES[case]
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.ModelSense = sense
    x = [m.addVar(ub=CAP) for _ in range(UNITS)]
    y = [m.addVar(lb=-zp.ZMR.INFINITY, obj=1.0) for _ in range(UNITS)]
    m.addConstr(zp.quicksum(x) >= DEMAND if sense > 0 else zp.quicksum(x) <= DEMAND)
    for i in range(UNITS):
        xs, ys = points(BIN_POINTS[i] * scale, i, shape)
        if bounded:
            y[i].LB = y_floor(ys)
        m.addGenConstrPWL(x[i], y[i], xs, ys)
    m.optimize()
    obj = m.ObjVal if m.SolCount else float("nan")
    m.dispose()
    return obj


def peer_binary(ps, case, scale):
    shape, sense, bounded = BIN_CASES[case]
    m = ps.Model()
    m.hideOutput()
    x = [m.addVar(ub=CAP) for _ in range(UNITS)]
    y = [m.addVar(lb=None) for _ in range(UNITS)]
    m.setObjective(ps.quicksum(y), "minimize" if sense > 0 else "maximize")
    m.addCons(ps.quicksum(x) >= DEMAND if sense > 0 else ps.quicksum(x) <= DEMAND)
    for i in range(UNITS):
        xs, ys = points(BIN_POINTS[i] * scale, i, shape)
        if bounded:
            m.chgVarLb(y[i], y_floor(ys))
        lam = [m.addVar(ub=1) for _ in xs]
        m.addCons(ps.quicksum(lam) == 1)
        m.addCons(ps.quicksum(w * v for w, v in zip(lam, xs)) == x[i])
        m.addCons(ps.quicksum(w * v for w, v in zip(lam, ys)) == y[i])
        m.addConsSOS2(lam, list(range(1, len(lam) + 1)))
    m.optimize()
    obj = m.getObjVal()
    m.freeProb()
    return obj


def ours_scaling(zp, case, n):
    """One function of x^2/3 on [0, 10]: x fixed, or y maximised."""
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addVar(ub=10)
    y = m.addVar(lb=-zp.ZMR.INFINITY)
    xs = [10.0 * k / (n - 1) for k in range(n)]
    m.addGenConstrPWL(x, y, xs, [v * v / 3 for v in xs])
    if case == "x fixed":
        x.LB = x.UB = 10 / 3
    else:
        y.Obj = 1
        m.ModelSense = zp.ZMR.MAXIMIZE
    m.optimize()
    obj = m.ObjVal
    m.dispose()
    return obj


def peer_scaling(ps, case, n):
    m = ps.Model()
    m.hideOutput()
    x = m.addVar(ub=10)
    y = m.addVar(lb=None)
    xs = [10.0 * k / (n - 1) for k in range(n)]
    if case == "x fixed":
        m.chgVarLb(x, 10 / 3)
        m.chgVarUb(x, 10 / 3)
    else:
        m.setObjective(y, "maximize")
    lam = [m.addVar(ub=1) for _ in xs]
    m.addCons(ps.quicksum(lam) == 1)
    m.addCons(ps.quicksum(w * v for w, v in zip(lam, xs)) == x)
    m.addCons(ps.quicksum(w * v * v / 3 for w, v in zip(lam, xs)) == y)
    m.addConsSOS2(lam, list(range(1, n + 1)))
    m.optimize()
    obj = m.getObjVal()
    m.freeProb()
    return obj


def cpu(fn, *args):
    t0 = time.process_time()
    obj = fn(*args)
    return time.process_time() - t0, obj


def without_scip(fn, *args):
    os.environ["ZEMLOR_NO_SCIP"] = "1"
    try:
        return cpu(fn, *args)
    finally:
        del os.environ["ZEMLOR_NO_SCIP"]


def fmt(times):
    lo, med, hi = stats(times)
    return f"{lo:7.3f}{med:7.3f}{hi:7.3f}"


def binary_tables(zp, ps, args):
    print()
    print(f"PWL that needs binaries, {UNITS} functions of {'/'.join(map(str, BIN_POINTS))} points (x1, x4):")
    print("CPU s (min med max) of ours (SCIP preferred), the peer (pyscipopt, weights under an SOS2)")
    print("and ours without SCIP (HiGHS, for information); ratio of medians ours / peer (target <= 2)")
    head = f"{'case':<17}{'scale':>5}  {'ours':^21}  {'peer':^21}  {'ratio':>5}  {'HiGHS med':>9}  objective (agree)"
    print(head)
    for case in BIN_CASES:
        for scale in (1, 4):
            ours_t, peer_t, highs_t = [], [], []
            for _ in range(args.repeat):
                dt, obj = cpu(ours_binary, zp, case, scale)
                ours_t.append(dt)
                dt, peer_obj = cpu(peer_binary, ps, case, scale)
                peer_t.append(dt)
            if not args.skip_highs:
                dt, highs_obj = without_scip(ours_binary, zp, case, scale)
                highs_t.append(dt)
            ratio = statistics.median(ours_t) / statistics.median(peer_t)
            agree = abs(obj - peer_obj) <= 1e-6 * (1 + abs(peer_obj))
            if highs_t:
                agree = agree and abs(highs_obj - peer_obj) <= 1e-6 * (1 + abs(peer_obj))
            highs = f"{highs_t[0]:9.3f}" if highs_t else f"{'-':>9}"
            print(
                f"{case:<17}{scale:>5}  {fmt(ours_t)}  {fmt(peer_t)}  {ratio:5.2f}  {highs}  "
                f"{obj:.6f} ({'yes' if agree else 'NO'})",
                flush=True,
            )


def scaling_table(zp, ps, args):
    sizes = [int(v) for v in args.scaling_sizes.split(",") if v]
    print()
    print("Growth in the points, one function of x^2/3 on [0, 10]: CPU s (min med max)")
    print(f"{'case':<10}{'points':>7}  {'ours':^21}  {'peer':^21}  {'HiGHS med':>9}  objective")
    for case in ("x fixed", "y max"):
        medians = {}
        for n in sizes:
            ours_t, peer_t = [], []
            for _ in range(args.repeat):
                dt, obj = cpu(ours_scaling, zp, case, n)
                ours_t.append(dt)
                peer_t.append(cpu(peer_scaling, ps, case, n)[0])
            highs = f"{'-':>9}"
            if not args.skip_highs:
                highs = f"{without_scip(ours_scaling, zp, case, n)[0]:9.3f}"
            medians[n] = (statistics.median(ours_t), statistics.median(peer_t))
            print(f"{case:<10}{n:>7}  {fmt(ours_t)}  {fmt(peer_t)}  {highs}  {obj:.9f}", flush=True)
        for a, b in zip(sizes, sizes[1:]):
            print(
                f"{case}: {b} / {a} points, ratio of medians: ours {medians[b][0] / medians[a][0]:.2f}, "
                f"peer {medians[b][1] / medians[a][1]:.2f} (target for ours <= {b / a:.0f})"
            )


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
    ap.add_argument("--scaling-sizes", default="4000,16000")
    ap.add_argument("--skip-highs", action="store_true")
    ap.add_argument("--first-only", action="store_true")
    ap.add_argument("--objective-only", action="store_true")
    args = ap.parse_args()
    import zemlorpy as zp

    if args.objective_only:
        for build in (pwl_objective_model, lp_objective_model):
            timed_optimize(zp, build, 10, "rising")
        objective_table(zp, args)
        return
    import pyscipopt as ps

    # One small solve of each kind first: loading the engine and NumPy is
    # not what is measured.
    for build in (pwl_model, lp_model, pwl_mip_model):
        run(zp, build, 10, "convex")
    print(f"PWL against the LP over the points, {UNITS} x {args.points} points, convex cost, interleaved")
    print(f"{'formulation':<14}{'min s':>9}{'median s':>10}{'max s':>9}  objective")
    forms = (("PWL", pwl_model), ("LP", lp_model), ("PWL in a MIP", pwl_mip_model))
    times = {name: [] for name, _ in forms}
    objs = {}
    for _ in range(args.repeat):
        for name, build in forms:
            dt, status, objs[name] = run(zp, build, args.points, "convex")
            times[name].append(dt)
    medians = {}
    for name, _ in forms:
        lo, med, hi = stats(times[name])
        medians[name] = med
        print(f"{name:<14}{lo:9.3f}{med:10.3f}{hi:9.3f}  {objs[name]:.6f}")
    print(f"ratio of medians PWL / LP: {medians['PWL'] / medians['LP']:.2f} (target <= 1)")
    if args.first_only:
        return
    objective_table(zp, args)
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
    ours_binary(zp, "convex max", 1)
    peer_binary(ps, "convex max", 1)
    binary_tables(zp, ps, args)
    scaling_table(zp, ps, args)


if __name__ == "__main__":
    main()
