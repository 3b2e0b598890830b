"""Every general-constraint kind, added from Python, solves: one small model
per kind with its optimum known by hand, and the constraint read back by its
getter equal to what was given. Written both through the adders and through
addConstr with general expressions and indicators."""

import math

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

INF = ZMR.INFINITY


def same(got, want):
    """Read-back data equals what was given: the very Var handles, lists
    element by element, linear expressions term by term."""
    if isinstance(want, zp.Var):
        return got is want
    if isinstance(want, list):
        return isinstance(got, list) and len(got) == len(want) and all(map(same, got, want))
    if isinstance(want, zp.LinExpr):
        return (
            isinstance(got, zp.LinExpr)
            and got.getConstant() == want.getConstant()
            and same([got.getVar(i) for i in range(got.size())], [want.getVar(i) for i in range(want.size())])
            and [got.getCoeff(i) for i in range(got.size())] == [want.getCoeff(i) for i in range(want.size())]
        )
    return type(got) is type(want) and got == pytest.approx(want)


# Each builder adds one kind to a minimisation (a maximum is written as the
# minimum of its negative, so that the models add up in one) and returns
# (optimum, handle, getter, data).


def max_adder(m):
    # z = max(x, y, 2), x + y >= 6, x, y in [0, 5]: min z = 3.
    x, y = m.addVar(ub=5), m.addVar(ub=5)
    z = m.addVar(ub=10, obj=1)
    m.addConstr(x + y >= 6)
    return 3, m.addGenConstrMax(z, [x, y], 2), "getGenConstrMax", (z, [x, y], 2.0)


def max_expr(m):
    x, y = m.addVar(ub=5), m.addVar(ub=5)
    z = m.addVar(ub=10, obj=1)
    m.addConstr(x + y >= 6)
    return 3, m.addConstr(z == zp.max_(x, y, constant=2)), "getGenConstrMax", (z, [x, y], 2.0)


def min_adder(m):
    # z = min(x, y, 4), x + y <= 6: max z = 3.
    x, y = m.addVar(ub=10), m.addVar(ub=10)
    z = m.addVar(ub=10, obj=-1)
    m.addConstr(x + y <= 6)
    return -3, m.addGenConstrMin(z, [x, 4, y]), "getGenConstrMin", (z, [x, y], 4.0)


def min_expr(m):
    x, y = m.addVar(ub=10), m.addVar(ub=10)
    z = m.addVar(ub=10, obj=-1)
    m.addConstr(x + y <= 6)
    return -3, m.addConstr(z == zp.min_([x, y], constant=4)), "getGenConstrMin", (z, [x, y], 4.0)


def abs_adder(m):
    # z = |x|, x in [-5, 3]: max z = 5.
    x = m.addVar(lb=-5, ub=3)
    z = m.addVar(ub=10, obj=-1)
    return -5, m.addGenConstrAbs(z, x), "getGenConstrAbs", (z, x)


def abs_expr(m):
    # z = |x|, x <= -2: min z = 2.
    x = m.addVar(lb=-5, ub=5)
    z = m.addVar(ub=10, obj=1)
    m.addConstr(x <= -2)
    return 2, m.addConstr(z == zp.abs_(x)), "getGenConstrAbs", (z, x)


def and_adder(m):
    # z = a AND b; max z - 0.4a - 0.4b = 0.2 at a = b = z = 1.
    a, b = m.addVar(vtype="B", obj=0.4), m.addVar(vtype="B", obj=0.4)
    z = m.addVar(vtype="B", obj=-1)
    return -0.2, m.addGenConstrAnd(z, [a, b]), "getGenConstrAnd", (z, [a, b])


def and_expr(m):
    a, b = m.addVar(vtype="B", obj=0.4), m.addVar(vtype="B", obj=0.4)
    z = m.addVar(vtype="B", obj=-1)
    return -0.2, m.addConstr(z == zp.and_(a, b)), "getGenConstrAnd", (z, [a, b])


def or_adder(m):
    # z = a OR b, z forced to 1: min a + 2b = 1.
    a, b = m.addVar(vtype="B", obj=1), m.addVar(vtype="B", obj=2)
    z = m.addVar(vtype="B", lb=1)
    return 1, m.addGenConstrOr(z, [a, b]), "getGenConstrOr", (z, [a, b])


def or_expr(m):
    a, b = m.addVar(vtype="B", obj=1), m.addVar(vtype="B", obj=2)
    z = m.addVar(vtype="B", lb=1)
    return 1, m.addConstr(z == zp.or_(a, b)), "getGenConstrOr", (z, [a, b])


def norm1_adder(m):
    # z = |x| + |y|, x - y = 4, bounds [-3, 3]: min z = 4.
    x, y = m.addVar(lb=-3, ub=3), m.addVar(lb=-3, ub=3)
    z = m.addVar(obj=1)
    m.addConstr(x - y == 4)
    return 4, m.addGenConstrNorm(z, [x, y], 1), "getGenConstrNorm", (z, [x, y], 1.0)


def norm_inf_expr(m):
    # z = max(|x|, |y|), x - y = 4: min z = 2 at (2, -2).
    x, y = m.addVar(lb=-3, ub=3), m.addVar(lb=-3, ub=3)
    z = m.addVar(obj=1)
    m.addConstr(x - y == 4)
    return 2, m.addConstr(z == zp.norm([x, y], INF)), "getGenConstrNorm", (z, [x, y], math.inf)


def indicator_parts(m):
    # b = 1 => x + 2y <= 4; max x + y + 25b: b = 1, x = 4, y = 0 gives 29
    # (b = 0 would give 20).
    x, y = m.addVar(ub=10, obj=-1), m.addVar(ub=10, obj=-1)
    b = m.addVar(vtype="B", obj=-25)
    g = m.addGenConstrIndicator(b, True, x + 2 * y, ZMR.LESS_EQUAL, 4)
    return -29, g, "getGenConstrIndicator", (b, 1, 1.0 * x + 2.0 * y, "<", 4.0)


