"""Peer packages' classic examples solved through zemlorpy and, as written
by zemlorpy to free MPS, by independent referees (HiGHS's own program,
CBC and glpsol, those of bench/referee_sweep.py): the examples of
bench/peer_examples.py and two blending and transport models of the kind
modelling packages ship as their first examples.

    .venv/bin/python bench/peer_referee.py [--seed 1] [--steps 1]
        [--only knapsack,whiskas]

`--steps` solves each model that many times, each time with the variables
added in a shuffled order (`--seed`), so that an answer that depends on the
order of the columns shows. Prints one line per model and run, and a
summary; the exit status is 1 on any disagreement or crash.
"""

import argparse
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


def peer(name):
    def build(m, rng):
        peer_examples.EXAMPLES[name](m)

    return build


MODELS = {"whiskas": whiskas, "beer": beer}
# Examples that need a callback cannot be written to a file a referee reads.
MODELS.update({n: peer(n) for n in peer_examples.EXAMPLES if n != "tsp_lazy"})


def one(name, rng, folder):
    with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(name, env=env) as m:
        MODELS[name](m, rng)
        m.Params.TimeLimit = 60
        m.update()
        path = pathlib.Path(folder) / f"{name}.mps"
        # CBC and glpsol ignore or refuse an OBJSENSE section: a
        # maximisation goes to them as the minimisation of its negation.
        sign = m.ModelSense
        w = m.copy()
        if sign == ZMR.MAXIMIZE:
            vs = w.getVars()
            w.setAttr("Obj", vs, [-c for c in w.getAttr("Obj", vs)])
            w.ObjCon = -w.ObjCon
            w.ModelSense = ZMR.MINIMIZE
        w.write(str(path))
        w.dispose()
        try:
            m.optimize()
            ours = (
                {"status": "optimal", "obj": m.ObjVal}
                if m.Status == ZMR.OPTIMAL
                else {"status": str(m.Status)}
            )
        except zp.ZemlorError as e:
            ours = {"status": f"refused: {e}"}
    refs = {r: referee_sweep.REFEREES[r](path, "free", 60) for r in ("highs", "cbc", "glpsol")}
    for v in refs.values():
        if "obj" in v:
            v["obj"] *= sign
    return ours, refs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--steps", type=int, default=1)
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    names = [n for n in MODELS if not a.only or n in a.only.split(",")]
    runs = agree = disagree = crashes = 0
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
                ok = ours["status"] == "optimal" and all(
                    referee_sweep._same(ours["obj"], v["obj"]) for v in settled.values()
                )
                ok = ok or (ours["status"].startswith("refused") and not settled)
                agree += ok
                disagree += not ok
                text = " ".join(f"{r}={v.get('status')} {v.get('obj', '')}" for r, v in refs.items())
                print(
                    f"{'ok' if ok else '!!'} {name:<18} ours={ours['status']} {ours.get('obj', '')}  {text}",
                    flush=True,
                )
    print(f"{runs} runs, {agree} agree, {disagree} disagree, {crashes} crashes")
    return 1 if disagree or crashes else 0


if __name__ == "__main__":
    sys.exit(main())
