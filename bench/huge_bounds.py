"""Random small models with huge values (1e15 and up in size, up to the
library's infinity 1e100 and beyond) in their bounds, right-hand sides,
costs, matrix coefficients or quadratic terms, solved on each engine and
checked.

For each magnitude M, model kind (LP, MIP, QCP) and place (bounds,
right-hand sides, both), models are drawn from a seeded generator: a few
variables and rows with small integer data, some of whose bounds and
right-hand sides are then set to M in size, mostly on their own side
(an upper bound of +M, a `>=` right-hand side of -M: next to no bound),
in some models on the other (a lower bound of +M: the bound then holds at
the optimum). Place `cost` sets some costs to +-M, `coef` one or more
coefficients of the rows to +-M. A QCP model adds a quadratic constraint
that holds anyway (x*x <= u*u on a variable within [0, u], or on a column
of its own); place `qterm` makes it M*x*x <= M*u*u.

Each model is solved (zemlorpy, `ZEMLOR_TEST_ENGINE` forcing each engine,
each engine's models in processes of their own, so that a crash is
reported, not fatal):
- on SCIP, as it stands;
- on HiGHS, as it stands (a QCP model without its quadratic constraint,
  which does not change its optimum);
- on the library's own route (LP and MIP: HiGHS, a MIP's huge values
  given to it as none);
- on HiGHS with every huge value made infinite (the referee's relaxation):
  where its optimum holds the huge values, it is the model's optimum, and
  where the relaxation is infeasible, so is the model.

The truth is the exact answer where one is found: a rational simplex (with
branch and bound for a MIP, up to 400 nodes) over the model as the library
reads it (a bound or side of 1e20 or more on its own side is none), a
quadratic constraint taken as its box. Every point an engine answers is checked in exact rational arithmetic
against each bound, row and quadratic constraint (within 1e-6
relative to the right-hand side, plus 1e-9 of the row's largest term), for integrality, and its objective
recomputed; statuses and objectives (1e-6 relative) are compared with the
referee's where it has one, and between the engines otherwise. A refusal
(an error naming the element) is counted apart, and so is a run stopped
by a limit or numerical trouble. Prints the table (models per magnitude
and kind; for each run: agree, disagree, refused, unsettled) and each
disagreement;
the exit status is 1 if there is any.

    .venv/bin/python bench/huge_bounds.py [--count 100] [--seed 1]
        [--magnitudes 1e15,1e16,1e17,1e18,1e19,9.9e19,1e20] [--kinds lp,mip,qcp]
        [--places bound,rhs,both] [--jobs 2]
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import subprocess
import sys
from fractions import Fraction

INF = float("inf")
PYTHON = sys.executable
MAGNITUDES = [1e15, 1e16, 1e17, 1e18, 1e19, 9.9e19, 1e20]

# Solves the models read from standard input (one JSON list) on the engine
# that ZEMLOR_TEST_ENGINE forces, one JSON line per model; "start" lines
# name the model a crash ends in.
CHILD = r"""
import json, sys
import zemlorpy as zp
from zemlorpy import ZMR

def value(v):
    return ZMR.INFINITY if v == "inf" else -ZMR.INFINITY if v == "-inf" else v

