"""Random convex continuous QPs, each solved cold and again after random
changes, on the default routing and on SCIP forced, the answers compared.

Each model has 3-9 columns (bounded, half-bounded and free), 1-6 rows of
every sense and a convex objective 1/2 x'(L L')x + c'x in either sense,
where L has fewer columns than the model half of the time (a Hessian with
directions of no curvature) and some columns have no quadratic term. Each
step changes one thing (a right-hand side, a bound made finite or
infinite, a linear cost, a diagonal quadratic term, a row added, the
sense) on both copies, re-solves both and compares:
- the status (INF_OR_UNBD agrees with INFEASIBLE and UNBOUNDED);
- where both are OPTIMAL, the objective (1e-4 relative: SCIP's own
  tolerance on a QP);
- every point the default routing reports: its rows and bounds (1e-5).

    .venv/bin/python bench/qp_referee.py [--models 100] [--steps 8] [--seed 1]
        [--limit 60] [--scip-limit 2] [--show-handovers]

The sweep (--sweep N, at least 1,000 for a verdict) solves each of N models
cold: the models of make() and larger ones (10-40 columns, a dense or a
sparse factor, singular half the time), every Hessian scaled by 10^k for k
from -8 to 14. Each model runs in a child process: SCIP forced with
--scip-limit (give it a generous one), then the default routing with no
TimeLimit at all, under a wall guard (--guard) so that a solve that never
returns is counted ("hang"), not waited on; --jobs children at once.

    .venv/bin/python bench/qp_referee.py --sweep 1000 --scip-limit 60 [--guard 120] [--jobs 2]
        [--seed 1] [--show-specs] [--only-model K[,K...]]

Its table: models, agree, disagree, hang, the default routing's answers at
a limit, SCIP at its limit (its best point does not refute ours), SCIP
wrong (see below), failed children. The exit status is 1 on any
disagreement or hang. --only-model solves only the given models of the
sweep (numbered as in a full one with the same seed and --sweep).

Objectives are compared at the points, in exact arithmetic: with a Hessian
of 1e12 and more, the values each solver sums differ by more than the
tolerance where the points agree. Where the points' objectives differ, an
exact certificate (the KKT system on the rows and bounds active at either
point, solved in fractions, its point holding every row and bound and its
multipliers of the right signs) settles which optimum is right; an optimum
of SCIP's that it refutes while ours matches it counts as "SCIP wrong", not
as a disagreement.

SCIP's search may not close on a convex objective over unbounded columns:
where it stops at its time limit (--scip-limit) or ends unsettled, its
best point still refutes an optimum it beats or a verdict of
infeasibility, and the step is otherwise counted apart ("SCIP lim").
--show-handovers prints each step the default routing handed to SCIP.

Prints one line per disagreement and a table: models and steps solved,
agreements, disagreements by kind, and the answers the default routing
settled without its QP run or handed to SCIP after its check (read from the
log). The exit status is 1 if there is any disagreement.
"""

import argparse
import collections
import os
import random
import sys
import tempfile

import zemlorpy as zp
from zemlorpy import ZMR

NO_POINT = {ZMR.INFEASIBLE, ZMR.UNBOUNDED, ZMR.INF_OR_UNBD}
STATUS = {
    getattr(ZMR, name): name
    for name in ("OPTIMAL", "INFEASIBLE", "UNBOUNDED", "INF_OR_UNBD", "NUMERIC", "SUBOPTIMAL", "TIME_LIMIT")
}
HANDED_OVER = "solving it with SCIP"
NO_RUN = "no QP run needed"
PROVED_POINT = "but its point is proved optimal"


def gram_terms(L):
    """The terms (a, b) -> value, a <= b, of 1/2 x'(L L')x."""
    n = len(L)
    q = {}
    for a in range(n):
        for b in range(a, n):
            v = sum(x * y for x, y in zip(L[a], L[b]))
            if v:
                q[(a, b)] = 0.5 * v if a == b else float(v)
    return q


