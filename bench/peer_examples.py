"""Classic small models of other Python modelling packages' example
collections, written for zemlorpy and solved on each engine (forced with the
test hook ZEMLOR_TEST_ENGINE, then left to the library's routing), each
checked against the optimum its original example asserts.

    .venv/bin/python bench/peer_examples.py [--only knapsack,plant_sos]

A model an engine cannot take must be refused with a clear error; a model
it takes must reach the asserted optimum. Exit status 1 on any mismatch.
"""

import argparse
import itertools
import math
import os
import sys

import zemlorpy as zp
from zemlorpy import ZMR


def knapsack(m):
    p = [10, 13, 18, 31, 7, 15]
    w = [11, 15, 20, 35, 10, 33]
    x = m.addVars(len(w), vtype=ZMR.BINARY, name="x")
    cap = m.addConstr(zp.quicksum(w[i] * x[i] for i in range(len(w))) <= 47)
    m.setObjective(zp.quicksum(p[i] * x[i] for i in range(len(w))), ZMR.MAXIMIZE)
    return 41, lambda: round(cap.Slack) == 1


def jssp(m, indicators=False):
    n = k = 3
    times = [[2, 1, 2], [1, 2, 2], [1, 2, 1]]
    machines = [[2, 0, 1], [1, 2, 0], [2, 1, 0]]
    big = sum(map(sum, times))
    c = m.addVar(name="C")
    x = m.addVars(n, k, name="x")
    y = m.addVars(n, n, k, vtype=ZMR.BINARY, name="y")
    m.setObjective(c)
    for j, i in itertools.product(range(n), range(1, k)):
        m.addConstr(x[j, machines[j][i]] - x[j, machines[j][i - 1]] >= times[j][machines[j][i - 1]])
    for j, o in itertools.product(range(n), range(n)):
        if o != j:
            for i in range(k):
                if indicators:
                    m.addGenConstrIndicator(y[j, o, i], False, x[j, i] - x[o, i] >= times[o][i])
                    m.addGenConstrIndicator(y[j, o, i], True, x[o, i] - x[j, i] >= times[j][i])
                else:
                    m.addConstr(x[j, i] - x[o, i] + big * y[j, o, i] >= times[o][i])
                    m.addConstr(-x[j, i] + x[o, i] - big * y[j, o, i] >= times[j][i] - big)
    for j in range(n):
        m.addConstr(c - x[j, machines[j][k - 1]] >= times[j][machines[j][k - 1]])
    return 7, None


def jssp_indicator(m):
    # The either-or orders as indicator constraints instead of big-M rows.
    return jssp(m, indicators=True)


def rcpsp(m):
    n = 10
    p = [0, 3, 2, 5, 4, 2, 3, 4, 2, 4, 6, 0]
    u = [[0, 0], [5, 1], [0, 4], [1, 4], [1, 3], [3, 2], [3, 1], [2, 4], [4, 0], [5, 2], [2, 5], [0, 0]]
    c = [6, 8]
    succ = [
        [0, 1],
        [0, 2],
        [0, 3],
        [1, 4],
        [1, 5],
        [2, 9],
        [2, 10],
        [3, 8],
        [4, 6],
        [4, 7],
        [5, 9],
        [5, 10],
        [6, 8],
        [6, 9],
        [7, 8],
        [8, 11],
        [9, 11],
        [10, 11],
    ]
    jobs, horizon = range(len(p)), range(sum(p))
    x = m.addVars(jobs, horizon, vtype=ZMR.BINARY, name="x")
    m.setObjective(zp.quicksum(t * x[n + 1, t] for t in horizon))
    m.addConstrs(x.sum(j, "*") == 1 for j in jobs)
    for r, t in itertools.product(range(len(c)), horizon):
        m.addConstr(
            zp.quicksum(u[j][r] * x[j, t2] for j in jobs for t2 in range(max(0, t - p[j] + 1), t + 1)) <= c[r]
        )
    for j, s in succ:
        m.addConstr(zp.quicksum(t * x[s, t] - t * x[j, t] for t in horizon) >= p[j])
    return 21, None


def tsp_compact(m):
    dists = TSP_DISTS
    n = len(dists)
    nodes = range(n)
    cost = {(i, j): dists[min(i, j)][abs(j - i) - 1] for i in nodes for j in nodes if i != j}
    x = m.addVars(cost.keys(), vtype=ZMR.BINARY, obj=cost, name="x")
    y = m.addVars(n, name="y")
    m.addConstrs(x.sum(i, "*") == 1 for i in nodes)
    m.addConstrs(x.sum("*", i) == 1 for i in nodes)
    for i, j in itertools.product(range(1, n), range(1, n)):
        if i != j:
            m.addConstr(y[i] - (n + 1) * x[i, j] >= y[j] - n)
    return 547, None


