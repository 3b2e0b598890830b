"""Values of the engines' infinity's size (1e20 up to the library's 1e100) in
bounds, right-hand sides, costs and coefficients: a bound on its own side
means no bound, as on both engines; one on the other side, an equality there
and a coefficient of that size are refused with ERROR_INVALID_ARGUMENT
naming the element and the value. Never a crash: the solves run in a child
interpreter, since a crash inside an engine would take pytest with it."""

import json
import os
import subprocess
import sys
import textwrap
from functools import lru_cache

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

from conftest import ENGINES, engine_available

VALUES = [1e20, 1e25, 1e30, 1e99]
SIGNED = [s * v for v in VALUES for s in (1, -1)]

# Where a value goes in the model of CHILD, and on which sign it means no
# bound (None: refused on either sign).
PLACES = {
    "col_ub": 1,
    "col_lb": -1,
    "rhs_le": 1,
    "rhs_ge": -1,
    "rhs_eq": None,
    "cost": None,
    "coef": None,
    "objcon": None,
}

# The element a refusal names for each place.
NAMED = {
    "col_ub": "Variable 4 has upper bound",
    "col_lb": "Variable 2 has lower bound",
    "rhs_le": "Constraint 0 (<=) has right-hand side",
    "rhs_ge": "Constraint 1 (>=) has right-hand side",
    "rhs_eq": "Constraint 2 (==) has right-hand side",
    "cost": "Variable 1 has objective coefficient",
    "coef": "Constraint 0 has coefficient",
    "objcon": "The objective has constant",
}

# Runs every case of one engine and model type, each cold and re-solved
# after the change, and prints one JSON line per answer. A line "start" is
# flushed before each solve so that a crash names its case.
CHILD = """
import json, sys
import zemlorpy as zp
from zemlorpy import ZMR

mip = sys.argv[1] == "mip"
cases = json.loads(sys.argv[2])


def base():
    m = zp.Model()
    m.Params.OutputFlag = 0
    vt = ZMR.INTEGER if mip else ZMR.CONTINUOUS
    x = [
        m.addVar(lb=lb, ub=ub, obj=c, vtype=vt)
        for lb, ub, c in [(0, 10, -1), (0, 8, -2), (-4, 6, 1), (0, 5, 0.5), (0, 3, -1), (0, 10, 0)]
    ]
    m.addConstr(x[1] - x[2] <= 9.5)
    m.addConstr(x[3] - x[0] >= -8)
    m.addConstr(x[3] + x[5] == 3)
    m.update()
    return m, x


def place(m, x, where, v):
    r = m.getConstrs()
    if where == "col_ub":
        x[4].UB = v
    elif where == "col_lb":
        x[2].LB = v
    elif where == "rhs_le":
        r[0].RHS = v
    elif where == "rhs_ge":
        r[1].RHS = v
    elif where == "rhs_eq":
        r[2].RHS = v
    elif where == "cost":
        x[1].Obj = v
    elif where == "coef":
        m.chgCoeff(r[0], x[1], v)
    elif where == "objcon":
        m.ObjCon = v


def answer(m):
    try:
        m.optimize()
    except zp.ZemlorError as e:
        return ["error", e.errno, str(e)]
    obj = m.ObjVal if m.SolCount > 0 else None
    return ["status", m.Status, obj]


for where, v, resolve in cases:
    print(json.dumps(["start", where, v, resolve]), flush=True)
    m, x = base()
    if resolve:
        first = answer(m)
        assert first[:2] == ["status", ZMR.OPTIMAL], first
    place(m, x, where, v)
    print(json.dumps(["done", where, v, resolve, answer(m)]), flush=True)
    m.dispose()
"""


