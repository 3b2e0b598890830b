"""Irreducible infeasible subsystems: the deletion filter finds the known
conflict in LP and MIP models, honours the force flags, and refuses feasible
models."""

import ctypes

import pytest

from conftest import ERROR_DATA_NOT_AVAILABLE
from highs_support import highs_c_api
from solve_support import CALLBACK, CB_IIS, ERROR_IIS_NOT_INFEASIBLE, ints


def iis_flags(m, name, n):
    return m.ivalues(name, n)


def iis_read(m, name, i):
    return m.lib.ZMRgetintattrelement(m.h, name, i, ctypes.byref(ctypes.c_int()))


def conflicting_rows(m, vtype=b"C"):
    """x + y >= 10 (c0) conflicts with x <= 3 (c1) and y <= 4 (c2); c3 is
    unrelated; x's bound 0 <= x plays no part."""
    m.var(vtype=vtype)
    m.var(vtype=vtype)
    m.var()
    m.constr([(0, 1), (1, 1)], b">", 10)
    m.constr([(0, 1)], b"<", 3)
    m.constr([(1, 1)], b"<", 4)
    m.constr([(2, 1)], b"<", 100)
    m.update()


@pytest.mark.parametrize("vtype", [b"C", b"I"])
def test_rows_conflict(sm, slib, vtype):
    conflicting_rows(sm, vtype)
    assert sm.lib.ZMRcomputeIIS(sm.h) == 0, sm.err()
    assert iis_flags(sm, b"IISConstr", 4) == [1, 1, 1, 0]
    assert iis_flags(sm, b"IISLB", 3) == [0, 0, 0]
    assert sm.count(b"IISMinimal") == 1


def test_bounds_conflict(sm, slib):
    # x in [0, 2], y in [0, 3] and x + y >= 6: the two upper bounds and the row.
    sm.var(ub=2)
    sm.var(ub=3)
    sm.var(ub=9)
    sm.constr([(0, 1), (1, 1)], b">", 6)
    sm.update()
    assert slib.ZMRcomputeIIS(sm.h) == 0, sm.err()
    assert iis_flags(sm, b"IISUB", 3) == [1, 1, 0]
    assert iis_flags(sm, b"IISConstr", 1) == [1]


def test_force_flags(sm, slib):
    # Two independent conflicts: c0 with c1, and c2 with c3. Excluding c0
    # leaves the second; forcing c3 keeps it in.
    sm.var()
    sm.var()
    sm.constr([(0, 1)], b">", 5)
    sm.constr([(0, 1)], b"<", 1)
    sm.constr([(1, 1)], b">", 5)
    sm.constr([(1, 1)], b"<", 1)
    assert slib.ZMRsetintattrelement(sm.h, b"IISConstrForce", 0, 0) == 0
    sm.update()
    assert slib.ZMRcomputeIIS(sm.h) == 0, sm.err()
    assert iis_flags(sm, b"IISConstr", 4) == [0, 0, 1, 1]


def test_general_constraint_in_conflict(sm, slib):
    # z = max(x, y) with x, y <= 2 and z >= 5: the MAX constraint and the two
    # bounds conflict with the row on z.
    sm.var(ub=2)
    sm.var(ub=2)
    sm.var(ub=10)
    sm.constr([(2, 1)], b">", 5)
    assert slib.ZMRaddgenconstrMax(sm.h, b"g", 2, 2, ints(0, 1), -1e100) == 0
    sm.update()
    assert slib.ZMRcomputeIIS(sm.h) == 0, sm.err()
    assert iis_flags(sm, b"IISGenConstr", 1) == [1]
    assert iis_flags(sm, b"IISConstr", 1) == [1]
    assert iis_flags(sm, b"IISUB", 3) == [1, 1, 0]


def test_feasible_model_and_unavailable_attributes(sm, slib):
    sm.var(ub=1)
    sm.constr([(0, 1)], b"<", 5)
    sm.update()
    assert iis_read(sm, b"IISConstr", 0) == ERROR_DATA_NOT_AVAILABLE
    assert slib.ZMRcomputeIIS(sm.h) == ERROR_IIS_NOT_INFEASIBLE
    assert sm.err()
    assert iis_read(sm, b"IISConstr", 0) == ERROR_DATA_NOT_AVAILABLE


def test_iis_callback_and_discard_on_change(sm, slib):
    counts = []

    def call(model, cbdata, where, usr):
        if where == CB_IIS:
            v = ctypes.c_int()
            assert slib.ZMRcbget(cbdata, where, 9001, ctypes.byref(v)) == 0
            counts.append(v.value)
        return 0

    fn = CALLBACK(call)
    conflicting_rows(sm)
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert slib.ZMRcomputeIIS(sm.h) == 0
    assert counts and counts[-1] == 3
    # A data change discards the IIS.
    assert slib.ZMRsetdblattrelement(sm.h, b"RHS", 3, 50.0) == 0
    sm.update()
    assert iis_read(sm, b"IISConstr", 0) == ERROR_DATA_NOT_AVAILABLE


