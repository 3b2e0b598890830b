"""Continuous convex QPs answered on the default routing: an optimum only
with a point and duals that prove it, unboundedness only with a direction
that proves it, and a wrong engine answer replaced, never passed on."""

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

from conftest import force_engine

INF = ZMR.INFINITY


def costless_free_columns_model(m):
    """A bounded QP (maximised) that HiGHS's QP solver answers unbounded,
    yet its only free columns (x3, x6) cost nothing."""
    x1, x2 = m.addVar(ub=7), m.addVar(ub=7)
    x3 = m.addVar()
    x4 = m.addVar(lb=-5, ub=1)
    x5 = m.addVar(ub=5)
    x6 = m.addVar(lb=-4)
    m.addConstr(3 * x1 - 2 * x4 - x5 + x6 == -3)
    m.addConstr(-x1 - 3 * x3 + x4 - 1.5 * x5 + 4 * x6 <= 2)
    m.addConstr(x4 + 4 * x5 + 3 * x6 >= 17)
    m.setObjective(3 * x1 + x2 + 5 * x4 - 3 * x1 * x1 - 3 * x2 * x2 - 3 * x4 * x4 + 1, ZMR.MAXIMIZE)
    return [x1, x2, x3, x4, x5, x6]


def wrong_unbounded_model(m):
    """A bounded QP (maximised) that HiGHS's QP solver answers unbounded,
    beside a point its own duals do not prove but that is optimal."""
    x = [
        m.addVar(lb=-3),
        m.addVar(lb=-INF),
        m.addVar(lb=-INF),
        m.addVar(lb=-4, ub=5),
        m.addVar(lb=-INF),
        m.addVar(lb=-3, ub=1),
        m.addVar(lb=-INF),
        m.addVar(lb=-2),
    ]
    m.addConstr(-x[0] + 2 * x[1] + 4 * x[2] - 1.5 * x[4] + 4 * x[5] - 3 * x[6] <= 16.5)
    m.addConstr(-3 * x[2] - 1.5 * x[3] >= -4.5)
    m.addConstr(3 * x[0] - 1.5 * x[1] - 2 * x[4] - x[6] + 2 * x[7] >= 2.5)
    q = {(1, 1): 4, (1, 6): 4, (1, 7): 2, (3, 3): 4, (3, 6): 4, (3, 7): 2, (6, 6): 2, (6, 7): 2, (7, 7): 0.5}
    obj = zp.QuadExpr()
    for (a, b), v in q.items():
        obj.add(x[a] * x[b], -v)
    obj.add(zp.LinExpr([-5, -3, 0, -2, 1, 1, -2, -4], x))
    m.setObjective(obj, ZMR.MAXIMIZE)
    return x


def cycling_model(m):
    """A QP at whose optimum HiGHS's QP solver cycles until a limit stops
    it (x2 is in no row and costs nothing)."""
    x = [m.addVar(lb=-3, ub=6), m.addVar(lb=-2), m.addVar(lb=-2, ub=3), m.addVar(lb=-5, ub=6), m.addVar(ub=6)]
    m.addConstr(3 * x[3] + 3 * x[4] <= -1)
    m.addConstr(-1.5 * x[0] + 2 * x[1] == 0)
    obj = 4 * x[0] * x[0] - 4 * x[0] * x[1] + 2 * x[0] * x[4] + 2 * x[1] * x[1] + 1.5 * x[4] * x[4]
    m.setObjective(obj + zp.LinExpr([-5, -3, 0, 4, 1], x), ZMR.MINIMIZE)
    return x


def data_path(name):
    import os

    return os.path.join(os.path.dirname(__file__), "data", name)


def breach(m):
    """The largest breach of a row or bound at the model's point."""
    worst = 0.0
    for v in m.getVars():
        worst = max(worst, v.LB - v.X, v.X - v.UB)
    for c in m.getConstrs():
        act = m.getRow(c).getValue()
        d = act - c.RHS
        worst = max(worst, d if c.Sense == "<" else -d if c.Sense == ">" else abs(d))
    return worst


