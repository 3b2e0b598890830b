"""The feasibility relaxation in place: what is appended, the penalty
objective, and the minimal relaxation."""

import ctypes

import pytest

from conftest import ERROR_INVALID_ARGUMENT, INF, dbls

NAN = float("nan")


@pytest.fixture
def infeasible(lib, model):
    # min x  s.t.  x >= 3, with 0 <= x <= 1.
    lib.ZMRsetintparam(lib.ZMRgetenv(model.h), b"OutputFlag", 0)
    model.addvar(lb=0.0, ub=1.0, obj=1.0, name=b"x")
    model.update()
    model.addconstr([0], [1.0], b">", 3.0, b"c")
    model.update()
    return model


def relax(lib, m, kind, minrelax, lb=None, ub=None, rhs=None):
    lib.ZMRfeasrelax.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int] + [
        ctypes.POINTER(ctypes.c_double)
    ] * 4
    value = ctypes.c_double(-1.0)
    code = lib.ZMRfeasrelax(m.h, kind, minrelax, lb, ub, rhs, ctypes.byref(value))
    return code, value.value


def objval(lib, m):
    lib.ZMRoptimize.argtypes = [ctypes.c_void_p]
    assert lib.ZMRoptimize(m.h) == 0
    v = ctypes.c_double()
    assert lib.ZMRgetdblattr(m.h, b"ObjVal", ctypes.byref(v)) == 0, m.err()
    return v.value


@pytest.mark.parametrize("kind,expected", [(0, 2.0), (1, 4.0)])
def test_constraint_relaxation(lib, infeasible, kind, expected):
    code, value = relax(lib, infeasible, kind, 0, rhs=dbls(1.0))
    assert (code, value) == (0, 0.0)
    # One violation variable, appended after the existing one.
    assert infeasible.count(b"NumVars") == 2 and infeasible.count(b"NumConstrs") == 1
    assert infeasible.row(0) == [(0, 1.0), (1, 1.0)]
    assert objval(lib, infeasible) == pytest.approx(expected)


def test_bound_relaxation_moves_the_bound_into_a_row(lib, infeasible):
    code, _ = relax(lib, infeasible, 0, 0, lb=dbls(INF), ub=dbls(2.0))
    assert code == 0
    assert infeasible.count(b"NumConstrs") == 2
    assert infeasible.row(1) == [(0, 1.0), (1, -1.0)]
    assert infeasible.dbl(b"UB", 0) == (0, INF)
    assert objval(lib, infeasible) == pytest.approx(4.0)  # x = 3 costs 2 per unit


def test_minimal_relaxation_restores_the_objective(lib, infeasible):
    code, value = relax(lib, infeasible, 0, 1, rhs=dbls(1.0))
    assert code == 0 and value == pytest.approx(2.0)
    # min x again, with the violation bounded by 2: x = 1.
    assert infeasible.count(b"NumConstrs") == 2
    assert infeasible.dbl(b"Obj", 0) == (0, 1.0) and infeasible.dbl(b"Obj", 1) == (0, 0.0)
    assert objval(lib, infeasible) == pytest.approx(1.0)


def test_cardinality_penalty_uses_indicators(lib, infeasible):
    code, _ = relax(lib, infeasible, 2, 0, rhs=dbls(1.0))
    assert code == 0
    assert infeasible.count(b"NumGenConstrs") == 1 and infeasible.count(b"NumBinVars") == 1


@pytest.mark.parametrize(
    "kind,minrelax,rhs", [(3, 0, 1.0), (-1, 0, 1.0), (0, 2, 1.0), (0, 0, -1.0), (0, 0, NAN)]
)
def test_refusals_change_nothing(lib, infeasible, kind, minrelax, rhs):
    code, value = relax(lib, infeasible, kind, minrelax, rhs=dbls(rhs))
    assert code == ERROR_INVALID_ARGUMENT and value == -1.0
    assert infeasible.count(b"NumVars") == 1 and infeasible.row(0) == [(0, 1.0)]


def test_minimal_cardinality_relaxation(lib, infeasible):
    # The row's activity over finite bounds limits its violation, which gives
    # the indicator a finite big-M: one violated item is the minimum.
    infeasible.addvar(lb=0.0, ub=2.0, obj=0.0, name=b"y")
    infeasible.update()
    infeasible.addconstr([1], [0.5], b">", 2.0, b"d")  # y <= 2 cannot reach 4
    infeasible.update()
    code, value = relax(lib, infeasible, 2, 1, rhs=dbls(1.0, 1.0))
    assert code == 0 and value == pytest.approx(2.0)
    code, value = relax(lib, infeasible, 2, 0, rhs=dbls(1.0, 1.0, INF))
    assert code == 0
