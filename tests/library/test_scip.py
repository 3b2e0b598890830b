"""The SCIP engine: the model classes HiGHS cannot solve, each checked
against an independent referee (exhaustive enumeration over the integers,
or a value derived by hand), and the refusals that remain."""

import ctypes
import itertools
import math

import pytest

from conftest import INF, dbls, ints
from solve_support import (
    CALLBACK,
    CUTOFF,
    ERROR_NOT_SUPPORTED,
    ERROR_Q_NOT_PSD,
    ERROR_QCP_EQUALITY_CONSTRAINT,
    INFEASIBLE,
    INTERRUPTED,
    OPTIMAL,
    SOLUTION_LIMIT,
)

CB_MIPSOL = 4


@pytest.fixture(autouse=True)
def function_signatures(slib):
    for name in (
        "ZMRaddgenconstrLog",
        "ZMRaddgenconstrSin",
        "ZMRaddgenconstrCos",
        "ZMRaddgenconstrTan",
        "ZMRaddgenconstrLogistic",
    ):
        getattr(slib, name).argtypes = slib.ZMRaddgenconstrExp.argtypes
        getattr(slib, name).restype = ctypes.c_int


def objective(sm, linear, q, sense=1, constant=0.0):
    """Sets sense, constant, linear terms {var: coef} and q [(i, j, v)]."""
    lin = sorted(linear.items())
    assert (
        sm.lib.ZMRsetobjective(
            sm.h,
            sense,
            constant,
            len(lin),
            ints(*[j for j, _ in lin]),
            dbls(*[v for _, v in lin]),
            len(q),
            ints(*[t[0] for t in q]),
            ints(*[t[1] for t in q]),
            dbls(*[t[2] for t in q]),
        )
        == 0
    ), sm.err()


def qconstr(sm, linear, q, sense, rhs):
    lin = sorted(linear.items())
    assert (
        sm.lib.ZMRaddqconstr(
            sm.h,
            len(lin),
            ints(*[j for j, _ in lin]) if lin else None,
            dbls(*[v for _, v in lin]) if lin else None,
            len(q),
            ints(*[t[0] for t in q]),
            ints(*[t[1] for t in q]),
            dbls(*[t[2] for t in q]),
            sense,
            rhs,
            b"",
        )
        == 0
    ), sm.err()


def enumerate_best(ranges, f, feasible, sense=1):
    """The referee for pure-integer models: every point of the box."""
    vals = [sense * f(p) for p in itertools.product(*ranges) if feasible(p)]
    return sense * min(vals)


# ---- one small model per class: (build, expected objective, expected x or None) ----


def miqp_convex(sm):
    # min (x - 2.6)^2 + (y - 1.3)^2 over the integers of [0, 5]^2.
    sm.var(ub=5, vtype=b"I")
    sm.var(ub=5, vtype=b"I")
    objective(sm, {0: -5.2, 1: -2.6}, [(0, 0, 1.0), (1, 1, 1.0)], constant=2.6**2 + 1.3**2)
    return enumerate_best([range(6)] * 2, lambda p: (p[0] - 2.6) ** 2 + (p[1] - 1.3) ** 2, lambda p: True), [
        3,
        1,
    ]


def miqp_nonconvex(sm):
    # min -(x - 1.4)^2 + 0.5 y^2 - y, x integer in [0, 3], y in [0, 2]:
    # y = 1 by hand, then x = 3 by enumeration.
    sm.var(ub=3, vtype=b"I")
    sm.var(ub=2)
    objective(sm, {0: 2.8, 1: -1.0}, [(0, 0, -1.0), (1, 1, 0.5)], constant=-1.96)
    best = enumerate_best([range(4)], lambda p: -((p[0] - 1.4) ** 2), lambda p: True) - 0.5
    return best, [3, 1]


def qcp_convex(sm):
    # min x + y  s.t. x^2 + y^2 <= 2: the point (-1, -1).
    sm.var(lb=-INF, obj=1)
    sm.var(lb=-INF, obj=1)
    qconstr(sm, {}, [(0, 0, 1.0), (1, 1, 1.0)], b"<", 2.0)
    return -2.0, [-1, -1]


