"""PoolSearchMode 2: the best PoolSolutions solutions of a MIP, proven, on
the SCIP engine; each pool is checked against a referee that enumerates
every solution of the model by brute force."""

import itertools
import random

import pytest

import zemlorpy as zp
from zemlorpy import ZMR, ZemlorError

from conftest import engine_available

pytestmark = pytest.mark.skipif(not engine_available("scip"), reason="the SCIP engine is not available")


def pool(m, xs):
    """(objective, values) of each pool solution, in pool order."""
    out = []
    for k in range(m.SolCount):
        m.Params.SolutionNumber = k
        out.append((m.PoolObjVal, [v.Xn for v in xs]))
    return out


# ---- eight queens: 92 placements, told apart by a weighted objective ----

N = 8
_rnd = random.Random(5)
WEIGHTS = {(i, j): _rnd.randint(1, 100) for i in range(N) for j in range(N)}


def placements(n=N):
    """Every placement of n non-attacking queens, as the column of each row."""
    found = []

    def place(cols):
        i = len(cols)
        if i == n:
            found.append(tuple(cols))
            return
        for j in range(n):
            if all(j != c and abs(j - c) != i - r for r, c in enumerate(cols)):
                place(cols + [j])

    place([])
    return found


PLACEMENTS = placements()
VALUES = sorted((sum(WEIGHTS[i, c] for i, c in enumerate(p)) for p in PLACEMENTS), reverse=True)


DIAGONALS = [[(i, i - d) for i in range(N) if 0 <= i - d < N] for d in range(-N + 2, N - 1)] + [
    [(i, s - i) for i in range(N) if 0 <= s - i < N] for s in range(1, 2 * N - 2)
]


def queens(m, lazy=False):
    """The n-queens model; with `lazy` its diagonals are left to a callback."""
    x = m.addVars(N, N, vtype=ZMR.BINARY, name="x")
    for i in range(N):
        m.addConstr(x.sum(i, "*") == 1)
        m.addConstr(x.sum("*", i) == 1)
    for cells in [] if lazy else DIAGONALS:
        m.addConstr(zp.quicksum(x[c] for c in cells) <= 1)
    m.setObjective(zp.quicksum(WEIGHTS[k] * x[k] for k in x), ZMR.MAXIMIZE)
    m.Params.PoolSearchMode = 2
    return [x[k] for k in sorted(x)]


def as_placement(values):
    """The column of each row's queen, from 0/1 values."""
    cols = []
    for i in range(N):
        row = [round(v) for v in values[i * N : (i + 1) * N]]
        assert sorted(row) == [0] * (N - 1) + [1]
        cols.append(row.index(1))
    return tuple(cols)


@pytest.mark.parametrize("keep", [100, 92, 10, 1])
def test_queens_pool_holds_the_best_placements(model, keep):
    xs = queens(model)
    model.Params.PoolSolutions = keep
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    expect = VALUES[:keep]
    assert model.SolCount == len(expect)
    found = pool(model, xs)
    assert [obj for obj, _ in found] == pytest.approx(expect)
    cols = [as_placement(x) for _, x in found]
    assert len(set(cols)) == len(cols) and set(cols) <= set(PLACEMENTS)
    for (obj, _), p in zip(found, cols):
        assert obj == pytest.approx(sum(WEIGHTS[i, c] for i, c in enumerate(p)))
    assert model.ObjVal == pytest.approx(expect[0]) and model.ObjBound == pytest.approx(expect[0])
    assert [v.X for v in xs] == found[0][1]
    if keep < len(VALUES):
        # Every placement left out is no better than the worst one kept.
        assert model.PoolObjBound == pytest.approx(expect[-1])


def test_queens_without_an_objective_finds_all_placements(model):
    xs = queens(model)
    model.setObjective(zp.LinExpr(), ZMR.MINIMIZE)
    model.Params.PoolSolutions = 200
    model.optimize()
    assert model.Status == ZMR.OPTIMAL and model.SolCount == 92
    assert {as_placement(x) for _, x in pool(model, xs)} == set(PLACEMENTS)