def indicator_tempconstr(m):
    # b = 0 => x >= 3; min x + 10b: b = 0, x = 3.
    x = m.addVar(ub=10, obj=1)
    b = m.addVar(vtype="B", obj=10)
    g = m.addGenConstrIndicator(b, 0, x + 1 >= 4, name="ind")
    return 3, g, "getGenConstrIndicator", (b, 0, 1.0 * x, ">", 3.0)


def indicator_arrow(m):
    # b = 1 => x + y == 3; min 5(1 - b) + x + 2y: b = 1, x = 3, y = 0 gives 3.
    x, y = m.addVar(ub=10, obj=1), m.addVar(ub=10, obj=2)
    b = m.addVar(vtype="B", obj=-5)
    m.ObjCon = 5
    g = m.addConstr((b == 1) >> (x + y == 3))
    return 3, g, "getGenConstrIndicator", (b, 1, 1.0 * x + 1.0 * y, "=", 3.0)


def pwl(m):
    # y = f(x) through (0,0), (1,2), (3,3); max y - x = 1 at x = 1.
    x = m.addVar(ub=5, obj=1)
    y = m.addVar(lb=-INF, obj=-1)
    g = m.addGenConstrPWL(x, y, [0, 1, 3], (0, 2, 3))
    return -1, g, "getGenConstrPWL", (x, y, [0.0, 1.0, 3.0], [0.0, 2.0, 3.0])


def poly(m):
    # y = 2x + 1 on [0, 3]: max y = 7, solved exactly.
    x = m.addVar(ub=3)
    y = m.addVar(lb=-INF, obj=-1)
    return -7, m.addGenConstrPoly(x, y, [2, 1]), "getGenConstrPoly", (x, y, [2.0, 1.0])


def function(adder, lb, ub, optimum, *a):
    """y = f(x), maximise y over [lb, ub]: the optimum lies at an end of the
    range, which is a breakpoint of every approximation, so it is exact."""

    def build(m):
        x = m.addVar(lb=lb, ub=ub)
        y = m.addVar(lb=-INF, obj=-1)
        g = getattr(m, adder)(x, y, *a)
        getter = adder.replace("add", "get")
        return -optimum, g, getter, (x, y, *(float(v) for v in a))

    build.__name__ = adder
    return build


BUILDERS = [
    max_adder,
    max_expr,
    min_adder,
    min_expr,
    abs_adder,
    abs_expr,
    and_adder,
    and_expr,
    or_adder,
    or_expr,
    norm1_adder,
    norm_inf_expr,
    indicator_parts,
    indicator_tempconstr,
    indicator_arrow,
    pwl,
    poly,
    function("addGenConstrExp", 0, 1, math.e),
    function("addGenConstrLog", 1, 10, math.log(10)),
    function("addGenConstrLogistic", 0, 2, 1 / (1 + math.exp(-2))),
    function("addGenConstrSin", 0, math.pi / 2, 1),
    function("addGenConstrCos", 0, 1, 1),
    function("addGenConstrTan", 0, 1, math.tan(1)),
    function("addGenConstrExpA", 0, 3, 8, 2),
    function("addGenConstrLogA", 1, 100, 2, 10),
    function("addGenConstrPow", 0, 3, 9, 2),
]


@pytest.mark.parametrize("build", BUILDERS, ids=lambda f: f.__name__)
def test_kind_solves_and_reads_back(model, build):
    optimum, handle, getter, data = build(model)
    assert type(handle) is zp.GenConstr
    model.optimize()
    # Function constraints too: the approximated model was solved to optimality.
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(optimum, abs=1e-6)
    got = getattr(model, getter)(handle)
    assert isinstance(got, tuple) and len(got) == len(data)
    assert all(same(g, w) for g, w in zip(got, data)), (got, data)


def test_every_kind_in_one_model(model):
    # All of the models above side by side, beside an SOS: the library numbers
    # the general constraints in the order of the adders, each handle reads
    # back its own constraint, and the optimum is the sum of the optima.
    reads = [build(model) for build in BUILDERS]
    x = [model.addVar(ub=1, obj=-c) for c in (1, 2, 3)]
    model.addSOS(ZMR.SOS_TYPE1, x)
    model.optimize()
    assert model.ObjVal == pytest.approx(sum(r[0] for r in reads) - 3, abs=1e-6)
    assert (model.NumGenConstrs, model.NumSOS) == (len(reads), 1)
    for i, (_, handle, getter, data) in enumerate(reads):
        assert handle._genconstrno == i
        assert all(same(g, w) for g, w in zip(getattr(model, getter)(handle), data))


def test_approximated_function_constraint_ends_optimal(model, log):
    # y = exp(x) on [0, 2], min y - x: user code that checks for OPTIMAL
    # must not take its failure path; the approximation's error shows in
    # the quality attributes and the log instead.
    x = model.addVar(ub=2, name="x")
    y = model.addVar(lb=-10, name="y")
    model.addGenConstrExp(x, y, name="e")
    model.setObjective(y - x)
    model.Params.OutputFlag = 1
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(1, abs=1e-6)
    assert any("piecewise-linear approximation: largest error" in line for line in log.lines)
    # Off a breakpoint (x = 0.3) the chord's distance from exp(0.3) is the
    # constraint violation, named after the general constraint.
    model.addConstr(x == 0.3)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert 0 < model.ConstrVio == pytest.approx(y.X - math.exp(0.3), rel=1e-9)
    assert model._getConstrName(model.ConstrVioIndex) == "e"