@lru_cache(maxsize=None)
def answers(engine, kind):
    """Every case of the table on one engine and model type, solved in one
    child interpreter: {(place, value, resolve): answer}."""
    cases = [[p, v, r] for p in PLACES for v in SIGNED for r in (False, True)]
    cases += [[p, ZMR.INFINITY * side, False] for p, side in PLACES.items() if side is not None]
    env = dict(os.environ, ZEMLOR_TEST_ENGINE=engine)
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(CHILD), kind, json.dumps(cases)],
        capture_output=True,
        text=True,
        timeout=600,
        env=env,
    )
    got, last = {}, None
    for line in proc.stdout.splitlines():
        rec = json.loads(line)
        if rec[0] == "start":
            last = rec[1:]
        else:
            got[tuple(rec[1:4])] = rec[4]
            last = None
    if proc.returncode != 0:
        return {"crash": f"exit {proc.returncode} in case {last}: {proc.stderr[-2000:]}"}
    return got


@pytest.mark.parametrize("resolve", [False, True], ids=["cold", "resolved"])
@pytest.mark.parametrize("value", SIGNED, ids=repr)
@pytest.mark.parametrize("place", list(PLACES))
@pytest.mark.parametrize("kind", ["lp", "mip"])
@pytest.mark.parametrize("engine", ENGINES)
def test_huge_value_means_no_bound_or_is_refused(engine, kind, place, value, resolve):
    if not engine_available(engine):
        pytest.skip(f"the {engine} engine is not available")
    got = answers(engine, kind)
    assert "crash" not in got, got.get("crash")
    ans = got[(place, value, resolve)]
    side = PLACES[place]
    if side is not None and value * side > 0:
        # No bound: the same answer as the library's own infinity gives, on
        # the cold road and the kept one alike.
        ref = got[(place, ZMR.INFINITY * side, False)]
        assert ans[0] == "status", ans
        assert ans[:2] == ref[:2]
        if ref[2] is not None:
            assert ans[2] == pytest.approx(ref[2], abs=1e-6)
    else:
        assert ans[0] == "error", ans
        assert ans[1] == ZMR.ERROR_INVALID_ARGUMENT
        assert ans[2].startswith(f"{NAMED[place]} {value!r}"), ans[2]


# The optimum of the model of CHILD with each bound or row made infinite by
# the library's own infinity (None: unbounded): each differs from the
# model's own (-29.5 as an LP, -29 as a MIP), so a huge value that passed as
# a finite bound would answer otherwise.
REFERENCES = {
    ("col_ub", "lp"): None,
    ("col_ub", "mip"): None,
    ("rhs_le", "lp"): -32.0,
    ("rhs_le", "mip"): -32.0,
    ("rhs_ge", "lp"): -30.5,
    ("rhs_ge", "mip"): -30.0,
}


@pytest.mark.parametrize("place, kind", list(REFERENCES))
@pytest.mark.parametrize("engine", ENGINES)
def test_references_of_the_table(engine, place, kind):
    if not engine_available(engine):
        pytest.skip(f"the {engine} engine is not available")
    got = answers(engine, kind)
    assert "crash" not in got, got.get("crash")
    ans = got[(place, ZMR.INFINITY * PLACES[place], False)]
    want = REFERENCES[(place, kind)]
    if want is None:
        assert ans[:2] == ["status", ZMR.UNBOUNDED], ans
    else:
        assert ans[:2] == ["status", ZMR.OPTIMAL], ans
        assert ans[2] == pytest.approx(want, abs=1e-6)


# A MIP unbounded in its objective, whose settling runs the feasibility
# question, where HiGHS took a row bound of -1e30 as finite and crashed in
# its heuristics (3 runs of 3).
UNBOUNDED_MIP = """
import sys
import zemlorpy as zp
from zemlorpy import ZMR

INF = ZMR.INFINITY
m = zp.Model()
m.Params.OutputFlag = 0
cols = [(0, 10, "C", -1), (0, INF, "I", 1), (0, 10, "C", 0), (-INF, INF, "I", 1), (-5, INF, "C", 3),
        (0, INF, "I", -1), (-5, INF, "C", 1), (0, 10, "C", -3), (0, INF, "C", -2)]
x = [m.addVar(lb=lb, ub=ub, vtype=vt, obj=c) for lb, ub, vt, c in cols]
m.addConstr(2 * x[8] + x[5] - 2 * x[4] <= 9)
m.addConstr(x[6] - x[5] - x[8] <= 9)
m.addConstr(2 * x[2] + 2 * x[5] <= 11)
m.addConstr(x[7] + x[2] <= 20)
if sys.argv[2] == "resolved":
    m.optimize()
    print("first", m.Status)
row = m.addConstr(-3 * x[3] - 2 * x[5] + 3 * x[6] <= float(sys.argv[1]))
try:
    m.optimize()
    print("status", m.Status, m.ObjVal if m.SolCount else None)
except zp.ZemlorError as e:
    print("error", e.errno, e)
"""


