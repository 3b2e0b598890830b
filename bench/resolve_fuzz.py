"""A model changed and re-solved many times, as a user's loop does, each
answer checked against a cold solve of `m.copy()` and, every few steps,
against highspy reading the model as written to MPS.

Each step makes one random change (right-hand side, row sense, objective
coefficient, bounds, matrix coefficient, a row or column added or removed,
a variable type, the objective sense, a new objective, `reset()`, or a
parameter: Method, Presolve, Cutoff, TimeLimit, LPWarmStart, InfUnbdInfo),
re-solves, and compares:
- status and objective with the cold copy (1e-7 relative) and highspy;
- for LPs, which of VBasis, CBasis, Pi, RC, FarkasDual and UnbdRay the
  solve answers (infeasible and unbounded ones included): the cold copy's;
- for LPs, where the two end on the same basis (VBasis, CBasis): Pi, RC
  and the sensitivity ranges (SAObj*, SALB*, SAUB*, SARHS*); where they
  end on different bases, the objective only (a degenerate optimum has
  several optimal bases; counted apart).
One kind of step removes rows and columns, adds others (a new row may hold
a new column) and changes values, all in one update (`--mixed` weighs it).
The summary adds up the simplex iterations of the LP steps: the warm
re-solve's against the cold copy's, and against highspy's cold solve.

    .venv/bin/python bench/resolve_fuzz.py [--steps 1000] [--seed 1]
        [--models afiro,p0033,rand_lp,rand_mip] [--referee /path/python]

`--referee` is a Python with highspy (kept apart from the project's
environment, e.g. a venv with `pip install highspy==1.16.1`); without it
the highspy comparison is skipped. Models: CoinUtils' samples (Debian's
coinor-libcoinutils-dev) by name, `rand_lp` and `rand_mip`. Prints one
line per disagreement and a summary; the exit status is 1 if there is any.
"""

import argparse
import json
import math
import os
import pathlib
import random
import subprocess
import sys
import tempfile

import zemlorpy as zp
from zemlorpy import ZMR

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))

from model_support import answered  # noqa: E402  (the answers a solve has)

COIN_SAMPLES = pathlib.Path("/usr/share/coin/Data/Sample")
INF = float("inf")
SA_VARS = ("SAObjLow", "SAObjUp", "SALBLow", "SALBUp", "SAUBLow", "SAUBUp")
SA_CONSTRS = ("SARHSLow", "SARHSUp")

HIGHSPY_SERVER = r"""
import json, sys
import highspy
for line in sys.stdin:
    path = line.strip()
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("mip_rel_gap", 0.0)
    h.setOptionValue("threads", 1)
    h.readModel(path)
    h.run()
    status = h.modelStatusToString(h.getModelStatus())
    info = h.getInfo()
    obj = info.objective_function_value if info.primal_solution_status == 2 else None
    print(json.dumps({"status": status, "obj": obj, "iters": info.simplex_iteration_count}), flush=True)
"""

# highspy's model status -> ours
HIGHS_STATUS = {
    "Optimal": ZMR.OPTIMAL,
    "Infeasible": ZMR.INFEASIBLE,
    "Unbounded": ZMR.UNBOUNDED,
    "Primal infeasible or unbounded": ZMR.INF_OR_UNBD,
    "Bound on objective reached": ZMR.CUTOFF,
    "Objective cutoff": ZMR.CUTOFF,
}
NO_SOLUTION = {ZMR.INFEASIBLE, ZMR.UNBOUNDED, ZMR.INF_OR_UNBD}


def close(a, b, tol=1e-7):
    if a == b:
        return True
    if math.isinf(a) or math.isinf(b):
        return False
    return abs(a - b) <= tol * max(1.0, abs(a), abs(b))


