"""Re-solving as users do: a model built once, then a loop of changes and a
re-solve, through zemlorpy against highspy (its change calls and `run()`)
and PyOptInterface on the same HiGHS 1.16.1.

The loops: one right-hand side, one objective coefficient, one bound, one
matrix coefficient, one added row (a cut), one added column (a priced
column), one removed row; a mixed step (all seven of those at once, then one
re-solve); a cut round (remove the k slackest of the cut rows, add k new
ones; k = 1 and 10) and a column-generation round (add k columns, remove k
nonbasic ones of those generated before; k = 1 and 10). On a 50x50 dense LP
(1,000 steps), a 500x500 LP of 10 % density (100), a 2000x2000 LP of 0.5 %
density (30), and the netlib LPs 25fv47 (50) and 80bau3b (30), fetched by
bench/lp_instances.py; the LP relaxations of two MIPLIB 3 instances (fiber,
pp08a; fetched by bench/mip_instances.py) with --only. The parent draws
every change once (a plan: element numbers and new values) and each side
applies the same plan in a process of its own; the rows a cut round removes
and the columns a column-generation round removes are chosen by each side
from its own last answer, by one rule (the slackest cuts; the oldest
generated columns at their lower bound with a nonzero reduced cost). Sides
alternate per loop and round.

PyOptInterface's right-hand-side change (set_normalized_rhs) makes an
inequality row an equality on HiGHS: its "rhs" loop answers another
problem (shown in its answer) and is not a comparison.

Every side runs in the default environment (no OPENBLAS_NUM_THREADS or
other thread setting), as users run it. Timed per step (the changes and
the re-solve): wall time and process CPU (every thread), min/median/max
over the rounds, and the calling thread's CPU alone; shown with the ratios of the
medians, simplex iterations per re-solve on each side and the last answer
(status and objective). Also: 1,000 tiny LPs built and solved from scratch
(zemlorpy against PyOptInterface and highspy), and a MIP (stein27)
re-solved after an objective change, with the kept start and after
reset(). `--memory` measures what kept solves hold instead.

Peers live in an environment of their own, never the project's:

    python3 -m venv /tmp/resolve-peers
    /tmp/resolve-peers/bin/pip install highspy==1.16.1 pyoptinterface numpy
    .venv/bin/python bench/resolve.py --peers /tmp/resolve-peers/bin/python [--rounds 3] [--only dense50]

Targets: single value changes (rhs, obj, bound, coef) on the 50x50 LP
within 1.15x highspy's time and 1.2x PyOptInterface's; every re-solve loop
on the other problems within 1.2x highspy's, with iterations within 20 %
of highspy's; tiny LPs from scratch within 1.1x PyOptInterface.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import lp_instances  # noqa: E402
import mip_instances  # noqa: E402

INF = float("inf")
CHANGES = (
    "rhs",
    "obj",
    "bound",
    "coef",
    "addrow",
    "addcol",
    "delrow",
    "mixed",
    "cut1",
    "cut10",
    "colgen1",
    "colgen10",
)


# ---- the problems, as arrays every side builds the same model from ----


def random_lp(m, n, density, seed):
    rng = np.random.default_rng(seed)
    mask = rng.random((m, n)) < density
    for i in range(m):  # no empty row or column
        mask[i, rng.integers(n)] = True
    for j in range(n):
        mask[rng.integers(m), j] = True
    a = np.where(mask, rng.uniform(1, 10, (m, n)), 0.0)
    rows, cols = np.nonzero(a)
    return {
        "m": m,
        "n": n,
        "cost": (-rng.uniform(1, 10, n)).tolist(),
        "lb": [0.0] * n,
        "ub": [INF] * n,
        "rl": [-INF] * m,
        "ru": (a.sum(axis=1) * rng.uniform(0.1, 0.3, m)).tolist(),
        "ai": rows.tolist(),
        "aj": cols.tolist(),
        "av": a[rows, cols].tolist(),
    }


def public_lp(name):
    import zemlorpy as zp

    zp.setParam("OutputFlag", 0)
    mod = zp.read(str(mip_instances.instance_path(name))).relax()
    mod.update()
    a = mod.getA().tocoo()
    rl, ru = [], []
    for c in mod.getConstrs():
        rl.append(c.RHS if c.Sense in "=>" else -INF)
        ru.append(c.RHS if c.Sense in "=<" else INF)
    vs = mod.getVars()
    sign = mod.ModelSense
    data = {
        "m": mod.NumConstrs,
        "n": mod.NumVars,
        "cost": [sign * v.Obj for v in vs],
        "lb": [v.LB for v in vs],
        "ub": [v.UB if v.UB < 1e100 else INF for v in vs],
        "rl": rl,
        "ru": ru,
        "ai": a.row.tolist(),
        "aj": a.col.tolist(),
        "av": a.data.tolist(),
    }
    mod.dispose()
    return data


def netlib_lp(name):
    d = lp_instances.lp_data(name)
    a = __import__("scipy.sparse", fromlist=["vstack"]).vstack([d["A_ub"], d["A_eq"]]).tocoo()
    n_ub, n_eq = d["A_ub"].shape[0], d["A_eq"].shape[0]
    return {
        "m": n_ub + n_eq,
        "n": int(d["c"].size),
        "cost": d["c"].tolist(),
        "lb": d["lb"].tolist(),
        "ub": d["ub"].tolist(),
        "rl": [-INF] * n_ub + d["b_eq"].tolist(),
        "ru": d["b_ub"].tolist() + d["b_eq"].tolist(),
        "ai": a.row.tolist(),
        "aj": a.col.tolist(),
        "av": a.data.tolist(),
    }


def reference_point(data):
    """A feasible point of the LP that moved bounds and cuts are kept
    feasible at, so that every loop keeps a feasible problem: the origin
    (clipped to the bounds) where it is one, else the LP's optimum."""
    import zemlorpy as zp

    x0 = [min(max(0.0, lo), hi) for lo, hi in zip(data["lb"], data["ub"])]
    act = [0.0] * data["m"]
    for i, j, v in zip(data["ai"], data["aj"], data["av"]):
        act[i] += v * x0[j]
    tol = 1e-9
    if all(lo - tol <= a <= hi + tol for a, lo, hi in zip(act, data["rl"], data["ru"])):
        return x0
    import scipy.sparse as sp

    m = zp.Model(env=zp.Env(params={"OutputFlag": 0}))
    big = zp.ZMR.INFINITY
    x = m.addMVar(
        data["n"],
        lb=[v if v > -INF else -big for v in data["lb"]],
        ub=[v if v < INF else big for v in data["ub"]],
        obj=data["cost"],
    )
    a = sp.csr_matrix((data["av"], (data["ai"], data["aj"])), shape=(data["m"], data["n"]))
    lo, hi = np.array(data["rl"]), np.array(data["ru"])
    finite_lo, finite_hi = lo > -INF, hi < INF
    if finite_hi.any():
        m.addMConstr(a[finite_hi], x, "<", hi[finite_hi])
    if finite_lo.any():
        m.addMConstr(a[finite_lo], x, ">", lo[finite_lo])
    m.optimize()
    point = x.X.tolist()
    m.dispose()
    return point


