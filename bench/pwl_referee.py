"""Random piecewise-linear models solved on each engine against enumeration.

Each model has two PWL constraints y_i = f_i(x_i) and, every other model, a
PWL objective term f_3(x_3); the functions have jumps (a repeated x), some
of them at a bound of their x, and extend beyond their points along their
end segments. A few random rows tie the variables together. The referee
enumerates one segment (or end ray) of every function at a time, solves
each linear problem with SciPy's linprog and keeps the best: at a jump, y
takes either value, and nothing between.

    .venv/bin/python bench/pwl_referee.py [--models 200] [--seed 1]
        [--engines highs,scip]

Prints one line per disagreement and a summary; exit status 1 if any.
"""

import argparse
import itertools
import math
import os
import random
import sys

import zemlorpy as zp
from zemlorpy import ZMR

INF = float("inf")


def random_function(rng):
    """Points (xs, ys) with a jump somewhere inside."""
    k = rng.randint(3, 6)
    xs = sorted(rng.sample(range(-6, 7), k))
    ys = [rng.randint(-5, 5) for _ in xs]
    jumps = rng.randint(0, 2)
    for _ in range(jumps):
        i = rng.randrange(1, len(xs) - 1) if len(xs) > 2 else 1
        if xs[i] in (xs[i - 1], xs[i + 1] if i + 1 < len(xs) else None):
            continue
        xs.insert(i, xs[i])
        ys.insert(i, ys[i] + rng.choice([-3, -2, 2, 3]))
    return [float(v) for v in xs], [float(v) for v in ys]


def pieces(xs, ys):
    """(lo, hi, slope, intercept) of every segment and both end rays."""
    out = []
    real = [(i, i + 1) for i in range(len(xs) - 1) if xs[i] < xs[i + 1]]
    for a, b in real:
        s = (ys[b] - ys[a]) / (xs[b] - xs[a])
        out.append((xs[a], xs[b], s, ys[a] - s * xs[a]))
    a, b = real[0]
    s = (ys[b] - ys[a]) / (xs[b] - xs[a])
    out.append((-INF, xs[0], s, ys[0] - s * xs[0]))
    a, b = real[-1]
    s = (ys[b] - ys[a]) / (xs[b] - xs[a])
    out.append((xs[-1], INF, s, ys[-1] - s * xs[-1]))
    return out


def make(rng):
    spec = {"f": [random_function(rng) for _ in range(3)], "pwlobj": rng.random() < 0.5}
    bounds = []
    for xs, _ in spec["f"]:
        jumps = [xs[i] for i in range(len(xs) - 1) if xs[i] == xs[i + 1]]
        lo = rng.choice(jumps) if jumps and rng.random() < 0.4 else float(rng.randint(-8, 0))
        hi = (
            rng.choice([v for v in jumps if v >= lo] or [8.0])
            if rng.random() < 0.3
            else float(rng.randint(1, 8))
        )
        bounds.append((min(lo, hi), max(lo, hi)))
    spec["bounds"] = bounds
    # variables: x1 x2 x3 y1 y2
    spec["c"] = [rng.randint(-3, 3) for _ in range(5)]
    rows = []
    for _ in range(rng.randint(1, 3)):
        a = [rng.choice([0, 0, -1, 1, 2, -2]) for _ in range(5)]
        rows.append((a, rng.choice(["<", ">"]), float(rng.randint(-6, 6))))
    spec["rows"] = rows
    spec["sense"] = rng.choice([ZMR.MINIMIZE, ZMR.MAXIMIZE])
    return spec


