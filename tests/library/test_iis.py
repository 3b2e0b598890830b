"""Irreducible infeasible subsystems: the deletion filter finds the known
conflict in LP and MIP models, honours the force flags, and refuses feasible
models."""

import ctypes

import pytest

from conftest import ERROR_DATA_NOT_AVAILABLE
from test_solve_support import (CALLBACK, CB_IIS, ERROR_IIS_NOT_INFEASIBLE, INF, dbls, ints, sm,
                                slib)  # noqa: F401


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
