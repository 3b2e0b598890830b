"""Derived models, the in-place conversion to the fixed model, the
feasibility relaxation and the auxiliary environments."""

import pytest

import zemlorpy as zp
from zemlorpy import ZMR


@pytest.fixture
def model(env):
    m = zp.Model("derived", env=env)
    yield m
    m.dispose()


def lp(m):
    """max 3x + 2y, x + y <= 4, x + 3y <= 6, x <= 3: optimum 11 at (3, 1),
    duals 2 and 0 on the two rows (x's bound holds the rest)."""
    x = m.addVar(ub=3, name="x")
    y = m.addVar(name="y")
    c0 = m.addConstr(x + y <= 4, "c0")
    c1 = m.addConstr(x + 3 * y <= 6, "c1")
    m.setObjective(3 * x + 2 * y, ZMR.MAXIMIZE)
    m.update()
    return x, y, c0, c1


def mip(m):
    """max 5x + 4y, 6x + 4y <= 24, x + 2y <= 6, integers: optimum 20 at (4, 0)
    or (2, 2)... the LP bound is 21 at (3, 1.5)."""
    x = m.addVar(vtype=ZMR.INTEGER, name="x")
    y = m.addVar(vtype=ZMR.INTEGER, name="y")
    m.addConstr(6 * x + 4 * y <= 24, "a")
    m.addConstr(x + 2 * y <= 6, "b")
    m.setObjective(5 * x + 4 * y, ZMR.MAXIMIZE)
    m.update()
    return x, y


def solved(m):
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    return m.ObjVal


def test_lp_versions_solve_to_the_values_theory_gives(model):
    lp(model)
    primal = solved(model)
    assert primal == pytest.approx(11)
    for make in (model.copy, model.relax, model.presolve, model.linearize, model.dualize):
        derived = make()
        try:
            assert derived is not model and derived._uenv is model._uenv
            assert solved(derived) == pytest.approx(primal)
        finally:
            derived.dispose()
    feas = model.feasibility()
    try:
        assert solved(feas) == pytest.approx(0)
    finally:
        feas.dispose()


def test_mip_relax_and_fixed(model):
    x, y = mip(model)
    relaxed = model.relax()
    try:
        assert all(v.VType == ZMR.CONTINUOUS for v in relaxed.getVars())
        assert solved(relaxed) == pytest.approx(21)
    finally:
        relaxed.dispose()
    presolved = model.presolve()
    try:
        assert solved(presolved) == pytest.approx(20)
    finally:
        presolved.dispose()
    assert solved(model) == pytest.approx(20)
    fixed = model.fixed()
    try:
        assert solved(fixed) == pytest.approx(20)
        assert all(v.VType == ZMR.CONTINUOUS for v in fixed.getVars())
        fixed.getAttr("Pi", fixed.getConstrs())  # an LP: duals are there
    finally:
        fixed.dispose()


def test_pending_changes_and_independence(model, env):
    x, y, c0, c1 = lp(model)
    z = model.addVar(name="z")  # pending
    relaxed = model.relax()
    assert model.NumVars == 2 and relaxed.NumVars == 2
    dual = model.dualize()
    assert model.NumVars == 3 and z.index == 2
    other = zp.Env(params={"OutputFlag": 0})
    moved = model.copy(other)
    try:
        assert moved._uenv is other
        model.dispose()
        for m in (relaxed, dual, moved):
            m.optimize()
            assert m.Status == ZMR.OPTIMAL
    finally:
        for m in (relaxed, dual, moved):
            m.dispose()
        other.dispose()


def test_copy_into_a_disposed_env_and_refusals(model, env):
    lp(model)
    # Told through the user environment, whose last error the library sets.
    with pytest.raises(zp.ZemlorError, match="The fixed model needs a solution"):
        model.fixed()
    qp = zp.Model("qp", env=env)
    try:
        a = qp.addVar()
        qp.setObjective(a * a + a)
        with pytest.raises(zp.ZemlorError, match="Presolve is available for linear models"):
            qp.presolve()
    finally:
        qp.dispose()
    gone = zp.Env(params={"OutputFlag": 0})
    gone.dispose()
    with pytest.raises(zp.ZemlorError) as info:
        model.copy(gone)
    assert info.value.errno == -1 and info.value.message == "Environment is in invalid or closed state"
    with pytest.raises(zp.ZemlorError):
        model.singleScenarioModel()


def test_convert_to_fixed_updates_the_handle_lists(model):
    x, y = mip(model)
    s = model.addVar(ub=5, name="s")
    t = model.addVar(ub=5, name="t")
    sos = model.addSOS(ZMR.SOS_TYPE1, [s, t], [1, 2])
    model.setObjective(5 * x + 4 * y + s + t, ZMR.MAXIMIZE)
    model.update()
    constrs = model.getConstrs()
    held = model.getSOSs()
    solved(model)
    model.convertToFixed()
    assert model.getConstrs()[:2] == constrs
    assert len(model.getConstrs()) == model.NumConstrs
    assert model.getSOSs() == [] and held[0] is sos
    with pytest.raises(zp.ZemlorError, match="was removed from the model"):
        sos.getAttr("IISSOS")
    assert solved(model) == pytest.approx(25)


