"""A model the engine it was routed to cannot settle: the engine's own
retries, then the other engine where it can take the model, before NUMERIC."""

import importlib.util
import os
import re

import pytest

from conftest import ERROR_INVALID_ARGUMENT
from solve_support import INF, OPTIMAL, dbls, ints

NUMERIC = 12

SCIP_MISSING = importlib.util.find_spec("pyscipopt") is None or bool(os.environ.get("ZEMLOR_NO_SCIP"))
needs_scip = pytest.mark.skipif(SCIP_MISSING, reason="the SCIP engine is not available")


def objective(m, linear, q):
    assert (
        m.lib.ZMRsetobjective(
            m.h,
            1,
            0.0,
            len(linear),
            ints(*[j for j, _ in linear]),
            dbls(*[v for _, v in linear]),
            len(q),
            ints(*[t[0] for t in q]),
            ints(*[t[1] for t in q]),
            dbls(*[t[2] for t in q]),
        )
        == 0
    ), m.err()


def convex_qp(m):
    # min x^2 + y^2 - 2x - 4y  s.t. x + y <= 2: (0.5, 1.5), -4.5.
    m.var(lb=-INF)
    m.var(lb=-INF)
    m.constr([(0, 1), (1, 1)], b"<", 2)
    objective(m, [(0, -2), (1, -4)], [(0, 0, 1), (1, 1, 1)])
    return -4.5, [0.5, 1.5]


def lp(m):
    # min x + y  s.t. x + 2y >= 4, 3x + y >= 6: (1.6, 1.2), 2.8.
    m.var(obj=1)
    m.var(obj=1)
    m.constr([(0, 1), (1, 2)], b">", 4)
    m.constr([(0, 3), (1, 1)], b">", 6)
    return 2.8, [1.6, 1.2]


def rank_one_qp(m, a, c, rows, bounds):
    """min 0.5 (a'x)^2 + c'x over rows (coefficients, rhs) of <= constraints:
    convex, with a singular Hessian."""
    for lb, ub in bounds:
        m.var(lb=lb, ub=ub)
    for coefs, rhs in rows:
        m.constr([(j, v) for j, v in enumerate(coefs) if v], b"<", rhs)
    n = len(a)
    q = [(i, j, (0.5 if i == j else 1.0) * a[i] * a[j]) for i in range(n) for j in range(i, n) if a[i] * a[j]]
    objective(m, list(enumerate(c)), q)


def rank_one_qp_a(m):
    # HiGHS 1.15's QP solver took it for non-convex and gave up ("not set")
    # at its default settings. Optimum -1744/361 at a'x = 12/19.
    rank_one_qp(
        m,
        a=[-1, -3, 1, 2],
        c=[4, -1, -5, -1],
        rows=[([-1, 0, -1, -2], -5), ([-2, 2, 1, -1], -1), ([-2, 1, 1, 2], 1)],
        bounds=[(0, INF), (0, 3), (-INF, 2), (0, 2)],
    )
    return -1744 / 361


def rank_one_qp_b(m):
    # Non-convex to HiGHS 1.15's QP solver at every setting it was retried
    # with. Optimum -24 at a'x = 0.
    rank_one_qp(
        m,
        a=[2, 2, -2, 0, 1, -1, -1],
        c=[-3, 5, -5, 2, -2, -4, -1],
        rows=[
            ([1, -2, -2, -2, 2, -1, -2], 1),
            ([1, 0, 0, -1, 1, 2, -1], 2),
            ([-1, 1, -2, -1, -1, -2, 1], -3),
            ([-1, 2, -1, 2, 0, 1, -2], 1),
        ],
        bounds=[(0, 2), (0, INF), (0, 3), (-INF, INF), (0, 2), (-INF, 3), (-INF, 1)],
    )
    return -24.0


@pytest.mark.parametrize("build", [rank_one_qp_a, rank_one_qp_b])
def test_a_convex_qp_with_a_singular_hessian_is_settled_by_highs_itself(sm, logged, highs_only, build):
    # The retries and the hand-over to SCIP are for answers HiGHS leaves
    # unsettled (forced below with ZMRtest_unsettledruns); these QPs, which
    # HiGHS 1.15 could not settle, HiGHS 1.16 solves at its first run.
    obj = build(sm)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(obj, abs=1e-6)
    assert "Unsettled answer" not in "".join(logged)


# HiGHS's own runs of each: the first, then its retries (a QP has one method
# on HiGHS, so only tolerances, regularization and presolve change).
HIGHS_RUNS = {convex_qp: 3, lp: 4}


@pytest.fixture
def logged(sm):
    lines = sm.capture_log()
    sm.set_param(b"OutputFlag", 1)
    return lines


