"""What a solve leaves as its results: a basis only from a solve that made
one (a basis the user set stays a start), the Farkas proof beside the Farkas
dual of an infeasible LP, unsigned zeros in the ranging (also where no
engine instance was kept for it), and an IIS refused with the limit that
stopped it."""

import math

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

from conftest import force_engine

SA_VAR = ("SAObjLow", "SAObjUp", "SALBLow", "SALBUp", "SAUBLow", "SAUBUp")
SA_CONSTR = ("SARHSLow", "SARHSUp")


@pytest.fixture
def env():
    e = zp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


def basis_lp(env):
    """An LP whose optimum puts x and y at their upper bounds and z at zero."""
    m = zp.Model(env=env)
    m.addVar(ub=1, obj=-1, name="x")
    m.addVar(ub=2, obj=-1, name="y")
    m.addVar(ub=3, name="z")
    m.addConstr(zp.quicksum(m.getVars()) <= 10, "cap")
    m.update()
    return m


def assert_no_basis(m):
    for attr, elements in (("VBasis", m.getVars()), ("CBasis", m.getConstrs())):
        with pytest.raises(zp.ZemlorError) as info:
            m.getAttr(attr, elements)
        assert info.value.errno == ZMR.ERROR_DATA_NOT_AVAILABLE


# Ways the re-solve of a model makes no basis.
def turn_mip(m, monkeypatch):
    m.getVars()[0].VType = ZMR.INTEGER


def add_quadratic_constraint(m, monkeypatch):
    x = m.getVars()
    m.addQConstr(x[0] * x[0] + x[1] * x[1] <= 9)


def run_on_scip(m, monkeypatch):
    force_engine(monkeypatch, "scip")
    m.reset()  # the objective is unchanged: a fresh solve, on SCIP


@pytest.mark.parametrize("change", [turn_mip, add_quadratic_constraint, run_on_scip])
def test_a_user_basis_is_no_result_of_a_solve_without_basis(env, monkeypatch, change):
    m = basis_lp(env)
    m.optimize()
    # The user's start: x basic although it ends at its upper bound.
    m.setAttr("VBasis", m.getVars(), [ZMR.BASIC, ZMR.BASIC, ZMR.NONBASIC_LOWER])
    m.setAttr("CBasis", m.getConstrs(), [ZMR.NONBASIC_LOWER])
    change(m, monkeypatch)
    if change is add_quadratic_constraint:
        force_engine(monkeypatch, "scip")
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert_no_basis(m)
    # A cold solve of the same model answers the same.
    cold = m.copy()
    cold.setAttr("VBasis", cold.getVars(), [0, 0, 0])
    cold.setAttr("CBasis", cold.getConstrs(), [0])
    cold.reset(1)
    cold.optimize()
    assert_no_basis(cold)


def test_a_user_basis_stays_a_start_across_solves_and_copies(env):
    m = basis_lp(env)
    cold = basis_lp(env)
    cold.optimize()
    vb = cold.getAttr("VBasis", cold.getVars())
    cb = cold.getAttr("CBasis", cold.getConstrs())
    m.setAttr("VBasis", m.getVars(), vb)
    m.setAttr("CBasis", m.getConstrs(), cb)
    m.update()
    # Readable as written until a solve answers.
    assert m.getAttr("VBasis", m.getVars()) == vb
    x = m.getVars()[0]
    x.VType = ZMR.INTEGER
    m.optimize()
    assert_no_basis(m)
    # The copy carries the start as a start, readable as written before
    # it is solved.
    copy = m.copy()
    assert copy.getAttr("VBasis", copy.getVars()) == vb
    for model in (m, copy):
        model.getVars()[0].VType = ZMR.CONTINUOUS
        model.reset(0)  # keeps the start, drops the kept instance
        model.optimize()
        # The start was the optimal basis: nothing left to iterate.
        assert model.IterCount == 0
        assert model.getAttr("VBasis", model.getVars()) == vb


def farkas_proof_of(m):
    """The violation of the combined inequality that the Farkas dual makes of
    the rows, computed here from the model alone; the dual's signs must be
    those of a valid combination (>= 0 on >= rows, <= 0 on <= rows)."""
    y = m.getAttr("FarkasDual", m.getConstrs())
    for c, yi in zip(m.getConstrs(), y):
        assert not (c.Sense == "<" and yi > 1e-9) and not (c.Sense == ">" and yi < -1e-9)
    rhs = sum(yi * c.RHS for c, yi in zip(m.getConstrs(), y))
    lhs = 0.0
    for v in m.getVars():
        d = sum(yi * m.getCoeff(c, v) for c, yi in zip(m.getConstrs(), y))
        if abs(d) > 1e-12:
            lhs += d * (v.UB if d > 0 else v.LB)
    return rhs - lhs