def plan(data, change, steps, seed):
    """The changes of a loop, in the numbering of the model as each step
    finds it; `pre` rows and `precols` columns are added (untimed) before
    the loop."""
    rng = np.random.default_rng(seed)
    m, n = data["m"], data["n"]
    out = {"change": change, "steps": [], "pre": [], "precols": []}
    ai, aj, av = data["ai"], data["aj"], data["av"]
    rows_of = {}
    for i, j, v in zip(ai, aj, av):
        rows_of.setdefault(i, []).append((j, v))
    minimise_negative = min(data["cost"]) < 0
    xref = data["xref"]

    def rhs(up):
        i = int(rng.integers(m))
        lo, hi = data["rl"][i], data["ru"][i]
        f = 1.02 if up else 0.98
        lo2 = lo * f if lo not in (-INF, 0) else (lo if lo == -INF else 0.01 * up)
        hi2 = hi * f if hi not in (INF, 0) else (hi if hi == INF else 0.01 * up)
        if lo == hi:
            hi2 = lo2
        return ["rhs", i, lo2, hi2]

    def obj(up):
        j = int(rng.integers(n))
        c = data["cost"][j]
        return ["obj", j, c * (1.05 if up else 0.95) if c else 0.01]

    def bound(up):
        j = int(rng.integers(n))
        lb, ub = data["lb"][j], data["ub"][j]
        if lb == -INF:
            return ["bound", j, lb, ub]
        new_ub = max(lb + 1.0 if ub == INF else (lb + ub) / 2, xref[j])
        return ["bound", j, lb, new_ub if up else ub]

    def coef(up):
        e = int(rng.integers(len(av)))
        return ["coef", ai[e], aj[e], av[e] * (1.05 if up else 0.95)]

    def cut_row(factor):
        # A copy of a row of the model with its upper side moved by factor:
        # below 1 a cut that binds, above 1 one that may be slack; never
        # below the row's activity at the reference point, which all the
        # cuts keep feasible.
        i = int(rng.integers(m))
        terms = rows_of.get(i, [(0, 1.0)])
        hi = data["ru"][i] if data["ru"][i] < INF else data["rl"][i] + 1.0
        at_ref = sum(v * xref[j] for j, v in terms)
        return [[t[0] for t in terms], [t[1] for t in terms], -INF, max(hi * factor, at_ref) + 0.0]

    def column():
        k_rows = sorted(set(rng.integers(m, size=min(m, 5)).tolist()))
        vals = rng.uniform(1, 10, len(k_rows)).tolist()
        cost = float(-rng.uniform(1, 10)) if minimise_negative else float(rng.uniform(0, 1))
        return [cost, 0.0, 10.0, k_rows, vals]

    simple = {"rhs": rhs, "obj": obj, "bound": bound, "coef": coef}
    if change in simple:
        out["steps"] = [simple[change](k % 2 == 0) for k in range(steps)]
    elif change == "addrow":
        out["steps"] = [["addrow", *cut_row(0.99)] for _ in range(steps)]
    elif change == "addcol":
        out["steps"] = [["addcol", *column()] for _ in range(steps)]
    elif change in ("delrow", "mixed"):
        # Rows removed by the loop are rows added before it, at the numbers
        # m.. m+left-1, which rows added during the loop (after them) keep.
        out["pre"] = [cut_row(1.01) for _ in range(steps)]
        left = steps
        for k in range(steps):
            delrow = ["delrow", m + int(rng.integers(left))]
            left -= 1
            if change == "delrow":
                out["steps"].append(delrow)
            else:
                up = k % 2 == 0
                out["steps"].append(
                    [
                        "mixed",
                        rhs(up),
                        obj(up),
                        bound(up),
                        coef(up),
                        ["addrow", *cut_row(0.99)],
                        ["addcol", *column()],
                        delrow,
                    ]
                )
    elif change.startswith("cut"):
        k = int(change[3:])
        out["pre"] = [cut_row(0.995 if r % 2 else 1.05) for r in range(2 * k + 10)]
        out["steps"] = [
            ["cut", k, [cut_row(0.995 if r % 2 else 1.05) for r in range(k)]] for _ in range(steps)
        ]
    elif change.startswith("colgen"):
        k = int(change[6:])
        out["precols"] = [column() for _ in range(2 * k + 10)]
        out["steps"] = [["colgen", k, [column() for _ in range(k)]] for _ in range(steps)]
    else:
        raise ValueError(f"no change {change}")
    return out