def optimize_unsettled(sm, slib, runs, scip_failures=0):
    """Solves with the first `runs` HiGHS runs read as unsettled (and the
    next `scip_failures` SCIP solves failing with an LP error)."""
    slib.ZMRtest_unsettledruns(runs)
    slib.ZMRtest_scipfailures(scip_failures, -6)
    try:
        return sm.optimize()
    finally:
        slib.ZMRtest_unsettledruns(0)
        slib.ZMRtest_scipfailures(0, 1)


@needs_scip
def test_an_lp_highs_cannot_settle_is_solved_by_scip(sm, slib, logged):
    obj, x = lp(sm)
    assert optimize_unsettled(sm, slib, HIGHS_RUNS[lp]) == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(obj, abs=1e-6)
    assert sm.values(b"X", 2) == pytest.approx(x, abs=1e-6)
    text = "".join(logged)
    assert "HiGHS could not settle the model: solving it with SCIP" in text
    assert "Solved with status OPTIMAL" in text


def test_a_qp_is_retried_on_highs_before_it_is_handed_over(sm, slib, logged):
    convex_qp(sm)
    # One unsettled run: HiGHS settles it again itself, without SCIP.
    assert optimize_unsettled(sm, slib, 1) == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(-4.5, abs=1e-6)
    text = "".join(logged)
    assert "solving again with tighter tolerances" in text
    assert "SCIP" not in text
    # The LP methods are not tried on a QP.
    logged.clear()
    assert optimize_unsettled(sm, slib, 2) == 0, sm.err()
    text = "".join(logged)
    assert "without presolve" in text
    assert "interior-point" not in text and "simplex" not in text


@pytest.mark.parametrize("hide", ["no_scip", "forced_highs"])
def test_numeric_when_no_other_engine_may_take_it(sm, slib, logged, monkeypatch, hide):
    if hide == "no_scip":
        monkeypatch.setenv("ZEMLOR_NO_SCIP", "1")
    else:
        monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "highs")
    convex_qp(sm)
    assert optimize_unsettled(sm, slib, HIGHS_RUNS[convex_qp]) == 0, sm.err()
    assert sm.status() == NUMERIC
    assert sm.dattr(b"ObjVal")[0] != 0  # no solution
    assert "could not settle" not in "".join(logged)


@needs_scip
def test_a_failing_second_engine_leaves_the_first_answer(sm, slib, logged):
    convex_qp(sm)
    assert optimize_unsettled(sm, slib, HIGHS_RUNS[convex_qp], scip_failures=1) == 0, sm.err()
    assert sm.status() == NUMERIC
    assert "SCIP failed too: SCIP failed in SCIPsolve (code -6)" in "".join(logged)
    # The next solve is not disturbed.
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL


@needs_scip
def test_the_handover_keeps_the_time_limit(sm, slib, logged):
    # The other engine gets the time left, not a fresh limit: none is left.
    convex_qp(sm)
    sm.set_param(b"TimeLimit", 1e-9)
    assert optimize_unsettled(sm, slib, HIGHS_RUNS[convex_qp]) == 0, sm.err()
    assert sm.status() == NUMERIC
    assert "could not settle" not in "".join(logged)


def huge_hessian_qp(m):
    # min 2e15 x^2 + y^2 + x  s.t. x + y >= 1: HiGHS refuses a Hessian entry
    # above 1e15 as it is handed over, which the library words before it
    # would. Optimum 1 - 1/(8e15 + 4), at x ~ 0.
    m.var(lb=-10, ub=10)
    m.var(lb=-10, ub=10)
    m.constr([(0, 1), (1, 1)], b">", 1)
    objective(m, [(0, 1)], [(0, 0, 2e15), (1, 1, 1)])
    return 1.0


HESSIAN_REASON = (
    "The objective has quadratic coefficient 2e+15 on variables 0 and 0 (a square's coefficient enters "
    "it twice): HiGHS takes no Hessian value of 1e15 or more in size"
)


@needs_scip
def test_a_model_highs_refuses_is_solved_by_scip(sm, logged):
    obj = huge_hessian_qp(sm)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(obj, abs=1e-6)
    text = "".join(logged)
    assert f"HiGHS refused the model ({HESSIAN_REASON}): solving it with SCIP" in text
    assert "ERROR" not in text