def qcp_greater_equal(sm):
    # max x + y  s.t. -x^2 - y^2 >= -2 (the same disc written the other way).
    sm.var(lb=-INF, obj=1)
    sm.var(lb=-INF, obj=1)
    sm.maximize()
    qconstr(sm, {}, [(0, 0, -1.0), (1, 1, -1.0)], b">", -2.0)
    return 2.0, [1, 1]


def socp(sm):
    # min t  s.t. x^2 + y^2 <= t^2, x + y >= 1: t = 1/sqrt(2).
    sm.var(lb=-INF)
    sm.var(lb=-INF)
    sm.var(obj=1)
    sm.constr([(0, 1), (1, 1)], b">", 1.0)
    qconstr(sm, {}, [(0, 0, 1.0), (1, 1, 1.0), (2, 2, -1.0)], b"<", 0.0)
    return 1 / math.sqrt(2), [0.5, 0.5, 1 / math.sqrt(2)]


def cone_apex(sm):
    # min 5 + t - x/2  s.t. x^2 <= t^2 (t >= |x|): exactly 5 at the apex,
    # which the squared form of the cone misses by about 1e-4.
    sm.var(lb=-10, ub=10)
    sm.var()
    objective(sm, {0: -0.5, 1: 1.0}, [], constant=5.0)
    qconstr(sm, {}, [(0, 0, 1.0), (1, 1, -1.0)], b"<", 0.0)
    return 5.0, [0, 0]


def rotated_cone(sm):
    # min y + z  s.t. x^2 <= y z, x >= 2: y = z = 2.
    sm.var(lb=2)
    sm.var(obj=1)
    sm.var(obj=1)
    qconstr(sm, {}, [(0, 0, 1.0), (1, 2, -1.0)], b"<", 0.0)
    return 4.0, [2, 2, 2]


def nonconvex_qp(sm):
    # min -x^2, x in [-1, 2]: a local solver stops at -1; the optimum is x = 2.
    sm.set_param(b"NonConvex", 2)
    sm.var(lb=-1, ub=2)
    objective(sm, {}, [(0, 0, -1.0)])
    return -4.0, [2]


def nonconvex_qcqp(sm):
    # min x + y  s.t. x^2 + y^2 >= 4 in [0, 3]^2: the optimum 2 lies on an axis.
    sm.set_param(b"NonConvex", 2)
    sm.var(ub=3, obj=1)
    sm.var(ub=3, obj=1)
    qconstr(sm, {}, [(0, 0, 1.0), (1, 1, 1.0)], b">", 4.0)
    return 2.0, None


def quadratic_equality(sm):
    # max x + 2y  s.t. x^2 + y^2 = 1: sqrt(5) at (1, 2)/sqrt(5).
    sm.set_param(b"NonConvex", 2)
    sm.var(lb=-INF, obj=1)
    sm.var(lb=-INF, obj=2)
    sm.maximize()
    qconstr(sm, {}, [(0, 0, 1.0), (1, 1, 1.0)], b"=", 1.0)
    return math.sqrt(5), [1 / math.sqrt(5), 2 / math.sqrt(5)]


def miqcp(sm):
    # max x + 2y  s.t. x^2 + y^2 <= 10.5 over the integers of [0, 5]^2.
    sm.var(ub=5, vtype=b"I", obj=1)
    sm.var(ub=5, vtype=b"I", obj=2)
    sm.maximize()
    qconstr(sm, {}, [(0, 0, 1.0), (1, 1, 1.0)], b"<", 10.5)
    best = enumerate_best(
        [range(6)] * 2, lambda p: p[0] + 2 * p[1], lambda p: p[0] ** 2 + p[1] ** 2 <= 10.5, -1
    )
    return best, [1, 3]