TSP_DISTS = [
    [83, 81, 113, 52, 42, 73, 44, 23, 91, 105, 90, 124, 57],
    [161, 160, 39, 89, 151, 110, 90, 99, 177, 143, 193, 100],
    [90, 125, 82, 13, 57, 71, 123, 38, 72, 59, 82],
    [123, 77, 81, 71, 91, 72, 64, 24, 62, 63],
    [51, 114, 72, 54, 69, 139, 105, 155, 62],
    [70, 25, 22, 52, 90, 56, 105, 16],
    [45, 61, 111, 36, 61, 57, 70],
    [23, 71, 67, 48, 85, 29],
    [74, 89, 69, 107, 36],
    [117, 65, 125, 43],
    [54, 22, 84],
    [60, 44],
    [97],
    [],
]


def tsp_lazy(m):
    # The same tour with subtour cuts added lazily, from each integer
    # solution the search finds (the original adds them the same way).
    dists = TSP_DISTS
    n = len(dists)
    cost = {(i, j): dists[min(i, j)][abs(j - i) - 1] for i in range(n) for j in range(i + 1, n)}
    x = m.addVars(cost.keys(), vtype=ZMR.BINARY, obj=cost, name="x")
    for i in range(n):
        m.addConstr(zp.quicksum(x[min(i, j), max(i, j)] for j in range(n) if j != i) == 2)
    m.Params.LazyConstraints = 1

    def subtours(model, where):
        if where != ZMR.Callback.MIPSOL:
            return
        vals = model.cbGetSolution(list(x.values()))
        chosen = [e for e, v in zip(x.keys(), vals) if v > 0.5]
        seen, tour = set(), []
        for start in range(n):
            if start in seen:
                continue
            stack, comp = [start], []
            while stack:
                k = stack.pop()
                if k in seen:
                    continue
                seen.add(k)
                comp.append(k)
                stack.extend(j for i, j in chosen if i == k)
                stack.extend(i for i, j in chosen if j == k)
            tour.append(comp)
        for comp in tour:
            if len(comp) < n:
                model.cbLazy(
                    zp.quicksum(x[i, j] for i, j in itertools.combinations(sorted(comp), 2)) <= len(comp) - 1
                )

    m._callback = subtours
    return 547, None


def cutting_stock(m):
    n, length = 10, 250
    w, b = [187, 119, 74, 90], [1, 2, 2, 1]
    x = m.addVars(len(w), n, vtype=ZMR.INTEGER, name="x")
    y = m.addVars(n, vtype=ZMR.BINARY, obj=1, name="y")
    m.addConstrs(x.sum(i, "*") >= b[i] for i in range(len(w)))
    m.addConstrs(zp.quicksum(w[i] * x[i, j] for i in range(len(w))) <= length * y[j] for j in range(n))
    m.addConstrs(y[j - 1] >= y[j] for j in range(1, n))
    return 3, lambda: sum(v.X for v in x.values()) >= 5 - 1e-6


# Plant location: capacities in a region exclusive (SOS1), the cost of a
# capacity a concave function sampled at six points, either as an SOS2
# convex combination (as the original) or as a piecewise-linear constraint.
PLANTS = {1: (1, 38), 2: (31, 40), 3: (23, 59), 4: (76, 51), 5: (93, 51), 6: (63, 74)}
CAPACITY = {1: 1955, 2: 1932, 3: 1987, 4: 1823, 5: 1718, 6: 1742}
CLIENTS = {
    1: (94, 10),
    2: (57, 26),
    3: (74, 44),
    4: (27, 51),
    5: (78, 30),
    6: (23, 30),
    7: (20, 72),
    8: (3, 27),
    9: (5, 39),
    10: (51, 1),
}
DEMAND = {1: 302, 2: 273, 3: 275, 4: 266, 5: 287, 6: 296, 7: 297, 8: 310, 9: 302, 10: 309}


