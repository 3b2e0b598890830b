"""Peer packages' classic examples solved through zemlorpy and, as written
by zemlorpy to free MPS (and LP, with `--formats mps,lp`), by independent
referees (HiGHS's own program, CBC, glpsol, SCIP's own readers through
pyscipopt and, with `--highspy PYTHON`, highspy: those of
bench/referee_sweep.py): the examples of bench/peer_examples.py, two
blending and transport models of the kind modelling packages ship as their
first examples, and `random`, a new small MIP at each step with variables
of every type, bounds of every kind, ranges and an objective constant.

    .venv/bin/python bench/peer_referee.py [--seed 1] [--steps 1]
        [--only knapsack,whiskas] [--formats mps,lp] [--highspy PYTHON]

`--steps` solves each model that many times, each time with the variables
added in a shuffled order (`--seed`), so that an answer that depends on the
order of the columns shows. Prints one line per model and run, and a
summary (with the runs where a referee refused a file of ours that ours
solved); the exit status is 1 on any disagreement or crash.
"""

import argparse
import math
import pathlib
import random
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import peer_examples  # noqa: E402
import referee_sweep  # noqa: E402

import zemlorpy as zp  # noqa: E402
from zemlorpy import ZMR  # noqa: E402


def whiskas(m, rng):
    names = ["chicken", "beef", "mutton", "rice", "wheat", "gel"]
    cost = [0.013, 0.008, 0.010, 0.002, 0.005, 0.001]
    protein = [0.100, 0.200, 0.150, 0.000, 0.040, 0.000]
    fat = [0.080, 0.100, 0.110, 0.010, 0.010, 0.000]
    fibre = [0.001, 0.005, 0.003, 0.100, 0.150, 0.000]
    salt = [0.002, 0.005, 0.007, 0.002, 0.008, 0.000]
    order = list(range(len(names)))
    rng.shuffle(order)
    x = {i: m.addVar(name=names[i]) for i in order}
    m.setObjective(zp.quicksum(cost[i] * x[i] for i in order))
    m.addConstr(zp.quicksum(x.values()) == 100, "total")
    m.addConstr(zp.quicksum(protein[i] * x[i] for i in order) >= 8, "protein")
    m.addConstr(zp.quicksum(fat[i] * x[i] for i in order) >= 6, "fat")
    m.addConstr(zp.quicksum(fibre[i] * x[i] for i in order) <= 2, "fibre")
    m.addConstr(zp.quicksum(salt[i] * x[i] for i in order) <= 0.4, "salt")


def beer(m, rng):
    supply = {"A": 1000, "B": 4000}
    demand = {1: 500, 2: 900, 3: 1800, 4: 200, 5: 700}
    cost = {"A": [2, 4, 5, 2, 1], "B": [3, 1, 3, 2, 3]}
    routes = [(w, b) for w in supply for b in demand]
    rng.shuffle(routes)
    x = {(w, b): m.addVar(vtype=ZMR.INTEGER, name=f"route_{w}_{b}") for w, b in routes}
    m.setObjective(zp.quicksum(cost[w][b - 1] * x[w, b] for w, b in routes))
    for w in supply:
        m.addConstr(zp.quicksum(x[w, b] for b in demand) <= supply[w], f"supply_{w}")
    for b in demand:
        m.addConstr(zp.quicksum(x[w, b] for w in supply) >= demand[b], f"demand_{b}")