# Which rows a cut round removes and which columns a column-generation
# round removes, from the side's last answer, by one rule on every side.
CHOICE = r"""
def slackest(slacks, k):
    order = sorted(range(len(slacks)), key=lambda r: (-slacks[r], r))
    return sorted(order[:k], reverse=True)

def nonbasic(values, lbs, rcs, k):
    out = [c for c in range(len(values)) if values[c] <= lbs[c] + 1e-9 and abs(rcs[c]) > 1e-9][:k]
    return sorted(out, reverse=True)
"""


# ---- the sides: each reads (data, plan) and prints a JSON result ----

ZEMLORPY_SIDE = r"""
import json, sys, time
import numpy as np, scipy.sparse as sp
import zemlorpy as zp
from zemlorpy import ZMR
data, plan = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
INF = float("inf")
env = zp.Env(params={"OutputFlag": 0})
m = zp.Model(env=env)
n, m0 = data["n"], data["m"]
ub = [u if u < INF else ZMR.INFINITY for u in data["ub"]]
lb = [v if v > -INF else -ZMR.INFINITY for v in data["lb"]]
x = m.addMVar(n, lb=lb, ub=ub, obj=data["cost"])
A = sp.csr_matrix((data["av"], (data["ai"], data["aj"])), shape=(m0, n))
lo, hi = np.array(data["rl"]), np.array(data["ru"])
eq = lo == hi
le = (~eq) & (lo == -INF)
ge = (~eq) & (hi == INF)
sense = np.where(eq, "=", np.where(le, "<", ">"))
rhs = np.where(le, hi, lo)
m.addMConstr(A, x, sense, rhs)
m.update()
vars_, cons = m.getVars(), m.getConstrs()
def addrow(ind, val, h):
    cons.append(m.addLConstr(zp.LinExpr(val, [vars_[j] for j in ind]), "<", h))
def addcol(cost, l, u, rows, vals):
    vars_.append(m.addVar(lb=l, ub=u, obj=cost, column=zp.Column(vals, [cons[i] for i in rows])))
for ind, val, l, h in plan["pre"]:
    addrow(ind, val, h)
for col in plan["precols"]:
    addcol(*col)
m.optimize()
CHOICE
def apply(s):
    kind = s[0]
    if kind == "rhs":
        c = cons[s[1]]
        c.RHS = s[3] if c.Sense == "<" else s[2]
    elif kind == "obj":
        vars_[s[1]].Obj = s[2]
    elif kind == "bound":
        vars_[s[1]].LB = s[2] if s[2] > -INF else -ZMR.INFINITY
        vars_[s[1]].UB = s[3] if s[3] < INF else ZMR.INFINITY
    elif kind == "coef":
        m.chgCoeff(cons[s[1]], vars_[s[2]], s[3])
    elif kind == "addrow":
        addrow(s[1], s[2], s[4])
    elif kind == "addcol":
        addcol(*s[1:])
    elif kind == "delrow":
        m.remove(cons.pop(s[1]))
    elif kind == "mixed":
        for part in s[1:]:
            apply(part)
    elif kind == "cut":
        cuts = cons[m0:]
        gone = [m0 + r for r in slackest(m.getAttr("Slack", cuts), s[1])]
        for ind, val, l, h in s[2]:
            addrow(ind, val, h)
        m.remove([cons.pop(r) for r in gone])
    elif kind == "colgen":
        cols = vars_[n:]
        gone = [n + c for c in nonbasic(m.getAttr("X", cols), m.getAttr("LB", cols), m.getAttr("RC", cols), s[1])]
        for col in s[2]:
            addcol(*col)
        m.remove([vars_.pop(c) for c in gone])
steps = plan["steps"]
iters = 0
t0, w0, c0 = time.perf_counter(), time.thread_time(), time.process_time()
for s in steps:
    apply(s)
    m.optimize()
    iters += m.IterCount
t1, w1, c1 = time.perf_counter(), time.thread_time(), time.process_time()
obj = m.ObjVal if m.SolCount else None
names = {ZMR.OPTIMAL: "optimal", ZMR.INFEASIBLE: "infeasible", ZMR.UNBOUNDED: "unbounded"}
print(json.dumps({"wall": (t1 - t0) / len(steps), "cpu": (c1 - c0) / len(steps), "thread": (w1 - w0) / len(steps),
                  "iters": iters / len(steps), "obj": obj, "status": names.get(m.Status, str(m.Status))}))
"""