relax = sys.argv[1] == "relax"
drop_q = sys.argv[2] == "noq"
for k, spec in json.load(sys.stdin):
    print(json.dumps(["start", k]), flush=True)
    if relax:
        big = lambda v: v if v in ("inf", "-inf") or abs(v) < 1e6 else ("inf" if v > 0 else "-inf")
    else:
        big = lambda v: v
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.Params.TimeLimit = 20
    m.Params.MIPGap = 0
    try:
        # a value refused as the model is built (a cost of 1e100, read as
        # infinite) is a refusal too
        x = [m.addVar(lb=value(big(lb)), ub=value(big(ub)), obj=c, vtype=t) for lb, ub, c, t in spec["vars"]]
        for coefs, sense, rhs in spec["rows"]:
            m.addLConstr(zp.LinExpr([c for _, c in coefs], [x[j] for j, _ in coefs]), sense, value(big(rhs)))
        if not drop_q:
            for j, c, rhs in spec["quad"]:
                m.addQConstr(c * x[j] * x[j] <= rhs)
        m.ModelSense = spec["sense"]
        m.optimize()
        out = {"status": m.Status}
        if m.SolCount > 0:
            out["obj"] = m.ObjVal
            out["x"] = m.getAttr("X", x)
    except zp.ZemlorError as e:
        out = {"error": str(e)}
    print(json.dumps(["done", k, out]), flush=True)
    m.dispose()