def miqp_with_sos(sm):
    # min (x - 1)^2 + (y - 2)^2 with an SOS1 on x, y in [0, 3]: one of them is 0.
    sm.var(ub=3)
    sm.var(ub=3)
    objective(sm, {0: -2.0, 1: -4.0}, [(0, 0, 1.0), (1, 1, 1.0)], constant=5.0)
    assert sm.lib.ZMRaddsos(sm.h, 1, 2, ints(1), ints(0), ints(0, 1), dbls(1, 2)) == 0, sm.err()
    return 1.0, [0, 2]


CLASSES = [
    miqp_convex,
    miqp_nonconvex,
    qcp_convex,
    qcp_greater_equal,
    socp,
    cone_apex,
    rotated_cone,
    nonconvex_qp,
    nonconvex_qcqp,
    quadratic_equality,
    miqcp,
    miqp_with_sos,
]


@pytest.mark.parametrize("build", CLASSES, ids=lambda f: f.__name__)
def test_model_classes_solve_to_the_referee_optimum(sm, build):
    expected, x = build(sm)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(expected, abs=1e-5)
    n = sm.count(b"NumVars")
    if x is not None:
        assert sm.values(b"X", n) == pytest.approx(x, abs=1e-3)
    # The solution read back satisfies the model it was read from.
    assert sm.dattr(b"MaxVio")[1] <= 1e-5
    code, bound = sm.dattr(b"ObjBound")
    assert code == 0 and bound == pytest.approx(expected, abs=1e-4)


def test_mip_results_read_back(sm):
    miqcp(sm)
    assert sm.optimize() == 0, sm.err()
    assert sm.dattr(b"MIPGap") == (0, pytest.approx(0.0, abs=1e-9))
    assert sm.dattr(b"NodeCount")[0] == 0 and sm.dattr(b"NodeCount")[1] >= 1
    assert sm.dattr(b"Runtime")[1] >= 0
    assert sm.count(b"SolCount") >= 1


# ---- function constraints, exact ----

LN2, LN10 = math.log(2), math.log(10)
SIGMA = (1 + math.sqrt(0.5)) / 2  # where the logistic's slope is 1/8


FUNCTIONS = [
    # (adder, extra args, x bounds, objective on (x, y), sense, optimum, x at optimum)
    ("ZMRaddgenconstrExp", (), (-5, 5), (-2, 1), 1, 2 - 2 * LN2, LN2),
    ("ZMRaddgenconstrLog", (), (0.1, 10), (-1 / 3, 1), -1, math.log(3) - 1, 3),
    ("ZMRaddgenconstrExpA", (2.0,), (-5, 5), (-1, 1), 1, 1 / LN2 + math.log2(LN2), -math.log2(LN2)),
    ("ZMRaddgenconstrLogA", (10.0,), (0.1, 10), (-1 / (3 * LN10), 1), -1, math.log10(3) - 1 / LN10, 3),
    ("ZMRaddgenconstrPow", (0.5,), (0, 10), (-0.25, 1), -1, 1.0, 4),
    ("ZMRaddgenconstrSin", (), (0, 3), (0, 1), -1, 1.0, math.pi / 2),
    ("ZMRaddgenconstrCos", (), (0, 4), (0, 1), 1, -1.0, math.pi),
    ("ZMRaddgenconstrTan", (), (0, 1.2), (-2, 1), 1, 1 - math.pi / 2, math.pi / 4),
    (
        "ZMRaddgenconstrLogistic",
        (),
        (0, 5),
        (-1 / 8, 1),
        -1,
        SIGMA - math.log(SIGMA / (1 - SIGMA)) / 8,
        math.log(SIGMA / (1 - SIGMA)),
    ),
]


