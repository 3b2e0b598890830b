"""Matrices whose values lie far apart (1e9 and more against 1): an optimum
the engines find there may hold its rows only through a column below its
bound by less than their tolerances (1e12 x = 7 met at x = -1e-11, or a
row 1e15 x = 1 at x = 0), which makes it the optimum of another model, or
of none; SCIP also answered such models infeasible or unbounded, or an
optimum without duals to check. Such an answer must be the model's own, or
NUMERIC (handed to the other engine where there is one): never another
model's reported as solved."""

from fractions import Fraction

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

from conftest import engine_available


def infeasible_below_tolerance(m):
    # -1e10 x >= 8 needs x <= -8e-10, below x's bound of 0: HiGHS answered
    # OPTIMAL at x = -8e-10.
    x = m.addVar(ub=16, obj=5)
    m.addVar(ub=9, obj=-2)
    m.addConstr(-1e10 * x >= 8)
    m.ModelSense = ZMR.MAXIMIZE


def mip_held_by_a_bound_breach(m):
    # HiGHS answered -51 at x1 = -1.5e-11 (x2 at -5 instead of -2).
    x0 = m.addVar(ub=14, obj=5, vtype=ZMR.INTEGER)
    x1 = m.addVar(obj=1)
    x2 = m.addVar(lb=-5, ub=18, obj=5)
    m.addVar(lb=-3, ub=13, obj=-2)
    m.addConstr(-5 * x0 + 1e12 * x1 - 5 * x2 == 10)


def lp_held_by_a_bound_breach(m):
    # SCIP answered -41 at x0 = -7e-9.
    bounds = [(0, 16, -4), (0, 14, -5), (-7, 6, 5), (0, 13, 3), (0, 7, -1), (-ZMR.INFINITY, 3, 5)]
    x = [m.addVar(lb=lb, ub=ub, obj=c) for lb, ub, c in bounds]
    m.addConstr(-3 * x[0] - 4 * x[1] + 1e9 * x[2] + 2 * x[4] + 5 * x[5] <= 9)
    m.addConstr(-1e9 * x[0] - 5 * x[3] - x[4] + 5 * x[5] == 1)
    m.addConstr(x[0] + x[1] + 3 * x[3] + 4 * x[4] >= 2)
    m.addConstr(5 * x[3] - 4 * x[5] <= 2)
    m.addConstr(1e9 * x[1] + 5 * x[2] + 3 * x[4] <= 25)


def lp_whose_duals_have_the_wrong_sign(m):
    # HiGHS answered -62 at a vertex whose dual of the second row is
    # -6e-10, of the wrong sign, which its coefficient of 1e10 makes 6.
    inf = ZMR.INFINITY
    bounds = [(-1, 14, 2), (0, 10, 4), (0, inf, 2), (-inf, 11, 1), (0, inf, -3), (-inf, inf, -4)]
    x = [m.addVar(lb=lb, ub=ub, obj=c) for lb, ub, c in bounds]
    m.addConstr(-x[0] + 1e10 * x[1] - x[2] + 5 * x[3] - 3 * x[4] - 4 * x[5] <= 5)
    m.addConstr(1e10 * x[0] + 4 * x[1] + 2 * x[2] - x[3] + 5 * x[5] >= -9)
    m.addConstr(4 * x[0] - 2 * x[1] - 5 * x[2] - x[4] - 2 * x[5] >= 9)
    m.addConstr(-2 * x[0] + 5 * x[2] - x[3] - 2 * x[4] - 2 * x[5] <= 27)
    for v in x:
        m.addConstr(v <= 40)
        m.addConstr(v >= -40)


def row_met_at_zero(m):
    # SCIP answered -9 at x = 0, which breaks the row by 1 (and HiGHS
    # takes no value of 1e15).
    x = m.addVar(lb=-7, ub=15, obj=3)
    m.addVar(lb=-9, ub=10, obj=1)
    m.addConstr(1e15 * x == 1)