def make(rng):
    n = rng.randint(3, 9)
    cols = []
    for _ in range(n):
        kind = rng.random()
        lo = float(rng.randint(-5, 0))
        up = float(rng.randint(1, 7))
        if kind < 0.3:
            cols.append((lo, up))
        elif kind < 0.55:
            cols.append((lo, None))
        elif kind < 0.7:
            cols.append((None, up))
        else:
            cols.append((None, None))
    # 1/2 x'(L L')x with L of rank k <= n: fewer columns leave directions
    # without curvature; zero rows of L leave columns without any term.
    k = rng.randint(1, n) if rng.random() < 0.5 else n
    L = [[rng.randint(-2, 2) if rng.random() < 0.6 else 0 for _ in range(k)] for _ in range(n)]
    for j in range(n):
        if rng.random() < 0.3:
            L[j] = [0] * k
    q = gram_terms(L)
    c = [float(rng.randint(-5, 5)) for _ in range(n)]
    x0 = [float(rng.randint(-3, 3)) for _ in range(n)]
    rows = [make_row(rng, n, x0) for _ in range(rng.randint(1, 6))]
    return {"cols": cols, "q": q, "c": c, "rows": rows, "sense": rng.choice([1, -1]), "x0": x0}


def make_row(rng, n, x0):
    a = {j: float(rng.choice([-3, -2, -1, -1.5, 1, 2, 3, 4])) for j in range(n) if rng.random() < 0.5}
    if not a:
        a = {rng.randrange(n): 1.0}
    act = sum(v * x0[j] for j, v in a.items())
    sense = rng.choice("<>=")
    # Feasible at x0 most of the time, perhaps not at all otherwise.
    shift = rng.randint(0, 3) if rng.random() < 0.85 else -rng.randint(1, 4)
    rhs = act + shift if sense == "<" else act - shift if sense == ">" else act
    return {"a": a, "sense": sense, "rhs": float(rhs)}


class Copy:
    """One model of the spec, solved on the default routing or on an engine forced."""

    def __init__(self, spec, engine, log, time_limit):
        self.engine = engine
        self.log = log
        m = self.m = zp.Model()
        m.Params.OutputFlag = 1
        m.Params.LogToConsole = 0
        m.Params.LogFile = log
        if time_limit is not None:
            m.Params.TimeLimit = time_limit
        inf = ZMR.INFINITY
        self.x = [
            m.addVar(lb=-inf if lo is None else lo, ub=inf if up is None else up) for lo, up in spec["cols"]
        ]
        self.rows = [self.add_row(r) for r in spec["rows"]]
        self.set_objective(spec)

    def add_row(self, r):
        expr = zp.LinExpr(list(r["a"].values()), [self.x[j] for j in r["a"]])
        sense = {"<": ZMR.LESS_EQUAL, ">": ZMR.GREATER_EQUAL, "=": ZMR.EQUAL}[r["sense"]]
        return self.m.addLConstr(expr, sense, r["rhs"])

    def set_objective(self, spec):
        s = spec["sense"]
        obj = zp.QuadExpr()
        for (a, b), v in spec["q"].items():
            obj.add(self.x[a] * self.x[b], s * v)
        obj.add(zp.LinExpr(spec["c"], self.x))
        self.m.setObjective(obj, ZMR.MINIMIZE if s == 1 else ZMR.MAXIMIZE)

    def solve(self):
        if self.engine:
            os.environ["ZEMLOR_TEST_ENGINE"] = self.engine
        else:
            os.environ.pop("ZEMLOR_TEST_ENGINE", None)
        self.m.optimize()
        os.environ.pop("ZEMLOR_TEST_ENGINE", None)
        m = self.m
        out = {"status": m.Status, "obj": m.ObjVal if m.SolCount else None}
        if m.SolCount:
            out["x"] = m.X
        return out


