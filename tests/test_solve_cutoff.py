"""Cutoff and BestObjStop on every engine, in either sense: no solution worse
than the cutoff is ever reported, and a model whose optimum is worse than it
ends CUTOFF, for LP, MIP and QP alike."""

import pytest

import zemlorpy as zp
from zemlorpy import ZMR


def sense_of(sense):
    return ZMR.MINIMIZE if sense == 1 else ZMR.MAXIMIZE


def triangle_colouring(m, sense):
    # Two colours for the corners of a triangle, each edge whose corners
    # share a colour costs 1: one edge at best, three at worst. Maximised as
    # the negated cost.
    x = {(v, c): m.addVar(vtype=ZMR.BINARY) for v in range(3) for c in range(2)}
    y = {(e, c): m.addVar(vtype=ZMR.BINARY) for e in range(3) for c in range(2)}
    for v in range(3):
        m.addConstr(x[v, 0] + x[v, 1] == 1)
    for e, (a, b) in enumerate([(0, 1), (1, 2), (0, 2)]):
        for c in range(2):
            m.addConstr(y[e, c] >= x[a, c] + x[b, c] - 1)
    m.setObjective(sense * zp.quicksum(y.values()), sense_of(sense))
    return sense * 1.0


def lp_covering(m, sense):
    # min 2x + 3y over x + y >= 4, x + 3y >= 6: 9 at (3, 1).
    x, y = m.addVar(), m.addVar()
    m.addConstr(x + y >= 4)
    m.addConstr(x + 3 * y >= 6)
    m.setObjective(sense * (2 * x + 3 * y), sense_of(sense))
    return sense * 9.0


def qp_nearest(m, sense):
    # min x^2 + y^2 over x + y >= 2: 2 at (1, 1).
    x, y = m.addVar(lb=-10), m.addVar(lb=-10)
    m.addConstr(x + y >= 2)
    m.setObjective(sense * (x * x + y * y), sense_of(sense))
    return sense * 2.0


MODELS = [triangle_colouring, lp_covering, qp_nearest]


@pytest.mark.parametrize("sense", [1, -1], ids=["min", "max"])
@pytest.mark.parametrize("build", MODELS, ids=lambda f: f.__name__)
def test_cutoff_that_the_optimum_does_not_beat(model, engine, build, sense):
    # Minimising, the cutoff is an upper limit; maximising, a lower one.
    best = build(model, sense)
    model.Params.Cutoff = best - sense * 0.9
    model.optimize()
    assert model.Status == ZMR.CUTOFF
    assert model.SolCount == 0
    model.Params.Cutoff = best + sense * 0.5
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(best, abs=1e-5)


@pytest.mark.parametrize("sense", [1, -1], ids=["min", "max"])
@pytest.mark.parametrize("build", MODELS, ids=lambda f: f.__name__)
def test_cutoff_equal_to_the_optimum_keeps_it(model, engine, build, sense):
    # The optimum is not worse than a cutoff at its own value: it stands,
    # whichever engine solves.
    best = build(model, sense)
    model.Params.Cutoff = best
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(best, abs=1e-5)


@pytest.mark.parametrize("sense", [1, -1], ids=["min", "max"])
def test_pool_keeps_only_solutions_within_the_cutoff(model, engine, sense):
    best = triangle_colouring(model, sense)
    cutoff = best + sense * 1.5  # the optimum and nothing worse than 2 edges
    model.Params.PoolSolutions = 10
    model.Params.Cutoff = cutoff
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.SolCount >= 1
    for k in range(model.SolCount):
        model.Params.SolutionNumber = k
        assert sense * (model.PoolObjVal - cutoff) <= 1e-9


@pytest.mark.parametrize("limit, value", [("NodeLimit", 0), ("SolutionLimit", 1), ("TimeLimit", 0.0)])
def test_run_stopped_by_a_limit_reports_nothing_beyond_the_cutoff(model, engine, limit, value):
    # Nothing beats the cutoff; a run stopped early proved neither that nor
    # that the model has no solution at all.
    triangle_colouring(model, 1)
    model.Params.Cutoff = 0.1
    model.setParam(limit, value)
    model.optimize()
    assert model.SolCount == 0
    assert model.Status not in (ZMR.OPTIMAL, ZMR.INFEASIBLE)


def knapsack(m):
    # A maximised knapsack over six rows whose first incumbent is not optimal (423).
    n = 40
    x = [m.addVar(vtype=ZMR.BINARY) for _ in range(n)]
    for i in range(6):
        w = [(7 * i + 13 * j) % 37 + 10 for j in range(n)]
        m.addConstr(zp.quicksum(w[j] * x[j] for j in range(n)) <= sum(w) // 3)
    m.setObjective(zp.quicksum(((11 * j) % 29 + 10) * x[j] for j in range(n)), ZMR.MAXIMIZE)
    return 423.0


def test_best_objective_stop_in_the_model_sense(model, engine):
    best = knapsack(model)
    model.Params.BestObjStop = 1e9  # never reached: the search goes on to the optimum
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(best)
    model.Params.BestObjStop = 10.0  # the first incumbent is good enough
    model.optimize()
    assert model.Status == ZMR.USER_OBJ_LIMIT
    # Stopped at the first incumbent, which may already be the optimum.
    assert 10.0 <= model.ObjVal <= best


def no_columns(m):
    # 0 >= 1: no point at all, and nothing for an engine to solve.
    m.addConstr(zp.LinExpr() >= 1)


def rows_that_cannot_hold_without_presolve(m):
    # x + y >= 25 with both at most 10: without presolve the dual simplex
    # reaches the cutoff before it has shown the rows cannot hold.
    x = m.addVar(ub=10, obj=1)
    y = m.addVar(ub=10, obj=1)
    m.addConstr(x + y >= 25)
    m.Params.Presolve = 0


def odd_sum_of_integers(m):
    # 2x + 2y == 1 has no integer solution, though its relaxation does; with
    # presolve off only the search shows it, and a search for feasibility
    # has a bound of 0, which the objective-bound stop (BestBdStop) must not
    # end early.
    x = m.addVar(ub=10, vtype=ZMR.INTEGER)
    y = m.addVar(ub=10, vtype=ZMR.INTEGER)
    m.addConstr(2 * x + 2 * y == 1)
    m.setObjective(-10 * x - 10 * y)
    m.Params.Presolve = 0
    m.Params.BestBdStop = -1


@pytest.mark.parametrize(
    "build",
    [no_columns, rows_that_cannot_hold_without_presolve, odd_sum_of_integers],
    ids=lambda f: f.__name__,
)
def test_model_without_any_solution_is_infeasible_whatever_the_cutoff(model, engine, build):
    build(model)
    model.optimize()
    assert model.Status == ZMR.INFEASIBLE
    # Only a model that has solutions, none of them within the cutoff, ends
    # CUTOFF: a cutoff below what the run reaches first, and one beyond.
    for cutoff in (5, 100):
        model.Params.Cutoff = cutoff
        model.optimize()
        assert model.Status == ZMR.INFEASIBLE, cutoff