def _plants(m, pwl):
    dist = {(f, c): round(math.dist(PLANTS[f], CLIENTS[c]), 1) for f in PLANTS for c in CLIENTS}
    z = m.addVars(PLANTS, ub=CAPACITY, name="z")
    for r in (0, 1):
        region = [i for i in PLANTS if r * 50 <= PLANTS[i][0] <= 50 + r * 50]
        m.addSOS(ZMR.SOS_TYPE1, [z[i] for i in region], [i - 1 for i in region])
    x = m.addVars(dist.keys(), obj=dist, name="x")
    m.addConstrs(x.sum("*", c) == DEMAND[c] for c in CLIENTS)
    y = m.addVars(PLANTS, obj=1, name="y")
    for f in PLANTS:
        pts = [CAPACITY[f] * k / 5 for k in range(6)]
        vals = [0 if k == 0 else 1520 * math.log(pts[k]) for k in range(6)]
        if pwl:
            m.addGenConstrPWL(z[f], y[f], pts, vals)
        else:
            w = m.addVars(6, name=f"w{f}")
            m.addConstr(w.sum() == 1)
            m.addConstr(z[f] == zp.quicksum(pts[k] * w[k] for k in range(6)))
            m.addConstr(y[f] == zp.quicksum(vals[k] * w[k] for k in range(6)))
            m.addSOS(ZMR.SOS_TYPE2, [w[k] for k in range(6)], pts)
    m.addConstrs(z[f] >= x.sum(f, "*") for f in PLANTS)
    return 99733.94905406, None


def plant_sos(m):
    return _plants(m, pwl=False)


def plant_pwl(m):
    return _plants(m, pwl=True)


def queens(m):
    n = 8
    x = m.addVars(n, n, vtype=ZMR.BINARY, name="x")
    m.addConstrs(x.sum(i, "*") == 1 for i in range(n))
    m.addConstrs(x.sum("*", j) == 1 for j in range(n))
    for k in range(2 - n, n - 1):
        m.addConstr(zp.quicksum(x[i, i - k] for i in range(n) if 0 <= i - k < n) <= 1)
    for k in range(3, n + n):
        m.addConstr(zp.quicksum(x[i, k - i - 2] for i in range(n) if 0 <= k - i - 2 < n) <= 1)
    m.setObjective(x.sum(), ZMR.MAXIMIZE)
    return 8, None


def facility_location(m):
    # The capacitated facility location of a classic textbook, where each
    # link is also bounded by the client's demand times the facility's use.
    demand = {1: 80, 2: 270, 3: 250, 4: 160, 5: 180}
    capacity, fixed = {1: 500, 2: 500, 3: 500}, {1: 1000, 2: 1000, 3: 1000}
    cost = {
        (1, 1): 4,
        (1, 2): 6,
        (1, 3): 9,
        (2, 1): 5,
        (2, 2): 4,
        (2, 3): 7,
        (3, 1): 6,
        (3, 2): 3,
        (3, 3): 4,
        (4, 1): 8,
        (4, 2): 5,
        (4, 3): 3,
        (5, 1): 10,
        (5, 2): 8,
        (5, 3): 4,
    }
    y = m.addVars(capacity, vtype=ZMR.BINARY, obj=fixed, name="y")
    x = m.addVars(cost.keys(), obj=cost, name="x")
    m.addConstrs(x.sum(i, "*") == demand[i] for i in demand)
    m.addConstrs(x.sum("*", j) <= capacity[j] * y[j] for j in capacity)
    m.addConstrs(x[i, j] <= demand[i] * y[j] for i, j in cost)
    return 5610, None


EXAMPLES = {
    f.__name__: f
    for f in (
        knapsack,
        jssp,
        jssp_indicator,
        rcpsp,
        tsp_compact,
        tsp_lazy,
        cutting_stock,
        plant_sos,
        plant_pwl,
        queens,
        facility_location,
    )
}


def run(name, engine):
    if engine:
        os.environ["ZEMLOR_TEST_ENGINE"] = engine
    else:
        os.environ.pop("ZEMLOR_TEST_ENGINE", None)
    with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(name, env=env) as m:
        m.Params.TimeLimit = 60
        expected, check = EXAMPLES[name](m)
        try:
            m.optimize(getattr(m, "_callback", None))
        except zp.ZemlorError as e:
            return True, f"refused ({e.errno}): {e}"
        if m.Status != ZMR.OPTIMAL:
            return False, f"status {m.Status}"
        ok = abs(m.ObjVal - expected) <= 1e-6 * max(1.0, abs(expected)) and (check is None or check())
        return ok, f"{m.ObjVal:.10g} (expected {expected:.10g})"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", default="")
    args = parser.parse_args(argv)
    names = [n for n in EXAMPLES if not args.only or n in args.only.split(",")]
    failed = 0
    for name in names:
        for engine in ("highs", "scip", None):
            ok, text = run(name, engine)
            failed += not ok
            print(f"{'ok' if ok else '!!'} {name:<14} {engine or 'routed':<7} {text}", flush=True)
    print(f"\n{failed} mismatches")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