# Models HiGHS's QP solver answers wrongly or not at all, with their optimum:
# each is answered OPTIMAL on HiGHS itself, by a point proved optimal.
WRONG_ON_HIGHS = [
    (costless_free_columns_model, 47 / 12),
    (wrong_unbounded_model, 17.7265625),
    (cycling_model, -26.183823529411764),
]


@pytest.mark.parametrize("build, optimum", WRONG_ON_HIGHS, ids=[b.__name__ for b, _ in WRONG_ON_HIGHS])
@pytest.mark.parametrize("forced", [False, True], ids=["routed", "highs"])
def test_a_proved_point_stands_beside_a_wrong_status(model, monkeypatch, build, optimum, forced):
    if forced:
        monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "highs")
    build(model)
    model.Params.TimeLimit = 10
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(optimum, abs=1e-6)
    assert breach(model) <= 1e-6
    assert stationarity(model) <= 1e-5


def stationarity(m):
    """The largest |c + Hx - A'Pi - RC| of the reported point and duals: the
    duals reported must be those that prove the point."""
    vars_ = m.getVars()
    pos = {v.index: k for k, v in enumerate(vars_)}
    x = [v.X for v in vars_]
    obj = m.getObjective()
    g = [0.0] * len(vars_)
    lin = obj.getLinExpr()
    for i in range(lin.size()):
        g[pos[lin.getVar(i).index]] += lin.getCoeff(i)
    for i in range(obj.size()):
        a, b, q = pos[obj.getVar1(i).index], pos[obj.getVar2(i).index], obj.getCoeff(i)
        g[a] += q * x[b]
        g[b] += q * x[a]
    r = [gj - v.RC for gj, v in zip(g, vars_)]
    for c, pi in zip(m.getConstrs(), m.Pi):
        row = m.getRow(c)
        for i in range(row.size()):
            r[pos[row.getVar(i).index]] -= row.getCoeff(i) * pi
    return max(abs(v) for v in r)


def stuck_model(m):
    """A QP (maximised, optimum 15.2441862...) at which HiGHS's QP solver
    cycles away from its optimum: no point it holds is proved."""
    x = [m.addVar(lb=-INF), m.addVar(lb=-INF), m.addVar(lb=-5, ub=4), m.addVar(lb=-2, ub=6)]
    x += [m.addVar(ub=3), m.addVar(lb=-5, ub=5), m.addVar(lb=-2)]
    m.addConstr(-2 * x[1] + 2 * x[2] - x[3] + 3 * x[5] <= 9)
    m.addConstr(4 * x[1] + 3 * x[3] - 3 * x[4] + 3 * x[5] >= -17)
    q = {
        (2, 2): 5,
        (2, 3): -8,
        (2, 4): 2,
        (2, 5): -3,
        (2, 6): -1,
        (3, 3): 5,
        (3, 4): -1,
        (3, 5): 4,
        (3, 6): 2,
    }
    q.update({(4, 4): 0.5, (5, 5): 2.5, (5, 6): 2, (6, 6): 2.5})
    obj = zp.QuadExpr()
    for (a, b), v in q.items():
        obj.add(x[a] * x[b], -v)
    obj.add(zp.LinExpr([0, 0, -5, -5, -4, 3, -2], x))
    m.setObjective(obj, ZMR.MAXIMIZE)


def test_a_stuck_answer_is_repaired_before_any_hand_over(log):
    # HiGHS stops at its cap away from the optimum: the library repairs the
    # answer from its point itself, says so once, and hands nothing over.
    m = zp.Model()
    stuck_model(m)
    m.optimize()
    status, obj, worst = m.Status, m.ObjVal, breach(m)
    lines = log.lines
    m.dispose()
    assert (status, obj) == (ZMR.OPTIMAL, pytest.approx(15.2441862, abs=1e-5))
    assert worst <= 1e-6
    assert [line for line in lines if "proved" in line] == [
        "The QP solver's answer was not proved; a point near it is proved optimal"
    ]
    assert not [line for line in lines if "SCIP" in line]


