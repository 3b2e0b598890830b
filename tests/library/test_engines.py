"""The engine seam: one table of small models solved on every engine that can
take it, and an engine's own failure reported as what it is."""

import pytest

from conftest import ERROR_INTERNAL, ERROR_NUMERIC, ERROR_OUT_OF_MEMORY
from solve_support import (
    ERROR_NOT_SUPPORTED,
    INF,
    INFEASIBLE,
    OPTIMAL,
    SUBOPTIMAL,
    UNBOUNDED,
    SolveModel,
    dbls,
    ints,
    objnval,
    setobjn,
)


def objective(m, linear=(), q=(), sense=1, constant=0.0):
    lind = [j for j, _ in linear]
    lval = [v for _, v in linear]
    assert (
        m.lib.ZMRsetobjective(
            m.h,
            sense,
            constant,
            len(lind),
            ints(*lind),
            dbls(*lval),
            len(q),
            ints(*[t[0] for t in q]),
            ints(*[t[1] for t in q]),
            dbls(*[t[2] for t in q]),
        )
        == 0
    ), m.err()


def lp_max(m):
    # max 3x + 2y  s.t. x + y <= 4, x + 3y <= 6, x <= 3: (3, 1), 11.
    m.var(ub=3, obj=3)
    m.var(obj=2)
    m.constr([(0, 1), (1, 1)], b"<", 4)
    m.constr([(0, 1), (1, 3)], b"<", 6)
    m.maximize()


def lp_min(m):
    # min x + y  s.t. x + 2y >= 4, 3x + y >= 6: (1.6, 1.2), 2.8.
    m.var(obj=1)
    m.var(obj=1)
    m.constr([(0, 1), (1, 2)], b">", 4)
    m.constr([(0, 3), (1, 1)], b">", 6)


def lp_infeasible(m):
    m.var(lb=-INF)
    m.constr([(0, 1)], b">", 2)
    m.constr([(0, 1)], b"<", 1)


def lp_unbounded(m):
    # max x with nothing above it; infeasibility ruled out by x = 0.
    m.var(obj=1)
    m.constr([(0, 1)], b">", 0)
    m.maximize()


def knapsack(m):
    # max 5a + 4b + 3c  s.t. 2a + 3b + c <= 5: a and b, 9.
    for v in (5, 4, 3):
        m.var(obj=v, vtype=b"B")
    m.constr([(0, 2), (1, 3), (2, 1)], b"<", 5)
    m.maximize()


def integer_rounding(m):
    # min -x - y, integers, 2x + 2y <= 7: x + y = 3 (several optima), -3.
    m.var(ub=10, obj=-1, vtype=b"I")
    m.var(ub=10, obj=-1, vtype=b"I")
    m.constr([(0, 2), (1, 2)], b"<", 7)


def semicontinuous(m):
    # min x + 3y, x = 0 or 2 <= x <= 5, x + y >= 1: x = 2, 2.
    m.var(lb=2, ub=5, obj=1, vtype=b"S")
    m.var(ub=10, obj=3)
    m.constr([(0, 1), (1, 1)], b">", 1)


def convex_qp(m):
    # min x^2 + y^2 - 2x - 4y  s.t. x + y <= 2: (0.5, 1.5), -4.5.
    m.var(lb=-INF)
    m.var(lb=-INF)
    m.constr([(0, 1), (1, 1)], b"<", 2)
    objective(m, [(0, -2), (1, -4)], [(0, 0, 1), (1, 1, 1)])


def miqp(m):
    # min (x - 2.6)^2 over the integers 0..5: x = 3, 0.16.
    m.var(ub=5, vtype=b"I")
    objective(m, [(0, -5.2)], [(0, 0, 1)], constant=6.76)


def qcp(m):
    # max x + y  s.t. x^2 + y^2 <= 2: (1, 1), 2.
    m.var(lb=-INF)
    m.var(lb=-INF)
    assert (
        m.lib.ZMRaddqconstr(m.h, 0, None, None, 2, ints(0, 1), ints(0, 1), dbls(1, 1), b"<", 2.0, b"ball")
        == 0
    )
    objective(m, [(0, 1), (1, 1)], sense=-1)