@pytest.mark.parametrize("hide", ["no_scip", "forced_highs", pytest.param("scip_fails", marks=needs_scip)])
def test_a_refused_model_that_no_engine_takes_keeps_highs_reason(sm, slib, monkeypatch, hide):
    # The reason is in the error whatever the output switch (sm is quiet).
    if hide == "no_scip":
        monkeypatch.setenv("ZEMLOR_NO_SCIP", "1")
    elif hide == "forced_highs":
        monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "highs")
    huge_hessian_qp(sm)
    code = optimize_unsettled(sm, slib, 0, scip_failures=1 if hide == "scip_fails" else 0)
    assert code == ERROR_INVALID_ARGUMENT
    assert sm.err() == HESSIAN_REASON
    # Nothing of a failed hand-over is left as a result.
    assert sm.dattr(b"ObjVal")[0] != 0


def test_tuning_a_model_highs_refuses_names_the_reason(sm, slib):
    # Tuning runs on HiGHS alone: the refusal is the answer, with its reason.
    huge_hessian_qp(sm)
    sm.update()
    assert slib.ZMRtunemodel(sm.h) == ERROR_INVALID_ARGUMENT
    assert sm.err() == HESSIAN_REASON


def qp_highs_calls_nonconvex(m):
    # A negative diagonal entry far below the Hessian's scale: convex to the
    # library's test, which allows for rounding, not to HiGHS, whose every
    # run refuses the model with error lines. Optimum -1/404 - 1e-8 at
    # (-1/202, 1/202, 1).
    m.var(lb=-10, ub=10)
    m.var(lb=-10, ub=10)
    m.var(lb=0, ub=1)
    m.constr([(0, 1), (1, 1), (2, 1)], b">", 1)
    objective(m, [(0, 1)], [(0, 0, 100), (1, 1, 1), (2, 2, -1e-8)])
    return -1 / 404 - 1e-8


@pytest.mark.parametrize("scip", [pytest.param(True, marks=needs_scip), False])
def test_highs_failed_runs_are_told_as_retries_and_hand_over(sm, logged, monkeypatch, scip):
    if not scip:
        monkeypatch.setenv("ZEMLOR_NO_SCIP", "1")
    obj = qp_highs_calls_nonconvex(sm)
    assert sm.optimize() == 0, sm.err()
    text = "".join(logged)
    # HiGHS's failures are ours to tell: never as errors of the solve.
    assert "ERROR" not in text
    reason = r"\([^\n]*not positive semidefinite[^\n]*\)"
    assert re.search(f"Unsettled answer {reason}: solving again with tighter tolerances", text)
    assert re.search(f"Unsettled answer {reason}: solving again without presolve", text)
    if scip:
        assert re.search(f"HiGHS could not settle the model {reason}: solving it with SCIP\n", text)
        assert sm.status() == OPTIMAL
        assert sm.objval() == pytest.approx(obj, abs=1e-6)
    else:
        assert re.search(f"HiGHS could not settle the model {reason}\n", text)
        assert sm.status() == NUMERIC


@needs_scip
@pytest.mark.parametrize("forced", [True, False], ids=["scip", "handed_over"])
def test_a_wrong_scip_answer_to_a_convex_qp_is_not_reported(sm, slib, logged, monkeypatch, forced):
    # SCIP is given the QP with a wrong cost (a planted wrong answer): the
    # proof refuses each point SCIP finds, and the optimum of the model
    # solved, reached from them, is reported instead, never SCIP's.
    obj, x = convex_qp(sm)
    if forced:
        monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "scip")
    slib.ZMRtest_scipwrongcosts(1)
    slib.ZMRtest_unsettledruns(0 if forced else HIGHS_RUNS[convex_qp])
    try:
        assert sm.optimize() == 0, sm.err()
    finally:
        slib.ZMRtest_scipwrongcosts(0)
        slib.ZMRtest_unsettledruns(0)
    text = "".join(logged)
    assert "SCIP" in text
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(obj, abs=1e-6)
    assert sm.values(b"X", 2) == pytest.approx(x, abs=1e-6)


def test_a_run_from_the_kept_basis_left_unsettled_is_solved_as_a_cold_copy(sm, slib, logged, highs_only):
    # Retried in place, from the kept basis with tighter tolerances and then
    # the interior-point method, a changed LP ended INFEASIBLE without the
    # basis its cold copy answers with: the re-solve is solved afresh, as the
    # copy is, and the instance that settled nothing is not kept.
    lp(sm)
    assert sm.optimize() == 0, sm.err()
    assert slib.ZMRsetdblattrelement(sm.h, b"Obj", 0, 2.0) == 0
    logged.clear()
    assert optimize_unsettled(sm, slib, 1) == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(4.4, abs=1e-9)
    text = "".join(logged)
    assert "No settled answer from the kept basis: solving again from scratch" in text
    assert "tighter tolerances" not in text
    assert sm.optimize() == 0, sm.err()
    assert sm.dattr(b"IterCount")[1] > 0