@pytest.mark.parametrize(
    "param, value, expect",
    [
        ("PoolGapAbs", 50, [v for v in VALUES if v >= VALUES[0] - 50]),
        ("PoolGap", 0.1, [v for v in VALUES if v >= VALUES[0] * 0.9]),
        ("PoolGap", 0.0, [v for v in VALUES if v == VALUES[0]]),
    ],
)
def test_pool_gap_limits_the_queens_pool(model, param, value, expect):
    xs = queens(model)
    model.Params.PoolSolutions = 100
    model.setParam(param, value)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert 1 <= len(expect) < 92
    assert [obj for obj, _ in pool(model, xs)] == pytest.approx(expect)


@pytest.mark.parametrize(
    "limit, value, status",
    [
        ("SolutionLimit", 3, ZMR.SOLUTION_LIMIT),
        ("NodeLimit", 20, ZMR.NODE_LIMIT),
    ],
)
def test_a_limit_stops_the_search_with_what_it_found(model, limit, value, status):
    xs = queens(model)
    model.Params.PoolSolutions = 100
    model.setParam(limit, value)
    model.optimize()
    assert model.Status == status
    found = pool(model, xs)
    assert 0 < len(found) < 92
    if limit == "SolutionLimit":
        assert len(found) == value
    objs = [obj for obj, _ in found]
    assert objs == sorted(objs, reverse=True)
    assert {as_placement(x) for _, x in found} <= set(PLACEMENTS)
    # Nothing proven: the bound lies at or above the best found.
    assert model.ObjBound >= objs[0] - 1e-6


# ---- a MIP with continuous variables ----
#
# Integers a in [0, 3], b in [0, 2] and a continuous y >= 0 with
#   y >= 4 - a - b,  y >= a - 2,  a + 2b <= 6,  y <= 5,
# objective c * (a, b) + 1.5 y. For fixed integers the best y is the largest
# lower bound, so each integer point has one best objective: the referee.

COSTS = {"min": (2.0, -3.0), "max": (-1.0, 2.0)}


def mixed(m, sense):
    ca, cb = COSTS[sense]
    a = m.addVar(ub=3, vtype=ZMR.INTEGER, name="a")
    b = m.addVar(ub=2, vtype=ZMR.INTEGER, name="b")
    y = m.addVar(ub=5, name="y")
    m.addConstr(y >= 4 - a - b)
    m.addConstr(y >= a - 2)
    m.addConstr(a + 2 * b <= 6)
    slope = 1.5 if sense == "min" else -1.5
    m.setObjective(ca * a + cb * b + slope * y, ZMR.MINIMIZE if sense == "min" else ZMR.MAXIMIZE)
    m.Params.PoolSearchMode = 2
    return [a, b, y]


def mixed_referee(sense):
    """(objective, a, b, y) of each integer point at its best y, best first."""
    ca, cb = COSTS[sense]
    points = []
    for a, b in itertools.product(range(4), range(3)):
        y = max(0.0, 4 - a - b, a - 2)
        if a + 2 * b <= 6 and y <= 5:
            obj = ca * a + cb * b + (1.5 if sense == "min" else -1.5) * y
            points.append((obj, a, b, y))
    return sorted(points, reverse=sense == "max")


@pytest.mark.parametrize("sense", ["min", "max"])
@pytest.mark.parametrize("keep", [5, 50])
def test_mixed_pool_holds_the_best_integer_points_at_their_best_continuous_part(model, sense, keep):
    xs = mixed(model, sense)
    model.Params.PoolSolutions = keep
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    expect = mixed_referee(sense)[:keep]
    found = pool(model, xs)
    assert [obj for obj, _ in found] == pytest.approx([e[0] for e in expect])
    # One entry per integer point, each at the y that is best for it.
    assert len({(round(a), round(b)) for _, (a, b, _) in found}) == len(found)
    for obj, (a, b, y) in found:
        assert y == pytest.approx(max(0.0, 4 - a - b, a - 2), abs=1e-6)