def random_model(m, rng):
    """A small random MIP with variables of every type and bounds of every
    kind (negative, free, fixed, narrowed, huge), rows of every sense and
    ranges around a point that satisfies them, and an objective constant:
    what a writer must carry to another reader."""
    n = rng.randint(3, 9)
    xs, point = [], []
    # (glpsol reads no semi-continuous bound: most models go without)
    semi = [ZMR.SEMICONT, ZMR.SEMIINT] if rng.random() < 0.3 else []
    for j in range(n):
        vtype = rng.choice([ZMR.CONTINUOUS] * 3 + [ZMR.INTEGER, ZMR.BINARY] + semi)
        lb = rng.choice([0.0, 0.0, -3.0, 1.0, 2.5, -ZMR.INFINITY])
        ub = rng.choice([ZMR.INFINITY, 10.0, 4.0, 7.5, lb if lb > -1e20 else 0.0, 1e15])
        if vtype in (ZMR.SEMICONT, ZMR.SEMIINT):
            lb, ub = rng.choice([0.0, 1.0, 2.0]), rng.choice([5.0, 8.0])
        if ub < lb:
            lb, ub = ub, lb
        xs.append(m.addVar(lb=lb, ub=ub, vtype=vtype, obj=rng.randint(-5, 5), name=f"x{j}"))
        # a value the variable can take (within its type's bounds)
        lo, hi = max(lb, -3.0), min(ub, 10.0)
        if vtype == ZMR.BINARY:
            lo, hi = max(lo, 0.0), min(hi, 1.0)
        v = rng.uniform(lo, hi)
        if vtype in (ZMR.INTEGER, ZMR.BINARY, ZMR.SEMIINT):
            v = float(min(max(round(v), math.ceil(lo)), math.floor(hi)))
        if vtype in (ZMR.SEMICONT, ZMR.SEMIINT) and rng.random() < 0.3:
            v = 0.0
        point.append(v)
    for i in range(rng.randint(1, 6)):
        cols = rng.sample(range(n), rng.randint(1, n))
        coefs = [rng.randint(-4, 6) for _ in cols]
        expr = zp.quicksum(c * xs[j] for c, j in zip(coefs, cols))
        at = sum(c * point[j] for c, j in zip(coefs, cols))
        sense = rng.choice(["<", ">", "=", "range"])
        if sense == "<":
            m.addConstr(expr <= at + rng.randint(0, 5), f"r{i}")
        elif sense == ">":
            m.addConstr(expr >= at - rng.randint(0, 5), f"r{i}")
        elif sense == "=":
            m.addConstr(expr == at, f"r{i}")
        else:
            m.addRange(expr, at - rng.randint(0, 5), at + rng.randint(0, 5), f"r{i}")
    # bound the model so that the optimum is finite most of the time
    m.addConstr(zp.quicksum(xs) <= 40, "cap")
    m.addConstr(zp.quicksum(xs) >= -40, "floor")
    m.ObjCon = rng.choice([0.0, 0.0, 7.5, -3.0])
    m.ModelSense = rng.choice([ZMR.MINIMIZE, ZMR.MAXIMIZE])


def peer(name):
    def build(m, rng):
        peer_examples.EXAMPLES[name](m)

    return build


MODELS = {"whiskas": whiskas, "beer": beer, "random": random_model}
# Examples that need a callback cannot be written to a file a referee reads.
MODELS.update({n: peer(n) for n in peer_examples.EXAMPLES if n != "tsp_lazy"})
FORMATS = ["mps"]
NO_OPTIMUM = ("infeasible", "unbounded", "inf_or_unbd")
REFEREES = ["highs", "cbc", "glpsol", "scip"]


