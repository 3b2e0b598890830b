"""Random models of several objectives, objective 0 holding a PWL part
(setPWLObj, with or without a jump), solved on each engine and compared with
a lexicographic sequence written by hand and solved by highspy: each level
(objectives of one priority, blended by their weights) optimised in turn,
then held at its optimum (within ObjNAbsTol for a MIP) for the levels
after it. The PWL part goes to highspy as segments chosen by binaries.

    .venv/bin/python bench/multiobj_referee.py --referee /path/python
        [--models 100] [--seed 1] [--engines highs,scip]

`--referee` is a Python with highspy, kept apart from the project's
environment. The level values (the weighted sums of ObjNVal) must agree to
1e-4; prints one line per disagreement and a summary.
"""

import argparse
import json
import os
import random
import subprocess
import sys

import zemlorpy as zp
from zemlorpy import ZMR

INF = float("inf")

HIGHSPY_SIDE = r"""
import json, sys
import numpy as np
import highspy

inf = highspy.kHighsInf
for line in sys.stdin:
    s = json.loads(line)
    n = s["n"]
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("mip_rel_gap", 0.0)
    h.setOptionValue("mip_abs_gap", 0.0)
    # HiGHS 1.16.1's presolve loses the optimum of a held level now and then
    h.setOptionValue("presolve", "off")
    for j in range(n):
        h.addVar(0.0, 4.0)
    if s["mip"]:
        for j in s["ints"]:
            h.changeColIntegrality(j, highspy.HighsVarType.kInteger)
    for a, b in s["rows"]:
        idx = [j for j in range(n) if a[j]]
        h.addRow(-inf, b, len(idx), np.array(idx, dtype=np.int32), np.array([a[j] for j in idx], dtype=float))
    # t = f(x0) by segments: z_k binary, u_k in [a z, b z], x0 = sum u, t = sum slope u + icpt z
    xs, ys = s["pwl"]
    segs = [(xs[i], xs[i + 1], ys[i], ys[i + 1]) for i in range(len(xs) - 1) if xs[i] < xs[i + 1]]
    t = h.getNumCol()
    h.addVar(-inf, inf)
    conv_idx, conv_val = [], []
    x_idx, x_val = [0], [-1.0]
    t_idx, t_val = [t], [-1.0]
    for a, b, ya, yb in segs:
        z = h.getNumCol(); h.addVar(0, 1); h.changeColIntegrality(z, highspy.HighsVarType.kInteger)
        u = h.getNumCol(); h.addVar(-inf, inf)
        slope = (yb - ya) / (b - a)
        h.addRow(-inf, 0, 2, np.array([z, u], dtype=np.int32), np.array([-b, 1.0]))
        h.addRow(0, inf, 2, np.array([z, u], dtype=np.int32), np.array([-a, 1.0]))
        conv_idx.append(z); conv_val.append(1.0)
        x_idx.append(u); x_val.append(1.0)
        t_idx += [u, z]; t_val += [slope, ya - slope * a]
    h.addRow(1, 1, len(conv_idx), np.array(conv_idx, dtype=np.int32), np.array(conv_val))
    h.addRow(0, 0, len(x_idx), np.array(x_idx, dtype=np.int32), np.array(x_val))
    h.addRow(0, 0, len(t_idx), np.array(t_idx, dtype=np.int32), np.array(t_val))
    total = h.getNumCol()
    sense = s["sense"]
    values = []
    for level in s["levels"]:
        cost = [0.0] * total
        for k, w in level:
            for j, c in enumerate(s["objs"][k]):
                cost[j] += sense * w * c
            if k == 0:
                cost[t] += sense * w
        h.changeColsCost(total, np.arange(total, dtype=np.int32), np.array(cost))
        h.run()
        if h.getModelStatus() != highspy.HighsModelStatus.kOptimal:
            values.append(None)
            break
        opt = h.getInfo().objective_function_value
        values.append(sense * opt)
        idx = [j for j in range(total) if cost[j]]
        h.addRow(-inf, opt + s["hold"], len(idx), np.array(idx, dtype=np.int32), np.array([cost[j] for j in idx]))
    print(json.dumps(values), flush=True)
"""