HIGHSPY_SIDE = r"""
import json, sys, time
import numpy as np
import highspy
data, plan = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
INF = float("inf")
h = highspy.Highs()
h.setOptionValue("output_flag", False)
n, m0 = data["n"], data["m"]
big = highspy.kHighsInf
h.addVars(n, np.array([v if v > -INF else -big for v in data["lb"]]), np.array([u if u < INF else big for u in data["ub"]]))
h.changeColsCost(n, np.arange(n, dtype=np.int32), np.array(data["cost"]))
ai, aj, av = np.array(data["ai"]), np.array(data["aj"], dtype=np.int32), np.array(data["av"])
order = np.lexsort((aj, ai))
start = np.searchsorted(ai[order], np.arange(m0)).astype(np.int32)
h.addRows(m0, np.array([v if v > -INF else -big for v in data["rl"]]), np.array([v if v < INF else big for v in data["ru"]]),
          len(av), start, aj[order], av[order])
cut_hi = []
def addrow(ind, val, hi):
    h.addRow(-big, hi, len(ind), np.array(ind, dtype=np.int32), np.array(val))
    cut_hi.append(hi)
def addcol(cost, l, u, rows, vals):
    h.addCol(cost, l, u, len(rows), np.array(rows, dtype=np.int32), np.array(vals))
for ind, val, l, hi in plan["pre"]:
    addrow(ind, val, hi)
for col in plan["precols"]:
    addcol(*col)
col_lb = [c[1] for c in plan["precols"]]
h.run()
CHOICE
def apply(s):
    kind = s[0]
    if kind == "rhs":
        h.changeRowBounds(s[1], s[2] if s[2] > -INF else -big, s[3] if s[3] < INF else big)
    elif kind == "obj":
        h.changeColCost(s[1], s[2])
    elif kind == "bound":
        h.changeColBounds(s[1], s[2] if s[2] > -INF else -big, s[3] if s[3] < INF else big)
    elif kind == "coef":
        h.changeCoeff(s[1], s[2], s[3])
    elif kind == "addrow":
        addrow(s[1], s[2], s[4])
    elif kind == "addcol":
        addcol(*s[1:])
    elif kind == "delrow":
        h.deleteRows(1, np.array([s[1]], dtype=np.int32))
        cut_hi.pop(s[1] - m0)
    elif kind == "mixed":
        for part in s[1:]:
            apply(part)
    elif kind == "cut":
        rv = h.getSolution().row_value
        gone = slackest([cut_hi[r] - rv[m0 + r] for r in range(len(cut_hi))], s[1])
        for ind, val, l, hi in s[2]:
            addrow(ind, val, hi)
        # HiGHS takes a set of indices in increasing order.
        h.deleteRows(len(gone), np.array(sorted(m0 + r for r in gone), dtype=np.int32))
        for r in gone:
            cut_hi.pop(r)
    elif kind == "colgen":
        sol = h.getSolution()
        k = len(col_lb)
        gone = nonbasic(sol.col_value[n:n + k], col_lb, sol.col_dual[n:n + k], s[1])
        for col in s[2]:
            addcol(*col)
            col_lb.append(col[1])
        h.deleteCols(len(gone), np.array(sorted(n + c for c in gone), dtype=np.int32))
        for c in gone:
            col_lb.pop(c)
steps = plan["steps"]
iters = 0
t0, w0, c0 = time.perf_counter(), time.thread_time(), time.process_time()
for s in steps:
    apply(s)
    h.run()
    iters += h.getInfo().simplex_iteration_count
t1, w1, c1 = time.perf_counter(), time.thread_time(), time.process_time()
st = h.getModelStatus()
names = {highspy.HighsModelStatus.kOptimal: "optimal", highspy.HighsModelStatus.kInfeasible: "infeasible",
         highspy.HighsModelStatus.kUnbounded: "unbounded"}
print(json.dumps({"wall": (t1 - t0) / len(steps), "cpu": (c1 - c0) / len(steps), "thread": (w1 - w0) / len(steps),
                  "iters": iters / len(steps),
                  "obj": h.getInfo().objective_function_value if st == highspy.HighsModelStatus.kOptimal else None,
                  "status": names.get(st, str(st))}))
"""