@pytest.mark.parametrize(
    "adder, extra, bounds, obj, sense, optimum, xopt", FUNCTIONS, ids=[f[0][15:] for f in FUNCTIONS]
)
def test_function_constraints_are_exact(sm, slib, adder, extra, bounds, obj, sense, optimum, xopt):
    sm.var(lb=bounds[0], ub=bounds[1], obj=obj[0])
    sm.var(lb=-INF, obj=obj[1])
    if sense == -1:
        sm.maximize()
    sm.set_param(b"FuncNonlinear", 1)
    assert getattr(slib, adder)(sm.h, b"f", 0, 1, b"", *extra) == 0, sm.err()
    assert sm.optimize() == 0, sm.err()
    # Exact, not approximated: OPTIMAL (never SUBOPTIMAL) and close to the
    # hand-derived value well beyond the approximation's error.
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(optimum, abs=1e-6)
    # The objective is flat at the optimum: x is known to about sqrt(tol).
    assert sm.values(b"X", 1)[0] == pytest.approx(xopt, abs=1e-2)


def test_polynomial_global_minimum(sm, slib):
    # y = x^3 - 3x on [-1.5, 3]: the local minimum x = 1 (-2) is global here.
    sm.var(lb=-1.5, ub=3)
    sm.var(lb=-INF, obj=1)
    sm.set_param(b"FuncNonlinear", 1)
    assert slib.ZMRaddgenconstrPoly(sm.h, b"p", 0, 1, 4, dbls(1, 0, -3, 0), b"") == 0, sm.err()
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(-2, abs=1e-6)
    assert sm.values(b"X", 1)[0] == pytest.approx(1, abs=1e-2)


def test_norm2_is_exact(sm, slib):
    # min z = ||(x, y)||_2  s.t. x + 2y >= 2: the distance 2/sqrt(5).
    sm.var(lb=-INF)
    sm.var(lb=-INF)
    sm.var(obj=1)
    sm.constr([(0, 1), (1, 2)], b">", 2.0)
    assert slib.ZMRaddgenconstrNorm(sm.h, b"n", 2, 2, ints(0, 1), 2.0) == 0, sm.err()
    assert sm.optimize() == 0, sm.err()
    assert sm.objval() == pytest.approx(2 / math.sqrt(5), abs=1e-6)
    assert sm.values(b"X", 2) == pytest.approx([0.4, 0.8], abs=1e-2)


def test_tan_without_finite_bounds_is_refused(sm, slib):
    sm.var(lb=-INF)
    sm.var(lb=-INF, obj=1)
    sm.set_param(b"FuncNonlinear", 1)
    assert slib.ZMRaddgenconstrTan(sm.h, b"t", 0, 1, b"") == 0
    assert sm.optimize() == ERROR_NOT_SUPPORTED
    assert "TAN" in sm.err()
    assert sm.status() == 1


# ---- what stays refused ----


@pytest.mark.parametrize(
    "nonconvex, code", [(-1, ERROR_Q_NOT_PSD), (0, ERROR_Q_NOT_PSD), (1, ERROR_Q_NOT_PSD)]
)
def test_nonconvex_models_need_nonconvex_2(sm, nonconvex, code):
    sm.set_param(b"NonConvex", nonconvex)
    sm.var(ub=3, obj=1)
    sm.var(ub=3, obj=1)
    qconstr(sm, {}, [(0, 0, 1.0), (1, 1, 1.0)], b">", 4.0)
    assert sm.optimize() == code
    assert "NonConvex" in sm.err()


def test_quadratic_equality_needs_nonconvex_2(sm):
    sm.var(lb=-INF, obj=1)
    qconstr(sm, {}, [(0, 0, 1.0)], b"=", 1.0)
    assert sm.optimize() == ERROR_QCP_EQUALITY_CONSTRAINT


@pytest.mark.parametrize("build", [miqp_convex, miqcp, socp, nonconvex_qp], ids=lambda f: f.__name__)
def test_without_scip_the_models_are_refused_with_an_install_hint(sm, build, monkeypatch):
    monkeypatch.setenv("ZEMLOR_NO_SCIP", "1")
    build(sm)
    assert sm.optimize() in (ERROR_NOT_SUPPORTED, ERROR_Q_NOT_PSD)
    assert "pip install pyscipopt" in sm.err()
    assert sm.status() == 1
    assert sm.dbl(b"X", 0)[0] != 0