def random_model(env, mip, rng):
    m = zp.Model("rand_mip" if mip else "rand_lp", env=env)
    n, rows = 30, 20
    point = [rng.uniform(0, 5) for _ in range(n)]
    xs = [
        m.addVar(
            lb=0,
            ub=rng.choice([10, 20, INF]),
            obj=rng.uniform(-5, 5),
            vtype=ZMR.INTEGER if mip and j % 2 == 0 else ZMR.CONTINUOUS,
            name=f"x{j}",
        )
        for j in range(n)
    ]
    for i in range(rows):
        cols = rng.sample(range(n), 6)
        coefs = [rng.choice([-3, -2, -1, 1, 2, 3, 1.5]) for _ in cols]
        act = sum(c * point[j] for c, j in zip(coefs, cols))
        sense = rng.choice(["<", "<", ">", "="])
        expr = zp.LinExpr(coefs, [xs[j] for j in cols])
        if sense == "<":
            m.addConstr(expr <= round(act + rng.uniform(0, 4), 2), f"r{i}")
        elif sense == ">":
            m.addConstr(expr >= round(act - rng.uniform(0, 4), 2), f"r{i}")
        else:
            m.addConstr(expr == round(act, 2), f"r{i}")
    # keeps it bounded: a cap on the total
    m.addConstr(zp.quicksum(xs) <= 5 * n, "total")
    m.update()
    return m


def load(name, env, rng):
    if name in ("rand_lp", "rand_mip"):
        return random_model(env, name == "rand_mip", rng)
    path = COIN_SAMPLES / f"{name}.mps"
    if not path.exists():
        raise SystemExit(f"{path} is missing: apt-get install coinor-libcoinutils-dev")
    m = zp.read(str(path), env=env)
    return m