def sos1(m):
    # max x + 2y, x and y in [0, 1], at most one nonzero: y = 1, 2.
    m.var(ub=1, obj=1)
    m.var(ub=1, obj=2)
    assert m.lib.ZMRaddsos(m.h, 1, 2, ints(1), ints(0), ints(0, 1), dbls(1, 2)) == 0
    m.maximize()


def sos2(m):
    # max x0 + 0.5 x1 + x2 in [0, 1], two adjacent nonzeros at most: 1.5.
    for v in (1, 0.5, 1):
        m.var(ub=1, obj=v)
    assert m.lib.ZMRaddsos(m.h, 1, 3, ints(2), ints(0), ints(0, 1, 2), dbls(1, 2, 3)) == 0
    m.maximize()


def indicator(m):
    # max x - 9z, z = 0 forces x <= 2: z = 0, x = 2, 2.
    m.var(ub=10, obj=1)
    m.var(obj=-9, vtype=b"B")
    assert m.lib.ZMRaddgenconstrIndicator(m.h, b"ind", 1, 0, 1, ints(0), dbls(1), b"<", 2.0) == 0
    m.maximize()


def free_sos1(m):
    # min x - y, x + y = 5, x and y free, at most one nonzero: (0, 5), -5.
    # Without the SOS the model is unbounded.
    m.var(lb=-INF, obj=1)
    m.var(lb=-INF, obj=-1)
    m.constr([(0, 1), (1, 1)], b"=", 5)
    assert m.lib.ZMRaddsos(m.h, 1, 2, ints(1), ints(0), ints(0, 1), dbls(1, 2)) == 0


def free_sos2(m):
    # max 2x0 + x1 + 2x2 over x >= 0 without upper bounds, sum <= 10,
    # x0 = x2: x0 and x2 are not adjacent, so only x1 = 10 is left, 10.
    for v in (2, 1, 2):
        m.var(obj=v)
    m.constr([(0, 1), (1, 1), (2, 1)], b"<", 10)
    m.constr([(0, 1), (2, -1)], b"=", 0)
    # Weights out of order: the members' order is that of the weights.
    assert m.lib.ZMRaddsos(m.h, 1, 3, ints(2), ints(0), ints(2, 1, 0), dbls(3, 2, 1)) == 0
    m.maximize()


def free_indicator_off(m):
    # min x + 6z, x free, x >= -3, z = 0 forces x >= 2: z = 0, x = 2, 2.
    m.var(lb=-INF, obj=1)
    m.var(obj=6, vtype=b"B")
    m.constr([(0, 1)], b">", -3)
    assert m.lib.ZMRaddgenconstrIndicator(m.h, b"ind", 1, 0, 1, ints(0), dbls(1), b">", 2.0) == 0


def free_indicator_equal(m):
    # max x + y + 20z, x and y free, x <= 5, y <= 8, z = 1 forces x = y:
    # z = 1, x = y = 5, 30 (33 when only x <= y were enforced).
    m.var(lb=-INF, obj=1)
    m.var(lb=-INF, obj=1)
    m.var(obj=20, vtype=b"B")
    m.constr([(0, 1)], b"<", 5)
    m.constr([(1, 1)], b"<", 8)
    assert m.lib.ZMRaddgenconstrIndicator(m.h, b"ind", 2, 1, 2, ints(0, 1), dbls(1, -1), b"=", 0.0) == 0
    m.maximize()


BOTH = ("highs", "scip")
SCIP = ("scip",)