@pytest.mark.parametrize("hide", ["no_scip", "forced_highs"])
def test_without_another_engine_nothing_unproved_is_claimed(model, monkeypatch, hide):
    # HiGHS runs on to the limit: an optimum only where its point at the
    # limit is proved, and a point only if it holds the model.
    monkeypatch.setenv(*(("ZEMLOR_NO_SCIP", "1") if hide == "no_scip" else ("ZEMLOR_TEST_ENGINE", "highs")))
    stuck_model(model)
    model.Params.TimeLimit = 1
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(15.2441862, abs=1e-5)
    assert breach(model) <= 1e-6


def bounded_without_rows(m):
    """A bounded QP of 10 columns without rows, 1/2 x'LL'x + c'x + 545.5 with
    L of rank 4, that HiGHS's QP solver answers unbounded without a point."""
    bounds = [(-2, INF), (-INF, 7), (-5, INF), (-4, 7), (-INF, INF)]
    bounds += [(0, 1), (-INF, INF), (-4, INF), (-3, INF), (-INF, 3)]
    L = [[2, 0.5, 1, 1], [1, -1, 0, 0], [-1, 0, -1, 2], [0, 1, 1, 2], [1, 0.5, 1, 0]]
    L += [[0, 1, 0.5, 0], [-1, 0, 1, 0.5], [0, 1, 0, 1], [-1, 0, 0.5, 0], [2, 0, 1, 0]]
    x = [m.addVar(lb=lo, ub=up) for lo, up in bounds]
    obj = zp.QuadExpr(545.5)
    for i in range(10):
        for j in range(i, 10):
            h = sum(a * b for a, b in zip(L[i], L[j]))
            if h:
                obj.add(x[i] * x[j], h / 2 if i == j else h)
    obj.add(zp.LinExpr([-1, -1, 0, 1, -3, -3, 2, -3, 0, 0], x))
    return obj


# Each case: the model (columns and rows added to `m`, objective returned as
# an expression to minimise), the status and the minimum. Maximising the
# negated objective must give the same status and the negated value.
def free_direction_with_cost(m):
    x, y = m.addVar(lb=-INF), m.addVar(lb=-INF)
    return x * x - 2 * x - y  # y free, no curvature, cost along it


def free_direction_without_cost(m):
    x, y = m.addVar(lb=-INF), m.addVar(lb=-INF)
    m.addConstr(x + y <= 4)
    return x * x - 2 * x + 0 * y


def bounded_direction_cost_falls(m):
    x, y = m.addVar(lb=-INF), m.addVar(lb=1)
    return x * x - y  # y >= 1 grows without bound


def bounded_direction_cost_rises(m):
    x, y = m.addVar(lb=-INF), m.addVar(lb=1)
    return x * x - 2 * x + y


def flat_direction(m):
    # (x - y)^2 has no curvature along (1, 1), where the cost falls.
    x, y = m.addVar(lb=-INF), m.addVar(lb=-INF)
    return x * x - 2 * x * y + y * y - x - y


def curved_directions(m):
    x, y = m.addVar(lb=-INF), m.addVar(lb=-INF)
    return x * x + y * y - x - y


def flat_direction_cut_by_a_row(m):
    # The row turns the direction of no curvature into a curved one.
    x, y = m.addVar(lb=-INF), m.addVar(lb=-INF)
    m.addConstr(y - x <= 3)
    return x * x - y


def flat_direction_along_an_equality(m):
    x, y, z = m.addVar(lb=-INF), m.addVar(lb=-INF), m.addVar()
    m.addConstr(x - y + z == 1)
    return x * x - 2 * x * y + y * y - 3 * z - x


def infeasible_with_a_descent(m):
    x, y, z = m.addVar(ub=1), m.addVar(ub=1), m.addVar(lb=-INF)
    m.addConstr(x + y >= 5)
    return x * x + y * y - z


def infeasible_without_descent(m):
    x, y = m.addVar(ub=1), m.addVar(ub=1)
    m.addConstr(x + y >= 5)
    return x * x + y * y + x