def random_mip(seed):
    """Three integers in [0, 2], two continuous in [0, 5], three random rows;
    with the referee's pool: each integer point at its best continuous part
    (an LP by scipy), best first, within the pool's limits."""
    from scipy.optimize import linprog

    r = random.Random(seed)
    rows = [[r.randint(-3, 3) for _ in range(5)] for _ in range(3)]
    rhs = [r.randint(0, 8) for _ in range(3)]
    cost = [r.randint(-5, 5) for _ in range(5)]
    sense = r.choice([1, -1])
    params = {
        "PoolSolutions": r.choice([1, 3, 7, 30]),
        r.choice(["PoolGap", "PoolGapAbs"]): r.choice([1e100, 0.2, 1.5, 3.0]),
    }
    values = []
    for p in itertools.product(range(3), repeat=3):
        lp = linprog(
            [sense * c for c in cost[3:]],
            A_ub=[row[3:] for row in rows],
            b_ub=[b - sum(a * v for a, v in zip(row, p)) for row, b in zip(rows, rhs)],
            bounds=[(0, 5)] * 2,
            method="highs",
        )
        if lp.status == 0:
            values.append(sum(c * v for c, v in zip(cost, p)) + sense * lp.fun)
    values.sort(key=lambda v: sense * v)
    gap, gap_abs = params.get("PoolGap", 1e100), params.get("PoolGapAbs", 1e100)
    expect = [
        v for v in values if sense * (v - values[0]) <= min(gap_abs, gap * max(abs(values[0]), 1e-10)) + 1e-9
    ]
    return rows, rhs, cost, sense, params, expect[: params["PoolSolutions"]]


@pytest.mark.parametrize("seed", range(12))
def test_random_mixed_pools_match_the_referee(model, seed):
    rows, rhs, cost, sense, params, expect = random_mip(seed)
    x = [model.addVar(ub=2, vtype=ZMR.INTEGER) for _ in range(3)] + [model.addVar(ub=5) for _ in range(2)]
    for row, b in zip(rows, rhs):
        model.addConstr(zp.quicksum(a * v for a, v in zip(row, x)) <= b)
    model.setObjective(
        zp.quicksum(c * v for c, v in zip(cost, x)), ZMR.MINIMIZE if sense == 1 else ZMR.MAXIMIZE
    )
    model.Params.PoolSearchMode = 2
    for name, value in params.items():
        model.setParam(name, value)
    model.optimize()
    assert model.Status == (ZMR.OPTIMAL if expect else ZMR.INFEASIBLE)
    assert [obj for obj, _ in pool(model, x)] == pytest.approx(expect, abs=1e-6)


def test_relative_gap_above_one_is_measured_from_the_final_best(model):
    # Minimised objectives run from -6 up; PoolGap 1.5 keeps those within
    # 1.5 * 6 = 9 of the best, a limit the search may not apply early.
    xs = mixed(model, "min")
    model.Params.PoolSolutions = 50
    model.Params.PoolGap = 1.5
    model.optimize()
    ref = mixed_referee("min")
    best = ref[0][0]
    expect = [e[0] for e in ref if e[0] - best <= 1.5 * abs(best)]
    assert best < 0 and len(expect) < len(ref)
    assert [obj for obj, _ in pool(model, xs)] == pytest.approx(expect)


# ---- what the search reports besides its pool ----


@pytest.mark.parametrize("cutoff, status", [(None, ZMR.INFEASIBLE), (1000.0, ZMR.CUTOFF)])
def test_no_solution_reports_its_status(model, cutoff, status):
    xs = queens(model)
    if cutoff is None:
        model.addConstr(xs[0] + xs[1] == 2)  # two queens on one row
    else:
        model.Params.Cutoff = cutoff
    model.optimize()
    assert model.Status == status
    assert model.SolCount == 0