def make(rng):
    n = 4
    mip = rng.random() < 0.5
    xs = [0.0, 1.0, 2.0, 3.0, 4.0]
    ys = [float(rng.randint(-3, 3)) for _ in xs]
    if rng.random() < 0.5:  # a jump inside
        i = rng.randint(1, 3)
        xs.insert(i, xs[i])
        ys.insert(i, ys[i] + rng.choice([-2, 2]))
    objs = [[rng.randint(-3, 3) for _ in range(n)] for _ in range(3)]
    objs[0][0] = 0  # the PWL term replaces x0's cost in objective 0
    priorities = rng.choice([(3, 2, 1), (1, 2, 3), (2, 3, 1), (2, 2, 1), (1, 1, 2), (1, 1, 1)])
    weights = [rng.choice([1.0, 1.0, 0.5, 2.0, -1.0]) for _ in range(3)]
    levels = []
    for p in sorted(set(priorities), reverse=True):
        levels.append([(k, weights[k]) for k in range(3) if priorities[k] == p])
    rows = [([rng.randint(-2, 3) for _ in range(n)], float(rng.randint(2, 8))) for _ in range(2)]
    return {
        "n": n,
        "mip": mip,
        "ints": [1, 2] if mip else [],
        "pwl": (xs, ys),
        "objs": objs,
        "priorities": priorities,
        "weights": weights,
        "levels": levels,
        "rows": rows,
        "sense": rng.choice([1, -1]),
        "hold": 1e-6 if mip else 1e-9,
    }


def ours(s):
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.Params.MIPGap = 0
    m.ModelSense = s["sense"]
    x = [m.addVar(ub=4, vtype=ZMR.INTEGER if j in s["ints"] else ZMR.CONTINUOUS) for j in range(s["n"])]
    for a, b in s["rows"]:
        m.addConstr(zp.LinExpr(a, x) <= b)
    for k in range(3):
        m.setObjectiveN(zp.LinExpr(s["objs"][k], x), k, priority=s["priorities"][k], weight=s["weights"][k])
    m.setPWLObj(x[0], *s["pwl"])
    m.optimize()
    if m.Status != ZMR.OPTIMAL:
        return {"status": m.Status}
    vals = []
    for k in range(3):
        m.Params.ObjNumber = k
        vals.append(m.ObjNVal)
    status = m.Status
    m.dispose()
    return {"status": status, "levels": [sum(w * vals[k] for k, w in level) for level in s["levels"]]}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--referee", required=True, help="a Python with highspy")
    ap.add_argument("--models", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--engines", default="highs,scip")
    args = ap.parse_args()
    side = subprocess.Popen(
        [args.referee, "-c", HIGHSPY_SIDE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    rng = random.Random(args.seed)
    faults = runs = skipped = 0
    for k in range(args.models):
        s = make(rng)
        side.stdin.write(json.dumps(s) + "\n")
        side.stdin.flush()
        ref = json.loads(side.stdout.readline())
        for engine in args.engines.split(","):
            os.environ["ZEMLOR_TEST_ENGINE"] = engine
            got = ours(s)
            runs += 1
            if ref[0] is None:
                ok = got["status"] != ZMR.OPTIMAL
            elif None in ref:
                # highspy found a later level's hold infeasible at its own
                # tolerances: no referee for this one
                skipped += 1
                continue
            else:
                ok = got["status"] == ZMR.OPTIMAL and all(
                    abs(a - b) <= 1e-4 * max(1, abs(b)) for a, b in zip(got["levels"], ref)
                )
            if not ok:
                faults += 1
                print(f"model {k} {engine}: ours {got} highspy {ref}\n  {json.dumps(s)}", flush=True)
    side.stdin.close()
    side.wait()
    print(f"{runs} runs, {skipped} without a referee, {faults} disagreements")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