def centred(m, cost):
    """1/2 x'(I - 11'/n)x + cost'x over 10 free columns: a dense Hessian
    whose one direction without curvature is 1."""
    x = [m.addVar(lb=-INF) for _ in range(10)]
    obj = zp.QuadExpr()
    for i in range(10):
        for j in range(i, 10):
            obj.add(x[i] * x[j], (0.5 - 0.05) if i == j else -0.1)
    obj.add(zp.LinExpr(cost, x))
    return obj


def dense_flat_direction(m):
    return centred(m, [-1] + [0] * 9)  # the cost falls along 1


def dense_flat_direction_without_cost(m):
    return centred(m, [1, -1] + [0] * 8)


QPS = [
    (free_direction_with_cost, ZMR.UNBOUNDED, None),
    (dense_flat_direction, ZMR.UNBOUNDED, None),
    (dense_flat_direction_without_cost, ZMR.OPTIMAL, -1.0),
    (free_direction_without_cost, ZMR.OPTIMAL, -1.0),
    (bounded_direction_cost_falls, ZMR.UNBOUNDED, None),
    (bounded_direction_cost_rises, ZMR.OPTIMAL, 0.0),
    (flat_direction, ZMR.UNBOUNDED, None),
    (curved_directions, ZMR.OPTIMAL, -0.5),
    (flat_direction_cut_by_a_row, ZMR.OPTIMAL, -3.25),
    (flat_direction_along_an_equality, ZMR.UNBOUNDED, None),
    (infeasible_with_a_descent, ZMR.INFEASIBLE, None),
    (infeasible_without_descent, ZMR.INFEASIBLE, None),
]


@pytest.mark.parametrize("build, status, minimum", QPS, ids=[b.__name__ for b, _, _ in QPS])
@pytest.mark.parametrize("sense", [ZMR.MINIMIZE, ZMR.MAXIMIZE], ids=["min", "max"])
def test_convex_qp_answers(model, build, status, minimum, sense):
    obj = build(model)
    model.setObjective(obj if sense == ZMR.MINIMIZE else -obj, sense)
    # An unbounded convex QP must be told as such, not run to a limit.
    model.Params.TimeLimit = 20
    model.optimize()
    assert model.Status == status
    if minimum is None:
        assert model.SolCount == 0
    else:
        assert model.ObjVal == pytest.approx(minimum if sense == ZMR.MINIMIZE else -minimum, abs=1e-6)
        assert breach(model) <= 1e-6
        assert stationarity(model) <= 1e-5


def near_optimal_free_column(m):
    """HiGHS ends 0.001 short of stationarity on the free column a (an
    objective 6e-8 off); SCIP holds the optimum at once but its bound never
    moves off -1e20 for the free column."""
    a, b, c = m.addVar(lb=-INF), m.addVar(), m.addVar(lb=-3, ub=5)
    m.addConstr(c == -2)
    m.addConstr(b + 4 * c <= -6)
    return (
        4 * a
        - 6 * b
        - c
        + 2e-4 * a * a
        + 6e-4 * a * b
        - 4e-4 * a * c
        + 4.5e-4 * b * b
        - 6e-4 * b * c
        + 2e-4 * c * c
    )


def rows_near_a_steep_face(m):
    """A Hessian of 1e7 on two columns (maximised): HiGHS's answer is not
    proved, and the repair's Newton step on the face, regularized by 1e-12
    of the Hessian, left rows 4e-5 off their sides, which the check took
    for holding them (within the tolerance times the rows' largest term)."""
    x = [m.addVar(lb=-3, ub=3), m.addVar(lb=-3), m.addVar(lb=-2), m.addVar(lb=-INF), m.addVar(lb=-2)]
    m.addConstr(2 * x[2] + x[4] <= 12)
    m.addConstr(-1.5 * x[0] - 3 * x[1] + 3 * x[2] - x[3] + x[4] == 15.5)
    m.addConstr(-2 * x[0] + 4 * x[2] - x[4] >= 3)
    m.addConstr(-1.5 * x[0] + x[2] - 3 * x[3] == -4.5)
    m.addConstr(x[0] - x[1] + x[2] - x[3] <= 10)
    obj = -5e6 * x[1] * x[1] - 2e7 * x[4] * x[4] + 2 * x[0] - 2 * x[2] + 2 * x[3]
    m.setObjective(obj, ZMR.MAXIMIZE)