POI_SIDE = r"""
import json, sys, time
import os
import pyoptinterface as poi
from pyoptinterface import highs
highs.load_library(os.environ["RESOLVE_LIBHIGHS"])
data, plan = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
INF = float("inf")
model = highs.Model()
model.set_model_attribute(poi.ModelAttribute.Silent, True)
n, m0 = data["n"], data["m"]
xs = [model.add_variable(lb=data["lb"][j], ub=data["ub"][j]) for j in range(n)]
rows = [[] for _ in range(m0)]
for i, j, v in zip(data["ai"], data["aj"], data["av"]):
    rows[i].append((j, v))
def row(terms):
    return poi.ScalarAffineFunction([t[1] for t in terms], [xs[t[0]].index for t in terms])
cons = []
for i in range(m0):
    lo, hi = data["rl"][i], data["ru"][i]
    f = row(rows[i])
    if lo == hi:
        cons.append(model.add_linear_constraint(f, poi.Eq, hi))
    elif lo == -INF:
        cons.append(model.add_linear_constraint(f, poi.Leq, hi))
    else:
        cons.append(model.add_linear_constraint(f, poi.Geq, lo))
model.set_objective(poi.ScalarAffineFunction(data["cost"], [x.index for x in xs]), poi.ObjectiveSense.Minimize)
cut_hi = []
def addrow(ind, val, hi):
    cons.append(model.add_linear_constraint(row(list(zip(ind, val))), poi.Leq, hi))
    cut_hi.append(hi)
col_lb = []
def addcol(cost, l, u, rows_, vals):
    v = model.add_variable(lb=l, ub=u)
    xs.append(v)
    for i, val in zip(rows_, vals):
        model.set_normalized_coefficient(cons[i], v, val)
    model.set_objective_coefficient(v, cost)
for ind, val, l, hi in plan["pre"]:
    addrow(ind, val, hi)
for col in plan["precols"]:
    addcol(*col)
    col_lb.append(col[1])
model.optimize()
CHOICE
def apply(s):
    kind = s[0]
    if kind == "rhs":
        model.set_normalized_rhs(cons[s[1]], s[3] if s[3] < INF else s[2])
    elif kind == "obj":
        model.set_objective_coefficient(xs[s[1]], s[2])
    elif kind == "bound":
        model.set_variable_attribute(xs[s[1]], poi.VariableAttribute.LowerBound, s[2])
        model.set_variable_attribute(xs[s[1]], poi.VariableAttribute.UpperBound, s[3])
    elif kind == "coef":
        model.set_normalized_coefficient(cons[s[1]], xs[s[2]], s[3])
    elif kind == "addrow":
        addrow(s[1], s[2], s[4])
    elif kind == "addcol":
        addcol(*s[1:])
    elif kind == "delrow":
        model.delete_constraint(cons.pop(s[1]))
        cut_hi.pop(s[1] - m0)
    elif kind == "mixed":
        for part in s[1:]:
            apply(part)
    elif kind == "cut":
        gone = slackest([cut_hi[r] - model.get_constraint_primal(cons[m0 + r]) for r in range(len(cut_hi))], s[1])
        for ind, val, l, hi in s[2]:
            addrow(ind, val, hi)
        for r in gone:
            model.delete_constraint(cons.pop(m0 + r))
            cut_hi.pop(r)
    elif kind == "colgen":
        cols = xs[n:n + len(col_lb)]
        gone = nonbasic([model.get_value(v) for v in cols], col_lb,
                        [model.get_variable_attribute(v, poi.VariableAttribute.ReducedCost) for v in cols], s[1])
        for col in s[2]:
            addcol(*col)
            col_lb.append(col[1])
        for c in gone:
            model.delete_variable(xs.pop(n + c))
            col_lb.pop(c)
steps = plan["steps"]
iters = 0
t0, w0, c0 = time.perf_counter(), time.thread_time(), time.process_time()
for s in steps:
    apply(s)
    model.optimize()
    iters += model.get_raw_info_int("simplex_iteration_count")
t1, w1, c1 = time.perf_counter(), time.thread_time(), time.process_time()
status = str(model.get_model_attribute(poi.ModelAttribute.TerminationStatus))
optimal = status.endswith("OPTIMAL")
print(json.dumps({"wall": (t1 - t0) / len(steps), "cpu": (c1 - c0) / len(steps), "thread": (w1 - w0) / len(steps),
                  "iters": iters / len(steps),
                  "obj": model.get_model_attribute(poi.ModelAttribute.ObjectiveValue) if optimal else None,
                  "status": "optimal" if optimal else status}))
"""