@pytest.mark.parametrize("road", ["cold", "resolved"])
@pytest.mark.parametrize("engine", ENGINES)
def test_unbounded_mip_with_a_row_beyond_infinity(engine, road):
    if not engine_available(engine):
        pytest.skip(f"the {engine} engine is not available")
    answers = {}
    for rhs in (-1e30, -1e20, -1e19, 1e30):
        proc = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(UNBOUNDED_MIP), repr(rhs), road],
            capture_output=True,
            text=True,
            timeout=120,
            env=dict(os.environ, ZEMLOR_TEST_ENGINE=engine),
        )
        assert proc.returncode == 0, (rhs, proc.returncode, proc.stderr[-2000:])
        answers[rhs] = proc.stdout.splitlines()[-1]
    for rhs in (-1e30, -1e20):
        assert answers[rhs] == (
            f"error {ZMR.ERROR_INVALID_ARGUMENT} Constraint 4 (<=) has right-hand side {rhs!r}: "
            "an upper bound of -1e20 or less leaves no value to take"
        )
    # Below the engines' infinity the row is a row: the free integer x3 must
    # reach 1e19 / 3, and the optimum is there; at 1e30 the row bounds
    # nothing and x3 runs off to minus infinity. Each engine gets a MIP's
    # side of 1e15 or more as none and so cannot settle a model whose
    # optimum it holds.
    name = {"scip": "SCIP", "highs": "HiGHS"}[engine]
    assert answers[-1e19].startswith(
        f"error {ZMR.ERROR_INVALID_ARGUMENT} Constraint 4 (<=) has right-hand side -1e+19: {name} solves"
    ), answers[-1e19]
    assert answers[1e30] == f"status {ZMR.UNBOUNDED} None"


def small(env):
    m = zp.Model(env=env)
    x = m.addVars(3, ub=4, name="x")
    b = m.addVar(vtype=ZMR.BINARY, name="b")
    m.setObjective(x[0] + x[1] + x[2] + b, ZMR.MAXIMIZE)
    m.addConstr(x[0] + x[1] <= 5)
    return m, x, b


# The other places a value reaches an engine, each with the start of its
# refusal. Before, HiGHS refused some with its own matrix text, SCIP failed
# with an internal error, and a second objective of 1e30 was solved.
OTHER_PLACES = {
    "quadratic objective": (
        lambda m, x, b, v: m.setObjective(x[0] + v * x[1] * x[2] - x[0] * x[0]),
        "The objective has quadratic coefficient",
    ),
    "quadratic constraint rhs": (
        lambda m, x, b, v: m.addQConstr(x[0] * x[0] + x[1] * x[1] <= -v),
        "Quadratic constraint 0 (<=) has right-hand side",
    ),
    "quadratic constraint linear term": (
        lambda m, x, b, v: m.addQConstr(x[0] * x[0] + v * x[1] <= 3),
        "Quadratic constraint 0 has coefficient",
    ),
    "quadratic constraint term": (
        lambda m, x, b, v: m.addQConstr(v * x[0] * x[0] + x[1] <= 3),
        "Quadratic constraint 0 has quadratic coefficient",
    ),
    "indicator rhs": (
        lambda m, x, b, v: m.addGenConstrIndicator(b, True, x[0] + x[1] <= -v),
        "General constraint 0 (<=) has right-hand side",
    ),
    "indicator coefficient": (
        lambda m, x, b, v: m.addGenConstrIndicator(b, True, x[0] + v * x[1] <= 2),
        "General constraint 0 has coefficient",
    ),
    "max constant": (
        lambda m, x, b, v: m.addGenConstrMax(x[2], [x[0], x[1]], -v),
        "General constraint 0 has constant",
    ),
    "pwl point": (
        lambda m, x, b, v: m.addGenConstrPWL(x[0], x[2], [0, 1, v], [0, 1, 2]),
        "General constraint 0 (PWL) has a point at",
    ),
    "pwl objective point": (
        lambda m, x, b, v: m.setPWLObj(x[2], [0, 1, 4], [0, v, 2]),
        "The piecewise-linear objective of variable 'x[2]' has a point at",
    ),
    "second objective": (
        lambda m, x, b, v: (setattr(m, "NumObj", 2), m.setObjectiveN(x[0] + v * x[1], 1)),
        "Objective 1 has coefficient",
    ),
}