# Convex QPs whose engine answer is near-optimal, wrong or stuck, with free
# columns: each ends OPTIMAL, proved, on either engine, with no TimeLimit to
# stop a search whose gap cannot close.
ENDING = [
    (near_optimal_free_column, -20030.0),
    (bounded_without_rows, 52.5),
    (free_direction_without_cost, -1.0),
    (flat_direction_cut_by_a_row, -3.25),
    (costless_free_columns_model, 47 / 12),
    (wrong_unbounded_model, 17.7265625),
    (cycling_model, -26.183823529411764),
    (stuck_model, 15.2441862),
    # Proved by the KKT system on its active set in exact arithmetic.
    (rows_near_a_steep_face, -5.999999548611111),
]


@pytest.mark.parametrize("build, optimum", ENDING, ids=[b.__name__ for b, _ in ENDING])
def test_convex_qps_end_proved_without_a_limit(model, engine, build, optimum):
    # The builders of QPS return their objective; the others set their own.
    obj = build(model)
    if isinstance(obj, zp.QuadExpr):
        model.setObjective(obj, ZMR.MINIMIZE)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(optimum, rel=1e-7, abs=1e-5)
    assert breach(model) <= 1e-6
    assert stationarity(model) <= 1e-4 * max(1.0, abs(optimum))


def test_resolve_of_a_kept_engine_is_checked(model):
    # The same instance, changed and solved warm: bounded, unbounded once a
    # bound goes, bounded again once it is back.
    x, y = model.addVar(lb=-INF), model.addVar(lb=1, ub=5)
    model.setObjective(x * x - 2 * x - y)
    model.optimize()
    assert (model.Status, model.ObjVal) == (ZMR.OPTIMAL, pytest.approx(-6.0))
    y.UB = INF
    model.optimize()
    assert model.Status == ZMR.UNBOUNDED
    y.UB = 3
    model.optimize()
    assert (model.Status, model.ObjVal) == (ZMR.OPTIMAL, pytest.approx(-4.0))


def test_resolve_into_a_model_answered_unbounded(model):
    # The model with costless free columns reached by a warm re-solve: its
    # answer is checked like a cold one.
    xs = costless_free_columns_model(model)
    xs[5].UB = 3
    model.optimize()
    first = model.Status
    xs[5].UB = INF
    model.optimize()
    assert first == ZMR.OPTIMAL
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(47 / 12, abs=1e-6)


def test_a_far_point_of_an_unbounded_qp_is_no_optimum(engine):
    # A Hessian of rank 5 over 19 columns, scaled by 1e5, with a direction of
    # the feasible set that lowers the costs (c'd = -22) without curvature:
    # HiGHS's QP solver stops at a point near 2e7 whose duals hold against
    # the gradient's terms there (1e12) but not against the costs, which
    # proves nothing.
    with zp.read(data_path("qp_unbounded_far_point.lp")) as model:
        model.Params.OutputFlag = 0
        model.optimize()
        assert model.Status == ZMR.UNBOUNDED


def test_a_polished_optimum_holds_its_rows(highs_only):
    # A dense Hessian of 1e6 over 32 columns (maximised): HiGHS's duals do
    # not prove its point, and the Newton steps on its face, regularized
    # by 1e-12 of the Hessian, moved rows 6e-5 off their sides. Refined
    # against the system without the regularization, they reach the
    # optimum (proved by the KKT system on its face in exact arithmetic).
    with zp.read(data_path("qp_polished_face.mps")) as model:
        model.Params.OutputFlag = 0
        model.optimize()
        assert model.Status == ZMR.OPTIMAL
        assert model.ObjVal == pytest.approx(610.2915630738363, rel=1e-9)
        assert breach(model) <= 1e-6