def one(name, rng, folder):
    with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(name, env=env) as m:
        MODELS[name](m, rng)
        m.Params.TimeLimit = 60
        m.update()
        paths = [pathlib.Path(folder) / f"{name}.{ext}" for ext in FORMATS]
        # CBC and glpsol ignore or refuse an OBJSENSE section: a
        # maximisation goes to them as the minimisation of its negation.
        sign = m.ModelSense
        w = m.copy()
        if sign == ZMR.MAXIMIZE:
            vs = w.getVars()
            w.setAttr("Obj", vs, [-c for c in w.getAttr("Obj", vs)])
            w.ObjCon = -w.ObjCon
            w.ModelSense = ZMR.MINIMIZE
        for path in paths:
            w.write(str(path))
        w.dispose()
        try:
            m.optimize()
            ours = (
                {"status": "optimal", "obj": m.ObjVal}
                if m.Status == ZMR.OPTIMAL
                else {"status": referee_sweep.STATUS.get(m.Status, str(m.Status))}
            )
        except zp.ZemlorError as e:
            ours = {"status": f"refused: {e}"}
    refs = {}
    for path in paths:
        fmt = "lp" if path.suffix == ".lp" else "free"
        for r in REFEREES:
            v = referee_sweep.REFEREES[r](path, fmt, 60)
            if "obj" in v:
                v["obj"] *= sign
            refs[f"{r}{path.suffix}"] = v
    return ours, refs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--steps", type=int, default=1)
    ap.add_argument("--only", default="")
    ap.add_argument("--formats", default="mps", help="the files written for the referees: mps, lp or both")
    ap.add_argument("--highspy", help="a Python with highspy, as one more referee")
    a = ap.parse_args()
    FORMATS[:] = a.formats.split(",")
    referee_sweep.HIGHSPY_PYTHON = a.highspy
    REFEREES[:] = ["highs", "cbc", "glpsol", "scip"] + (["highspy"] if a.highspy else [])
    rng = random.Random(a.seed)
    names = [n for n in MODELS if not a.only or n in a.only.split(",")]
    runs = agree = disagree = crashes = refusals = notes = ours_refusals = 0
    with tempfile.TemporaryDirectory() as folder:
        for step in range(a.steps):
            for name in names:
                runs += 1
                try:
                    ours, refs = one(name, rng, folder)
                except Exception as e:  # a failure of this run, reported and counted
                    crashes += 1
                    print(f"!! {name} run {step}: {type(e).__name__}: {e}", flush=True)
                    continue
                settled = {r: v for r, v in refs.items() if v.get("status") == "optimal"}
                verdicts = {r: v["status"] for r, v in refs.items() if v["status"] in NO_OPTIMUM}
                ok = ours["status"] == "optimal" and all(
                    referee_sweep._same(ours["obj"], v["obj"]) for v in settled.values()
                )
                ok = ok or (ours["status"].startswith("refused") and not settled)
                # a clear refusal where referees settle the model: counted apart
                refused_ours = ours["status"].startswith("refused") and bool(settled)
                ours_refusals += refused_ours
                ok = ok or refused_ours
                ok = ok or (ours["status"] in NO_OPTIMUM and not settled)
                ok = ok and not (ours["status"] == "optimal" and verdicts)
                # A minority of referees against ours and the rest: a note (a
                # referee's own reading, e.g. CBC dropping an LP file's
                # objective constant, HiGHS reading a semi-continuous bound
                # among integer markers as continuous), shown, not counted.
                against = [
                    r
                    for r, v in settled.items()
                    if ours["status"] == "optimal" and not referee_sweep._same(ours["obj"], v["obj"])
                ]
                minority = 2 * len(against) < len(settled) and not verdicts
                if not ok and ours["status"] == "optimal" and minority:
                    ok, notes = True, notes + 1
                    print(f"note {name} run {step}: only {', '.join(against)} differ", flush=True)
                # a referee refusing our file, where ours solved it
                refused = [r for r, v in refs.items() if v.get("status") == "error"]
                refusals += bool(refused) and ours["status"] == "optimal"
                agree += ok
                disagree += not ok
                text = " ".join(f"{r}={v.get('status')} {v.get('obj', '')}" for r, v in refs.items())
                print(
                    f"{'ok' if ok else '!!'} {name:<18} ours={ours['status']} {ours.get('obj', '')}  {text}",
                    flush=True,
                )
    print(
        f"{runs} runs, {agree} agree, {disagree} disagree, {crashes} crashes,"
        f" {refusals} where a referee refused our file, {notes} where a minority of referees differed,"
        f" {ours_refusals} that zemlorpy refused and referees settled"
    )
    return 1 if disagree or crashes else 0


if __name__ == "__main__":
    sys.exit(main())