def change(rng, spec, copies):
    """One random change, made to the spec and to every copy alike."""
    n = len(spec["cols"])
    kind = rng.choice(["rhs", "rhs", "bound", "bound", "cost", "quad", "row", "sense"])
    inf = ZMR.INFINITY
    if kind == "rhs":
        i = rng.randrange(len(spec["rows"]))
        spec["rows"][i]["rhs"] += rng.choice([-2.0, -1.0, 1.0, 2.5])
        for c in copies:
            c.rows[i].RHS = spec["rows"][i]["rhs"]
    elif kind == "bound":
        j = rng.randrange(n)
        lo, up = spec["cols"][j]
        if rng.random() < 0.5:
            lo = None if lo is not None and rng.random() < 0.5 else float(rng.randint(-5, 0))
        else:
            up = None if up is not None and rng.random() < 0.5 else float(rng.randint(1, 7))
        spec["cols"][j] = (lo, up)
        for c in copies:
            c.x[j].LB = -inf if lo is None else lo
            c.x[j].UB = inf if up is None else up
    elif kind == "cost":
        j = rng.randrange(n)
        spec["c"][j] = float(rng.randint(-5, 5))
        for c in copies:
            c.x[j].Obj = spec["c"][j]
    elif kind == "quad":
        j = rng.randrange(n)
        spec["q"][(j, j)] = spec["q"].get((j, j), 0.0) + rng.choice([0.5, 1.0])
        for c in copies:
            c.set_objective(spec)
    elif kind == "row":
        r = make_row(rng, n, spec["x0"])
        spec["rows"].append(r)
        for c in copies:
            c.rows.append(c.add_row(r))
    else:
        spec["sense"] = -spec["sense"]
        spec["q"] = dict(spec["q"])
        for c in copies:
            c.set_objective(spec)
    return kind


def breach(spec, x):
    worst = 0.0
    for (lo, up), v in zip(spec["cols"], x):
        if lo is not None:
            worst = max(worst, lo - v)
        if up is not None:
            worst = max(worst, v - up)
    for r in spec["rows"]:
        act = sum(v * x[j] for j, v in r["a"].items())
        d = act - r["rhs"]
        worst = max(worst, d if r["sense"] == "<" else -d if r["sense"] == ">" else abs(d))
    return worst


def exact_objective(spec, x):
    """The objective at x in exact arithmetic: a Hessian of 1e13 at a point
    of size 1 leaves an optimum of 0.3 from terms that cancel to 1e-3 in
    floating point, so a reported value says nothing beyond its point's."""
    from fractions import Fraction

    v = [Fraction(t) for t in x]
    val = sum(Fraction(c) * t for c, t in zip(spec["c"], v))
    return val + sum(spec["sense"] * Fraction(q) * v[a] * v[b] for (a, b), q in spec["q"].items())


def close(a, b):
    return abs(a - b) <= 1e-4 * max(1, abs(b))


def solve_exact(K, rhs):
    """One solution of K y = rhs in Fractions (free unknowns 0), or None."""
    m, n = len(K), len(K[0])
    M = [row + [r] for row, r in zip(K, rhs)]
    pivots, r = [], 0
    for c in range(n):
        p = next((i for i in range(r, m) if M[i][c] != 0), None)
        if p is None:
            continue
        M[r], M[p] = M[p], M[r]
        M[r] = [v / M[r][c] for v in M[r]]
        for i in range(m):
            if i != r and M[i][c] != 0:
                f = M[i][c]
                M[i] = [a - f * b for a, b in zip(M[i], M[r])]
        pivots.append(c)
        r += 1
    if any(M[i][n] != 0 for i in range(r, m)):
        return None
    y = [0] * n
    for i, c in enumerate(pivots):
        y[c] = M[i][n]
    return y


def certified_optimum(spec, points):
    """The exact optimum, where the rows and bounds active at one of the
    points (within 1e-7) make a KKT system whose solution, in exact
    arithmetic, holds every row and bound with multipliers of the right
    signs: a certificate independent of either solver's tolerances. None
    where no point's active set gives one."""
    from fractions import Fraction

    n = len(spec["cols"])
    H = [[Fraction(0)] * n for _ in range(n)]
    for (a, b), q in spec["q"].items():
        H[a][b] += Fraction(q) * (2 if a == b else 1)
        if a != b:
            H[b][a] += Fraction(q)
    g = [Fraction(spec["sense"] * c) for c in spec["c"]]
    # The model in Fractions, which each candidate is checked against.
    exact = {
        **spec,
        "rows": [
            {**r, "rhs": Fraction(r["rhs"]), "a": {j: Fraction(v) for j, v in r["a"].items()}}
            for r in spec["rows"]
        ],
        "cols": [tuple(None if v is None else Fraction(v) for v in c) for c in spec["cols"]],
    }
    for x in points:
        active = []  # (coefficients, rhs, sign: +1 lower side, -1 upper, 0 equality)
        for r in spec["rows"]:
            act = sum(v * x[j] for j, v in r["a"].items())
            if r["sense"] == "=" or abs(act - r["rhs"]) <= 1e-7 * max(1.0, abs(r["rhs"])):
                a = [Fraction(0)] * n
                for j, v in r["a"].items():
                    a[j] = Fraction(v)
                active.append((a, Fraction(r["rhs"]), {"=": 0, ">": 1, "<": -1}[r["sense"]]))
        for j, ((lo, up), v) in enumerate(zip(spec["cols"], x)):
            for side, bound in ((1, lo), (-1, up)):
                if bound is not None and abs(v - bound) <= 1e-7 * max(1.0, abs(bound)):
                    a = [Fraction(0)] * n
                    a[j] = Fraction(1)
                    active.append((a, Fraction(bound), side))
                    break
        k = len(active)
        # Minimising 1/2 x'Hx + g'x: Hx + g = A'l, l >= 0 on a lower side.
        K = [H[j] + [-a[j] for a, _, _ in active] for j in range(n)]
        K += [a + [Fraction(0)] * k for a, _, _ in active]
        y = solve_exact(K, [-v for v in g] + [b for _, b, _ in active])
        if y is None or any(s * l < 0 for (_, _, s), l in zip(active, y[n:])):
            continue
        xs = y[:n]
        if breach(exact, xs) <= 0:
            return exact_objective(spec, xs)
    return None