def near_a_bound(m, c, rows):
    """min c*x0^2 - x0 + 4c*x1^2 - x1 + x2 - y over [0, 10]: without rows
    HiGHS's QP solver stops at x0 = x1 = 0, a reduced cost of -1 at the
    lower bound, while the optimum is 1/(2c) and 1/(8c), inside the
    feasibility tolerance of the bound once c passes 5e5 (1/(4c) and
    3/(16c) with the row x0 - x1 + 2y = 20). The column to check, its
    optimal value and the optimum."""
    x = [m.addVar(ub=10) for _ in range(3)]
    y = m.addVar(ub=10)
    if rows:
        m.addConstr(x[0] - x[1] + 2 * y == 20)
    obj = c * x[0] * x[0] - x[0] + 4 * c * x[1] * x[1] - x[1] + x[2] - y
    if rows:
        return obj, x[0], 1 / (4 * c), -10 - 13 / (64 * c)
    return obj, x[0], 1 / (2 * c), -10 - 5 / (16 * c)


def beside_a_steep_row(m, c):
    """min c*x0^2 - x0 + c*x1^2 + x1 - y with x0 >= 5 as a row and x1
    free: HiGHS stops at x1 = 0, and the step to x1 = -1/(2c) on the face
    must hold x0 on its row, whose multiplier is 10c."""
    x0, x1, y = m.addVar(lb=-5, ub=10), m.addVar(lb=-INF), m.addVar(ub=10)
    m.addConstr(x0 >= 5)
    obj = c * x0 * x0 - x0 + c * x1 * x1 + x1 - y
    return obj, x1, -1 / (2 * c), 25 * c - 15 - 1 / (4 * c)


def leaving_a_row(m, c):
    """min c*x0^2 + x0 - x1 + c*x2^2 - x2 with -x0 + 2x1 + x2 >= 20: HiGHS
    stops at x2 = 0 on the row's side, whose multiplier on the face with
    x1 released says to leave it; the optimum is x2 = 1/(2c), x1 = 10."""
    x0, x1, x2 = m.addVar(ub=3), m.addVar(ub=10), m.addVar(lb=-5, ub=10)
    m.addConstr(-x0 + 2 * x1 + x2 >= 20)
    obj = c * x0 * x0 + x0 - x1 + c * x2 * x2 - x2
    return obj, x2, 1 / (2 * c), -10 - 1 / (4 * c)


NEAR_A_BOUND = {
    "box": lambda m, c: near_a_bound(m, c, rows=False),
    "row": lambda m, c: near_a_bound(m, c, rows=True),
    "steep_row": beside_a_steep_row,
    "row_left": leaving_a_row,
}


@pytest.mark.parametrize("sense", [ZMR.MINIMIZE, ZMR.MAXIMIZE], ids=["min", "max"])
@pytest.mark.parametrize("kind", list(NEAR_A_BOUND))
@pytest.mark.parametrize("c", [1e3, 1e5, 5e5, 1e6, 1e7, 1e9])
def test_an_optimum_inside_the_tolerance_of_a_bound(model, highs_only, c, kind, sense):
    # The repair releases a bound whose multiplier has the wrong sign
    # rather than holding the column there, and holds the rows of its face
    # whatever their multipliers: the point reported is the optimum
    # itself (NUMERIC before). The point at the bound is not proved, however
    # close its objective: its reduced cost of -1 bounds no gap.
    obj, col, at, optimum = NEAR_A_BOUND[kind](model, c)
    model.setObjective(obj if sense == ZMR.MINIMIZE else -obj, sense)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    # The column tells the optimum from the bound; the objective is held
    # to what the optimality tolerance allows a proved point (a column
    # 1e-7 inside its bound where the optimum has it on it).
    assert col.X == pytest.approx(at, rel=1e-3)
    assert model.ObjVal == pytest.approx(optimum if sense == ZMR.MINIMIZE else -optimum, rel=1e-7)
    assert breach(model) <= 1e-9