# ---- callbacks and termination ----


def test_mipsol_callback_sees_each_solution_and_can_stop(sm, slib):
    seen = []

    def call(model, cbdata, where, usr):
        if where == CB_MIPSOL:
            x = (ctypes.c_double * 2)()
            obj = ctypes.c_double()
            assert slib.ZMRcbget(cbdata, where, 4001, x) == 0
            assert slib.ZMRcbget(cbdata, where, 4002, ctypes.byref(obj)) == 0
            seen.append((list(x), obj.value))
        return 0

    fn = CALLBACK(call)
    miqcp(sm)
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0, sm.err()
    assert seen
    for x, obj in seen:
        # Every candidate is a point of the model with its own objective.
        assert obj == pytest.approx(x[0] + 2 * x[1], abs=1e-6)
        assert x[0] ** 2 + x[1] ** 2 <= 10.5 + 1e-6
    assert max(obj for _, obj in seen) == pytest.approx(7)


def test_terminate_from_a_callback_interrupts(sm, slib):
    def call(model, cbdata, where, usr):
        if where == CB_MIPSOL:
            slib.ZMRterminate(model)
        return 0

    fn = CALLBACK(call)
    # A QUBO-like model that needs a search: the first incumbent stops it.
    n = 12
    for j in range(n):
        sm.var(vtype=b"B", obj=-(j % 5) - 1)
    q = [(i, j, (-1) ** (i + j) * 1.5) for i in range(n) for j in range(i + 1, n)]
    objective(sm, {j: -(j % 5) - 1.0 for j in range(n)}, q)
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == INTERRUPTED


# ---- the solution pool ----


def knapsack(sm, n=8):
    weights = [3, 4, 5, 6, 7, 8, 9, 10][:n]
    values = [4, 5, 7, 8, 9, 11, 12, 13][:n]
    for v in values:
        sm.var(obj=v, vtype=b"B")
    sm.maximize()
    sm.constr(list(enumerate(map(float, weights))), b"<", 20.0)
    return weights, values


def pool_read(sm, n):
    count = sm.count(b"SolCount")
    env = sm.lib.ZMRgetenv(sm.h)
    pool = []
    for k in range(count):
        assert sm.lib.ZMRsetintparam(env, b"SolutionNumber", k) == 0
        code, obj = sm.dattr(b"PoolObjVal")
        assert code == 0, sm.err()
        pool.append((obj, sm.values(b"Xn", n)))
    return pool


def test_pool_holds_distinct_feasible_solutions_best_first(sm):
    sm.set_param(b"PoolSolutions", 4)
    weights, values = knapsack(sm)
    assert sm.optimize() == 0, sm.err()
    best = max(
        sum(v for v, b in zip(values, bits) if b)
        for bits in itertools.product((0, 1), repeat=len(values))
        if sum(w for w, b in zip(weights, bits) if b) <= 20
    )
    assert sm.objval() == pytest.approx(best)
    pool = pool_read(sm, len(values))
    assert 2 <= len(pool) <= 4
    objs = [obj for obj, _ in pool]
    assert objs == sorted(objs, reverse=True) and objs[0] == pytest.approx(best)
    assert pool[0][1] == sm.values(b"X", len(values))
    for obj, x in pool:
        assert sum(w * v for w, v in zip(weights, x)) <= 20 + 1e-6
        assert obj == pytest.approx(sum(v * xi for v, xi in zip(values, x)))
    assert len({tuple(round(v) for v in x) for _, x in pool}) == len(pool)
    # Past the pool nothing is read.
    env = sm.lib.ZMRgetenv(sm.h)
    assert sm.lib.ZMRsetintparam(env, b"SolutionNumber", len(pool)) == 0
    assert sm.dbl(b"Xn", 0)[0] != 0