def test_mipsol_callback_sees_each_new_pool_solution(model):
    xs = queens(model)
    model.Params.PoolSolutions = 100
    seen = []

    def cb(m, where):
        if where == ZMR.Callback.MIPSOL:
            seen.append(as_placement(m.cbGetSolution(xs)))

    model.optimize(cb)
    assert model.Status == ZMR.OPTIMAL and model.SolCount == 92
    assert set(seen) == set(PLACEMENTS)


def test_lazy_diagonals_from_a_callback_still_give_every_placement(model):
    # Each candidate that breaks a diagonal adds it and restarts the search.
    xs = queens(model, lazy=True)
    x = {(i, j): xs[i * N + j] for i in range(N) for j in range(N)}
    model.Params.PoolSolutions = 100
    model.Params.LazyConstraints = 1

    def cb(m, where):
        if where == ZMR.Callback.MIPSOL:
            v = m.cbGetSolution(xs)
            for cells in DIAGONALS:
                if sum(v[i * N + j] for i, j in cells) > 1.5:
                    m.cbLazy(zp.quicksum(x[c] for c in cells) <= 1)

    model.optimize(cb)
    assert model.Status == ZMR.OPTIMAL
    found = pool(model, xs)
    assert [obj for obj, _ in found] == pytest.approx(VALUES)
    assert {as_placement(v) for _, v in found} == set(PLACEMENTS)


# ---- models integral only through SOS constraints or semi-continuous variables ----


def sos_on_bounded(m):
    # SOS1 over x0..x2 in [0, 3], max x0 + 2 x1 + 3 x2: one nonzero member
    # at its bound, or none.
    x = [m.addVar(ub=3) for _ in range(3)]
    m.addSOS(ZMR.SOS_TYPE1, x)
    m.setObjective(x[0] + 2 * x[1] + 3 * x[2], ZMR.MAXIMIZE)
    return x, [(9, [0, 0, 3]), (6, [0, 3, 0]), (3, [3, 0, 0]), (0, [0, 0, 0])]


def semicontinuous(m):
    # min x + 3y, x = 0 or 2 <= x <= 5, x + y >= 1: x on, or off with y = 1.
    x = m.addVar(lb=2, ub=5, vtype=ZMR.SEMICONT)
    y = m.addVar(ub=10)
    m.addConstr(x + y >= 1)
    m.setObjective(x + 3 * y)
    return [x, y], [(2, [2, 0]), (3, [0, 1])]


@pytest.mark.parametrize("build", [sos_on_bounded, semicontinuous], ids=lambda f: f.__name__)
def test_each_way_of_meeting_the_discrete_structure_is_one_solution(model, build):
    xs, expect = build(model)
    model.Params.PoolSearchMode = 2
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    found = pool(model, xs)
    assert [obj for obj, _ in found] == pytest.approx([e[0] for e in expect])
    assert [x for _, x in found] == [pytest.approx(e[1], abs=1e-6) for e in expect]


def test_sos_on_free_variables_without_integers_is_refused(model):
    # SCIP's own SOS constraints give the search nothing to branch on.
    x = [model.addVar(lb=-ZMR.INFINITY, ub=3) for _ in range(3)]
    model.addSOS(ZMR.SOS_TYPE1, x)
    model.addConstr(x[0] + x[1] + x[2] >= -1)
    model.setObjective(x[2], ZMR.MAXIMIZE)
    model.Params.PoolSearchMode = 2
    with pytest.raises(ZemlorError, match="PoolSearchMode 2"):
        model.optimize()


def test_without_scip_pool_search_mode_2_is_refused_with_the_install_hint(model, monkeypatch):
    monkeypatch.setenv("ZEMLOR_NO_SCIP", "1")
    queens(model)
    with pytest.raises(ZemlorError) as err:
        model.optimize()
    assert "PoolSearchMode 2" in str(err.value) and "pip install pyscipopt" in str(err.value)