def exact_objective(m):
    """The model's objective at its point in exact arithmetic."""
    from fractions import Fraction

    obj = m.getObjective()
    lin = obj.getLinExpr()
    val = Fraction(lin.getConstant())
    for i in range(lin.size()):
        val += Fraction(lin.getCoeff(i)) * Fraction(lin.getVar(i).X)
    for i in range(obj.size()):
        val += Fraction(obj.getCoeff(i)) * Fraction(obj.getVar1(i).X) * Fraction(obj.getVar2(i).X)
    return val


def test_the_objective_reported_is_that_of_the_point(model, engine):
    # A Hessian of 1e13 (maximised) whose terms cancel to an optimum of
    # -1/3: summed in doubles they leave 2e-3 of rounding, and the engine's
    # own value was reported, 0.5% off its point's.
    x = [
        model.addVar(),
        model.addVar(lb=-2),
        model.addVar(lb=-INF),
        model.addVar(lb=-5, ub=4),
        model.addVar(ub=6),
        model.addVar(lb=-5),
    ]
    model.addConstr(2 * x[2] - 1.5 * x[3] <= 1.5)
    model.addConstr(-2 * x[3] - 1.5 * x[5] <= 8)
    model.addConstr(-1.5 * x[1] + 3 * x[2] + 4 * x[3] + x[5] >= -11)
    model.addConstr(-1.5 * x[4] <= -0.5)
    q = {(0, 0): 2.5, (0, 1): 2, (0, 2): -2, (0, 3): -2, (0, 4): 2, (0, 5): -4, (1, 1): 4, (1, 2): -6}
    q.update({(1, 3): -6, (1, 4): -6, (1, 5): 4, (2, 2): 4.5, (2, 3): 1, (2, 4): 5, (3, 3): 4.5})
    q.update({(3, 4): 5, (3, 5): -4, (4, 4): 4.5, (4, 5): -6, (5, 5): 4.5})
    obj = zp.QuadExpr()
    for (a, b), v in q.items():
        obj.add(x[a] * x[b], -v * 1e13)
    obj.add(zp.LinExpr([2, 2, -4, -4, -5, -4], x))
    model.setObjective(obj, ZMR.MAXIMIZE)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert breach(model) <= 1e-9
    assert model.ObjVal == pytest.approx(float(exact_objective(model)), abs=1e-12)
    if engine == "highs":
        # The optimum itself (the KKT system on its face in exact
        # arithmetic). SCIP's incumbent, some 1e-13 off it and 1.5e-3 worse,
        # passes the proof too: no first-order check in doubles tells them
        # apart at this scale.
        assert model.ObjVal == pytest.approx(-1 / 3, abs=1e-9)


def test_a_stop_after_the_run_keeps_the_engines_objective(model, engine):
    # The user's stop, asked at the engine's last lines of the run, leaves
    # its optimum unchecked as it stands: the objective reported was 0 on
    # HiGHS, not that of the point (7).
    x = model.addVars(3, lb=-5, ub=5)
    model.addConstr(x[0] + x[1] + x[2] >= 1)
    model.setObjective(zp.quicksum((x[i] - i - 1) * (x[i] - i - 1) for i in range(3)) + 7)
    model.Params.OutputFlag = 1
    model.Params.LogToConsole = 0
    last = "Model status" if engine == "highs" else "SCIP Status"

    def stop(m, where):
        if where == ZMR.Callback.MESSAGE and m.cbGet(ZMR.Callback.MSG_STRING).startswith(last):
            m.terminate()

    model.optimize(stop)
    assert model.Status == ZMR.OPTIMAL
    assert [v.X for v in x.values()] == pytest.approx([1, 2, 3], abs=1e-6)
    assert model.ObjVal == pytest.approx(7, abs=1e-6)


# Solved in a child process: a regression hangs or crashes there, not in
# the suite. Prints the status and the objective (or None).
STALLED_CHILD = """
import json, sys
import zemlorpy as zp
m = zp.read(sys.argv[1])
m.Params.OutputFlag = 0
for name, value in json.loads(sys.argv[2]).items():
    m.setParam(name, value)
m.optimize()
print(m.Status, m.ObjVal if m.SolCount else None)
"""