def _feasible(highs, cols, rows):
    """Feasibility of a system by HiGHS called directly."""
    n, m = len(cols), len(rows)
    rlo, rup, start, index, value = [], [], [], [], []
    for terms, lo, up in rows:
        rlo.append(lo)
        rup.append(up)
        start.append(len(index))
        for j, v in terms:
            index.append(j)
            value.append(float(v))
    d = lambda v: (ctypes.c_double * max(len(v), 1))(*v)  # noqa: E731
    i = lambda v: (ctypes.c_int * max(len(v), 1))(*v)  # noqa: E731
    h = ctypes.c_void_p(highs.Highs_create())
    highs.Highs_setBoolOptionValue(h, b"output_flag", 0)
    highs.Highs_passLp(
        h,
        n,
        m,
        len(index),
        2,
        1,
        0.0,
        d([0.0] * n),
        d([c[0] for c in cols]),
        d([c[1] for c in cols]),
        d(rlo),
        d(rup),
        i(start),
        i(index),
        d(value),
    )
    highs.Highs_run(h)
    status = highs.Highs_getModelStatus(h)
    highs.Highs_destroy(h)
    return status == 7


@pytest.fixture(scope="module")
def highs():
    return highs_c_api()


def random_system(seed):
    """Bounds and rows (terms, sense, rhs) of a small random system."""
    import random

    rnd = random.Random(seed)
    n, m = rnd.randint(3, 6), rnd.randint(4, 9)
    cols = [(float(rnd.randint(-3, 0)), float(rnd.randint(1, 4))) for _ in range(n)]
    rows = []
    for _ in range(m):
        terms = [(j, rnd.randint(-3, 3)) for j in range(n) if rnd.random() < 0.6]
        terms = [(j, v) for j, v in terms if v] or [(0, 1)]
        sense = rnd.choice([b"<", b">", b"="])
        rhs = float(rnd.randint(-8, 8))
        rows.append((terms, sense, rhs))
    return cols, rows


# Seeds whose systems are infeasible (seed 4 draws a feasible one), so that
# every case runs; checked below rather than skipped.
INFEASIBLE_SEEDS = [0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]


@pytest.mark.parametrize("seed", INFEASIBLE_SEEDS)
def test_iis_is_infeasible_and_irreducible(sm, highs, seed):
    inf = float("inf")
    cols, rows = random_system(seed)
    n, m = len(cols), len(rows)
    system = [(t, rhs if s != b"<" else -inf, rhs if s != b">" else inf) for t, s, rhs in rows]
    assert not _feasible(highs, cols, system), "the seed no longer draws an infeasible system"
    for lb, ub in cols:
        sm.var(lb=lb, ub=ub)
    for terms, s, rhs in rows:
        sm.constr(terms, s, rhs)
    sm.update()
    assert sm.lib.ZMRcomputeIIS(sm.h) == 0, sm.err()
    in_rows = iis_flags(sm, b"IISConstr", m)
    in_lb, in_ub = iis_flags(sm, b"IISLB", n), iis_flags(sm, b"IISUB", n)

    def subsystem(drop=None):
        c = [
            (lb if in_lb[j] and drop != ("lb", j) else -inf, ub if in_ub[j] and drop != ("ub", j) else inf)
            for j, (lb, ub) in enumerate(cols)
        ]
        r = [system[k] for k in range(m) if in_rows[k] and drop != ("row", k)]
        return c, r

    assert not _feasible(highs, *subsystem())
    members = (
        [("row", k) for k in range(m) if in_rows[k]]
        + [("lb", j) for j in range(n) if in_lb[j]]
        + [("ub", j) for j in range(n) if in_ub[j]]
    )
    for member in members:
        assert _feasible(highs, *subsystem(member)), member
    assert sm.count(b"IISMinimal") == 1


def test_iis_of_an_empty_infeasible_row(sm, slib):
    assert slib.ZMRaddconstr(sm.h, 0, None, None, b"<", 0.0, None) == 0
    assert slib.ZMRaddconstr(sm.h, 0, None, None, b">", 1.0, None) == 0
    sm.update()
    assert slib.ZMRcomputeIIS(sm.h) == 0, sm.err()
    assert iis_flags(sm, b"IISConstr", 2) == [0, 1]


@pytest.mark.parametrize(
    "param, value",
    [
        (b"Cutoff", -1.0),  # would cut off every point of a zero objective
        (b"BestObjStop", 100.0),  # would stop at the first point found
    ],
)
def test_objective_limits_play_no_part_in_feasibility(sm, slib, param, value):
    # A feasible MIP stays feasible whatever the limits on its objective.
    sm.var(ub=5, obj=1, vtype=b"I")
    sm.var(ub=5, obj=1, vtype=b"I")
    sm.constr([(0, 1), (1, 1)], b">", 1)
    sm.set_param(param, value)
    sm.update()
    assert slib.ZMRcomputeIIS(sm.h) == ERROR_IIS_NOT_INFEASIBLE, sm.err()
