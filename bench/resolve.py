"""Re-solving as users do: a model built once, then a loop of one small change
and a re-solve, through zemlorpy against highspy (its change calls and
`run()`) and PyOptInterface on the same HiGHS 1.16.1.

Loops of re-solves after one right-hand side, one objective coefficient, one
bound, one matrix coefficient, one added row (a cut), one added column (a
priced column) and one removed row, on a 50x50 dense LP (1,000 re-solves),
a 500x500 LP of 10 % density (100) and the LP relaxations of two MIPLIB 3
instances (fiber, pp08a; 100 each, fetched by bench/mip_instances.py). The
parent draws every change once (a plan: element numbers and new values) and
each side applies the same plan in a process of its own; sides alternate
per loop and round. Timed: CPU per re-solve (the change and the solve,
every thread of the process, OpenBLAS held to one thread on every side),
median over the rounds, and the calling thread's CPU alone; shown with
simplex iterations per re-solve and the last answer (status and objective:
no answer may differ). Also: 1,000 tiny LPs built and solved from scratch
(zemlorpy against PyOptInterface and highspy), and a MIP (stein27)
re-solved after an objective change, with the kept start and after
reset(). `--memory` measures what kept solves hold instead.

Peers live in an environment of their own, never the project's:

    python3 -m venv /tmp/resolve-peers
    /tmp/resolve-peers/bin/pip install highspy==1.16.1 pyoptinterface numpy
    .venv/bin/python bench/resolve.py --peers /tmp/resolve-peers/bin/python [--rounds 3] [--only dense50]

Targets: every re-solve loop within 1.3x highspy's time with iterations
within 20 % of highspy's; tiny LPs from scratch within 1.2x PyOptInterface.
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

import mip_instances  # noqa: E402

INF = float("inf")
CHANGES = ("rhs", "obj", "bound", "coef", "addrow", "addcol", "delrow")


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


def plan(data, change, steps, seed):
    """The changes of a loop, in the numbering of the model as each step
    finds it; `pre` rows are added (untimed) before the loop."""
    rng = np.random.default_rng(seed)
    m, n = data["m"], data["n"]
    out = {"change": change, "steps": [], "pre": []}
    ai, aj, av = data["ai"], data["aj"], data["av"]
    rows_of = {}
    for i, j, v in zip(ai, aj, av):
        rows_of.setdefault(i, []).append((j, v))
    for k in range(steps):
        up = k % 2 == 0
        if change == "rhs":
            i = int(rng.integers(m))
            lo, hi = data["rl"][i], data["ru"][i]
            f = 1.02 if up else 0.98
            lo2 = lo * f if lo not in (-INF, 0) else (lo if lo == -INF else 0.01 * up)
            hi2 = hi * f if hi not in (INF, 0) else (hi if hi == INF else 0.01 * up)
            if lo == hi:
                hi2 = lo2
            out["steps"].append(["rhs", i, lo2, hi2])
        elif change == "obj":
            j = int(rng.integers(n))
            c = data["cost"][j]
            out["steps"].append(["obj", j, c * (1.05 if up else 0.95) if c else 0.01])
        elif change == "bound":
            j = int(rng.integers(n))
            lb, ub = data["lb"][j], data["ub"][j]
            out["steps"].append(["bound", j, lb, (lb + 1.0 if ub == INF else (lb + ub) / 2) if up else ub])
        elif change == "coef":
            e = int(rng.integers(len(av)))
            out["steps"].append(["coef", ai[e], aj[e], av[e] * (1.05 if up else 0.95)])
        elif change == "addrow":
            i = int(rng.integers(m))
            terms = rows_of.get(i, [(0, 1.0)])
            hi = data["ru"][i] if data["ru"][i] < INF else data["rl"][i] + 1.0
            out["steps"].append(
                ["addrow", [t[0] for t in terms], [t[1] for t in terms], -INF, hi * 0.99 + 0.0]
            )
        elif change == "addcol":
            k_rows = sorted(set(rng.integers(m, size=min(m, 5)).tolist()))
            vals = rng.uniform(1, 10, len(k_rows)).tolist()
            cost = float(-rng.uniform(1, 10)) if min(data["cost"]) < 0 else float(rng.uniform(0, 1))
            out["steps"].append(["addcol", cost, 0.0, 10.0, k_rows, vals])
        elif change == "delrow":
            i = int(rng.integers(m))
            terms = rows_of.get(i, [(0, 1.0)])
            hi = data["ru"][i] if data["ru"][i] < INF else data["rl"][i] + 1.0
            out["pre"].append([[t[0] for t in terms], [t[1] for t in terms], -INF, hi * 1.01 + 0.0])
    if change == "delrow":
        left = steps
        for k in range(steps):
            out["steps"].append(["delrow", m + int(rng.integers(left))])
            left -= 1
    return out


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
n = data["n"]
ub = [u if u < INF else ZMR.INFINITY for u in data["ub"]]
x = m.addMVar(n, lb=data["lb"], ub=ub, obj=data["cost"])
A = sp.csr_matrix((data["av"], (data["ai"], data["aj"])), shape=(data["m"], n))
lo, hi = np.array(data["rl"]), np.array(data["ru"])
eq = lo == hi
le = (~eq) & (lo == -INF)
ge = (~eq) & (hi == INF)
sense = np.where(eq, "=", np.where(le, "<", ">"))
rhs = np.where(le, hi, lo)
m.addMConstr(A, x, sense, rhs)
m.update()
vars_, cons = m.getVars(), m.getConstrs()
for ind, val, l, h in plan["pre"]:
    cons.append(m.addLConstr(zp.LinExpr(val, [vars_[j] for j in ind]), "<", h))
m.optimize()
steps = plan["steps"]
iters = 0
t0, w0 = time.process_time(), time.thread_time()
for s in steps:
    kind = s[0]
    if kind == "rhs":
        c = cons[s[1]]
        c.RHS = s[3] if c.Sense == "<" else s[2]
    elif kind == "obj":
        vars_[s[1]].Obj = s[2]
    elif kind == "bound":
        vars_[s[1]].LB = s[2]
        vars_[s[1]].UB = s[3] if s[3] < INF else ZMR.INFINITY
    elif kind == "coef":
        m.chgCoeff(cons[s[1]], vars_[s[2]], s[3])
    elif kind == "addrow":
        cons.append(m.addLConstr(zp.LinExpr(s[2], [vars_[j] for j in s[1]]), "<", s[4]))
    elif kind == "addcol":
        vars_.append(m.addVar(lb=s[2], ub=s[3], obj=s[1], column=zp.Column(s[5], [cons[i] for i in s[4]])))
    elif kind == "delrow":
        m.remove(cons.pop(s[1]))
    m.optimize()
    iters += m.IterCount
t1, w1 = time.process_time(), time.thread_time()
obj = m.ObjVal if m.SolCount else None
names = {ZMR.OPTIMAL: "optimal", ZMR.INFEASIBLE: "infeasible", ZMR.UNBOUNDED: "unbounded"}
print(json.dumps({"cpu": (t1 - t0) / len(steps), "thread": (w1 - w0) / len(steps), "iters": iters / len(steps),
                  "obj": obj, "status": names.get(m.Status, str(m.Status))}))
"""