def child_answer(name, **params):
    """The status and objective (None without a point) of the solve of
    data/`name` with `params`, in a child process under a wall guard; the
    child must end on its own, neither killed by a signal nor failing."""
    import json
    import subprocess
    import sys

    path = data_path(name)
    try:
        done = subprocess.run(
            [sys.executable, "-c", STALLED_CHILD, path, json.dumps(params)],
            capture_output=True,
            text=True,
            timeout=120,
        )
    except subprocess.TimeoutExpired:
        pytest.fail("the solve did not end within 120 seconds")
    assert done.returncode == 0, f"the child ended with {done.returncode}: {done.stderr}"
    status, objective = done.stdout.split()[-2:]
    return int(status), None if objective == "None" else float(objective)


def stalled_status(name="qp_stalled_search.lp"):
    """The status of the solve of data/`name`, in a child process."""
    return child_answer(name)[0]


def test_a_qp_no_engine_settles_ends_unsettled(engine):
    # A Hessian of rank 21 over 31 columns, most of them unbounded above,
    # scaled by 1e9: HiGHS's QP solver calls it non-convex, and SCIP's
    # spatial search neither finds a point nor closes its bound. Without a
    # TimeLimit the solve still ends, unsettled rather than claimed.
    assert stalled_status() == ZMR.NUMERIC


def test_a_qp_no_engine_settles_ends_unsettled_on_the_default_routing():
    # HiGHS hands it to SCIP, whose search must end there too.
    assert stalled_status() == ZMR.NUMERIC


def test_a_root_that_piles_up_cuts_ends_proved():
    # A Hessian of up to 2e15 over 24 columns, beyond what HiGHS takes:
    # SCIP's root piles up thousands of cuts without a point, and each of
    # its nodes costs seconds, so that its 2000 nodes without an incumbent
    # took hours. Its LP iterations count towards the stall too. The
    # repair then reaches the optimum from a point of the rows, releasing
    # the rows its multipliers leave (1.1573881821754e16, as both engines
    # answer the objective scaled by 1e-12).
    assert stalled_status("qp_hessian_beyond_highs.mps") == ZMR.OPTIMAL


def test_a_search_that_loops_inside_scip_ends_unsettled():
    # A Hessian of up to 1.3e15 over 7 columns, beyond what HiGHS takes:
    # SCIP loops in its root where no event comes (an LP relaxation it finds
    # unbounded over and over), so that neither of its stall bounds is ever
    # read. Without a TimeLimit the run still stops, after half a minute.
    assert stalled_status("qp_scip_loops.lp") == ZMR.NUMERIC


def test_a_barrier_whose_iterates_overflow_fails_cleanly():
    # Rows of 1e12 to 1.7e13 (the directions without curvature of a QP whose
    # Hessian is scaled by 1e12, as the proof asks about them): HiGHS's
    # barrier (HiPO) without presolve overflows at its first iterate, and its
    # dense factorisation then swapped a column with index -1, writing
    # before its arrays and ending the process on a corrupt heap. Its
    # failure now goes to the library's retries: the only point of the
    # equalities is 0.
    status, objective = child_answer("lp_rows_near_1e13.lp", Method=2, Presolve=0)
    assert status == ZMR.OPTIMAL
    assert objective == pytest.approx(0.0, abs=1e-9)


@pytest.mark.parametrize("forced", [None, "scip"], ids=["routed", "scip"])
def test_a_qp_whose_direction_lp_overflows_the_barrier_ends(monkeypatch, forced):
    # 29 columns, one row, a Hessian scaled by 1e12: the proof's LP of the
    # directions without curvature (the LP above, larger) failed on HiGHS's
    # simplex and then on its retry on the barrier, which ended the process.
    # The QP is unbounded (C17 has no bound below, a cost of 1, no
    # curvature, and the row holds as it falls); without that LP's answer
    # nothing proves it, and the solve ends unsettled, never optimal.
    if forced:
        force_engine(monkeypatch, forced)
    status, objective = child_answer("qp_hessian_1e12_one_row.lp")
    assert status in (ZMR.UNBOUNDED, ZMR.INF_OR_UNBD, ZMR.NUMERIC)
    assert objective is None