def quadratic_row_broken(m):
    # SCIP answered -25.8 at x1 = 2e-14, where row 0 has 20.4 for 22.
    inf = ZMR.INFINITY
    bounds = [(-4, inf, -2), (-4, inf, -3), (0, 10, -3), (-9, inf, -3), (0, inf, 0), (-inf, inf, 4)]
    x = [m.addVar(lb=lb, ub=ub, obj=c) for lb, ub, c in bounds]
    m.addConstr(1e15 * x[1] - 2 * x[4] + 3 * x[5] >= 22)
    m.addConstr(3 * x[1] + 1e15 * x[3] - 5 * x[4] >= 21)
    m.addConstr(5 * x[0] - x[1] - 3 * x[2] - 1e15 * x[5] >= 7)
    m.addConstr(3 * x[1] + 3 * x[3] + 3 * x[5] >= 23)
    for v in x:
        m.addConstr(v <= 40)
        m.addConstr(v >= -40)
    m.addQConstr(x[2] * x[2] <= 100)
    m.ModelSense = ZMR.MAXIMIZE


def infeasible_claim_with_an_optimum(m):
    # SCIP answered INFEASIBLE; x0 = 5e-15 meets the row exactly.
    x0 = m.addVar(ub=1, obj=2)
    m.addVar(ub=13, obj=-1)
    m.addConstr(-1e15 * x0 == -5)
    m.ModelSense = ZMR.MAXIMIZE


def unbounded_claim_with_an_optimum(m):
    # SCIP answered UNBOUNDED to this bounded LP (optimum 4.0000000000000365e15).
    inf = ZMR.INFINITY
    bounds = [(0, inf, -2), (0, inf, -2), (-inf, inf, -1), (-3, 12, 2), (0, 6, 5)]
    x = [m.addVar(lb=lb, ub=ub, obj=c) for lb, ub, c in bounds]
    m.addConstr(3 * x[2] + 1e15 * x[3] - 5 * x[4] == 23)
    m.addConstr(-4 * x[0] + 3 * x[2] + 3 * x[3] - 2 * x[4] <= 21)
    m.ModelSense = ZMR.MAXIMIZE


def lp_optimum_without_duals(m):
    # SCIP answered -100036 at x0 = x1 = 1e5, without duals to check;
    # x2 = 9, x0 = 1.8e17 reach -5.4e17.
    x0 = m.addVar(obj=-3)
    x1 = m.addVar(lb=-7, obj=2)
    x2 = m.addVar(ub=9, obj=-4)
    m.addConstr(-5 * x0 + 1e17 * x2 >= -1)
    m.addConstr(1e17 * x1 - x2 >= 15)


def mip_infeasible_claim_with_an_optimum(m):
    # SCIP answered INFEASIBLE; x0 = 40, x1 = 3e-15 is its optimum.
    x0 = m.addVar(lb=-5, obj=1, vtype=ZMR.INTEGER)
    x1 = m.addVar(ub=17, obj=4)
    m.addConstr(-1e15 * x1 == -3)
    m.addConstr(1e15 * x0 >= 14)
    m.addConstr(5 * x0 >= 19)
    m.addConstr(x0 <= 40)
    m.ModelSense = ZMR.MAXIMIZE


def quadratic_infeasible_claim(m):
    # SCIP answered INFEASIBLE; x1 = -1.8e-16 meets the row.
    m.addVar(lb=-ZMR.INFINITY)
    x1 = m.addVar(lb=-2, obj=5)
    x2 = m.addVar(ub=1)
    m.addConstr(-1e17 * x1 == 18)
    m.addQConstr(x2 * x2 <= 1)
    m.ModelSense = ZMR.MAXIMIZE


def quadratic_optimum_without_duals(m):
    # SCIP answered -16 at x0 = 3; x0 = 2.5e-16 reaches -28.
    x0 = m.addVar(lb=-1, ub=3, obj=4)
    x1 = m.addVar(lb=-ZMR.INFINITY, ub=14, obj=-2)
    x2 = m.addVar(ub=1)
    m.addConstr(1e17 * x0 + 4 * x1 >= 0)
    m.addConstr(1e17 * x0 >= 25)
    m.addQConstr(x2 * x2 <= 1)


def mip_optimum_worse_than_its_integers_allow(m):
    # SCIP answered 400000 at x0 = 0, x1 = 1e5; with x0 = 0, x1 = 1.6e-15
    # gives 6.4e-15, and x0 = 10 the optimum -40.
    x0 = m.addVar(ub=13, obj=-4, vtype=ZMR.INTEGER)
    x1 = m.addVar(obj=4)
    m.addConstr(-x0 + 1e16 * x1 >= 16)
    m.addConstr(x0 <= 10)