@pytest.mark.parametrize("sense", [ZMR.MINIMIZE, ZMR.MAXIMIZE])
@pytest.mark.parametrize(
    "rows",
    [
        [("a + b", ">", 3)],
        [("-a - b", "<", -3), ("a - b", "<", 5)],
        [("a + 2 * b", "=", 7), ("a", ">", -1)],
    ],
    ids=["ge", "le", "eq"],
)
def test_farkas_proof_goes_with_the_farkas_dual(env, sense, rows):
    m = zp.Model(env=env)
    m.Params.InfUnbdInfo = 1
    a = m.addVar(ub=1, obj=1, name="a")
    b = m.addVar(lb=-1, ub=1, obj=1, name="b")
    for k, (lhs, op, rhs) in enumerate(rows):
        expr = eval(lhs, {"a": a, "b": b})
        m.addConstr(expr <= rhs if op == "<" else expr >= rhs if op == ">" else expr == rhs, f"r{k}")
    m.ModelSense = sense
    m.optimize()
    assert m.Status == ZMR.INFEASIBLE
    proof = m.getAttr("FarkasProof")
    assert proof > 0
    assert proof == pytest.approx(farkas_proof_of(m), rel=1e-9, abs=1e-9)


def test_no_farkas_proof_without_a_certificate(env):
    m = zp.Model(env=env)
    a = m.addVar(ub=1)
    m.addConstr(a >= 3)
    m.optimize()  # InfUnbdInfo 0: no Farkas dual
    with pytest.raises(AttributeError, match="data not available"):
        m.getAttr("FarkasProof")
    m.Params.InfUnbdInfo = 1
    a.UB = 4
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    with pytest.raises(AttributeError, match="data not available"):
        m.getAttr("FarkasProof")


def test_iis_stopped_by_a_limit_names_it(env, engine):
    m = zp.Model(env=env)
    a = m.addVar(vtype=ZMR.INTEGER)
    b = m.addVar()
    m.addConstr(a + b >= 2)
    m.addConstr(a + b <= 1)
    m.Params.TimeLimit = 0
    with pytest.raises(zp.ZemlorError) as info:
        m.computeIIS()
    assert "TimeLimit 0" in str(info.value)


def ranged_lp(env, sense, warm=1):
    """A solved LP with zero objective ranges and a zero right-hand-side
    range among its SA values."""
    m = zp.Model(env=env)
    m.Params.LPWarmStart = warm
    x = [m.addVar(ub=ub, obj=sense * c) for c, ub in [(3, 8), (5, 6), (4, 7), (2, 9)]]
    m.addConstr(2 * x[0] + 3 * x[1] + x[2] + x[3] <= 20.5)
    m.addConstr(x[0] + x[1] + 4 * x[2] >= 2)
    m.addConstr(x[0] - x[3] == 1)
    m.ModelSense = sense
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    return m


def ranging(m):
    return {a: m.getAttr(a, m.getVars()) for a in SA_VAR} | {
        a: m.getAttr(a, m.getConstrs()) for a in SA_CONSTR
    }


@pytest.mark.parametrize("sense", [ZMR.MINIMIZE, ZMR.MAXIMIZE])
def test_zero_ranges_are_unsigned(env, sense):
    sa = ranging(ranged_lp(env, sense))
    zeros = {attr: [v for v in values if v == 0.0] for attr, values in sa.items()}
    assert zeros["SAObjLow" if sense == ZMR.MINIMIZE else "SAObjUp"]
    assert zeros["SARHSLow"]
    assert all(math.copysign(1.0, v) == 1.0 for values in zeros.values() for v in values)


@pytest.mark.parametrize("sense", [ZMR.MINIMIZE, ZMR.MAXIMIZE])
def test_ranging_without_a_kept_instance_matches_the_kept_one(env, sense):
    """LPWarmStart 0 keeps no engine instance, not even for the ranging,
    which a fresh instance then answers from the problem and its basis."""
    kept, fresh = ranging(ranged_lp(env, sense, 1)), ranging(ranged_lp(env, sense, 0))
    for attr, values in kept.items():
        assert fresh[attr] == pytest.approx(values), attr
