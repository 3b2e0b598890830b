"""Loops users write around a model, each answer checked against a cold
solve of `m.copy()` (and, for QPs, against SCIP forced through the test
hook ZEMLOR_TEST_ENGINE in a child process):

- cut rounds: remove the k slackest rows, add k random valid cuts, re-solve;
- column generation: add columns with a negative reduced cost, remove
  nonbasic ones, re-solve;
- huge values: bounds, right-hand sides and costs near the infinities
  (1e19..1e101) set on a small LP, the answer compared with the same model
  where each value was replaced by what it means (infinite or a large
  finite number), or a clear refusal;
- random convex QPs solved by default and with SCIP forced.

    .venv/bin/python bench/user_loops.py [--seed 1] [--steps 1000]
        [--every 50] [--parts cuts,colgen,huge,qp]

Prints one line per disagreement and a summary line per part; the exit
status is 1 if there is any disagreement or crash.
"""

import argparse
import json
import math
import os
import random
import subprocess
import sys

import zemlorpy as zp
from zemlorpy import ZMR

INF = ZMR.INFINITY


def close(a, b, tol=1e-6):
    if a == b:
        return True
    if math.isinf(a) or math.isinf(b):
        return False
    return abs(a - b) <= tol * max(1.0, abs(a), abs(b))


def answer(m):
    return (m.Status, m.ObjVal if m.Status == ZMR.OPTIMAL else None)


def cold(m):
    c = m.copy()
    c.Params.OutputFlag = 0
    c.optimize()
    return answer(c)


def base_lp(rng, n=40, rows=30):
    m = zp.Model("loops")
    m.Params.OutputFlag = 0
    xs = [m.addVar(ub=rng.choice([5, 10, INF]), obj=-rng.uniform(0.5, 3), name=f"x{j}") for j in range(n)]
    for i in range(rows):
        cols = rng.sample(range(n), 8)
        m.addConstr(zp.quicksum(rng.uniform(0.2, 3) * xs[j] for j in cols) <= rng.uniform(5, 30), f"r{i}")
    m.addConstr(zp.quicksum(xs) <= 4 * n, "cap")
    m.update()
    return m, xs


class Tally:
    def __init__(self, name):
        self.name, self.steps, self.checks, self.agree, self.disagree, self.crashes, self.refused = (
            name,
            0,
            0,
            0,
            0,
            0,
            0,
        )

    def check(self, what, got, want):
        self.checks += 1
        if got[0] == want[0] and (got[1] is None or close(got[1], want[1])):
            self.agree += 1
        else:
            self.disagree += 1
            print(f"DISAGREE {self.name} {what}: got {got} want {want}", flush=True)

    def summary(self):
        return {
            k: getattr(self, k)
            for k in ("name", "steps", "checks", "agree", "disagree", "crashes", "refused")
        }


def cuts(rng, steps, every):
    t = Tally("cuts")
    m, xs = base_lp(rng)
    m.optimize()
    k = 3
    for s in range(1, steps + 1):
        t.steps += 1
        try:
            cons = [c for c in m.getConstrs() if c.ConstrName != "cap"]
            if m.Status == ZMR.OPTIMAL and len(cons) > 10:
                slack = m.getAttr("Slack", cons)
                order = sorted(range(len(cons)), key=lambda i: -slack[i])
                for i in order[:k]:
                    m.remove(cons[i])
            x = [v.X for v in xs] if m.Status == ZMR.OPTIMAL else [0.0] * len(xs)
            for _ in range(k):
                cols = rng.sample(range(len(xs)), 6)
                coef = [rng.uniform(0.2, 3) for _ in cols]
                act = sum(c * x[j] for c, j in zip(coef, cols))
                # cuts through or near the current point keep the LP changing
                m.addConstr(
                    zp.quicksum(c * xs[j] for c, j in zip(coef, cols)) <= act * rng.uniform(0.8, 1.05) + 1
                )
            m.optimize()
            if s % every == 0:
                t.check(f"round {s}", answer(m), cold(m))
        except zp.ZemlorError as e:
            t.crashes += 1
            print(f"ERROR cuts round {s}: {e}", flush=True)
    return t


def colgen(rng, steps, every):
    t = Tally("colgen")
    m, xs = base_lp(rng, n=20)
    cons = m.getConstrs()
    m.optimize()
    for s in range(1, steps + 1):
        t.steps += 1
        try:
            if m.Status == ZMR.OPTIMAL:
                pi = m.getAttr("Pi", cons)
                added = 0
                for _ in range(20):
                    rows = rng.sample(range(len(cons)), 5)
                    coef = [rng.uniform(0.2, 3) for _ in rows]
                    red = sum(c * pi[i] for c, i in zip(coef, rows))
                    cost = red - rng.uniform(0.01, 1)  # negative reduced cost
                    if cost < -5:
                        continue
                    m.addVar(ub=10, obj=cost, column=zp.Column(coef, [cons[i] for i in rows]))
                    added += 1
                    if added == 3:
                        break
                vs = m.getVars()
                vb = m.getAttr("VBasis", vs)
                nonbasic = [v for v, b in zip(vs, vb) if b != 0 and v.X == 0.0]
                for v in rng.sample(nonbasic, min(2, len(nonbasic))):
                    m.remove(v)
            else:
                m.getVars()[-1].UB = 0
            m.optimize()
            if s % every == 0:
                t.check(f"round {s} ({m.NumVars} cols)", answer(m), cold(m))
        except zp.ZemlorError as e:
            t.crashes += 1
            print(f"ERROR colgen round {s}: {e}", flush=True)
    return t