def infeasible_by_one_row(m):
    # The row's activity over x's bounds stays at 0 or above: an answer of
    # INFEASIBLE stands on a matrix too wide for any other proof.
    x = m.addVar(ub=5, obj=1)
    y = m.addVar(ub=3, obj=1)
    m.addConstr(1e16 * x + y <= -3)
    m.addConstr(x + y >= 1)


def big_m_infeasible(m):
    # x may be positive only as far as 1e9 y, and y is at most 2e-8: x <= 20
    # against x >= 50. No row alone shows it; on a matrix spanning 1e9 (a
    # big-M form) the engines' verdict stands, as it always did: refusing
    # it refused many more right answers than wrong ones.
    x = m.addVar(ub=100, obj=1)
    y = m.addVar(ub=1, obj=1)
    m.addConstr(x - 1e9 * y <= 0)
    m.addConstr(x >= 50)
    m.addConstr(1e8 * y <= 2)


# Each model with its exact answer (an optimum, or None: infeasible) and
# whether the library's own route answers it (handing it from HiGHS to
# SCIP); where it does not, it ends NUMERIC.
CASES = [
    (infeasible_below_tolerance, None, True),
    (mip_held_by_a_bound_breach, -36.0, True),
    (lp_held_by_a_bound_breach, -34.0000002925, True),
    (lp_whose_duals_have_the_wrong_sign, -146.0, True),
    (row_met_at_zero, -8.999999999999998, False),
    (quadratic_row_broken, -15.000000000000019, False),
    (infeasible_claim_with_an_optimum, 1e-14, False),
    (unbounded_claim_with_an_optimum, 4000000000000036.5, False),
    (lp_optimum_without_duals, -5.4000000000000006e17, False),
    (mip_infeasible_claim_with_an_optimum, 40.000000000000012, False),
    (quadratic_infeasible_claim, -9e-16, False),
    (quadratic_optimum_without_duals, -28.0, False),
    (mip_optimum_worse_than_its_integers_allow, -39.99999999999999, False),
    (infeasible_by_one_row, None, True),
    (big_m_infeasible, None, True),
]


def row_breach(m):
    """The largest breach of a linear row at the solution, exactly, relative
    to its right-hand side above 1."""
    worst = 0.0
    for c in m.getConstrs():
        row = m.getRow(c)
        act = sum(Fraction(row.getCoeff(k)) * Fraction(row.getVar(k).X) for k in range(row.size()))
        gap = act - Fraction(c.RHS)
        breach = {"<": gap, ">": -gap, "=": abs(gap)}[c.Sense]
        worst = max(worst, float(breach) / max(1.0, abs(c.RHS)))
    return worst


def answer(m):
    m.optimize()
    if m.Status == ZMR.OPTIMAL:
        return m.Status, m.ObjVal
    return m.Status, None


@pytest.mark.parametrize("build, optimum, settled", CASES, ids=[c[0].__name__ for c in CASES])
@pytest.mark.parametrize("run", ["highs", "scip", "routed"])
def test_no_other_models_answer_on_a_wide_matrix(model, monkeypatch, build, optimum, settled, run):
    if run != "routed":
        if not engine_available(run):
            pytest.skip(f"the {run} engine is not available")
        monkeypatch.setenv("ZEMLOR_TEST_ENGINE", run)
    elif not engine_available("scip"):
        pytest.skip("the route hands these models to SCIP")
    build(model)
    try:
        status, value = answer(model)
    except zp.ZemlorError:
        # HiGHS takes no matrix value of 1e15, nor quadratic constraints.
        assert run == "highs"
        return
    truth = ZMR.INFEASIBLE if optimum is None else ZMR.OPTIMAL
    if run == "routed" and settled:
        expected = None if optimum is None else pytest.approx(optimum, rel=1e-6, abs=1e-6)
        assert (status, value) == (truth, expected)
    if status == ZMR.NUMERIC:
        assert model.SolCount == 0
        return
    assert status == truth
    if optimum is not None:
        assert value == pytest.approx(optimum, rel=1e-6, abs=1e-6)
        assert row_breach(model) <= 1e-6
