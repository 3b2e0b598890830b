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
        m.addQConstr(zp.quicksum(x * x for x in xs_vars) <= 3 * 40.0**2)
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


@pytest.mark.parametrize(
    "case, status, y_value",
    [
        (lower_bound_above_minimum, ZMR.INFEASIBLE, None),
        (used_in_a_row, ZMR.INFEASIBLE, None),
        (without_cost, ZMR.OPTIMAL, 2.0),
        (cost_pushing_up, ZMR.OPTIMAL, 4.0),
        (second_function, ZMR.INFEASIBLE, None),
        (other_objective_first, ZMR.OPTIMAL, 4.0),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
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


@pytest.mark.parametrize(
    "sense, fixed_y, status, y_value",
    [
        (ZMR.MINIMIZE, None, ZMR.OPTIMAL, 0.0),
        (ZMR.MAXIMIZE, None, ZMR.OPTIMAL, 2.0),
        (ZMR.MINIMIZE, 1.0, ZMR.INFEASIBLE, None),  # not on the vertical step
    ],
)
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


@pytest.mark.parametrize(
    "form, text",
    [
        ("constraint", "needs a finite bound on x beyond its points"),
        ("objective", "is not convex and needs finite bounds on the variable"),
    ],
)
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


# ---- every engine against enumeration over the breakpoints ----
#
# Two units share a demand exactly, x1 + x2 = D, so the objective is a
# piecewise-linear function of x1 alone whose kinks are the breakpoints of
# f1, D minus those of f2, the bounds, and where a bound of y meets f: its
# optimum is one of those values of x1.

SHAPES = {
    "convex": ([0, 2, 5, 7, 10], [6, 2, 0, 1, 5]),
    "concave": ([0, 3, 4, 8, 10], [0, 4, 4.5, 5, 3]),
    "wavy": ([0, 1, 3, 4, 6, 8, 10], [2, -1, 3, 0, 4, -2, 1]),
    "jump": ([0, 3, 3, 6, 6, 10], [1, 2, 5, 4, 0, 3]),
}
DEMAND_PAIR = 11.0


def values_at(xs, ys, x):
    """Every value f takes at x (both of a jump)."""
    found = [y for u, y in zip(xs, ys) if u == x]
    for k in range(len(xs) - 1):
        if xs[k] < x < xs[k + 1]:
            found.append(ys[k] + (ys[k + 1] - ys[k]) * (x - xs[k]) / (xs[k + 1] - xs[k]))
    return found


def crossings(xs, ys, level):
    """Where f meets a level, vertices and steps included."""
    found = list(xs)
    for k in range(len(xs) - 1):
        a, b = ys[k] - level, ys[k + 1] - level
        if a * b < 0 and xs[k + 1] > xs[k]:
            found.append(xs[k] + (xs[k + 1] - xs[k]) * a / (a - b))
    return found


def enumerated(pair, sense, y_bounds):
    """The optimum of sense * (f1(x1) + f2(D - x1)) over 0 <= x1, x2 <= 10,
    each y within its bound, by trying every kink; None when infeasible."""
    (xs1, ys1), (xs2, ys2) = pair
    candidates = {0.0, 10.0, DEMAND_PAIR - 10.0}
    candidates.update(xs1)
    candidates.update(DEMAND_PAIR - v for v in xs2)
    for (xs, ys), bound, shift in zip(pair, y_bounds, (0, 1)):
        if bound is not None:
            candidates.update(DEMAND_PAIR - v if shift else v for v in crossings(xs, ys, bound))
    best = None
    for x1 in candidates:
        x2 = DEMAND_PAIR - x1
        if not (0 <= x1 <= 10 and 0 <= x2 <= 10):
            continue
        for y1 in values_at(xs1, ys1, x1):
            for y2 in values_at(xs2, ys2, x2):
                if any(b is not None and sense * y < sense * b - 1e-9 for y, b in zip((y1, y2), y_bounds)):
                    continue
                if best is None or sense * (y1 + y2) < sense * best:
                    best = y1 + y2
    return best


def middle_bounds(pair):
    """A bound on each y halfway between its least and largest value: from
    the side the cost pushes y towards, it cuts into f."""
    return [(min(ys) + max(ys)) / 2 for _, ys in pair]


def values_near(xs, ys, x):
    """The values f takes at x, or at a breakpoint within rounding of it."""
    return values_at(xs, ys, x) + [v for u in xs if abs(u - x) < 1e-6 for v in values_at(xs, ys, u)]


@pytest.mark.parametrize(
    "form, bounded_y",
    [
        ("constraint", False),
        ("objective", False),
        ("constraint", True),
    ],
    ids=["constraint", "objective", "constraint-y-bounded"],
)
@pytest.mark.parametrize("sense", [ZMR.MINIMIZE, ZMR.MAXIMIZE], ids=["min", "max"])
@pytest.mark.parametrize(
    "first, second",
    [
        ("convex", "convex"),
        ("concave", "concave"),
        ("wavy", "convex"),
        ("wavy", "wavy"),
        ("jump", "concave"),
        ("jump", "jump"),
    ],
)
def test_pwl_optimum_is_the_best_kink_on_every_engine(engine, form, bounded_y, sense, first, second):
    pair = (SHAPES[first], SHAPES[second])
    y_bounds = middle_bounds(pair) if bounded_y else [None, None]
    expected = enumerated(pair, sense, y_bounds)
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.ModelSense = sense
    xs_vars = [m.addVar(ub=10) for _ in pair]
    m.addConstr(xs_vars[0] + xs_vars[1] == DEMAND_PAIR)
    ys_vars = []
    for x, (xs, ys), bound in zip(xs_vars, pair, y_bounds):
        if form == "objective":
            m.setPWLObj(x, xs, ys)
            continue
        y = m.addVar(lb=-INF, obj=1)
        if bound is not None and sense == ZMR.MINIMIZE:
            y.LB = bound
        elif bound is not None:
            y.UB = bound
        m.addGenConstrPWL(x, y, xs, ys)
        ys_vars.append(y)
    m.optimize()
    if expected is None:
        assert m.Status == ZMR.INFEASIBLE
        return
    assert m.Status == ZMR.OPTIMAL
    # Within what the feasibility tolerance allows along slopes up to 5.
    assert m.ObjVal == pytest.approx(expected, abs=2e-5)
    # The reported point is on both functions and gives that objective.
    near = [values_near(xs, ys, x.X) for x, (xs, ys) in zip(xs_vars, pair)]
    for y, options in zip(ys_vars, near):
        assert min(abs(y.X - v) for v in options) < 1e-5
    assert min(abs(a + b - m.ObjVal) for a in near[0] for b in near[1]) < 2e-5


@pytest.mark.parametrize(
    "lo, hi",
    [
        (3, 3),  # fixed at a jump: either of its values
        (4.5, 4.5),  # fixed between two points
        (4, 5.5),  # bounds between the same two points
        (1.5, 7),  # bounds across a jump and a kink
        (6, 10),  # bounds at a point shared by a jump
    ],
)
@pytest.mark.parametrize("sense", [ZMR.MINIMIZE, ZMR.MAXIMIZE], ids=["min", "max"])
@pytest.mark.parametrize("shape", ["jump", "wavy", "convex"])
def test_bounds_of_x_within_the_points(engine, model, shape, sense, lo, hi):
    # Only the points around [lo, hi] matter to the solve; the values of f
    # there must stay what all the points give.
    xs, ys = SHAPES[shape]
    candidates = [lo, hi] + [u for u in xs if lo <= u <= hi]
    values = [v for u in candidates for v in values_at(xs, ys, u)]
    x = model.addVar(lb=lo, ub=hi)
    y = model.addVar(lb=-INF, obj=1)
    model.ModelSense = sense
    model.addGenConstrPWL(x, y, xs, ys)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert y.X == pytest.approx(min(values) if sense == ZMR.MINIMIZE else max(values), abs=1e-6)
    assert min(abs(y.X - v) for v in values_near(xs, ys, x.X)) < 1e-6


# ---- a jump at a bound of x ----
#
# A jump kept at l or u is reachable: x = l (or u) may take either of its
# two values, never one between them. One function on x in [lo, hi] with y
# bounded, against enumeration.


def best_on_one_function(xs, ys, lo, hi, sense, y_lo, y_hi):
    """The optimum of sense * y over y = f(x), lo <= x <= hi, y_lo <= y <=
    y_hi (the points cover [lo, hi]); None when infeasible."""
    candidates = {lo, hi} | {u for u in xs if lo <= u <= hi}
    for bound in (y_lo, y_hi):
        if math.isfinite(bound):
            candidates.update(u for u in crossings(xs, ys, bound) if lo <= u <= hi)
    best = None
    for x in candidates:
        for y in values_at(xs, ys, x):
            if y_lo - 1e-9 <= y <= y_hi + 1e-9 and (best is None or sense * y < sense * best):
                best = y
    return best


JUMP_AT_LOWER = ([-1, 0, 0, 1], [0, 0, 10, 10])
JUMP_AT_UPPER = ([0, 1, 1, 2], [0, 0, 10, 10])
JUMP_AT_BOTH = ([-1, 0, 0, 0.5, 1, 1, 2], [4, 4, 8, 6, 6, 0, 0])


@pytest.mark.parametrize(
    "points, sense, y_lo, y_hi",
    [
        (JUMP_AT_LOWER, ZMR.MAXIMIZE, -INF, 5),  # not (0, 5): on the step
        (JUMP_AT_UPPER, ZMR.MAXIMIZE, -INF, 5),
        (JUMP_AT_LOWER, ZMR.MINIMIZE, 5, INF),
        (JUMP_AT_UPPER, ZMR.MINIMIZE, 5, INF),
        (JUMP_AT_LOWER, ZMR.MAXIMIZE, 5, 5),  # infeasible: only the step has 5
        (JUMP_AT_UPPER, ZMR.MINIMIZE, 5, 5),
        (JUMP_AT_BOTH, ZMR.MAXIMIZE, -INF, 5),
        (JUMP_AT_BOTH, ZMR.MINIMIZE, 1, INF),
        (JUMP_AT_BOTH, ZMR.MINIMIZE, 3, 3),  # infeasible: 3 only on the step at x = 1
    ],
)
def test_a_jump_at_a_bound_of_x(engine, model, points, sense, y_lo, y_hi):
    check_one_function(model, *points, 0, 1, sense, y_lo, y_hi)


def check_one_function(model, xs, ys, lo, hi, sense, y_lo, y_hi):
    expected = best_on_one_function(xs, ys, lo, hi, sense, y_lo, y_hi)
    x = model.addVar(lb=lo, ub=hi)
    y = model.addVar(lb=y_lo, ub=y_hi, obj=1)
    model.ModelSense = sense
    model.addGenConstrPWL(x, y, xs, ys)
    model.optimize()
    if expected is None:
        assert model.Status == ZMR.INFEASIBLE
        return
    assert model.Status == ZMR.OPTIMAL
    assert y.X == pytest.approx(expected, abs=1e-5)
    assert min(abs(y.X - v) for v in values_near(xs, ys, x.X)) < 1e-5


def random_jumps(seed):
    """A function on x in [0, 1] with a jump at 0, at 1 or both, and maybe
    one inside, with integral values; a random sense and bounds of y."""
    rng = random.Random(seed)
    where = rng.choice(["lower", "upper", "both"])
    xs = [-1.0]
    xs += [0.0, 0.0] if where != "upper" else [0.0]
    xs += [0.5, 0.5] if rng.random() < 0.3 else [0.5]
    xs += [1.0, 1.0] if where != "lower" else [1.0]
    xs += [2.0]
    ys = [float(rng.randint(-5, 5)) for _ in xs]
    sense = rng.choice([ZMR.MINIMIZE, ZMR.MAXIMIZE])
    level = float(rng.randint(-5, 5))
    y_lo, y_hi = rng.choice([(level, INF), (-INF, level), (level, level), (-INF, INF)])
    return xs, ys, sense, y_lo, y_hi


@pytest.mark.parametrize("seed", range(40))
def test_random_jumps_at_the_bounds_of_x(engine, model, seed):
    xs, ys, sense, y_lo, y_hi = random_jumps(seed)
    check_one_function(model, xs, ys, 0.0, 1.0, sense, y_lo, y_hi)


# ---- a PWL objective in a model with several objectives ----
#
# The PWL objective is part of objective 0: a level that holds objective 0
# holds all of it, and ObjNVal and ObjVal report all of it.


def objn_values(m):
    values = []
    for k in range(m.NumObj):
        m.Params.ObjNumber = k
        values.append(m.ObjNVal)
    return values


def test_issue_shape_pwl_objective_held_by_its_level(engine, model):
    x = model.addVar(ub=10)
    z = model.addVar(ub=4)
    model.setObjectiveN(0 * x, 0, priority=2)
    model.setPWLObj(x, [0, 2, 4], [0, -2, 0])
    model.setObjectiveN(-z, 1, priority=1)
    model.addConstr(x + z <= 5)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert (x.X, z.X) == pytest.approx((2, 3), abs=1e-5)
    assert objn_values(model) == pytest.approx([-2, -3], abs=1e-5)
    assert model.ObjVal == pytest.approx(-2, abs=1e-5)


@pytest.mark.parametrize("sense", [ZMR.MINIMIZE, ZMR.MAXIMIZE], ids=["min", "max"])
def test_pwl_objective_with_a_jump_held_by_its_level(engine, model, sense):
    # f is 3 left of x = 1 and 0 from it on, f(1) either; the later level
    # pulls x down, the first keeps f at its best.
    x = model.addVar(ub=2)
    model.ModelSense = sense
    model.setObjectiveN(0 * x, 0, priority=2)
    model.setPWLObj(x, [0, 1, 1, 2], [3, 3, 0, 0] if sense == ZMR.MINIMIZE else [0, 0, 3, 3])
    model.setObjectiveN(sense * x, 1, priority=1)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert x.X == pytest.approx(1, abs=1e-5)
    assert objn_values(model) == pytest.approx([0 if sense == ZMR.MINIMIZE else 3, sense], abs=1e-5)


PWL_OBJECTIVE_SHAPES = {
    "convex": ([0, 1, 2, 4], [2, 0, -1, 3]),
    "concave": ([0, 1, 3, 4], [-1, 1, 2, 0]),
    "wavy": ([0, 1, 2, 3, 4], [1, -1, 2, -2, 0]),
}


def multiobjective(seed, form):
    """A small random LP of three objectives over x in [0, 4]^3, objective 0
    a PWL of x0 plus a linear part; `form` "pwl" states the function with
    setPWLObj, "referee" with its own y column under SOS2 weights."""
    rng = random.Random(seed)
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.ModelSense = rng.choice([ZMR.MINIMIZE, ZMR.MAXIMIZE])
    x = [m.addVar(ub=4) for _ in range(3)]
    for _ in range(2):
        coefs = [rng.randint(-2, 3) for _ in x]
        m.addConstr(zp.LinExpr(coefs, x) <= rng.randint(2, 8))
    xs, ys = PWL_OBJECTIVE_SHAPES[rng.choice(sorted(PWL_OBJECTIVE_SHAPES))]
    priorities = rng.choice([(3, 2, 1), (1, 2, 3), (2, 3, 1), (2, 2, 1), (1, 1, 2)])
    w0 = rng.choice([1.0, 1.0, 0.5, -1.0])
    lin0 = zp.LinExpr([rng.randint(-2, 2) for _ in x[1:]], x[1:])
    if form == "referee":
        y = m.addVar(lb=-INF)
        lam = [m.addVar(ub=1) for _ in xs]
        m.addConstr(zp.quicksum(lam) == 1)
        m.addConstr(x[0] == zp.LinExpr(xs, lam))
        m.addConstr(y == zp.LinExpr(ys, lam))
        m.addSOS(ZMR.SOS_TYPE2, lam, list(range(1, len(lam) + 1)))
        lin0 = lin0 + y
    m.setObjectiveN(lin0, 0, priority=priorities[0], weight=w0)
    if form == "pwl":
        m.setPWLObj(x[0], xs, ys)
    for k in (1, 2):
        m.setObjectiveN(zp.LinExpr([rng.randint(-3, 3) for _ in x], x), k, priority=priorities[k])
    return m, x, (xs, ys), lin0


@pytest.mark.parametrize("seed", range(24))
def test_random_pwl_objective_among_several(engine, monkeypatch, seed):
    # The referee on HiGHS: SCIP's presolve may find the hold of a level
    # found at its tolerance infeasible, whatever the objectives.
    monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "highs")
    ref, _, _, _ = multiobjective(seed, "referee")
    ref.optimize()
    monkeypatch.setenv("ZEMLOR_TEST_ENGINE", engine)
    m, x, (xs, ys), lin0 = multiobjective(seed, "pwl")
    m.optimize()
    assert m.Status == ref.Status == ZMR.OPTIMAL
    expected = objn_values(ref)
    got = objn_values(m)
    assert got == pytest.approx(expected, abs=1e-4)
    # The values are those of the reported point, the PWL part included.
    assert got[0] == pytest.approx(lin0.getValue() + value(xs, ys, x[0].X), abs=1e-5)
    assert m.ObjVal == pytest.approx(got[0], abs=1e-9)
    ref.dispose()
    m.dispose()