@pytest.mark.parametrize("value", [1e20, 1e30], ids=repr)
@pytest.mark.parametrize("place", list(OTHER_PLACES))
def test_other_places_refuse_huge_values(env, engine, place, value):
    m, x, b = small(env)
    make, text = OTHER_PLACES[place]
    make(m, x, b, value)
    with pytest.raises(zp.ZemlorError) as exc:
        m.optimize()
    assert exc.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    assert str(exc.value).startswith(text)
    sign = -1 if place in ("quadratic constraint rhs", "indicator rhs", "max constant") else 1
    assert repr(sign * value) in str(exc.value)


def test_indicator_and_max_at_the_engines_infinity_on_their_own_side(env, engine):
    # An indicator's rhs of 1e30 bounds nothing, as a row's; a MAX constant
    # of the library's own -infinity is no constant.
    m, x, b = small(env)
    m.addGenConstrIndicator(b, True, x[0] + x[1] <= 1e30)
    m.addGenConstrMax(x[2], [x[0], x[1]], -ZMR.INFINITY)
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert m.ObjVal == pytest.approx(10)


def hostile_row(env):
    m = zp.Model(env=env)
    x = m.addVar(ub=10, vtype=ZMR.INTEGER)
    y = m.addVar(ub=5, vtype=ZMR.INTEGER)
    m.setObjective(x + y, ZMR.MAXIMIZE)
    m.addConstr(x + y <= -1e30)
    m.addConstr(x - y >= 8)
    return m


# Each road that builds the model refuses it the same way.
ROADS = {
    "optimize": lambda m: m.optimize(),
    "computeIIS": lambda m: m.computeIIS(),
    "feasRelaxS": lambda m: (m.feasRelaxS(0, False, False, True), m.optimize()),
    "presolve": lambda m: m.presolve(),
}


@pytest.mark.parametrize("road", list(ROADS))
def test_every_road_refuses_a_row_beyond_infinity(env, road):
    m = hostile_row(env)
    with pytest.raises(zp.ZemlorError) as exc:
        ROADS[road](m)
    assert exc.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    assert str(exc.value) == (
        "Constraint 0 (<=) has right-hand side -1e+30: an upper bound of -1e20 or less leaves no value to take"
    )