HUGE = [1e19, 1e20, 1e21, 1e30, 1e50, 1e100, 1e101, INF]


def huge_expected(where, v):
    """min x + y (or v x + y) over x, y in [-5, 5], x + y >= -3, with one
    value replaced by v; None where only a refusal is right."""
    if where == "lb":
        return (ZMR.INFEASIBLE, None) if v > 5 else (ZMR.OPTIMAL, -3.0)
    if where == "ub":
        return (ZMR.INFEASIBLE, None) if v < -5 else (ZMR.OPTIMAL, -3.0)
    if where == "rhs":
        return (ZMR.INFEASIBLE, None) if v > 10 else (ZMR.OPTIMAL, -10.0)
    if math.isinf(v):
        return None
    return (ZMR.OPTIMAL, -5 * v + 2) if v > 0 else (ZMR.OPTIMAL, 5 * v - 5)


def huge(rng, steps, every):
    """One value near an infinity in one place of a 2x2 LP at a time: the
    answer must be the one of the model with that value read as what it
    means (at or above INFINITY: infinite; below it: that number), or an
    error saying why."""
    t = Tally("huge")
    for s in range(1, steps + 1):
        t.steps += 1
        v = rng.choice(HUGE) * rng.choice([1, -1])
        where = rng.choice(["lb", "ub", "rhs", "obj"])
        mean = v if abs(v) < INF else math.copysign(math.inf, v)
        m = zp.Model()
        m.Params.OutputFlag = 0
        x = m.addVar(lb=-5, ub=5, obj=1, name="x")
        y = m.addVar(lb=-5, ub=5, obj=1, name="y")
        c = m.addConstr(x + y >= -3)
        m.update()
        try:
            if where == "lb":
                x.LB = v
            elif where == "ub":
                x.UB = v
            elif where == "rhs":
                c.RHS = v
            else:
                x.Obj = v
            m.optimize()
            got = answer(m)
        except (zp.ZemlorError, AttributeError, ValueError) as e:
            got = ("refused", f"{type(e).__name__}: {e}")
        want = huge_expected(where, mean)
        t.checks += 1
        if got[0] == "refused":
            t.agree += 1
            t.refused += 1
            continue
        if want is not None and got[0] == want[0] and (got[1] is None or close(got[1], want[1], 1e-9)):
            t.agree += 1
        elif want is not None and want[0] == ZMR.INFEASIBLE and got[0] == ZMR.INF_OR_UNBD:
            t.agree += 1
        else:
            t.disagree += 1
            print(f"DISAGREE huge {where}={v!r}: got {got} want {want}", flush=True)
    return t


QP_CHILD = """
import json, sys, zemlorpy as zp
d = json.loads(sys.stdin.read())
m = zp.Model(); m.Params.OutputFlag = 0
x = m.addMVar(d["n"], lb=d["lb"], ub=d["ub"])
import numpy as np
Q = np.array(d["Q"]); c = np.array(d["c"]); A = np.array(d["A"]); b = np.array(d["b"])
m.setObjective(x @ Q @ x + c @ x)
m.addConstr(A @ x <= b)
m.optimize()
print(json.dumps([m.Status, m.ObjVal if m.Status == 2 else None]))
"""


def qp(rng, steps, every):
    t = Tally("qp")
    for s in range(1, steps + 1):
        t.steps += 1
        n = rng.randint(2, 8)
        L = [[rng.uniform(-1, 1) for _ in range(n)] for _ in range(n)]
        Q = [
            [sum(L[i][k] * L[j][k] for k in range(n)) + (0.1 if i == j else 0) for j in range(n)]
            for i in range(n)
        ]
        d = {
            "n": n,
            "lb": [rng.choice([-INF, -3, 0]) for _ in range(n)],
            "ub": [rng.choice([INF, 4]) for _ in range(n)],
            "Q": Q,
            "c": [rng.uniform(-5, 5) for _ in range(n)],
            "A": [[rng.uniform(-2, 2) for _ in range(n)] for _ in range(3)],
            "b": [rng.uniform(0, 5) for _ in range(3)],
        }
        got = []
        for engine in (None, "scip"):
            env = dict(os.environ)
            if engine:
                env["ZEMLOR_TEST_ENGINE"] = engine
            r = subprocess.run(
                [sys.executable, "-c", QP_CHILD], input=json.dumps(d), capture_output=True, text=True, env=env
            )
            if r.returncode != 0:
                t.crashes += 1
                print(f"CRASH qp {s} engine {engine}: {r.stderr[-400:]}", flush=True)
                got = None
                break
            got.append(tuple(json.loads(r.stdout.strip().splitlines()[-1])))
        if got:
            t.check(f"qp {s} n={n} {json.dumps(d)[:200]}", got[0], (got[1][0], got[1][1]))
    return t


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--steps", type=int, default=1000)
    ap.add_argument("--every", type=int, default=50)
    ap.add_argument("--parts", default="cuts,colgen,huge,qp")
    a = ap.parse_args()
    parts = {"cuts": cuts, "colgen": colgen, "huge": huge, "qp": qp}
    bad = 0
    for name in a.parts.split(","):
        rng = random.Random(a.seed)
        steps = a.steps if name in ("cuts", "colgen", "huge") else max(1, a.steps // 10)
        t = parts[name](rng, steps, a.every)
        print(json.dumps(t.summary()), flush=True)
        bad += t.disagree + t.crashes
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