def test_pool_gap_keeps_only_near_solutions(sm):
    sm.set_param(b"PoolSolutions", 50)
    sm.set_param(b"PoolGapAbs", 2.0)
    knapsack(sm)
    assert sm.optimize() == 0, sm.err()
    pool = pool_read(sm, 8)
    assert all(sm.objval() - obj <= 2.0 + 1e-9 for obj, _ in pool)


def test_pool_search_mode_2_finds_the_best_points_of_a_miqcp(sm):
    sm.set_param(b"PoolSearchMode", 2)
    sm.set_param(b"PoolSolutions", 6)
    miqcp(sm)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    values = sorted(
        (p[0] + 2 * p[1] for p in itertools.product(range(6), repeat=2) if p[0] ** 2 + p[1] ** 2 <= 10.5),
        reverse=True,
    )
    pool = pool_read(sm, 2)
    assert [obj for obj, _ in pool] == pytest.approx(values[:6])
    assert len({tuple(round(v) for v in x) for _, x in pool}) == 6
    for obj, (x, y) in pool:
        assert obj == pytest.approx(x + 2 * y) and x * x + y * y <= 10.5 + 1e-6


# ---- callbacks at MIP nodes ----

CB_MIPNODE = 5


def odd_cycle(sm, n, in_model=True):
    """max sum w x over n binaries on a cycle with no two neighbours; the
    weights break the symmetry, so the root relaxation stays fractional."""
    weights = [1 + 0.1 * i for i in range(n)]
    for w in weights:
        sm.var(obj=w, vtype=b"B")
    sm.maximize()
    if in_model:
        for i in range(n):
            sm.constr([(i, 1), ((i + 1) % n, 1)], b"<", 1.0)
    # Lazy constraints and callbacks at nodes route the MILP to SCIP.
    sm.set_param(b"LazyConstraints", 1)
    best = max(
        sum(w for w, b in zip(weights, bits) if b)
        for bits in itertools.product((0, 1), repeat=n)
        if all(not (bits[i] and bits[(i + 1) % n]) for i in range(n))
    )
    return best


def test_mipnode_reads_the_relaxation_and_adds_cuts(sm, slib):
    n = 7
    relaxations = []
    cut_codes = []

    def call(model, cbdata, where, usr):
        if where == CB_MIPNODE:
            status = ctypes.c_int()
            rel = (ctypes.c_double * n)()
            assert slib.ZMRcbget(cbdata, where, 5001, ctypes.byref(status)) == 0
            assert slib.ZMRcbget(cbdata, where, 5002, rel) == 0
            relaxations.append((status.value, list(rel)))
            if sum(rel) > 3 + 1e-6:
                # The odd-cycle inequality: valid for every solution.
                cut_codes.append(slib.ZMRcbcut(cbdata, n, ints(*range(n)), dbls(*[1] * n), b"<", 3.0))
        return 0

    fn = CALLBACK(call)
    best = odd_cycle(sm, n)
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL and sm.objval() == pytest.approx(best)
    assert relaxations and cut_codes and set(cut_codes) == {0}
    status, rel = relaxations[0]
    assert status == OPTIMAL
    assert all(-1e-9 <= v <= 1 + 1e-9 for v in rel)
    assert all(rel[i] + rel[(i + 1) % n] <= 1 + 1e-6 for i in range(n))
    # After the cut no later relaxation breaks it.
    assert all(sum(r) <= 3 + 1e-6 for _, r in relaxations[1:])


def test_lazy_constraints_at_nodes_and_solutions_hold_in_the_answer(sm, slib):
    n = 7

    def add_violated(cbdata, x):
        for i in range(n):
            j = (i + 1) % n
            if x[i] + x[j] > 1 + 1e-6:
                assert slib.ZMRcblazy(cbdata, 2, ints(i, j), dbls(1, 1), b"<", 1.0) == 0

    def call(model, cbdata, where, usr):
        x = (ctypes.c_double * n)()
        if where == CB_MIPNODE:
            assert slib.ZMRcbget(cbdata, where, 5002, x) == 0
            add_violated(cbdata, x)
        elif where == CB_MIPSOL:
            assert slib.ZMRcbget(cbdata, where, 4001, x) == 0
            add_violated(cbdata, x)
        return 0

    fn = CALLBACK(call)
    best = odd_cycle(sm, n, in_model=False)
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL and sm.objval() == pytest.approx(best)
    x = sm.values(b"X", n)
    assert all(x[i] + x[(i + 1) % n] <= 1 + 1e-6 for i in range(n))


