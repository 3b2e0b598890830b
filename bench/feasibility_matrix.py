"""Infeasible, unbounded and infeasible-and-unbounded models, LP and MIP,
under Cutoff, BestObjStop, BestBdStop, InfUnbdInfo, DualReductions 0 and
Presolve 0, on each engine: one line per run, then the runs whose status
contradicts what the model is (an infeasible model called unbounded or
optimal, INF_OR_UNBD under DualReductions 0, a missing ray or Farkas proof
under InfUnbdInfo on an LP).

    .venv/bin/python bench/feasibility_matrix.py [--engines highs,scip]
"""

import argparse
import itertools
import os
import sys

import zemlorpy as zp
from zemlorpy import ZMR

INF = float("inf")


def infeasible(m, vt):
    x = m.addVar(ub=10, vtype=vt, obj=1)
    y = m.addVar(ub=10, vtype=vt, obj=1)
    m.addConstr(x + y >= 25)


def unbounded(m, vt):
    x = m.addVar(vtype=vt, obj=-1)
    y = m.addVar(vtype=vt, obj=-1)
    m.addConstr(x - y <= 3)
    m.addConstr(x + 2 * y >= 1)


def both(m, vt):
    # infeasible rows, and a free direction of descent in another column
    x = m.addVar(ub=1, vtype=vt)
    y = m.addVar(vtype=vt, obj=-1)
    m.addConstr(x >= 2)
    m.addConstr(y >= 0)


def feasible(m, vt):
    x = m.addVar(ub=10, vtype=vt, obj=1)
    y = m.addVar(ub=10, vtype=vt, obj=2)
    m.addConstr(x + y >= 3.5)


KINDS = {"infeasible": infeasible, "unbounded": unbounded, "both": both, "feasible": feasible}
ALLOWED = {
    "infeasible": {ZMR.INFEASIBLE, ZMR.INF_OR_UNBD, ZMR.CUTOFF},
    "unbounded": {ZMR.UNBOUNDED, ZMR.INF_OR_UNBD, ZMR.USER_OBJ_LIMIT},
    "both": {ZMR.INFEASIBLE, ZMR.INF_OR_UNBD, ZMR.CUTOFF},
    "feasible": {ZMR.OPTIMAL, ZMR.CUTOFF, ZMR.USER_OBJ_LIMIT},
}
SETTINGS = {
    "plain": {},
    "Cutoff": {"Cutoff": 5.0},
    "BestObjStop": {"BestObjStop": 100.0},
    "BestBdStop": {"BestBdStop": -100.0},
    "InfUnbdInfo": {"InfUnbdInfo": 1},
    "DualReductions0": {"DualReductions": 0},
    "DR0+InfUnbdInfo": {"DualReductions": 0, "InfUnbdInfo": 1},
    "Presolve0": {"Presolve": 0},
    "Presolve0+Cutoff": {"Presolve": 0, "Cutoff": 5.0},
}


def run(kind, mip, setting, engine):
    os.environ["ZEMLOR_TEST_ENGINE"] = engine
    m = zp.Model()
    m.Params.OutputFlag = 0
    KINDS[kind](m, ZMR.INTEGER if mip else ZMR.CONTINUOUS)
    for k, v in SETTINGS[setting].items():
        m.setParam(k, v)
    m.optimize()
    out = {"status": m.Status, "solcount": m.SolCount}
    problems = []
    if m.Status not in ALLOWED[kind]:
        problems.append("status")
    if m.getParamInfo("DualReductions")[2] == 0 and m.Status == ZMR.INF_OR_UNBD:
        problems.append("INF_OR_UNBD under DualReductions 0")
    if kind == "feasible" and m.Status == ZMR.OPTIMAL and abs(m.ObjVal - (4 if mip else 3.5)) > 1e-6:
        problems.append(f"objective {m.ObjVal}")
    # SCIP gives no duals, so neither rays nor Farkas proofs
    if not mip and engine == "highs" and m.getParamInfo("InfUnbdInfo")[2] == 1:
        attr = {ZMR.UNBOUNDED: "UnbdRay", ZMR.INFEASIBLE: "FarkasDual"}.get(m.Status)
        if attr:
            objs = m.getVars() if attr == "UnbdRay" else m.getConstrs()
            try:
                out[attr] = m.getAttr(attr, objs)
            except zp.ZemlorError as e:
                problems.append(f"{attr}: {e}")
    m.dispose()
    return out, problems


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engines", default="highs,scip")
    args = ap.parse_args()
    bad = 0
    runs = 0
    for kind, mip, setting, engine in itertools.product(
        KINDS, (False, True), SETTINGS, args.engines.split(",")
    ):
        out, problems = run(kind, mip, setting, engine)
        runs += 1
        line = f"{kind:10s} {'MIP' if mip else 'LP ':3s} {setting:17s} {engine:5s} {out}"
        if problems:
            bad += 1
            line += "  <-- " + "; ".join(problems)
        print(line)
    print(f"{runs} runs, {bad} contradicting")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