ZEMLORPY_SIDE, HIGHSPY_SIDE, POI_SIDE = (
    side.replace("\nCHOICE\n", CHOICE) for side in (ZEMLORPY_SIDE, HIGHSPY_SIDE, POI_SIDE)
)

TINY_ZEMLORPY = r"""
import json, sys, time
import zemlorpy as zp
from zemlorpy import ZMR
env = zp.Env(params={"OutputFlag": 0})
N = int(sys.argv[1])
total = 0.0
t0, c0 = time.perf_counter(), time.process_time()
for k in range(N):
    m = zp.Model(env=env)
    x = m.addVar(ub=4)
    y = m.addVar()
    z = m.addVar(ub=2)
    m.addConstr(x + 2 * y + z <= 3 + k % 3)
    m.addConstr(x - y >= -1)
    m.setObjective(x + y + 2 * z, ZMR.MAXIMIZE)
    m.optimize()
    total += x.X
    m.dispose()
t1, c1 = time.perf_counter(), time.process_time()
print(json.dumps({"wall": (t1 - t0) / N, "cpu": (c1 - c0) / N, "check": total}))
"""

TINY_POI = r"""
import json, sys, time
import os
import pyoptinterface as poi
from pyoptinterface import highs
highs.load_library(os.environ["RESOLVE_LIBHIGHS"])
N = int(sys.argv[1])
total = 0.0
t0, c0 = time.perf_counter(), time.process_time()
for k in range(N):
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    x = m.add_variable(lb=0, ub=4)
    y = m.add_variable(lb=0)
    z = m.add_variable(lb=0, ub=2)
    m.add_linear_constraint(x + 2 * y + z, poi.Leq, 3 + k % 3)
    m.add_linear_constraint(x - y, poi.Geq, -1)
    m.set_objective(x + y + 2 * z, poi.ObjectiveSense.Maximize)
    m.optimize()
    total += m.get_value(x)
t1, c1 = time.perf_counter(), time.process_time()
print(json.dumps({"wall": (t1 - t0) / N, "cpu": (c1 - c0) / N, "check": total}))
"""

TINY_HIGHSPY = r"""
import json, sys, time
import numpy as np
import highspy
N = int(sys.argv[1])
total = 0.0
inf = highspy.kHighsInf
t0, c0 = time.perf_counter(), time.process_time()
for k in range(N):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.addVars(3, np.array([0.0, 0, 0]), np.array([4.0, inf, 2]))
    h.changeColsCost(3, np.array([0, 1, 2], dtype=np.int32), np.array([1.0, 1, 2]))
    h.changeObjectiveSense(highspy.ObjSense.kMaximize)
    h.addRow(-inf, 3 + k % 3, 3, np.array([0, 1, 2], dtype=np.int32), np.array([1.0, 2, 1]))
    h.addRow(-1, inf, 2, np.array([0, 1], dtype=np.int32), np.array([1.0, -1]))
    h.run()
    total += h.getSolution().col_value[0]
t1, c1 = time.perf_counter(), time.process_time()
print(json.dumps({"wall": (t1 - t0) / N, "cpu": (c1 - c0) / N, "check": total}))
"""

MIP_FIRST = r"""
import json, sys
import zemlorpy as zp
path, rounds = sys.argv[1], int(sys.argv[2])
env = zp.Env(params={"OutputFlag": 0})
m = zp.read(path, env=env)
m.Params.Threads = 1
m.optimize()
vs = m.getVars()
# The whole re-solve: with the kept start the search has its incumbent at
# once (HiGHS counts only improving solutions toward SolutionLimit, so a
# limit of 1 would measure the first solution better than the start).
out = {"kept": [], "reset": []}
for r in range(rounds):
    for mode in ("kept", "reset"):
        v = vs[r % len(vs)]
        v.Obj = v.Obj * 1.001 + 0.0
        if mode == "reset":
            m.reset()
        m.optimize()
        out[mode].append(m.Runtime)
        out[mode + "_obj"] = m.ObjVal
print(json.dumps(out))
"""