HIGHSPY_SIDE = r"""
import json, sys, time
import numpy as np
import highspy
data, plan = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
INF = float("inf")
h = highspy.Highs()
h.setOptionValue("output_flag", False)
n, m = data["n"], data["m"]
h.addVars(n, np.array(data["lb"]), np.array([u if u < INF else highspy.kHighsInf for u in data["ub"]]))
h.changeColsCost(n, np.arange(n, dtype=np.int32), np.array(data["cost"]))
ai, aj, av = np.array(data["ai"]), np.array(data["aj"], dtype=np.int32), np.array(data["av"])
order = np.lexsort((aj, ai))
start = np.searchsorted(ai[order], np.arange(m)).astype(np.int32)
h.addRows(m, np.array(data["rl"]), np.array(data["ru"]), len(av), start, aj[order], av[order])
for ind, val, l, hi in plan["pre"]:
    h.addRow(-highspy.kHighsInf, hi, len(ind), np.array(ind, dtype=np.int32), np.array(val))
h.run()
steps = plan["steps"]
iters = 0
t0, w0 = time.process_time(), time.thread_time()
for s in steps:
    kind = s[0]
    if kind == "rhs":
        h.changeRowBounds(s[1], s[2], s[3])
    elif kind == "obj":
        h.changeColCost(s[1], s[2])
    elif kind == "bound":
        h.changeColBounds(s[1], s[2], s[3] if s[3] < INF else highspy.kHighsInf)
    elif kind == "coef":
        h.changeCoeff(s[1], s[2], s[3])
    elif kind == "addrow":
        h.addRow(-highspy.kHighsInf, s[4], len(s[1]), np.array(s[1], dtype=np.int32), np.array(s[2]))
    elif kind == "addcol":
        h.addCol(s[1], s[2], s[3], len(s[4]), np.array(s[4], dtype=np.int32), np.array(s[5]))
    elif kind == "delrow":
        h.deleteRows(1, np.array([s[1]], dtype=np.int32))
    h.run()
    iters += h.getInfo().simplex_iteration_count
t1, w1 = time.process_time(), time.thread_time()
st = h.getModelStatus()
names = {highspy.HighsModelStatus.kOptimal: "optimal", highspy.HighsModelStatus.kInfeasible: "infeasible",
         highspy.HighsModelStatus.kUnbounded: "unbounded"}
print(json.dumps({"cpu": (t1 - t0) / len(steps), "thread": (w1 - w0) / len(steps), "iters": iters / len(steps),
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
n, m = data["n"], data["m"]
xs = [model.add_variable(lb=data["lb"][j], ub=data["ub"][j]) for j in range(n)]
rows = [[] for _ in range(m)]
for i, j, v in zip(data["ai"], data["aj"], data["av"]):
    rows[i].append((j, v))
def row(terms):
    return poi.ScalarAffineFunction([t[1] for t in terms], [xs[t[0]].index for t in terms])
cons = []
for i in range(m):
    lo, hi = data["rl"][i], data["ru"][i]
    f = row(rows[i])
    if lo == hi:
        cons.append(model.add_linear_constraint(f, poi.Eq, hi))
    elif lo == -INF:
        cons.append(model.add_linear_constraint(f, poi.Leq, hi))
    else:
        cons.append(model.add_linear_constraint(f, poi.Geq, lo))
model.set_objective(poi.ScalarAffineFunction(data["cost"], [x.index for x in xs]), poi.ObjectiveSense.Minimize)
for ind, val, l, hi in plan["pre"]:
    cons.append(model.add_linear_constraint(row(list(zip(ind, val))), poi.Leq, hi))
model.optimize()
steps = plan["steps"]
iters = 0
t0, w0 = time.process_time(), time.thread_time()
for s in steps:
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
        cons.append(model.add_linear_constraint(row(list(zip(s[1], s[2]))), poi.Leq, s[4]))
    elif kind == "addcol":
        v = model.add_variable(lb=s[2], ub=s[3])
        xs.append(v)
        for i, val in zip(s[4], s[5]):
            model.set_normalized_coefficient(cons[i], v, val)
        model.set_objective_coefficient(v, s[1])
    elif kind == "delrow":
        model.delete_constraint(cons.pop(s[1]))
    model.optimize()
    try:
        iters += model.get_raw_information_int("simplex_iteration_count")
    except Exception:
        iters = float("nan")
t1, w1 = time.process_time(), time.thread_time()
status = str(model.get_model_attribute(poi.ModelAttribute.TerminationStatus))
optimal = status.endswith("OPTIMAL")
print(json.dumps({"cpu": (t1 - t0) / len(steps), "thread": (w1 - w0) / len(steps), "iters": iters / len(steps),
                  "obj": model.get_model_attribute(poi.ModelAttribute.ObjectiveValue) if optimal else None,
                  "status": "optimal" if optimal else status}))
"""