class Changer:
    """Random changes that keep the model near its original size."""

    def __init__(self, m, rng, mip, mixed_weight=0):
        self.m, self.rng, self.mip = m, rng, mip
        self.mixed_weight = mixed_weight
        self.base_rows = m.NumConstrs
        self.base_cols = m.NumVars
        self.params = {}

    def restore(self, orig):
        """The original model put back in place, every row and column
        removed and added anew: one large change for the next re-solve."""
        m = self.m
        m.remove(m.getConstrs())
        m.remove(m.getVars())
        m.update()
        xs = [m.addVar(lb=v.LB, ub=v.UB, obj=v.Obj, vtype=v.VType, name=v.VarName) for v in orig.getVars()]
        m.update()
        index = {v.VarName: j for j, v in enumerate(orig.getVars())}
        for c in orig.getConstrs():
            row = orig.getRow(c)
            expr = zp.LinExpr(
                [row.getCoeff(k) for k in range(row.size())],
                [xs[index[row.getVar(k).VarName]] for k in range(row.size())],
            )
            m.addLConstr(expr, c.Sense, c.RHS, c.ConstrName)
        m.ModelSense = orig.ModelSense
        m.ObjCon = orig.ObjCon
        m.update()

    def any_var(self):
        return self.rng.choice(self.m.getVars())

    def any_constr(self):
        return self.rng.choice(self.m.getConstrs())

    def step(self):
        rng = self.rng
        kinds = [
            ("rhs", 8),
            ("sense", 1),
            ("obj", 8),
            ("lb", 4),
            ("ub", 4),
            ("coef", 6),
            ("addrow", 2),
            ("delrow", 2),
            ("addcol", 2),
            ("delcol", 2),
            ("vtype", 2 if self.mip else 1),
            ("modelsense", 1),
            ("setobjective", 1),
            ("reset", 1),
            ("param", 3),
            ("mixed", self.mixed_weight),
        ]
        kind = rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
        return kind, getattr(self, "do_" + kind)()

    def do_rhs(self):
        c = self.any_constr()
        old = c.RHS
        c.RHS = round(old + self.rng.uniform(-1, 1) * max(1.0, abs(old)) * 0.2, 3)
        return f"{c.ConstrName}.RHS {old} -> {c.RHS}"

    def do_sense(self):
        c = self.any_constr()
        c.Sense = self.rng.choice([ZMR.LESS_EQUAL, ZMR.GREATER_EQUAL, ZMR.EQUAL])
        return f"{c.ConstrName}.Sense={c.Sense}"

    def do_obj(self):
        v = self.any_var()
        v.Obj = round(v.Obj + self.rng.uniform(-2, 2), 3)
        return f"{v.VarName}.Obj={v.Obj}"

    def do_lb(self):
        v = self.any_var()
        ub = v.UB
        choice = self.rng.random()
        if choice < 0.2:
            v.LB = -INF
        elif choice < 0.4:
            v.LB = 0.0
        else:
            top = ub if ub < INF else 10.0
            v.LB = round(self.rng.uniform(min(0.0, top), top), 3)
        return f"{v.VarName}.LB={v.LB}"

    def do_ub(self):
        v = self.any_var()
        lb = v.LB
        choice = self.rng.random()
        if choice < 0.2:
            v.UB = INF
        else:
            base = lb if lb > -INF else 0.0
            v.UB = round(base + self.rng.uniform(0, 20), 3)
        return f"{v.VarName}.UB={v.UB}"

    def do_coef(self):
        c, v = self.any_constr(), self.any_var()
        value = 0.0 if self.rng.random() < 0.2 else round(self.rng.uniform(-3, 3), 3)
        self.m.chgCoeff(c, v, value)
        return f"chgCoeff({c.ConstrName},{v.VarName},{value})"

    def do_addrow(self):
        m = self.m
        if m.NumConstrs > self.base_rows * 1.3 + 3:
            return self.do_delrow()
        vs = self.rng.sample(m.getVars(), min(4, m.NumVars))
        coefs = [round(self.rng.uniform(-2, 2), 2) for _ in vs]
        expr = zp.LinExpr(coefs, vs)
        x = [v.X if m.SolCount else 0.0 for v in vs] if m.SolCount else [0.0] * len(vs)
        act = sum(a * b for a, b in zip(coefs, x))
        name = f"add{self.rng.randrange(10**6)}"
        m.addConstr(expr <= round(act + self.rng.uniform(-0.5, 2), 3), name)
        return f"addrow {name}"

    def do_delrow(self):
        m = self.m
        if m.NumConstrs < self.base_rows * 0.7 or m.NumConstrs < 3:
            return self.do_addrow()
        c = self.any_constr()
        name = c.ConstrName
        m.remove(c)
        return f"delrow {name}"

    def do_addcol(self):
        m = self.m
        if m.NumVars > self.base_cols * 1.3 + 3:
            return self.do_delcol()
        cs = self.rng.sample(m.getConstrs(), min(3, m.NumConstrs))
        coefs = [round(self.rng.uniform(-2, 2), 2) for _ in cs]
        name = f"new{self.rng.randrange(10**6)}"
        vt = ZMR.INTEGER if self.mip and self.rng.random() < 0.5 else ZMR.CONTINUOUS
        m.addVar(
            lb=0,
            ub=round(self.rng.uniform(1, 10), 2),
            obj=round(self.rng.uniform(-3, 3), 2),
            vtype=vt,
            name=name,
            column=zp.Column(coefs, cs),
        )
        return f"addcol {name}"

    def do_delcol(self):
        m = self.m
        if m.NumVars < self.base_cols * 0.7 or m.NumVars < 3:
            return self.do_addcol()
        v = self.any_var()
        name = v.VarName
        m.remove(v)
        return f"delcol {name}"

    def do_vtype(self):
        v = self.any_var()
        if self.mip:
            v.VType = ZMR.CONTINUOUS if v.VType != ZMR.CONTINUOUS else ZMR.INTEGER
        else:
            # an LP turned MIP for one step at most: back to LP next time
            ints = [u for u in self.m.getVars() if u.VType != ZMR.CONTINUOUS]
            if ints:
                for u in ints:
                    u.VType = ZMR.CONTINUOUS
                return "back to LP"
            v.VType = ZMR.INTEGER
        return f"{v.VarName}.VType={v.VType}"

    def do_modelsense(self):
        self.m.ModelSense = -self.m.ModelSense
        return f"ModelSense={self.m.ModelSense}"

    def do_setobjective(self):
        m = self.m
        vs = m.getVars()
        picked = self.rng.sample(vs, max(1, len(vs) // 2))
        expr = zp.LinExpr([round(self.rng.uniform(-3, 3), 2) for _ in picked], picked)
        m.setObjective(
            expr + round(self.rng.uniform(-5, 5), 2), self.rng.choice([ZMR.MINIMIZE, ZMR.MAXIMIZE])
        )
        return "setObjective"

    def do_mixed(self):
        """Rows and columns removed and others added in one update, with
        bounds, costs, sides and coefficients changed beside them: the
        re-solve meets every kind of pending change at once. A new row may
        hold a column added in the same step."""
        m, rng = self.m, self.rng
        done = []
        rows = m.getConstrs()
        cols = m.getVars()
        gone_rows = rng.sample(rows, min(len(rows) - 2, rng.randint(1, 3))) if len(rows) > 3 else []
        gone_cols = rng.sample(cols, min(len(cols) - 2, rng.randint(1, 3))) if len(cols) > 3 else []
        # by identity: a variable's == builds a constraint
        gone = {id(e) for e in gone_rows + gone_cols}
        kept_rows = [c for c in rows if id(c) not in gone]
        kept_cols = [v for v in cols if id(v) not in gone]
        # values changed on elements that stay (changing one that goes is
        # legal too, and the removal wins)
        for _ in range(rng.randint(1, 4)):
            what = rng.choice(["rhs", "obj", "lb", "ub", "coef", "gone"])
            if what == "rhs" and kept_rows:
                c = rng.choice(kept_rows)
                c.RHS = round(c.RHS + rng.uniform(-1, 1), 3)
            elif what == "obj" and kept_cols:
                v = rng.choice(kept_cols)
                v.Obj = round(v.Obj + rng.uniform(-2, 2), 3)
            elif what == "lb" and kept_cols:
                v = rng.choice(kept_cols)
                v.LB = round(min(v.UB, 10.0) * rng.random(), 3) if rng.random() < 0.7 else -INF
            elif what == "ub" and kept_cols:
                v = rng.choice(kept_cols)
                v.UB = round(max(v.LB, 0.0) + rng.uniform(0, 20), 3) if rng.random() < 0.8 else INF
            elif what == "coef" and kept_rows and kept_cols:
                m.chgCoeff(rng.choice(kept_rows), rng.choice(kept_cols), round(rng.uniform(-3, 3), 3))
            elif what == "gone" and gone_cols:
                gone_cols[0].Obj = 7.5
            done.append(what)
        m.remove(gone_rows + gone_cols)
        new_cols = []
        for _ in range(rng.randint(0, 3)):
            cs = rng.sample(kept_rows, min(3, len(kept_rows)))
            coefs = [round(rng.uniform(-2, 2), 2) for _ in cs]
            vt = ZMR.INTEGER if self.mip and rng.random() < 0.5 else ZMR.CONTINUOUS
            new_cols.append(
                m.addVar(
                    lb=0,
                    ub=round(rng.uniform(1, 10), 2),
                    obj=round(rng.uniform(-3, 3), 2),
                    vtype=vt,
                    name=f"mix{rng.randrange(10**6)}",
                    column=zp.Column(coefs, cs),
                )
            )
        for _ in range(rng.randint(0, 3)):
            vs = rng.sample(kept_cols, min(3, len(kept_cols))) + new_cols[:1]
            coefs = [round(rng.uniform(-2, 2), 2) for _ in vs]
            fresh = {id(v) for v in new_cols}
            x = [v.X if m.SolCount and id(v) not in fresh else 0.0 for v in vs]
            act = sum(a * b for a, b in zip(coefs, x))
            m.addConstr(
                zp.LinExpr(coefs, vs) <= round(act + rng.uniform(0, 2), 3), f"mixrow{rng.randrange(10**6)}"
            )
        # values set on elements added in this step, before any update, and
        # one of them removed again at once
        extra = []
        if new_cols and rng.random() < 0.5:
            v = rng.choice(new_cols)
            v.UB = round(rng.uniform(0.5, 5), 2)
            v.Obj = round(rng.uniform(-3, 3), 2)
            extra.append("new col values")
        if new_cols and kept_rows and rng.random() < 0.4:
            m.chgCoeff(rng.choice(kept_rows), rng.choice(new_cols), round(rng.uniform(-2, 2), 2))
            extra.append("coef on new col")
        if len(new_cols) > 1 and rng.random() < 0.3:
            m.remove(new_cols.pop())
            extra.append("new col removed")
        return (
            f"mixed: -{len(gone_rows)} rows -{len(gone_cols)} cols +{len(new_cols)} cols, "
            f"{','.join(done + extra)}"
        )

    def do_reset(self):
        self.m.reset(self.rng.choice([0, 1]))
        return "reset"

    def do_param(self):
        m, rng = self.m, self.rng
        name = rng.choice(["Method", "Presolve", "Cutoff", "TimeLimit", "LPWarmStart", "InfUnbdInfo"])
        if name == "Method":
            value = rng.choice([-1, 0, 1, 2])
        elif name == "Presolve":
            value = rng.choice([-1, 0, 1, 2])
        elif name == "Cutoff":
            if m.SolCount and rng.random() < 0.6:
                sense = m.ModelSense
                value = round(m.ObjVal + sense * rng.uniform(-1, 1) * max(1, abs(m.ObjVal)) * 0.05, 4)
            else:
                value = INF
        elif name == "TimeLimit":
            value = rng.choice([100.0, 1e3, INF])
        elif name == "InfUnbdInfo":
            value = rng.choice([0, 1])
        else:
            value = rng.choice([0, 1, 2])
        m.setParam(name, value)
        self.params[name] = value
        return f"{name}={value}"


def answer(m):
    r = {"status": m.Status}
    if m.SolCount:
        r["obj"] = m.ObjVal
    return r


def lp_details(m):
    vs, cs = m.getVars(), m.getConstrs()
    d = {
        "VBasis": m.getAttr("VBasis", vs),
        "CBasis": m.getAttr("CBasis", cs),
        "Pi": m.getAttr("Pi", cs),
        "RC": m.getAttr("RC", vs),
    }
    try:
        for a in SA_VARS:
            d[a] = m.getAttr(a, vs)
        for a in SA_CONSTRS:
            d[a] = m.getAttr(a, cs)
    except zp.ZemlorError:
        # HiGHS ranges no basis it did not factor (barrier without presolve)
        for a in SA_VARS + SA_CONSTRS:
            d.pop(a, None)
    return d


class Referee:
    def __init__(self, python):
        self.proc = None
        if python:
            self.proc = subprocess.Popen(
                [python, "-c", HIGHSPY_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
            )

    def solve(self, path):
        self.proc.stdin.write(path + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def close(self):
        if self.proc:
            self.proc.stdin.close()
            self.proc.wait()


def run_model(name, steps, seed, referee, every, tmp, log, mixed=0):
    rng = random.Random(seed)
    env = zp.Env(params={"OutputFlag": 0, "Threads": 1})
    m = load(name, env, rng)
    mip = m.IsMIP
    m.Params.MIPGap = 0
    m.optimize()
    changer = Changer(m, rng, mip, mixed)
    orig = m.copy()
    unsolved = 0
    counts = {
        "steps": 0,
        "optimal": 0,
        "agree": 0,
        "same_basis": 0,
        "other_basis": 0,
        "basis_unmatched": 0,
        "referee": 0,
        "cutoff_or_infeasible": 0,
        "faults": 0,
        # simplex iterations of the LP steps both solves answer optimal:
        # ours warm, ours cold, and (on the steps highspy sees) ours warm
        # against highspy's cold solve of the written model
        "iters_warm": 0,
        "iters_cold": 0,
        "iters_warm_refereed": 0,
        "iters_highspy": 0,
    }
    history = []
    for step in range(steps):
        if unsolved >= 4:
            # changes drift a model into infeasibility: back to the start
            changer.restore(orig)
            kind, what, unsolved = "restore", "restore", 0
        else:
            kind, what = changer.step()
        history.append(what)
        m.optimize()
        warm = answer(m)
        unsolved = 0 if warm["status"] == ZMR.OPTIMAL else unsolved + 1
        cold_model = m.copy()
        for p, value in changer.params.items():
            cold_model.setParam(p, value)
        cold_model.reset()
        cold_model.optimize()
        cold = answer(cold_model)
        counts["steps"] += 1
        counts["optimal"] += warm["status"] == ZMR.OPTIMAL
        lp_optimal = not m.IsMIP and warm["status"] == cold["status"] == ZMR.OPTIMAL
        if lp_optimal:
            counts["iters_warm"] += int(m.IterCount)
            counts["iters_cold"] += int(cold_model.IterCount)

        def fault(text):
            counts["faults"] += 1
            log.write(f"{name} seed {seed} step {step} after [{what}]: {text}\n")
            log.flush()

        ok = True
        if {warm["status"], cold["status"]} == {ZMR.CUTOFF, ZMR.INFEASIBLE}:
            # an infeasible LP under a Cutoff: dual simplex from a basis
            # reaches the cutoff before it proves infeasibility, as HiGHS
            # itself does (a cold solve without presolve says CUTOFF too)
            counts["cutoff_or_infeasible"] += 1
        elif warm["status"] != cold["status"]:
            ok = False
            fault(f"status warm {warm['status']} cold {cold['status']}")
        elif "obj" in cold and (
            "obj" not in warm or not close(warm["obj"], cold["obj"], 1e-6 if mip else 1e-7)
        ):
            ok = False
            fault(f"objective warm {warm.get('obj')} cold {cold['obj']}")
        if ok and not m.IsMIP and warm["status"] == cold["status"]:
            aw, ac = answered(m), answered(cold_model)
            if aw != ac:
                ok = False
                fault(f"status {warm['status']}: warm answers {sorted(aw)}, cold {sorted(ac)}")
        if ok and not m.IsMIP and warm["status"] == ZMR.OPTIMAL:
            dw, dc = lp_details(m), lp_details(cold_model)
            if dw["VBasis"] != dc["VBasis"] or dw["CBasis"] != dc["CBasis"]:
                # a degenerate optimum: a cold copy started from the warm
                # basis must end on it and answer alike
                counts["other_basis"] += 1
                cold_model.dispose()
                cold_model = m.copy()
                for p, value in changer.params.items():
                    cold_model.setParam(p, value)
                cold_model.setAttr("VBasis", cold_model.getVars(), dw["VBasis"])
                cold_model.setAttr("CBasis", cold_model.getConstrs(), dw["CBasis"])
                cold_model.optimize()
                dc = lp_details(cold_model)
            if dw["VBasis"] == dc["VBasis"] and dw["CBasis"] == dc["CBasis"]:
                counts["same_basis"] += 1
                for key in sorted(dw.keys() & dc.keys()):
                    bad = [i for i, (a, b) in enumerate(zip(dw[key], dc[key])) if not close(a, b, 1e-6)]
                    if bad:
                        ok = False
                        i = bad[0]
                        fault(f"{key}[{i}] warm {dw[key][i]} cold {dc[key][i]} ({len(bad)} differ)")
                        break
            else:
                counts["basis_unmatched"] += 1
        if referee.proc and step % every == 0 and abs(changer.params.get("Cutoff", INF)) == INF:
            path = os.path.join(tmp, f"{name}.mps")
            m.write(path)
            ref = referee.solve(path)
            counts["referee"] += 1
            rs = HIGHS_STATUS.get(ref["status"])
            if rs is None:
                fault(f"referee status {ref['status']}")
            elif rs != warm["status"] and not (rs in NO_SOLUTION and warm["status"] in NO_SOLUTION):
                ok = False
                fault(f"status ours {warm['status']} highspy {ref['status']}")
            elif rs == ZMR.OPTIMAL and not close(ref["obj"], warm["obj"], 1e-6):
                ok = False
                fault(f"objective ours {warm['obj']} highspy {ref['obj']}")
            elif lp_optimal and rs == ZMR.OPTIMAL:
                counts["iters_warm_refereed"] += int(m.IterCount)
                counts["iters_highspy"] += ref["iters"]
        cold_model.dispose()
        if ok:
            counts["agree"] += 1
    m.dispose()
    orig.dispose()
    env.dispose()
    return counts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--steps", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--models", default="afiro,p0033,rand_lp,rand_mip")
    ap.add_argument("--referee", default=None, help="a Python with highspy")
    ap.add_argument("--every", type=int, default=5, help="ask highspy every N steps")
    ap.add_argument(
        "--mixed",
        type=int,
        default=4,
        help="weight of the step that removes rows and columns, adds others and changes values "
        "in one update (the other kinds weigh 1 to 8; 0 leaves it out)",
    )
    args = ap.parse_args()
    referee = Referee(args.referee)
    total = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name in args.models.split(","):
            counts = run_model(name, args.steps, args.seed, referee, args.every, tmp, sys.stdout, args.mixed)
            total += counts["faults"]
            print(name, json.dumps(counts), flush=True)
    referee.close()
    sys.exit(1 if total else 0)


if __name__ == "__main__":
    main()
