"""Piecewise-linear functions solve right: random convex, concave and wavy
costs against the same model written with SOS2 weights over the points,
the models where a cost alone cannot hold y on its function, jumps, and x
without bounds."""

import math
import random

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

INF = ZMR.INFINITY


def value(xs, ys, x):
    """f(x) through the points, beyond them along the end segments."""
    k = 1
    while k < len(xs) - 1 and xs[k] < x:
        k += 1
    a = k - 1
    return ys[a] + (ys[k] - ys[a]) * (x - xs[a]) / (xs[k] - xs[a])


def extended(xs, ys, lo, hi):
    """The points with the ends moved out to [lo, hi] (finite)."""
    xs, ys = list(xs), list(ys)
    if lo < xs[0]:
        xs, ys = [lo] + xs, [value(xs, ys, lo)] + ys
    if hi > xs[-1]:
        xs, ys = xs + [hi], ys + [value(xs, ys, hi)]
    return xs, ys


def random_points(rng, shape):
    n = rng.randint(3, 25)
    xs = sorted(rng.sample(range(0, 200), n))
    xs = [x / 10 for x in xs]
    if shape == "wavy":
        ys = [rng.uniform(-5, 5) for _ in xs]
    else:
        slopes = sorted(rng.uniform(-4, 4) for _ in xs[1:])
        if shape == "concave":
            slopes.reverse()
        ys = [rng.uniform(-3, 3)]
        for k, s in enumerate(slopes):
            ys.append(ys[-1] + s * (xs[k + 1] - xs[k]))
    return xs, ys


def units(seed, shape):
    """Three units: (points, x bounds, cost of y, cost of x)."""
    rng = random.Random(seed * 7 + len(shape))
    made = []
    for _ in range(3):
        xs, ys = random_points(rng, shape)
        lo = xs[0] - rng.choice([0, 0, 1.5])
        hi = xs[-1] + rng.choice([0, 0, 2.5])
        made.append(((xs, ys), (lo, hi), rng.uniform(0.5, 2), rng.uniform(-1, 1)))
    return made


def build(data, sense, form, mip, qcp):
    """The model: sense of sum c y_i + d x_i, with sum x_i at least the middle
    of its range; y_i = f_i(x_i) written as `form`."""
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.ModelSense = sense
    xs_vars, ys_vars = [], []
    for (xs, ys), (lo, hi), c, d in data:
        x = m.addVar(lb=lo, ub=hi, obj=d, vtype=ZMR.INTEGER if mip and not xs_vars else ZMR.CONTINUOUS)
        if form == "objective":
            # The PWL objective replaces the linear cost of x: fold it in.
            m.setPWLObj(x, xs, [c * v + d * u for u, v in zip(xs, ys)])
            y = None
        else:
            y = m.addVar(lb=-INF, obj=c)
            if form == "constraint":
                m.addGenConstrPWL(x, y, xs, ys)
            else:  # the referee: convex weights over the points, SOS2
                pxs, pys = extended(xs, ys, lo, hi)
                lam = [m.addVar(ub=1) for _ in pxs]
                m.addConstr(zp.quicksum(lam) == 1)
                m.addConstr(x == zp.LinExpr(pxs, lam))
                m.addConstr(y == zp.LinExpr(pys, lam))
                m.addSOS(ZMR.SOS_TYPE2, lam, list(range(1, len(lam) + 1)))
        xs_vars.append(x)
        ys_vars.append(y)
    mid = sum((lo + hi) / 2 for _, (lo, hi), _, _ in data)
    m.addConstr(zp.quicksum(xs_vars) >= mid)
    if qcp:
        # A convex quadratic constraint sends the model to the other engine.
        m.addQConstr(zp.quicksum(x * x for x in xs_vars) <= 3 * 40.0 ** 2)
    return m, xs_vars, ys_vars


CASES = [
    pytest.param(shape, sense, form, mip, qcp, id=f"{shape}-{name}-{form}{'-mip' * mip}{'-qcp' * qcp}")
    for shape in ("convex", "concave", "wavy")
    for sense, name in ((ZMR.MINIMIZE, "min"), (ZMR.MAXIMIZE, "max"))
    for form in ("constraint", "objective")
    for mip, qcp in ((False, False), (True, False), (False, True))
    if not (qcp and (form == "objective" or shape == "wavy"))
]


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("shape, sense, form, mip, qcp", CASES)
def test_pwl_agrees_with_sos2_weights(seed, shape, sense, form, mip, qcp):
    data = units(seed, shape)
    ref, _, _ = build(data, sense, "sos2", mip, qcp)
    ref.optimize()
    m, xs_vars, ys_vars = build(data, sense, form, mip, qcp)
    m.optimize()
    assert ref.Status == ZMR.OPTIMAL and m.Status == ZMR.OPTIMAL
    assert m.ObjVal == pytest.approx(ref.ObjVal, rel=1e-6, abs=1e-6)
    total = 0.0
    for ((xs, ys), _, c, d), x, y in zip(data, xs_vars, ys_vars):
        f = value(xs, ys, x.X)
        if y is not None:
            assert y.X == pytest.approx(f, abs=1e-6)
        total += c * f + d * x.X
    # The objective is the one of the reported point.
    assert m.ObjVal == pytest.approx(total, rel=1e-6, abs=1e-6)