# (model, engines that take it, status, objective, X or None when not unique)
MODELS = [
    (lp_max, BOTH, OPTIMAL, 11, [3, 1]),
    (lp_min, BOTH, OPTIMAL, 2.8, [1.6, 1.2]),
    (lp_infeasible, BOTH, INFEASIBLE, None, None),
    (lp_unbounded, BOTH, UNBOUNDED, None, None),
    (knapsack, BOTH, OPTIMAL, 9, [1, 1, 0]),
    (integer_rounding, BOTH, OPTIMAL, -3, None),
    (semicontinuous, BOTH, OPTIMAL, 2, [2, 0]),
    (convex_qp, BOTH, OPTIMAL, -4.5, [0.5, 1.5]),
    (miqp, SCIP, OPTIMAL, 0.16, [3]),
    (qcp, SCIP, OPTIMAL, 2, [1, 1]),
    (sos1, BOTH, OPTIMAL, 2, [0, 1]),
    (sos2, BOTH, OPTIMAL, 1.5, None),
    (indicator, BOTH, OPTIMAL, 2, [2, 0]),
    (free_sos1, SCIP, OPTIMAL, -5, [0, 5]),
    (free_sos2, SCIP, OPTIMAL, 10, [0, 10, 0]),
    (free_indicator_off, SCIP, OPTIMAL, 2, [2, 0]),
    (free_indicator_equal, SCIP, OPTIMAL, 30, [5, 5, 1]),
]

CURVED = (convex_qp, qcp)


@pytest.mark.parametrize("build, engines, status, obj, x", MODELS, ids=[r[0].__name__ for r in MODELS])
def test_models_solve_to_their_optimum_on_every_engine(sm, engine, build, engines, status, obj, x):
    build(sm)
    if engine not in engines:
        # Forced onto an engine that cannot take it: refused, never solved.
        assert sm.optimize() == ERROR_NOT_SUPPORTED
        assert sm.err()
        return
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == status
    if obj is not None:
        assert sm.objval() == pytest.approx(obj, abs=1e-6)
    if x is not None:
        # Near a curved optimum the point is only as close as the square root
        # of the objective's accuracy.
        tol = 1e-3 if build in CURVED else 1e-6
        assert sm.values(b"X", len(x)) == pytest.approx(x, abs=tol)


# ---- services through the seam: IIS, multiple objectives and tuning ----


def ball(m, vars_, rhs, name=b"ball"):
    """sum of x_j^2 <= rhs over `vars_`."""
    assert (
        m.lib.ZMRaddqconstr(
            m.h,
            0,
            None,
            None,
            len(vars_),
            ints(*vars_),
            ints(*vars_),
            dbls(*[1] * len(vars_)),
            b"<",
            float(rhs),
            name,
        )
        == 0
    ), m.err()


def iis_rows(m):
    # x + y >= 10 conflicts with x <= 3 and y <= 4; x + y <= 100 plays no part.
    m.var()
    m.var()
    m.constr([(0, 1), (1, 1)], b">", 10)
    m.constr([(0, 1)], b"<", 3)
    m.constr([(1, 1)], b"<", 4)
    m.constr([(0, 1), (1, 1)], b"<", 100)


def iis_free_sos(m):
    # a + b = 3, a >= 1, b >= 1 and an SOS1 over the free a and b: only the
    # SOS makes it infeasible, with the two rows that keep a and b nonzero.
    m.var(lb=-INF)
    m.var(lb=-INF)
    m.constr([(0, 1), (1, 1)], b"=", 3)
    m.constr([(0, 1)], b">", 1)
    m.constr([(1, 1)], b">", 1)
    assert m.lib.ZMRaddsos(m.h, 1, 2, ints(1), ints(0), ints(0, 1), dbls(1, 2)) == 0


def iis_ball(m):
    # x^2 + y^2 <= 1 cannot reach x + y >= 2; y <= 5 plays no part.
    m.var(lb=-INF)
    m.var(lb=-INF)
    ball(m, [0, 1], 1)
    m.constr([(0, 1), (1, 1)], b">", 2)
    m.constr([(1, 1)], b"<", 5)


# (model, engines that take it, IIS flags by attribute and count)
IIS_MODELS = [
    (iis_rows, BOTH, {b"IISConstr": [1, 1, 1, 0]}),
    (iis_free_sos, SCIP, {b"IISConstr": [0, 1, 1], b"IISSOS": [1]}),
    (iis_ball, SCIP, {b"IISConstr": [1, 0], b"IISQConstr": [1]}),
]