def worse(mine, ref, spec):
    """Whether SCIP's point beats our objective `mine` (exact) beyond the
    tolerance, its own evaluated exactly."""
    b = exact_objective(spec, ref["x"])
    return spec["sense"] * (mine - b) > 1e-4 * max(1, abs(b))


def compare(ours, ref, spec):
    """The kind of disagreement, None, "limit" where SCIP stopped at its
    time limit without refuting our answer, or "SCIP wrong" where an exact
    certificate shows SCIP's optimum is not one and ours is."""
    a, b = ours["status"], ref["status"]
    if "x" in ours and breach(spec, ours["x"]) > 1e-5:
        return "point breaks the model"
    # Our optimum's objective at its point, exactly, read once.
    mine = exact_objective(spec, ours["x"]) if a == ZMR.OPTIMAL else None
    if a == ZMR.OPTIMAL and not close(ours["obj"], mine):
        return "our objective is not that of our point"
    if b not in (ZMR.OPTIMAL, *NO_POINT):
        # SCIP's search may not close on a convex objective over unbounded
        # columns (a limit, or numerical trouble far out on an unbounded
        # one): its best point can still refute an optimum or a verdict.
        if ref["obj"] is not None and "x" in ref and breach(spec, ref["x"]) <= 1e-5:
            if a == ZMR.INFEASIBLE:
                return "status INFEASIBLE vs a SCIP point"
            if a == ZMR.OPTIMAL and worse(mine, ref, spec):
                return "SCIP's point beats our optimum"
        return "limit"
    if a != b:
        if ZMR.INF_OR_UNBD in (a, b) and {a, b} <= NO_POINT:
            return None
        return f"status {STATUS.get(a, a)} vs SCIP {STATUS.get(b, b)}"
    if a == ZMR.OPTIMAL:
        # The points' own objectives, not the values reported: each solver
        # sums huge terms that cancel its own way.
        if close(mine, exact_objective(spec, ref["x"])):
            return None
        best = certified_optimum(spec, [ours["x"], ref["x"]])
        # Ours stands where it is the certified optimum, or beats it by no
        # more than its rows' and bounds' tolerance allows (checked above).
        if best is not None and (close(mine, best) or spec["sense"] * (mine - best) < 0):
            return "SCIP wrong"
        return "objective"
    return None


def log_since(path, start):
    """The log written since `start`, and where it ends."""
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read()
    return data.decode(), start + len(data)


def handover_reasons(text):
    """Why each hand-over to SCIP in `text` was made, up to the check's
    details (the first ':' inside the brackets)."""
    out = []
    for line in text.splitlines():
        if HANDED_OVER in line and "(" in line:
            out.append(line[line.index("(") + 1 :].split(":")[0].split(")")[0])
    return out


# ---- the sweep: one cold solve per model, the default routing without a
# TimeLimit in a child process under a wall guard ----