"""


def draw(rng, kind, magnitude, place):
    """One model: variables (lb, ub, cost, type), rows ([(j, a)], sense,
    rhs), quadratic constraints (j, c, rhs: c x_j^2 <= rhs) and the sense.
    Infinite values are the texts "inf" and "-inf"."""
    n = rng.randint(2, 6)
    rows_n = rng.randint(1, 5)
    vars_ = []
    for _ in range(n):
        lb = rng.choice([0, 0, 0, -rng.randint(1, 10), "-inf"])
        ub = rng.choice([rng.randint(1, 20), rng.randint(1, 20), "inf"])
        if lb != "-inf" and ub != "inf" and ub < lb:
            lb, ub = ub, lb
        cost = rng.randint(-5, 5)
        vtype = "I" if kind == "mip" and rng.random() < 0.6 else "C"
        vars_.append([lb, ub, cost, vtype])
    rows = []
    bounding = []
    for _ in range(rows_n):
        coefs = [(j, rng.choice([-5, -4, -3, -2, -1, 1, 2, 3, 4, 5])) for j in range(n) if rng.random() < 0.6]
        if not coefs:
            coefs = [(rng.randrange(n), 1)]
        rows.append([coefs, rng.choice(["<", "<", ">", ">", "="]), rng.randint(-10, 30)])
    sense = rng.choice([1, -1])
    # Most models box their variables by rows of their own (which keep their
    # right-hand sides): their huge values then hold away from the optimum,
    # as where they stand for no bound.
    if rng.random() < 0.75:
        for j in range(n):
            bounding.append([[(j, 1)], "<", 40])
            bounding.append([[(j, 1)], ">", -40])
    huge_bounds = place in ("bound", "both")
    huge_rhs = place in ("rhs", "both")
    # Most huge values on their own side (next to no bound); one model in
    # six has one on the other side too, which then holds at any solution.
    other_side = rng.random() < 1 / 6
    if huge_bounds:
        for v in vars_:
            if v[1] == "inf" and rng.random() < 0.7 or v[1] != "inf" and rng.random() < 0.2:
                v[1] = magnitude
            if v[0] == "-inf" and rng.random() < 0.7 or v[0] != "-inf" and rng.random() < 0.2:
                v[0] = -magnitude
        if other_side:
            v = rng.choice(vars_)
            if rng.random() < 0.5:
                v[0], v[1] = magnitude / rng.choice([1, 2, 10]), "inf"
            else:
                v[0], v[1] = "-inf", -magnitude / rng.choice([1, 2, 10])
    if huge_rhs:
        for r in rows:
            if r[1] == "<" and rng.random() < 0.4:
                r[2] = magnitude
            elif r[1] == ">" and rng.random() < 0.4:
                r[2] = -magnitude
        if other_side:
            r = rng.choice(rows)
            r[1] = rng.choice(["<", ">", "="])
            r[2] = (-magnitude if r[1] == "<" else magnitude) / rng.choice([1, 2, 10])
    if place == "cost":
        picked = [v for v in vars_ if rng.random() < 0.3] or [rng.choice(vars_)]
        for v in picked:
            v[2] = rng.choice([-1, 1]) * magnitude
    if place == "coef":
        for r in rows[:rows_n]:
            if rng.random() < 0.4 or r is rows[0]:
                k = rng.randrange(len(r[0]))
                r[0][k] = (r[0][k][0], rng.choice([-1, 1]) * magnitude)
    quad = []
    if kind == "qcp":
        # c x^2 <= c u^2 holds x within [-u, u]: with c huge, a huge
        # quadratic term whose constraint still has a rational box
        c = magnitude if place == "qterm" else 1
        held = [j for j, (lb, ub, _, _) in enumerate(vars_) if lb == 0 and ub != "inf" and ub < 1e14]
        if held:
            j = rng.choice(held)
            quad.append([j, c, c * vars_[j][1] ** 2])
        else:
            vars_.append([0, 1, 0, "C"])
            quad.append([len(vars_) - 1, c, c])
    rows += bounding
    return {"vars": vars_, "rows": rows, "quad": quad, "sense": sense}


def solve_all(models, engine, relax=False, drop_q=False, chunk=60):
    """{index: answer} for the models [(index, spec)] on one engine (None:
    the library's own routing)."""
    env = dict(os.environ)
    env.pop("ZEMLOR_TEST_ENGINE", None)
    if engine is not None:
        env["ZEMLOR_TEST_ENGINE"] = engine
    out = {}
    pending = list(models)
    while pending:
        part, pending = pending[:chunk], pending[chunk:]
        args = [PYTHON, "-c", CHILD, "relax" if relax else "keep", "noq" if drop_q else "q"]
        try:
            run = subprocess.run(
                args, input=json.dumps(part), capture_output=True, text=True, env=env, timeout=900
            )
            text, failed = run.stdout, run.returncode != 0 and f"exit {run.returncode}: {run.stderr[-300:]}"
        except subprocess.TimeoutExpired as e:
            text = e.stdout.decode() if isinstance(e.stdout, bytes) else e.stdout or ""
            failed = "no answer within 900 s"
        last = None
        for line in text.splitlines():
            rec = json.loads(line)
            if rec[0] == "start":
                last = rec[1]
            else:
                out[rec[1]] = rec[2]
                last = None
        if failed:
            done = {k for k, _ in part if k in out}
            if last is not None:
                out[last] = {"crash": failed}
                done.add(last)
            # The rest of the chunk runs again in a fresh process.
            pending = [(k, s) for k, s in part if k not in done] + pending
    return out


def frac(v):
    return Fraction(v)


def point_fault(spec, x):
    """What the point breaks, exactly, or None; with its objective."""
    if x is None or any(not math.isfinite(v) for v in x):
        return "no finite point", None
    xs = [frac(v) for v in x]
    for j, (lb, ub, _, vtype) in enumerate(spec["vars"]):
        if j >= len(xs):
            break
        tol = Fraction(1, 10**6) + abs(xs[j]) / 10**9
        # 1e20 and more in size: no bound to the library (or refused)
        lb = "-inf" if lb != "-inf" and abs(lb) >= 1e20 else lb
        ub = "inf" if ub != "inf" and abs(ub) >= 1e20 else ub
        if lb != "-inf" and xs[j] < frac(lb) - tol:
            return f"x{j} = {x[j]!r} below its lower bound {lb!r}", None
        if ub != "inf" and xs[j] > frac(ub) + tol:
            return f"x{j} = {x[j]!r} above its upper bound {ub!r}", None
        if vtype == "I" and abs(xs[j] - round(xs[j])) > Fraction(1, 10**5) + abs(xs[j]) / 10**9:
            return f"x{j} = {x[j]!r} not integral", None
    for i, (coefs, sense, rhs) in enumerate(spec["rows"]):
        if abs(rhs) >= 1e20:
            continue
        act = sum(frac(a) * xs[j] for j, a in coefs)
        scale = max([abs(frac(a) * xs[j]) for j, a in coefs] + [abs(frac(rhs))])
        # As the engines read a row: 1e-6 relative to its right-hand side.
        tol = Fraction(1, 10**6) * max(1, abs(frac(rhs))) + scale / 10**9
        if sense in "<=" and act > frac(rhs) + tol or sense in ">=" and act < frac(rhs) - tol:
            return f"row {i} ({sense}= {rhs!r}) has activity {float(act)!r}", None
    for j, c, rhs in spec["quad"]:
        if j < len(xs) and frac(c) * xs[j] * xs[j] > frac(rhs) * (1 + Fraction(1, 10**6)) + Fraction(
            1, 10**6
        ):
            return f"quadratic constraint on x{j} broken", None
    obj = sum(frac(c) * xs[j] for j, (_, _, c, _) in enumerate(spec["vars"]) if j < len(xs))
    return None, obj


# ---- the exact referee: a rational simplex for these small models ----

# The engines' infinity: the library gives a bound or side of this size
# on its own side to them as none (one on the other side is refused).
ENGINE_INF = Fraction(10) ** 20


def _pivot(t, basis, r, c):
    row = t[r]
    p = row[c]
    t[r] = row = [v / p for v in row]
    for i, other in enumerate(t):
        if i != r and other[c]:
            f = other[c]
            t[i] = [a - f * b for a, b in zip(other, row)]
    basis[r] = c


def _simplex(t, basis, allowed):
    """Minimizes the last row of tableau t (rows: [a | b], last row: costs
    with the objective's negation last) by Bland's rule over the columns
    `allowed`; False when unbounded."""
    obj = t[-1]
    while True:
        enter = next((j for j in allowed if obj[j] < 0), None)
        if enter is None:
            return True
        best = None
        for i in range(len(t) - 1):
            a = t[i][enter]
            if a > 0:
                ratio = t[i][-1] / a
                if best is None or ratio < best[0] or ratio == best[0] and basis[i] < basis[best[1]]:
                    best = (ratio, i)
        if best is None:
            return False
        _pivot(t, basis, best[1], enter)
        obj = t[-1]


def exact_lp(vars_, rows, sense):
    """('opt', objective, point) | ('inf',) | ('unbd',) of min sense*c.x
    over rows [(coefs {j: a}, sense, rhs)] and bounds [(lb, ub)] given as
    Fractions or None, exactly."""
    n = len(vars_)
    # x_j = off_j + sum of sign * p_k over its parts p_k >= 0
    parts, off, extra = [], [], []
    for j, (lb, ub, _) in enumerate(vars_):
        if lb is not None:
            off.append(lb)
            parts.append([(len(extra), 1)])
            extra.append(j)
            if ub is not None:
                rows = rows + [({j: Fraction(1)}, "<", ub)]
        elif ub is not None:
            off.append(ub)
            parts.append([(len(extra), -1)])
            extra.append(j)
        else:
            off.append(Fraction(0))
            parts.append([(len(extra), 1), (len(extra) + 1, -1)])
            extra += [j, j]
    np_ = len(extra)
    eq = []
    for coefs, s, rhs in rows:
        a = [Fraction(0)] * np_
        b = rhs
        for j, v in coefs.items():
            b -= v * off[j]
            for k, sg in parts[j]:
                a[k] += sg * v
        eq.append((a, s, b))
    m_ = len(eq)
    # columns: parts, one slack per inequality, one artificial per row
    slack_of = {}
    for i, (_, s, _) in enumerate(eq):
        if s != "=":
            slack_of[i] = np_ + len(slack_of)
    ns = np_ + len(slack_of)
    width = ns + m_
    t = []
    for i, (a, s, b) in enumerate(eq):
        row = a + [Fraction(0)] * (width - np_) + [b]
        if i in slack_of:
            row[slack_of[i]] = Fraction(1 if s == "<" else -1)
        if b < 0:
            row = [-v for v in row]
        row[ns + i] = Fraction(1)
        t.append(row)
    basis = [ns + i for i in range(m_)]
    phase1 = [Fraction(0)] * (width + 1)
    for row in t:
        for k in range(ns):
            phase1[k] -= row[k]
        phase1[-1] -= row[-1]
    t.append(phase1)
    _simplex(t, basis, range(ns))
    if t[-1][-1] != 0:
        return ("inf",)
    # artificials out of the basis, or their rows dropped as redundant
    for i in range(m_ - 1, -1, -1):
        if basis[i] >= ns:
            k = next((k for k in range(ns) if t[i][k] != 0), None)
            if k is None:
                del t[i], basis[i]
            else:
                _pivot(t, basis, i, k)
    cost = [Fraction(0)] * (width + 1)
    for k, j in enumerate(extra):
        sg = next(s for kk, s in parts[j] if kk == k)
        cost[k] = sense * vars_[j][2] * sg
    for i, bk in enumerate(basis):
        f = cost[bk]
        if f:
            cost = [c - f * v for c, v in zip(cost, t[i])]
    t[-1] = cost
    if not _simplex(t, basis, range(ns)):
        return ("unbd",)
    p = [Fraction(0)] * ns
    for i, bk in enumerate(basis):
        p[bk] = t[i][-1]
    x = [off[j] + sum(sg * p[k] for k, sg in parts[j]) for j in range(n)]
    return ("opt", sum(vars_[j][2] * x[j] for j in range(n)), x)


def exact_answer(spec, nodes=400):
    """The model's answer, exactly: ('opt', objective) | ('inf',) |
    ('unbd',) | ('infunbd',), or None where the search ran out of nodes
    or a quadratic constraint has no rational box. Bounds and sides are
    read as the library reads them: from the engines' infinity (1e20) on,
    one on its own side is none, and one on the other leaves no value."""

    def num(v, side):
        if v in ("inf", "-inf"):
            return None
        f = Fraction(v)
        if f >= ENGINE_INF:
            return None if side > 0 else "empty"
        if f <= -ENGINE_INF:
            return None if side < 0 else "empty"
        return f

    bounds = []
    for lb, ub, c, _ in spec["vars"]:
        lo, hi = num(lb, -1), num(ub, 1)
        if "empty" in (lo, hi):
            return ("inf",)
        bounds.append([lo, hi, Fraction(c)])
    rows = []
    for coefs, s, rhs in spec["rows"]:
        r = num(rhs, 1 if s == "<" else -1 if s == ">" else 0)
        if r == "empty" or s == "=" and r is None:
            return ("inf",)
        if r is None:
            continue
        acc = {}
        for j, a in coefs:
            acc[j] = acc.get(j, Fraction(0)) + Fraction(a)
        rows.append((acc, s, r))
    for j, c, rhs in spec["quad"]:
        if Fraction(rhs) >= ENGINE_INF:
            continue
        square = Fraction(rhs) / Fraction(c)
        root = Fraction(math.isqrt(square.numerator), math.isqrt(square.denominator))
        if root * root != square:
            return None
        lo, hi = bounds[j][0], bounds[j][1]
        bounds[j][0] = -root if lo is None else max(lo, -root)
        bounds[j][1] = root if hi is None else min(hi, root)
    ints = [j for j, v in enumerate(spec["vars"]) if v[3] == "I"]
    sense = spec["sense"]
    best, unbounded, left = None, False, [nodes]

    def search(bs):
        nonlocal best, unbounded
        if left[0] <= 0:
            return
        left[0] -= 1
        if any(lo is not None and hi is not None and lo > hi for lo, hi, _ in bs):
            return
        r = exact_lp(bs, rows, sense)
        if r[0] == "inf":
            return
        if r[0] == "unbd":
            unbounded = True
            return
        _, obj, x = r
        if best is not None and sense * obj >= sense * best:
            return
        frac_j = next((j for j in ints if x[j].denominator != 1), None)
        if frac_j is None:
            best = obj
            return
        down = [list(b) for b in bs]
        down[frac_j][1] = Fraction(math.floor(x[frac_j]))
        up = [list(b) for b in bs]
        up[frac_j][0] = Fraction(math.ceil(x[frac_j]))
        search(down)
        search(up)

    search(bounds)
    if left[0] <= 0:
        return None
    if unbounded:
        # a relaxation without bound: with rational data, unbounded if any
        # integral point holds
        return ("unbd",) if not ints or best is not None else ("infunbd",)
    return ("inf",) if best is None else ("opt", best)


def verdict(ans):
    """('refused'|'crash'|'opt'|'inf'|'unbd'|'infunbd'|'other', objective,
    tolerance): the tolerance of an objective is 1e-6 relative, plus what
    rounding of its point's terms allows."""
    if "crash" in ans:
        return "crash", None, 0.0
    if "error" in ans:
        return "refused", None, 0.0
    st = ans["status"]
    if st == 2:
        obj = ans.get("obj")
        return "opt", obj, 1e-6 * max(1.0, abs(obj)) + 1e-9 * ans.get("size", 0.0)
    return {3: "inf", 4: "infunbd", 5: "unbd"}.get(st, "other"), None, 0.0


def same(a, b):
    (ka, va, ta), (kb, vb, tb) = a, b
    if ka == "opt" and kb == "opt":
        return abs(va - vb) <= max(ta, tb)
    if "infunbd" in (ka, kb):
        return {ka, kb} <= {"inf", "unbd", "infunbd"}
    return ka == kb


def judge(spec, answers, ref, exact=None):
    """{run: 'agree' | 'refused' | 'unsettled' | what is wrong} for one
    model's answers {run: answer}, given the exact answer (exact_answer)
    where there is one, else the referee's answer on the relaxation."""
    out, verdicts = {}, {}
    for run, ans in answers.items():
        v = verdict(ans)
        if v[0] == "crash":
            out[run] = f"crashed: {ans['crash']}"
            continue
        if "x" in ans:
            fault, obj = point_fault(spec, ans["x"])
            if fault:
                out[run] = f"point: {fault}"
                continue
            ans["size"] = sum(abs(c * xj) for (_, _, c, _), xj in zip(spec["vars"], ans["x"]))
            v = verdict(ans)
            if v[0] == "opt" and abs(float(obj) - v[1]) > v[2]:
                out[run] = f"objective {v[1]!r} is not its point's {float(obj)!r}"
                continue
        if v[0] in ("refused", "other"):
            # A limit or numerical trouble answers nothing wrong.
            out[run] = "refused" if v[0] == "refused" else "unsettled"
            continue
        verdicts[run] = v
    # The referee's relaxation settles the model where its optimum holds the
    # huge values, or where it is infeasible.
    r = verdict(ref)
    truth = None
    if exact is not None:
        value = float(exact[1]) if exact[0] == "opt" else None
        truth = (exact[0], value, 1e-6 * max(1.0, abs(value)) if value is not None else 0.0)
    elif r[0] == "inf":
        truth = r
    elif r[0] == "opt" and point_fault(spec, ref.get("x"))[0] is None:
        truth = r[:2] + (1e-6 * max(1.0, abs(r[1])),)
    for run, v in verdicts.items():
        if truth is not None:
            out[run] = "agree" if same(v, truth) else f"answered {v[:2]}, the optimum is {truth[:2]}"
        else:
            others = [w for e, w in verdicts.items() if e != run and not same(v, w)]
            out[run] = "agree" if not others else f"answered {v[:2]}, another run {others[0][:2]}"
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--count", type=int, default=100, help="models per magnitude, kind and place")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--magnitudes", default=",".join(repr(v) for v in MAGNITUDES))
    ap.add_argument("--kinds", default="lp,mip,qcp")
    ap.add_argument("--places", default="bound,rhs,both", help="of bound,rhs,both,cost,coef,qterm")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--show", type=int, default=20, help="disagreements printed (each with its model)")
    args = ap.parse_args()
    mags = [float(v) for v in args.magnitudes.split(",")]
    kinds, places = args.kinds.split(","), args.places.split(",")
    rng = random.Random(args.seed)
    models = []
    for mag in mags:
        for kind in kinds:
            for place in places:
                if place == "qterm" and kind != "qcp":
                    continue
                for _ in range(args.count):
                    models.append(
                        (len(models), {"mag": mag, "kind": kind, "place": place}, draw(rng, kind, mag, place))
                    )
    specs = [(k, s) for k, _, s in models]
    lp_part = [(k, s) for k, _, s in models]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        runs = {
            "scip": pool.submit(solve_all, specs, "scip"),
            "highs": pool.submit(solve_all, [(k, s) for k, t, s in models if t["kind"] != "qcp"], "highs"),
            "highs_q": pool.submit(
                solve_all, [(k, s) for k, t, s in models if t["kind"] == "qcp"], "highs", False, True
            ),
            "default": pool.submit(solve_all, [(k, s) for k, t, s in models if t["kind"] != "qcp"], None),
            "ref": pool.submit(solve_all, lp_part, "highs", True, True),
        }
        got = {name: f.result() for name, f in runs.items()}
    runs = ("scip", "highs", "default")
    table = {}
    shown = 0
    bad = 0
    settled = {"exact": 0, "referee": 0}
    for k, tag, spec in models:
        answers = {"scip": got["scip"][k]}
        answers["highs"] = got["highs"][k] if tag["kind"] != "qcp" else got["highs_q"][k]
        if tag["kind"] != "qcp":
            answers["default"] = got["default"][k]
        exact = exact_answer(spec)
        settled["exact" if exact is not None else "referee"] += 1
        res = judge(spec, answers, got["ref"][k], exact)
        row = table.setdefault((tag["mag"], tag["kind"]), {"models": 0, **{r: [0, 0, 0, 0] for r in runs}})
        row["models"] += 1
        for run, what in res.items():
            slot = {"agree": 0, "refused": 2, "unsettled": 3}.get(what, 1)
            row[run][slot] += 1
        wrong = {run: what for run, what in res.items() if what not in ("agree", "refused", "unsettled")}
        if wrong:
            bad += 1
            if shown < args.show:
                shown += 1
                print(f"model {k} ({tag['kind']}, {tag['place']}, {tag['mag']:g}): {wrong}")
                print(f"  {json.dumps(spec)}")
                for run in answers:
                    print(f"  {run} {json.dumps(answers[run])[:300]}")
                print(f"  referee {json.dumps(got['ref'][k])[:300]}")
    print()
    print("Each run: agree / disagree / refused / unsettled (a limit or numerical trouble); the")
    print("default route solves a QCP on SCIP, the same run as 'scip'.")
    head = "".join(f"{r:>22}" for r in runs)
    print(f"{'magnitude':>10} {'kind':>5} {'models':>7}{head}")
    total = {"models": 0, **{r: [0, 0, 0, 0] for r in runs}}
    for (mag, kind), row in sorted(table.items()):
        cells = "".join(f"{'/'.join(map(str, row[r])) if sum(row[r]) else '-':>22}" for r in runs)
        print(f"{mag:>10g} {kind:>5} {row['models']:>7}{cells}")
        total["models"] += row["models"]
        for r in runs:
            total[r] = [a + b for a, b in zip(total[r], row[r])]
    cells = "".join(f"{'/'.join(map(str, total[r])):>22}" for r in runs)
    print(f"{'all':>10} {'':>5} {total['models']:>7}{cells}")
    print(
        f"truth: exact for {settled['exact']} models, the referee or the other runs for {settled['referee']}"
    )
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