# Values below the engines' infinity that still defeat them: SCIP's presolve
# looped past its time limit (and past SIGTERM) on a coefficient of 1e19, a
# cost of -9.99e19 was answered OPTIMAL at the wrong sign, and SCIP answered
# a MIP's quadratic term of 9.5e15 OPTIMAL at a wrong value. Each kind is
# accepted just below its limit (and solved right), refused at and above.
# Each case: the value, then None when it is solved or the element and the
# reason of its refusal.
COST_REFUSED = (
    "Variable 0 has objective coefficient",
    "a cost or coefficient of 1e18 or more in size cannot be solved",
)
COEF_REFUSED = (
    "Constraint 0 has coefficient",
    "a cost or coefficient of 1e18 or more in size cannot be solved",
)
QUAD_REFUSED = (
    "The objective has quadratic coefficient",
    "a quadratic coefficient of 5e15 or more in size cannot be solved",
)
LIMIT_CASES = {
    "cost": [
        (-9.9e17, None),
        (9.9e17, None),
        (-1e18, COST_REFUSED),
        (1e19, COST_REFUSED),
        (-9.99e19, COST_REFUSED),
    ],
    "coef": [(9.9e17, None), (-9.9e17, None), (1e18, COEF_REFUSED), (-1e19, COEF_REFUSED)],
    "zero_objective_coef": [(9.9e17, None), (9.5e18, COEF_REFUSED), (5e19, COEF_REFUSED)],
    "quad": [(4.9e15, None), (5e15, QUAD_REFUSED), (9.5e15, QUAD_REFUSED)],
    # No limit of their own below the engines' infinity: solved right. A
    # bound or right-hand side that holds at the optimum, as these do, is
    # refused by SCIP from 1e15 on (it gets them as no bound), where a MIP
    # with one goes by default too, and in a MIP by HiGHS.
    "objcon": [(9.99e19, None), (-9.99e19, None)],
    "bound": [(9.99e19, None), (1e19, None)],
    "rhs": [(9.99e19, None), (1e19, None)],
}

# One model per kind, x and y in [0, 10], first solved with the value 1 on
# the re-solved road; the optimum with the value v is given by want(v).
LIMIT_CHILD = """
import json, sys
import zemlorpy as zp
from zemlorpy import ZMR

mip = sys.argv[1] == "mip"


def want(kind, v):
    if kind == "cost":  # min v x - y, x + y <= 15
        return 10 * v - 5 if v < 0 else -10
    if kind == "coef":  # min -2x + y, v x - v y <= 3
        return -10 - (0 if mip or v < 0 else 3 / v) if v > 0 else -20
    if kind == "zero_objective_coef":
        return 0
    if kind == "quad":  # min v x^2 + y^2 + x, x + y >= 1
        return 1
    if kind == "objcon":  # min -x - y + v, x + y <= 15
        return v - 15
    if kind == "bound":  # min -x - y, x <= v, no row
        return -v - 10
    if kind == "rhs":  # min -x - y, x + y <= v, no bounds above
        return -v


def put(m, x, y, r, kind, v):
    if kind == "cost":
        x.Obj, y.Obj = v, -1
    elif kind in ("coef", "zero_objective_coef"):
        m.chgCoeff(r, x, v)
        m.chgCoeff(r, y, -v)
        r.RHS = 3
        x.Obj, y.Obj = (-2, 1) if kind == "coef" else (0, 0)
    elif kind == "quad":
        r.Sense, r.RHS = ">", 1
        m.setObjective(v * x * x + y * y + x)
    elif kind == "objcon":
        m.ObjCon = v
    elif kind == "bound":
        x.UB, r.RHS = v, ZMR.INFINITY
    elif kind == "rhs":
        x.UB, y.UB, r.RHS = ZMR.INFINITY, ZMR.INFINITY, v


for kind, v, resolve in json.loads(sys.argv[2]):
    print(json.dumps(["start", kind, v, resolve]), flush=True)
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.Params.TimeLimit = 20
    vt = ZMR.INTEGER if mip else ZMR.CONTINUOUS
    x = m.addVar(ub=10, vtype=vt)
    y = m.addVar(ub=10, vtype=vt)
    r = m.addConstr(x + y <= 15)
    m.setObjective(-x - y)
    if resolve:
        put(m, x, y, r, kind, 1.0 if kind not in ("bound", "rhs") else 20.0)
        m.optimize()
        assert m.Status == ZMR.OPTIMAL, m.Status
    put(m, x, y, r, kind, v)
    try:
        m.optimize()
        got = ["status", m.Status, m.ObjVal if m.SolCount else None, want(kind, v)]
    except zp.ZemlorError as e:
        got = ["error", e.errno, str(e)]
    print(json.dumps(["done", kind, v, resolve, got]), flush=True)
    m.dispose()
"""

# Each engine forced, and the library's own routing ("default"), which
# hands a matrix value from 1e15 on to SCIP. HiGHS solves no MIP with a
# quadratic objective and refuses a Hessian entry from 1e15 itself: the
# quadratic kind does not run on it.
LIMIT_RUNS = [(e, k) for e in (*ENGINES, "default") for k in ("lp", "mip")]