MEMORY = r"""
import ctypes, json, sys
import numpy as np, scipy.sparse as sp
import zemlorpy as zp
libc = ctypes.CDLL("libc.so.6")
def rss():
    libc.malloc_trim(0)
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
env = zp.Env(params={"OutputFlag": 0})
def lp(m_rows, n, density, seed):
    rng = np.random.default_rng(seed)
    A = sp.random(m_rows, n, density=density, random_state=seed, format="csr") + sp.eye(m_rows, n, format="csr")
    m = zp.Model(env=env)
    x = m.addMVar(n, ub=10, obj=-rng.uniform(1, 10, n))
    m.addMConstr(A, x, "<", rng.uniform(10, 100, m_rows))
    return m
out = {}
base = rss()
models = [lp(30, 30, 0.3, k) for k in range(1000)]
for m in models:
    m.update()
built = rss()
for m in models:
    m.optimize()
solved = rss()
for m in models:
    m.reset()
reset = rss()
out["small"] = {"model": (built - base) / 1000, "kept": (solved - built) / 1000, "after_reset": (reset - built) / 1000}
for m in models:
    m.dispose()
del models
base = rss()
big = lp(20000, 20000, 0.0005, 1)
big.update()
built = rss()
big.optimize()
solved = rss()
big.reset()
reset = rss()
out["large"] = {"model": built - base, "kept": solved - built, "after_reset": reset - built, "nnz": big.NumNZs}
print(json.dumps(out))
"""


def libhighs():
    """The HiGHS 1.16.1 shared library PyOptInterface loads (highspy's wheel
    links HiGHS in): the one this build installed beside the library."""
    import zemlorpy

    libs = pathlib.Path(zemlorpy.__file__).resolve().parent / "zemlorpy.libs"
    return str(libs / "libhighs.so.1")