def test_hiding_the_engine_during_a_run_does_not_disturb_it(sm, slib, monkeypatch):
    # Lazy constraints must stay enforced to the end of the run that started.
    n = 7

    def call(model, cbdata, where, usr):
        monkeypatch.setenv("ZEMLOR_NO_SCIP", "1")
        if where == CB_MIPSOL:
            x = (ctypes.c_double * n)()
            assert slib.ZMRcbget(cbdata, where, 4001, x) == 0
            for i in range(n):
                if x[i] + x[(i + 1) % n] > 1 + 1e-6:
                    assert slib.ZMRcblazy(cbdata, 2, ints(i, (i + 1) % n), dbls(1, 1), b"<", 1.0) == 0
        return 0

    fn = CALLBACK(call)
    best = odd_cycle(sm, n, in_model=False)
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0, sm.err()
    assert sm.objval() == pytest.approx(best)


def test_limits_reach_scip(sm, slib):
    # A MIQP whose search finds several incumbents: a limit of one solution
    # stops at the first, and says so.
    n = 12
    for j in range(n):
        sm.var(vtype=b"B")
    q = [(i, j, (-1) ** (i + j) * 1.5) for i in range(n) for j in range(i + 1, n)]
    objective(sm, {j: -(j % 5) - 1.0 for j in range(n)}, q)
    sm.set_param(b"SolutionLimit", 1)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == SOLUTION_LIMIT
    assert sm.count(b"SolCount") >= 1


@pytest.mark.parametrize(
    "settings",
    [{"Presolve": 0}, {"Method": 0}, {"Method": 1, "NodeMethod": 2}, {"Method": 2}, {"Cutoff": -100.0}],
    ids=lambda d: ",".join(f"{k}={v}" for k, v in d.items()),
)
def test_algorithm_settings_keep_the_optimum(sm, settings):
    expected, x = miqcp(sm)  # maximised: a cutoff below the optimum is no limit
    for name, value in settings.items():
        sm.set_param(name.encode(), value)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(expected, abs=1e-5)


def miqp_maximized(sm):
    # max -(x - 2.6)^2 - (y - 1.3)^2 over the integers of [0, 5]^2: -0.25 at (3, 1).
    sm.var(ub=5, vtype=b"I")
    sm.var(ub=5, vtype=b"I")
    sm.maximize()
    objective(sm, {0: 5.2, 1: 2.6}, [(0, 0, -1.0), (1, 1, -1.0)], sense=-1, constant=-(2.6**2 + 1.3**2))
    return -0.25


@pytest.mark.parametrize(
    "build, beaten, unbeaten",
    [
        (lambda sm: miqp_convex(sm)[0], 0.1, 0.5),  # minimise: the cutoff is an upper limit
        (miqp_maximized, -0.1, -0.5),  # maximise: a lower limit
    ],
    ids=["min", "max"],
)
def test_cutoff_that_no_solution_beats_reports_cutoff(sm, build, beaten, unbeaten):
    best = build(sm)
    assert sm.optimize() == 0, sm.err()
    assert sm.objval() == pytest.approx(best, abs=1e-6)
    sm.set_param(b"Cutoff", beaten)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == CUTOFF
    assert sm.count(b"SolCount") == 0
    sm.set_param(b"Cutoff", unbeaten)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(best, abs=1e-6)


def test_cutoff_on_an_infeasible_model_reports_infeasible(sm):
    miqp_convex(sm)
    sm.constr([(0, 1.0), (1, 1.0)], b">", 11.0)  # both are at most 5
    sm.set_param(b"Cutoff", 1.0)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == INFEASIBLE