@pytest.mark.parametrize("build, engines, flags", IIS_MODELS, ids=[r[0].__name__ for r in IIS_MODELS])
def test_iis_on_every_engine(sm, engine, build, engines, flags):
    build(sm)
    sm.update()
    code = sm.lib.ZMRcomputeIIS(sm.h)
    if engine not in engines:
        assert code == ERROR_NOT_SUPPORTED
        assert "could not be shown infeasible" not in sm.err()
        return
    assert code == 0, sm.err()
    for name, want in flags.items():
        assert sm.ivalues(name, len(want)) == want, name
    assert sm.count(b"IISMinimal") == 1


def multiobj_goods(m):
    # x + y <= 10, x <= 6, y <= 8; first max x + y (10), then max y: (2, 8).
    m.var(ub=6)
    m.var(ub=8)
    m.constr([(0, 1), (1, 1)], b"<", 10)
    m.maximize()
    setobjn(m, 0, 2, 1.0, [(0, 1), (1, 1)])
    setobjn(m, 1, 1, 1.0, [(1, 1)])


def multiobj_ball(m):
    # x^2 + y^2 <= 2; first max x + y (2 at (1, 1)), which may lose 0.5,
    # then max y: on the circle where x + y = 1.5, y = (3 + sqrt 7) / 4.
    m.var(lb=-INF)
    m.var(lb=-INF)
    ball(m, [0, 1], 2)
    m.maximize()
    setobjn(m, 0, 2, 1.0, [(0, 1), (1, 1)], abstol=0.5)
    setobjn(m, 1, 1, 1.0, [(1, 1)])


Y_BALL = (3 + 7**0.5) / 4

# (model, engines that take it, X, objective values)
MULTIOBJ_MODELS = [
    (multiobj_goods, BOTH, [2, 8], [10, 8]),
    (multiobj_ball, SCIP, [1.5 - Y_BALL, Y_BALL], [1.5, Y_BALL]),
]


@pytest.mark.parametrize(
    "build, engines, x, objn", MULTIOBJ_MODELS, ids=[r[0].__name__ for r in MULTIOBJ_MODELS]
)
def test_multiple_objectives_on_every_engine(sm, engine, build, engines, x, objn):
    build(sm)
    if engine not in engines:
        assert sm.optimize() == ERROR_NOT_SUPPORTED
        return
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    tol = 1e-3 if build is multiobj_ball else 1e-6
    assert sm.values(b"X", 2) == pytest.approx(x, abs=tol)
    assert [objnval(sm, k) for k in range(len(objn))] == pytest.approx(objn, abs=tol)


@pytest.mark.parametrize("build, engines", [(lp_min, BOTH), (qcp, SCIP)], ids=["lp_min", "qcp"])
def test_tuning_on_every_engine(sm, engine, build, engines):
    build(sm)
    sm.update()
    code = sm.lib.ZMRtunemodel(sm.h)
    if engine not in engines:
        assert code == ERROR_NOT_SUPPORTED
        return
    assert code == 0, sm.err()
    assert sm.count(b"TuneResultCount") >= 1


@pytest.mark.parametrize(
    "call, text",
    [
        (
            lambda m: (iis_free_sos(m), m.update(), m.lib.ZMRcomputeIIS(m.h))[-1],
            "SOS constraint 0 needs finite bounds on its variables unless the SCIP engine solves it",
        ),
        (
            lambda m: (multiobj_ball(m), m.optimize())[-1],
            "Models with quadratic constraints cannot be solved by this library",
        ),
    ],
    ids=["iis_free_sos", "multiobj_ball"],
)
def test_services_without_scip_are_refused_with_the_routing_text(sm, monkeypatch, call, text):
    monkeypatch.setenv("ZEMLOR_NO_SCIP", "1")
    assert call(sm) == ERROR_NOT_SUPPORTED
    assert sm.err().startswith(text)
    assert "pip install pyscipopt" in sm.err()


# ---- SOS and indicator constraints without finite bounds ----

FREE = [free_sos1, free_sos2, free_indicator_off, free_indicator_equal]


def bound_the_free(m, big=1e3):
    """Puts -big and big in place of the model's infinite bounds."""
    m.update()
    n = m.count_total(1)
    for name, far in ((b"LB", -big), (b"UB", big)):
        vals = [far if abs(v) >= INF else v for v in m.values(name, n)]
        assert m.lib.ZMRsetdblattrlist(m.h, name, n, ints(*range(n)), dbls(*vals)) == 0, m.err()