# HiGHS's own refusal of a matrix value from 1e15 on, the answer of a forced
# HiGHS below the library's limit for coefficients.
HIGHS_MATRIX_REFUSAL = "HiGHS takes no matrix value of 1e15 or more in size"


@lru_cache(maxsize=None)
def limit_answers(engine, kind):
    """Every case of LIMIT_CASES on one engine and model type, in one child
    interpreter with a timeout, since a hang inside an engine ignores its
    time limit: {(kind, value, resolve): answer}, or {"crash": why}."""
    cases = [[k, v, r] for k, vs in LIMIT_CASES.items() for v, _ in vs for r in (False, True)]
    if engine == "highs":
        cases = [c for c in cases if c[0] != "quad"]
    env = dict(os.environ)
    env.pop("ZEMLOR_TEST_ENGINE", None)
    if engine != "default":
        env["ZEMLOR_TEST_ENGINE"] = engine
    cmd = [sys.executable, "-c", textwrap.dedent(LIMIT_CHILD), kind, json.dumps(cases)]
    try:
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=300, env=env)
        out, failed = proc.stdout, proc.returncode != 0 and f"exit {proc.returncode}: {proc.stderr[-2000:]}"
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode() if isinstance(e.stdout, bytes) else e.stdout or ""
        failed = "no answer within 300 s"
    got, last = {}, None
    for line in out.splitlines():
        rec = json.loads(line)
        if rec[0] == "start":
            last = rec[1:]
        else:
            got[tuple(rec[1:4])] = rec[4]
            last = None
    if failed:
        return {"crash": f"{failed} in case {last}"}
    return got


@pytest.mark.parametrize("resolve", [False, True], ids=["cold", "resolved"])
@pytest.mark.parametrize(
    "place, value, refusal",
    [
        pytest.param(k, v, r, id=f"{k}-{v!r}-{'refused' if r else 'solved'}")
        for k, vs in LIMIT_CASES.items()
        for v, r in vs
    ],
)
@pytest.mark.parametrize("engine, kind", LIMIT_RUNS)
def test_values_at_the_limits_of_the_engines(engine, kind, place, value, refusal, resolve):
    if not engine_available("scip" if engine == "default" else engine):
        pytest.skip(f"the {engine} engine is not available")
    if engine == "highs" and place == "quad":
        pytest.skip("HiGHS takes no quadratic term from 1e15 on")
    got = limit_answers(engine, kind)
    assert "crash" not in got, got.get("crash")
    ans = got[(place, value, resolve)]
    if place in ("bound", "rhs") and engine == "scip":
        assert ans[:2] == ["error", ZMR.ERROR_INVALID_ARGUMENT], ans
        assert "SCIP solves a bound or right-hand side of 1e15 or more in size only as no bound" in ans[2]
    elif place in ("bound", "rhs") and engine in ("highs", "default") and kind == "mip":
        assert ans[:2] == ["error", ZMR.ERROR_INVALID_ARGUMENT], ans
        assert (
            "HiGHS solves a MIP's bound or right-hand side of 1e15 or more in size only as no bound" in ans[2]
        )
    elif refusal is None and engine == "highs" and place.endswith("coef") and abs(value) >= 1e15:
        assert ans[:2] == ["error", ZMR.ERROR_INVALID_ARGUMENT], ans
        assert HIGHS_MATRIX_REFUSAL in ans[2]
    elif refusal is None:
        assert ans[:2] == ["status", ZMR.OPTIMAL], ans
        assert ans[2] == pytest.approx(ans[3], rel=1e-9, abs=1e-6)
    else:
        what, why = refusal
        assert ans[:2] == ["error", ZMR.ERROR_INVALID_ARGUMENT], ans
        assert ans[2].startswith(f"{what} "), ans[2]
        assert float(ans[2][len(what) :].split()[0].rstrip(":")) == value, ans[2]
        assert ans[2].endswith(why), ans[2]