def run_side(python, script, *args):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(script)
    # The default environment, as users run it: no thread setting for any
    # BLAS, so that threads a library starts and leaves spinning are counted.
    env = {k: v for k, v in os.environ.items() if not k.endswith("_NUM_THREADS")}
    env["RESOLVE_LIBHIGHS"] = libhighs()
    out = subprocess.run([python, f.name, *map(str, args)], capture_output=True, text=True, env=env)
    os.unlink(f.name)
    if out.returncode != 0:
        return {"error": out.stderr.strip()[-600:] if out.stderr.strip() else "failed"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def median_of(runs, key):
    values = [x[key] for x in runs if key in x]
    return statistics.median(values) if values else float("nan")


def summary(runs):
    ok = [x for x in runs if "cpu" in x]
    if not ok:
        return {"error": runs[-1].get("error")}
    return {
        "wall": median_of(ok, "wall"),
        "wall_min": min(x["wall"] for x in ok),
        "wall_max": max(x["wall"] for x in ok),
        "cpu": median_of(ok, "cpu"),
        "cpu_min": min(x["cpu"] for x in ok),
        "cpu_max": max(x["cpu"] for x in ok),
        "thread": median_of(ok, "thread"),
        "iters": ok[-1]["iters"],
        "obj": ok[-1]["obj"],
        "status": ok[-1]["status"],
    }


def spread(x, key):
    """min/median/max of a side's times per step, in ms."""
    nan = float("nan")
    return "/".join(f"{x.get(k, nan) * 1e3:.3f}" for k in (f"{key}_min", key, f"{key}_max"))


def ratio(a, b, key):
    return a[key] / b[key] if key in a and key in b and b[key] > 0 else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument(
        "--peers", required=True, help="python of the environment with highspy and pyoptinterface"
    )
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument(
        "--only",
        default="",
        help="problems, comma-separated (also fiber, pp08a; tiny for the tiny LPs alone)",
    )
    ap.add_argument("--changes", default=",".join(CHANGES))
    ap.add_argument("--skip-tiny", action="store_true")
    ap.add_argument("--json", help="also write every row of the table to this file")
    ap.add_argument("--memory", action="store_true", help="only the memory a kept solve holds")
    args = ap.parse_args()
    me = sys.executable
    if args.memory:
        mem = run_side(me, MEMORY)
        print("memory (MB):", json.dumps(mem))
        return
    problems = {
        "dense50": (lambda: random_lp(50, 50, 1.0, 1), 1000),
        "sparse500": (lambda: random_lp(500, 500, 0.1, 2), 100),
        "sparse2000": (lambda: random_lp(2000, 2000, 0.005, 3), 30),
        "25fv47": (lambda: netlib_lp("25fv47"), 50),
        "80bau3b": (lambda: netlib_lp("80bau3b"), 30),
        "fiber": (lambda: public_lp("fiber"), 100),
        "pp08a": (lambda: public_lp("pp08a"), 100),
    }
    only = [p for p in args.only.split(",") if p]
    default = ("dense50", "sparse500", "sparse2000", "25fv47", "80bau3b")
    tmp = pathlib.Path(tempfile.mkdtemp())
    rows = []
    nan = float("nan")
    print(
        "times per step in ms over the rounds: wall and process CPU, each min/median/max (z: zemlorpy, "
        "h: highspy, p: PyOptInterface); ratios of the medians; simplex iterations per re-solve z/h/p",
        flush=True,
    )
    for name, (make, steps) in problems.items():
        if (only and name not in only) or (not only and name not in default):
            continue
        data = make()
        data["xref"] = reference_point(data)
        dpath = tmp / f"{name}.json"
        dpath.write_text(json.dumps(data))
        for change in args.changes.split(","):
            ppath = tmp / f"{name}-{change}.json"
            ppath.write_text(json.dumps(plan(data, change, steps, 7)))
            res = {"zemlorpy": [], "highspy": [], "poi": []}
            for r in range(args.rounds):
                sides = [
                    ("zemlorpy", me, ZEMLORPY_SIDE),
                    ("highspy", args.peers, HIGHSPY_SIDE),
                    ("poi", args.peers, POI_SIDE),
                ]
                if r % 2:
                    sides.reverse()
                for side, python, script in sides:
                    res[side].append(run_side(python, script, dpath, ppath))
            row = {"problem": name, "change": change, **{side: summary(runs) for side, runs in res.items()}}
            rows.append(row)
            for side in ("zemlorpy", "highspy", "poi"):
                if "error" in row[side]:
                    print(f"{name} {change} {side} failed: {row[side]['error']}", file=sys.stderr)
            z, h, p = row["zemlorpy"], row["highspy"], row["poi"]
            print(
                f"{name:10s} {change:8s} "
                f"z wall {spread(z, 'wall')} cpu {spread(z, 'cpu')} "
                f"(thread {z.get('thread', nan) * 1e3:.3f})  "
                f"h wall {spread(h, 'wall')} cpu {spread(h, 'cpu')}  "
                f"p wall {spread(p, 'wall')} cpu {spread(p, 'cpu')}  "
                f"cpu z/h {ratio(z, h, 'cpu'):5.2f} z/p {ratio(z, p, 'cpu'):5.2f}  "
                f"wall z/h {ratio(z, h, 'wall'):5.2f} z/p {ratio(z, p, 'wall'):5.2f}  "
                f"iters {z.get('iters', nan):.1f}/{h.get('iters', nan):.1f}/{p.get('iters', nan):.1f}  "
                f"answer {z.get('status')} {z.get('obj')} / {h.get('status')} {h.get('obj')} / "
                f"{p.get('status', p.get('error'))} {p.get('obj')}",
                flush=True,
            )
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(rows, indent=1))
    if not args.skip_tiny and (not only or "tiny" in only):
        tiny = {"zemlorpy": [], "poi": [], "highspy": []}
        for r in range(args.rounds):
            sides = [
                ("zemlorpy", me, TINY_ZEMLORPY),
                ("poi", args.peers, TINY_POI),
                ("highspy", args.peers, TINY_HIGHSPY),
            ]
            if r % 2:
                sides.reverse()
            for side, python, script in sides:
                tiny[side].append(run_side(python, script, 1000))
        meds = {s: {k: median_of(v, k) for k in ("wall", "cpu")} for s, v in tiny.items()}
        span = {
            s: {
                f"{k}_{e}": f([x[k] for x in v if k in x] or [nan])
                for k in ("wall", "cpu")
                for e, f in (("min", min), ("max", max))
            }
            for s, v in tiny.items()
        }
        print(
            "tiny LPs from scratch (ms per model, wall and CPU, each min/median/max):",
            ", ".join(
                f"{s} wall {spread({**m, **span[s]}, 'wall')} cpu {spread({**m, **span[s]}, 'cpu')}"
                for s, m in meds.items()
            ),
            " ratio vs poi: wall %.2f, CPU %.2f"
            % (ratio(meds["zemlorpy"], meds["poi"], "wall"), ratio(meds["zemlorpy"], meds["poi"], "cpu")),
        )
    if not args.skip_tiny and not only:
        mip = run_side(me, MIP_FIRST, mip_instances.instance_path("stein27"), 3)
        if "kept" in mip:
            print(
                "MIP stein27 re-solved after an objective change (s): with the kept start median %.3f, "
                "after reset() median %.3f; objectives %s / %s"
                % (
                    statistics.median(mip["kept"]),
                    statistics.median(mip["reset"]),
                    mip["kept_obj"],
                    mip["reset_obj"],
                )
            )
        else:
            print("MIP:", mip)


if __name__ == "__main__":
    main()