def make_sweep(rng):
    """A model of make() made larger half the time (up to 40 columns), with a
    dense or a sparse factor L, and its Hessian scaled by 1e-8 to 1e14."""
    spec = make(rng)
    if rng.random() < 0.5:
        n = rng.randint(10, 40)
        density = rng.choice([0.8, 0.15])
        k = rng.randint(1, n) if rng.random() < 0.5 else n
        L = [[rng.randint(-2, 2) if rng.random() < density else 0 for _ in range(k)] for _ in range(n)]
        q = gram_terms(L)
        cols = [rng.choice(spec["cols"]) for _ in range(n)]
        x0 = [float(rng.randint(-3, 3)) for _ in range(n)]
        spec.update(
            cols=cols,
            q=q,
            c=[float(rng.randint(-5, 5)) for _ in range(n)],
            x0=x0,
            rows=[make_row(rng, n, x0) for _ in range(rng.randint(1, n // 2))],
        )
    scale = 10.0 ** rng.randint(-8, 14)
    spec["q"] = {key: v * scale for key, v in spec["q"].items()}
    spec["scale"] = scale
    return spec


def child(scip_limit):
    """Reads one spec (JSON, keys of q as "a,b") from standard input and
    prints SCIP's answer (forced, with its limit), then the default
    routing's (no TimeLimit), one JSON line each as each ends."""
    import json

    spec = json.loads(sys.stdin.read())
    spec["q"] = {tuple(int(x) for x in key.split(",")): v for key, v in spec["q"].items()}
    spec["cols"] = [tuple(c) for c in spec["cols"]]
    spec["rows"] = [{**r, "a": {int(j): v for j, v in r["a"].items()}} for r in spec["rows"]]
    with tempfile.TemporaryDirectory() as tmp:
        for engine, limit in (("scip", scip_limit), (None, None)):
            copy = Copy(spec, engine, os.path.join(tmp, "log"), limit)
            out = copy.solve()
            out["runtime"] = round(copy.m.Runtime, 3)
            print(json.dumps(out), flush=True)


def shape(spec):
    return (
        f"{len(spec['cols'])} columns, {len(spec['rows'])} rows, {len(spec['q'])} quadratic terms,"
        f" scale {spec['scale']:g}, sense {spec['sense']}"
    )


def sweep(args):
    import json
    import subprocess
    from concurrent.futures import ThreadPoolExecutor

    rng = random.Random(args.seed)
    specs = list(enumerate(make_sweep(rng) for _ in range(args.sweep)))
    if args.only_model:
        keep = {int(k) for k in args.only_model.split(",")}
        specs = [(k, spec) for k, spec in specs if k in keep]

    def run(item):
        k, spec = item
        text = json.dumps({**spec, "q": {f"{a},{b}": v for (a, b), v in spec["q"].items()}})
        cmd = [sys.executable, os.path.abspath(__file__), "--child", "--scip-limit", str(args.scip_limit)]
        try:
            out = subprocess.run(cmd, input=text, capture_output=True, text=True, timeout=args.guard).stdout
            hung = False
        except subprocess.TimeoutExpired as e:
            out = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
            hung = True
        lines = [json.loads(x) for x in out.splitlines() if x.startswith("{")]
        return k, spec, lines, hung

    counts = collections.Counter()
    kinds = collections.Counter()
    ours_at_scip_limit = collections.Counter()
    with ThreadPoolExecutor(args.jobs) as pool:
        for k, spec, lines, hung in pool.map(run, specs):
            counts["models"] += 1
            if len(lines) < 2:
                what = "default routing did not end (wall guard)" if hung else "child failed"
                counts["hang" if hung else "failed"] += 1
                ref = lines[0] if lines else {}
                print(
                    f"model {k}: {what}; {shape(spec)}; SCIP {ref.get('status')} {ref.get('obj')}", flush=True
                )
                if args.show_specs:
                    print(f"  {spec}")
                continue
            ref, ours = lines
            if ours["status"] == ZMR.TIME_LIMIT:
                counts["ours at a limit"] += 1
                continue
            fault = compare(ours, ref, spec)
            if fault is None:
                counts["agree"] += 1
            elif fault == "limit":
                counts["SCIP at its limit"] += 1
                ours_at_scip_limit[STATUS.get(ours["status"], ours["status"])] += 1
            elif fault == "SCIP wrong":
                counts["SCIP wrong"] += 1
                print(
                    f"model {k}: SCIP's optimum refuted by an exact certificate: {shape(spec)};"
                    f" ours {ours['obj']} SCIP {ref['obj']}",
                    flush=True,
                )
            else:
                counts["disagree"] += 1
                kinds[fault] += 1
                print(f"model {k}: {fault}: {shape(spec)}; ours {ours} SCIP {ref}\n  {spec}", flush=True)
    heads = [
        "models",
        "agree",
        "disagree",
        "hang",
        "ours at a limit",
        "SCIP at its limit",
        "SCIP wrong",
        "failed",
    ]
    print(" | ".join(f"{h:>8}" for h in heads))
    print(" | ".join(f"{counts[h]:>8}" for h in heads))
    for kind, count in kinds.most_common():
        print(f"  disagree: {kind}: {count}")
    if ours_at_scip_limit:
        print(
            "  where SCIP is at its limit, ours: "
            + ", ".join(f"{s} {c}" for s, c in ours_at_scip_limit.most_common())
        )
    sys.exit(1 if counts["disagree"] or counts["hang"] else 0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--models", type=int, default=100)
    ap.add_argument("--steps", type=int, default=8, help="re-solves after the cold solve of each model")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=float, default=60.0, help="the default routing's TimeLimit per solve")
    ap.add_argument("--show-handovers", action="store_true")
    ap.add_argument("--scip-limit", type=float, default=2.0, help="SCIP's TimeLimit per solve (seconds)")
    ap.add_argument("--sweep", type=int, default=0, help="models of the sweep (cold solves; no TimeLimit)")
    ap.add_argument("--guard", type=float, default=120.0, help="the sweep's wall guard per model (seconds)")
    ap.add_argument("--jobs", type=int, default=2, help="the sweep's models solved at once")
    ap.add_argument("--show-specs", action="store_true", help="print the model of each hang too")
    ap.add_argument("--only-model", help="the sweep's models to solve, by number (comma-separated)")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args.scip_limit)
        return
    if args.sweep:
        sweep(args)
        return
    rng = random.Random(args.seed)
    solved = agree = at_limit = handed = no_run = proved_point = 0
    reasons = collections.Counter()
    kinds = collections.Counter()
    statuses = collections.Counter()
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "default.log")
        open(log, "w").close()
        offset = 0
        for k in range(args.models):
            spec = make(rng)
            default = Copy(spec, None, log, args.limit)
            forced = Copy(spec, "scip", os.path.join(tmp, "scip.log"), args.scip_limit)
            for step in range(args.steps + 1):
                what = "cold" if step == 0 else change(rng, spec, (default, forced))
                ours, ref = default.solve(), forced.solve()
                solved += 1
                statuses[STATUS.get(ours["status"], ours["status"])] += 1
                text, offset = log_since(log, offset)
                why = handover_reasons(text)
                reasons.update(why)
                h = text.count(HANDED_OVER)
                handed += h
                no_run += text.count(NO_RUN)
                proved_point += text.count(PROVED_POINT)
                if h and args.show_handovers:
                    print(f"model {k} step {step} ({what}) handed over: ours {ours} SCIP {ref}\n  {spec}")
                fault = compare(ours, ref, spec)
                if fault is None:
                    agree += 1
                    continue
                if fault in ("limit", "SCIP wrong"):
                    at_limit += 1
                    continue
                kinds[fault] += 1
                print(
                    f"model {k} step {step} ({what}): {fault}: ours {ours} SCIP {ref}\n  {spec}", flush=True
                )
            default.m.dispose()
            forced.m.dispose()
    print(
        f"{'models':>8} {'solves':>8} {'agree':>8} {'disagree':>8} {'SCIP lim':>8} {'to SCIP':>8} {'no run':>8}"
    )
    print(
        f"{args.models:>8} {solved:>8} {agree:>8} {solved - agree - at_limit:>8} {at_limit:>8}"
        f" {handed:>8} {no_run:>8}"
    )
    for kind, count in kinds.most_common():
        print(f"  disagree: {kind}: {count}")
    for why, count in reasons.most_common():
        print(f"  to SCIP: {why}: {count}")
    print(f"  a wrong HiGHS status beside a point proved optimal: {proved_point}")
    print("  default routing statuses: " + ", ".join(f"{s} {c}" for s, c in statuses.most_common()))
    sys.exit(1 if kinds else 0)


if __name__ == "__main__":
    main()