TINY_ZEMLORPY = r"""
import json, sys, time
import zemlorpy as zp
from zemlorpy import ZMR
env = zp.Env(params={"OutputFlag": 0})
N = int(sys.argv[1])
total = 0.0
t0 = time.process_time()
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
t1 = time.process_time()
print(json.dumps({"cpu": (t1 - t0) / N, "check": total}))
"""

TINY_POI = r"""
import json, sys, time
import os
import pyoptinterface as poi
from pyoptinterface import highs
highs.load_library(os.environ["RESOLVE_LIBHIGHS"])
N = int(sys.argv[1])
total = 0.0
t0 = time.process_time()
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
t1 = time.process_time()
print(json.dumps({"cpu": (t1 - t0) / N, "check": total}))
"""

TINY_HIGHSPY = r"""
import json, sys, time
import numpy as np
import highspy
N = int(sys.argv[1])
total = 0.0
inf = highspy.kHighsInf
t0 = time.process_time()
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
t1 = time.process_time()
print(json.dumps({"cpu": (t1 - t0) / N, "check": total}))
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
    # One BLAS thread: OpenBLAS's idle threads spin after any BLAS call
    # (SciPy's, in the side that builds its matrix with it) and would be
    # counted as the solver's CPU.
    env = dict(os.environ, RESOLVE_LIBHIGHS=libhighs(), OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([python, f.name, *map(str, args)], capture_output=True, text=True, env=env)
    if out.returncode != 0:
        return {"error": out.stderr.strip()[-600:] if out.stderr.strip() else "failed"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument(
        "--peers", required=True, help="python of the environment with highspy and pyoptinterface"
    )
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--changes", default=",".join(CHANGES))
    ap.add_argument("--skip-tiny", action="store_true")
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
        "fiber": (lambda: public_lp("fiber"), 100),
        "pp08a": (lambda: public_lp("pp08a"), 100),
    }
    only = [p for p in args.only.split(",") if p]
    tmp = pathlib.Path(tempfile.mkdtemp())
    rows = []
    for name, (make, steps) in problems.items():
        if only and name not in only:
            continue
        data = make()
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
            row = {"problem": name, "change": change}
            for side, runs in res.items():
                ok = [x for x in runs if "cpu" in x]
                row[side] = (
                    {
                        "min": min(x["cpu"] for x in ok),
                        "med": statistics.median(x["cpu"] for x in ok),
                        "max": max(x["cpu"] for x in ok),
                        "thread": statistics.median(x["thread"] for x in ok),
                        "iters": ok[-1]["iters"],
                        "obj": ok[-1]["obj"],
                        "status": ok[-1]["status"],
                    }
                    if ok
                    else {"error": runs[-1].get("error")}
                )
            rows.append(row)
            for side in ("zemlorpy", "highspy", "poi"):
                if "error" in row[side]:
                    print(f"{name} {change} {side} failed: {row[side]['error']}", file=sys.stderr)
            z, h, p = row["zemlorpy"], row["highspy"], row["poi"]
            ratio = z["med"] / h["med"] if "med" in z and "med" in h else float("nan")
            ratio_p = z["med"] / p["med"] if "med" in z and "med" in p else float("nan")
            nan = float("nan")
            ratio_t = z["thread"] / h["thread"] if "thread" in z and "thread" in h else nan
            print(
                f"{name:10s} {change:7s} zemlorpy {z.get('med', nan) * 1e3:8.3f} ms "
                f"(min {z.get('min', nan) * 1e3:.3f} max {z.get('max', nan) * 1e3:.3f}) "
                f"highspy {h.get('med', nan) * 1e3:8.3f} ms  poi {p.get('med', nan) * 1e3:8.3f} ms  "
                f"ratio {ratio:5.2f} (main thread {ratio_t:5.2f}; poi {ratio_p:5.2f})  "
                f"iters {z.get('iters', nan):.2f}/{h.get('iters', nan):.2f}  "
                f"answer {z.get('status')} {z.get('obj')} / {h.get('status')} {h.get('obj')} / "
                f"{p.get('status', p.get('error'))} {p.get('obj')}",
                flush=True,
            )
    if not args.skip_tiny and not only:
        tiny = {"zemlorpy": [], "poi": [], "highspy": []}
        for r in range(args.rounds):
            for side, python, script in [
                ("zemlorpy", me, TINY_ZEMLORPY),
                ("poi", args.peers, TINY_POI),
                ("highspy", args.peers, TINY_HIGHSPY),
            ]:
                tiny[side].append(run_side(python, script, 1000))
        meds = {
            s: statistics.median(x["cpu"] for x in v if "cpu" in x)
            for s, v in tiny.items()
            if any("cpu" in x for x in v)
        }
        print(
            "tiny LPs from scratch (ms per model):",
            {s: round(v * 1e3, 4) for s, v in meds.items()},
            "ratio vs poi %.2f" % (meds["zemlorpy"] / meds["poi"]) if "poi" in meds else "",
        )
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