# A V through (0, 4), (2, 0), (4, 4) on x in [0, 4]; y costs 1 unless the
# case says otherwise. In each case something besides the cost reads y,
# so y >= f(x) alone would admit points off the function.
V = ([0, 2, 4], [4, 0, 4])


def lower_bound_above_minimum(m, x, y):
    y.LB = 1
    m.addConstr(x == 2)  # f(2) = 0 is below y's bound


def used_in_a_row(m, x, y):
    z = m.addVar(ub=1)
    m.addConstr(y + z == 3)
    m.addConstr(x == 2)


def without_cost(m, x, y):
    y.Obj = 0
    x.Obj = 1
    m.addConstr(x >= 1)


def cost_pushing_up(m, x, y):
    m.ModelSense = ZMR.MAXIMIZE


def second_function(m, x, y):
    x2 = m.addVar(ub=4)
    m.addGenConstrPWL(x2, y, [0, 4], [0, 4])
    m.addConstr(x2 == 3)
    m.addConstr(x == 2)  # y would be both 3 and f(2) = 0


def other_objective_first(m, x, y):
    m.setObjectiveN(1.0 * y, 0, priority=0)
    m.setObjectiveN(-1.0 * y, 1, priority=1)


@pytest.mark.parametrize("case, status, y_value", [
    (lower_bound_above_minimum, ZMR.INFEASIBLE, None),
    (used_in_a_row, ZMR.INFEASIBLE, None),
    (without_cost, ZMR.OPTIMAL, 2.0),
    (cost_pushing_up, ZMR.OPTIMAL, 4.0),
    (second_function, ZMR.INFEASIBLE, None),
    (other_objective_first, ZMR.OPTIMAL, 4.0),
], ids=lambda v: getattr(v, "__name__", None))
def test_y_stays_on_the_function(model, case, status, y_value):
    x = model.addVar(ub=4)
    y = model.addVar(lb=-INF, obj=1)
    model.addGenConstrPWL(x, y, *V)
    case(model, x, y)
    model.optimize()
    assert model.Status == status
    if y_value is not None:
        # A lower-priority objective may give the first one back as much as
        # the feasibility tolerance (1e-6) of the row that holds it: y lies
        # that close to its best value, and on the function.
        assert y.X == pytest.approx(y_value, abs=2e-6)
        assert y.X == pytest.approx(value(*V, x.X), abs=1e-6)


@pytest.mark.parametrize("sense, fixed_y, status, y_value", [
    (ZMR.MINIMIZE, None, ZMR.OPTIMAL, 0.0),
    (ZMR.MAXIMIZE, None, ZMR.OPTIMAL, 2.0),
    (ZMR.MINIMIZE, 1.0, ZMR.INFEASIBLE, None),  # not on the vertical step
])
def test_a_jump_takes_one_of_its_two_values(model, sense, fixed_y, status, y_value):
    x = model.addVar(lb=1, ub=1)
    y = model.addVar(lb=-INF, obj=1)
    if fixed_y is not None:
        y.LB = y.UB = fixed_y
    model.ModelSense = sense
    model.addGenConstrPWL(x, y, [0, 1, 1, 2], [0, 0, 2, 2])
    model.optimize()
    assert model.Status == status
    if y_value is not None:
        assert y.X == pytest.approx(y_value, abs=1e-6)


def test_convex_cost_of_x_without_bounds(model):
    # min f(x) - x with f the V: slopes -2 and 2 go on without end, the
    # optimum is the corner at x = 2.
    x = model.addVar(lb=-INF, obj=-1)
    y = model.addVar(lb=-INF, obj=1)
    model.addGenConstrPWL(x, y, *V)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert (x.X, y.X, model.ObjVal) == pytest.approx((2, 0, -2), abs=1e-6)


@pytest.mark.parametrize("form, text", [
    ("constraint", "needs a finite bound on x beyond its points"),
    ("objective", "is not convex and needs finite bounds on the variable"),
])
def test_wavy_function_of_x_without_bounds_is_refused(model, form, text):
    x = model.addVar(lb=-INF)
    if form == "objective":
        model.setPWLObj(x, [0, 1, 2], [0, 1, 0])
    else:
        model.addGenConstrPWL(x, model.addVar(lb=-INF, obj=1), [0, 1, 2], [0, 1, 0])
    with pytest.raises(zp.ZemlorError, match=text):
        model.optimize()


def test_many_points_solve_exactly(model):
    # A sampled quadratic cost: the optimum of the PWL is within the
    # sampling error of the quadratic's.
    n = 20001
    xs = [10.0 * k / (n - 1) for k in range(n)]
    x = model.addVar(ub=10)
    y = model.addVar(lb=-INF, obj=1)
    model.addGenConstrPWL(x, y, xs, [(v - math.pi) ** 2 for v in xs])
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert x.X == pytest.approx(math.pi, abs=1e-3)
    assert y.X == pytest.approx((x.X - math.pi) ** 2, abs=1e-6)