def ours(spec):
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.Params.MIPGap = 0
    m.Params.TimeLimit = 30
    (l1, u1), (l2, u2), (l3, u3) = spec["bounds"]
    x = [m.addVar(lb=l, ub=u, name=f"x{i}") for i, (l, u) in enumerate(spec["bounds"])]
    y = [m.addVar(lb=-INF, name=f"y{i}") for i in range(2)]
    v = x + y
    for i in range(2):
        m.addGenConstrPWL(x[i], y[i], *spec["f"][i])
    for a, s, b in spec["rows"]:
        e = zp.LinExpr(a, v)
        m.addConstr(e <= b if s == "<" else e >= b)
    m.setObjective(zp.LinExpr(spec["c"], v), spec["sense"])
    if spec["pwlobj"]:
        xs, ys = spec["f"][2]
        m.setPWLObj(x[2], xs, ys)
    m.optimize()
    r = {"status": m.Status}
    if m.SolCount:
        r["obj"] = m.ObjVal
        r["x"] = [t.X for t in v]
    m.dispose()
    return r


def referee(spec):
    from scipy.optimize import linprog

    sign = 1 if spec["sense"] == ZMR.MINIMIZE else -1
    fs = spec["f"] if spec["pwlobj"] else spec["f"][:2]
    best, unbounded = None, False
    for combo in itertools.product(*(pieces(*f) for f in fs)):
        # variables x1 x2 x3 y1 y2 (t3)
        n = 6 if spec["pwlobj"] else 5
        c = [sign * v for v in spec["c"]] + ([1.0 * sign] if spec["pwlobj"] else [])
        if spec["pwlobj"]:
            c[2] = 0.0  # a PWL objective replaces its variable's linear cost
        bounds = []
        ok = True
        for i, (lo, hi) in enumerate(spec["bounds"]):
            if i < len(combo):
                lo, hi = max(lo, combo[i][0]), min(hi, combo[i][1])
            if lo > hi:
                ok = False
            bounds.append((lo, hi))
        if not ok:
            continue
        bounds += [(None, None)] * (n - 3)
        a_eq, b_eq = [], []
        for i, (_, _, s, icpt) in enumerate(combo):
            row = [0.0] * n
            row[i] = -s
            row[3 + i if i < 2 else 5] = 1.0
            a_eq.append(row)
            b_eq.append(icpt)
        a_ub, b_ub = [], []
        for a, s, b in spec["rows"]:
            row = list(map(float, a)) + [0.0] * (n - 5)
            if s == ">":
                row, b = [-t for t in row], -b
            a_ub.append(row)
            b_ub.append(b)
        bounds = [(None if lo == -INF else lo, None if hi == INF else hi) for lo, hi in bounds]
        res = linprog(c, A_ub=a_ub, b_ub=b_ub, A_eq=a_eq, b_eq=b_eq, bounds=bounds, method="highs")
        if res.status == 3:
            unbounded = True
        elif res.status == 0:
            val = sign * res.fun
            if best is None or sign * val < sign * best:
                best = val
    if unbounded:
        return {"status": "unbounded"}
    if best is None:
        return {"status": ZMR.INFEASIBLE}
    return {"status": ZMR.OPTIMAL, "obj": best}


def agree(a, b):
    if b["status"] == "unbounded":
        return a["status"] in (ZMR.UNBOUNDED, ZMR.INF_OR_UNBD)
    if b["status"] == ZMR.INFEASIBLE:
        return a["status"] in (ZMR.INFEASIBLE, ZMR.INF_OR_UNBD)
    return a["status"] == ZMR.OPTIMAL and math.isclose(a["obj"], b["obj"], rel_tol=1e-6, abs_tol=1e-6)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--models", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--engines", default="highs,scip")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    faults, counts = 0, {}
    for k in range(args.models):
        spec = make(rng)
        ref = referee(spec)
        for engine in args.engines.split(","):
            os.environ["ZEMLOR_TEST_ENGINE"] = engine
            got = ours(spec)
            counts[(engine, ref["status"])] = counts.get((engine, ref["status"]), 0) + 1
            if not agree(got, ref):
                faults += 1
                print(f"model {k} {engine}: ours {got} referee {ref}\n  {spec}", flush=True)
    print({f"{e}/{s}": n for (e, s), n in counts.items()}, "disagreements:", faults)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