def infeasible(m):
    """x, y in [0, 3] with x + y >= 10 and x - y == 0: the least total
    violation of the rows is 4 (x = y = 3), of the bounds also 4."""
    x = m.addVar(ub=3, name="x")
    y = m.addVar(ub=3, name="y")
    c0 = m.addConstr(x + y >= 10, "c0")
    c1 = m.addConstr(x - y == 0, "c1")
    m.update()
    return x, y, c0, c1


@pytest.mark.parametrize(
    "relax",
    [
        lambda m, x, y, c0, c1: m.feasRelaxS(0, True, False, True),
        lambda m, x, y, c0, c1: m.feasRelaxS(0, True, True, False),
        lambda m, x, y, c0, c1: m.feasRelax(0, True, None, None, None, [c0], [1.0]),
        lambda m, x, y, c0, c1: m.feasRelax(0, True, [x, y], None, [1.0, 1.0], None, None),
    ],
)
def test_feasrelax_gives_the_least_violation(model, relax):
    handles = infeasible(model)
    value = relax(model, *handles)
    assert isinstance(value, float) and value == pytest.approx(4)
    assert len(model.getVars()) == model.NumVars > 2
    assert handles[0].index == 0
    model.optimize()
    assert model.Status == ZMR.OPTIMAL


def test_feasrelax_weights_penalties(model):
    x, y, c0, c1 = infeasible(model)
    # Relaxing x's bound at 5 a unit and the row at 2 a unit: the row is cheaper.
    assert model.feasRelax(0, True, [x, x], None, [9, 5], [c0], [2]) == pytest.approx(8)


@pytest.mark.parametrize(
    "call,text",
    [
        (lambda m, h: m.feasRelax(3, True, None, None, None, None, None), "Invalid argument of relaxobjtype"),
        (lambda m, h: m.feasRelaxS(-1, True, True, True), "Invalid argument of relaxobjtype"),
        (
            lambda m, h: m.feasRelax(0, True, None, [1.0], None, None, None),
            "Length of penalty list differs from length of variable list",
        ),
        (
            lambda m, h: m.feasRelax(0, True, [h[0]], None, [1, 2], None, None),
            "Length of penalty list differs from length of variable list",
        ),
        (
            lambda m, h: m.feasRelax(0, True, None, None, None, [h[2]], []),
            "Length of penalty list differs from length of constraint list",
        ),
    ],
)
def test_feasrelax_argument_errors(model, call, text):
    handles = infeasible(model)
    model.addVar(name="pending")
    with pytest.raises(zp.ZemlorError) as info:
        call(model, handles)
    assert info.value.errno == 0 and info.value.message == text
    assert model.NumVars == 3  # update ran first


def test_feasrelax_with_nothing_to_relax(model):
    infeasible(model)
    assert model.feasRelax(0, True, None, None, None, [], None) == 0
    result = model.feasRelaxS(0, True, False, False)
    assert result == 0 and isinstance(result, int)
    assert model.NumVars == 2


def test_feasrelax_refuses_handles_outside_the_arrays(model, env):
    x, y, c0, c1 = infeasible(model)
    model.remove(y)
    model.update()
    with pytest.raises(zp.ZemlorError) as info:
        model.feasRelax(0, False, [y], [1.0], None, None, None)
    assert info.value.errno == ZMR.ERROR_NOT_IN_MODEL and info.value.message == "Variable not in model"
    big = zp.Model("big", env=env)
    try:
        bx = big.addVar()
        rows = [big.addConstr(bx <= i) for i in range(5)]
        big.update()
        with pytest.raises(zp.ZemlorError) as info:
            model.feasRelax(0, False, None, None, None, [rows[4]], [1.0])
        assert info.value.message == "Constraint not in model"
    finally:
        big.dispose()
    assert model.NumVars == 1  # nothing was added


def test_auxiliary_environments(model):
    lp(model)
    for bad in (-1, -0.5):
        with pytest.raises(zp.ZemlorError) as info:
            model.getConcurrentEnv(bad)
        assert info.value.errno == -1 and info.value.message == "Environment number must be non-negative"
    a = model.getMultiobjEnv(0)
    b = model.getMultiobjEnv(0)
    assert isinstance(a, zp.Env) and a is not b
    a.dispose()
    b.setParam("TimeLimit", 10)  # the library's environment is still there
    c = model.getConcurrentEnv(1)
    c.setParam("Method", 0)
    assert model.discardConcurrentEnvs() is None
    with pytest.raises(zp.ZemlorError):  # the library freed it: refused, not used
        c.setParam("Method", 1)
    assert model.discardMultiobjEnvs() is None
    assert solved(model) == pytest.approx(11)
