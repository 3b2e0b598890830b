"""The fixed model of a MIP with general constraints: the constraints go,
and every variable they relate keeps its value from the solution, so that
the fixed model cannot do better than the MIP it comes from."""

import math

import pytest

import zemlorpy as zp
from zemlorpy import ZMR


def with_max(m):
    x1, x2, y = (m.addVar(ub=10, name=n) for n in ("x1", "x2", "y"))
    m.addConstr(x1 + x2 >= 4)
    m.addGenConstrMax(y, [x1, x2])
    m.setObjective(y + 0.01 * (x1 + x2))
    return 2.04


def with_abs(m):
    x, y = m.addVar(lb=-10, ub=10, name="x"), m.addVar(ub=10, name="y")
    m.addConstr(x <= -3)
    m.addGenConstrAbs(y, x)
    m.setObjective(y)
    return 3


def with_indicator(m):
    b, x = m.addVar(vtype=ZMR.BINARY, name="b"), m.addVar(name="x")
    m.addConstr(b >= 1)
    m.addGenConstrIndicator(b, True, x >= 3)
    m.setObjective(x)
    return 3


def with_exp(m):
    x, y = m.addVar(ub=3, name="x"), m.addVar(ub=30, name="y")
    m.addConstr(x >= 1)
    m.addGenConstrExp(x, y)
    m.setObjective(y)
    return math.e


@pytest.mark.parametrize("build", [with_max, with_abs, with_indicator, with_exp])
@pytest.mark.parametrize("how", ["fixed", "convertToFixed"])
def test_the_fixed_model_keeps_what_the_general_constraints_held(env, build, how):
    with zp.Model(env=env) as m:
        expected = build(m)
        m.optimize()
        assert m.ObjVal == pytest.approx(expected, rel=1e-3)
        values = [v.X for v in m.getVars()]
        if how == "fixed":
            fixed = m.fixed()
        else:
            m.convertToFixed()
            fixed = m
        try:
            assert fixed.NumGenConstrs == 0 and fixed.IsMIP == 0
            fixed.optimize()
            assert fixed.Status == ZMR.OPTIMAL
            assert fixed.ObjVal == pytest.approx(m.ObjVal if fixed is not m else expected, rel=1e-3)
            assert [v.X for v in fixed.getVars()] == pytest.approx(values, rel=1e-6, abs=1e-6)
        finally:
            if fixed is not m:
                fixed.dispose()