@pytest.mark.parametrize("build", FREE, ids=[b.__name__ for b in FREE])
def test_free_sos_and_indicators_go_to_scip_and_agree_with_bounded_highs(
    sm, slib, env, needs_scip, build, monkeypatch
):
    build(sm)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    # The same model with bounds wide enough for a MILP form, on HiGHS.
    bounded = SolveModel(slib, env)
    try:
        slib.ZMRsetintparam(slib.ZMRgetenv(bounded.h), b"OutputFlag", 0)
        build(bounded)
        bound_the_free(bounded)
        monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "highs")
        assert bounded.optimize() == 0, bounded.err()
        assert bounded.status() == OPTIMAL
        assert sm.objval() == pytest.approx(bounded.objval(), abs=1e-6)
    finally:
        bounded.free()


@pytest.mark.parametrize(
    "build, element",
    [
        (free_sos1, "SOS constraint 0"),
        (free_indicator_off, "general constraint 0 (INDICATOR)"),
    ],
)
def test_free_sos_and_indicators_without_scip_are_refused_with_the_hint(sm, build, element, monkeypatch):
    monkeypatch.setenv("ZEMLOR_NO_SCIP", "1")
    build(sm)
    assert sm.optimize() == ERROR_NOT_SUPPORTED
    assert sm.err().startswith(
        f"{element} needs finite bounds on its variables unless the SCIP engine solves it"
    )
    assert "pip install pyscipopt" in sm.err()
    # Bounds make the MILP form possible: then HiGHS solves it.
    bound_the_free(sm)
    assert sm.optimize() == 0, sm.err()


# ---- an engine's own failure ----


@pytest.mark.parametrize("engine", ["scip"], indirect=True)
@pytest.mark.parametrize(
    "retcode, code",
    [
        (-6, ERROR_NUMERIC),  # an LP error inside SCIP
        (-1, ERROR_OUT_OF_MEMORY),  # SCIP out of memory
        (-8, ERROR_INTERNAL),  # an invalid call: our fault, not the model's
    ],
)
def test_engine_failure_reports_its_message_and_code(sm, slib, engine, retcode, code):
    slib.ZMRtest_scipfailures(1, retcode)
    try:
        knapsack(sm)
        assert sm.optimize() == code
    finally:
        slib.ZMRtest_scipfailures(0, 1)
    assert f"SCIP failed in SCIPsolve (code {retcode})" in sm.err()
    assert "not supported" not in sm.err()
    assert sm.status() == 1  # LOADED: no result from the failed run
    # The next solve is not disturbed.
    assert sm.optimize() == 0, sm.err()
    assert sm.objval() == pytest.approx(9)


@pytest.mark.parametrize("engine", ["scip"], indirect=True)
@pytest.mark.parametrize(
    "retcode, code",
    [
        (-6, 0),  # its LP broke down after solutions were found: they stand
        (-1, ERROR_OUT_OF_MEMORY),  # any other failure is still the answer
    ],
)
def test_engine_failure_after_solutions_keeps_them_when_numerical(sm, slib, engine, retcode, code):
    # A numerical failure late in a QCP's search used to raise
    # "SCIP failed in SCIPsolve (code -6)" and lose the incumbent.
    knapsack(sm)
    logged = sm.capture_log()
    sm.set_param(b"OutputFlag", 1)
    slib.ZMRtest_scipfailures(-1, retcode)
    try:
        assert sm.optimize() == code
    finally:
        slib.ZMRtest_scipfailures(0, 1)
    if code:
        assert sm.status() == 1
        return
    # Sub-optimal: a solution whose optimality the run could not prove.
    assert sm.status() == SUBOPTIMAL
    assert sm.objval() == pytest.approx(9)
    assert sm.count(b"SolCount") >= 1
    assert sm.dattr(b"ObjBound") == (0, pytest.approx(9))
    text = "".join(logged)
    assert (
        "SCIP stopped on a numerical failure (SCIP failed in SCIPsolve (code -6)); its best solution is kept"
        in text
    )
    assert "Solved with status SUBOPTIMAL" in text
