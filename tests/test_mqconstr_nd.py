"""Quadratic constraints from matrix quadratic expressions: Model.addConstr
with a matrix quadratic side and Model._addNDQConstr."""

import numpy as np
import pytest
import scipy.sparse as sp

import zemlorpy as zp
from zemlorpy import ZMR, Model, MQuadExpr, ZemlorError


class Spy(Model):
    """Records the calls of addMQConstr (the compact road)."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._calls = []

    def addMQConstr(self, *args, **kwargs):
        self._calls.append(args)
        return super().addMQConstr(*args, **kwargs)


@pytest.fixture
def model():
    m = Spy("ndq")
    m.Params.OutputFlag = 0
    yield m
    m.dispose()


def added(m):
    m.update()
    assert len(m.getQConstrs()) == m.NumQConstrs
    return m.NumQConstrs


def terms(m, qc):
    """({sorted name pair: coeff}, {name: coeff}, sense, rhs) of one row."""
    e = m.getQCRow(qc)
    quad = {}
    for k in range(e.size()):
        key = tuple(sorted((e.getVar1(k).VarName, e.getVar2(k).VarName)))
        quad[key] = quad.get(key, 0.0) + e.getCoeff(k)
    le = e.getLinExpr()
    lin = {}
    for k in range(le.size()):
        lin[le.getVar(k).VarName] = lin.get(le.getVar(k).VarName, 0.0) + le.getCoeff(k)
    return quad, lin, qc.QCSense, qc.QCRHS


class Unprintable:
    def __bool__(self):
        return True

    def __str__(self):
        raise AssertionError("no name may be made")


@pytest.mark.parametrize("shape", [(0,), (2, 0)])
def test_no_element_adds_nothing(model, shape):
    X = model.addMVar(shape)
    mq = model.addConstr(X * X <= 1.0, name=Unprintable())
    assert isinstance(mq, zp.MQConstr) and mq.shape == shape
    assert added(model) == 0 and model._calls == []


def test_compact_expression_is_one_matrix_call(model):
    x = model.addMVar(3, name="x")
    Q = sp.coo_matrix(([1.0, 2.0, 3.0], ([0, 0, 2], [0, 1, 2])), shape=(3, 3))
    mq = model.addConstr(x @ Q @ x + 2 * x.sum() + 5 <= 1.0, name="q")
    assert mq.shape == () and len(model._calls) == 1
    assert added(model) == 1
    qc = mq.item()
    assert qc.QCName == "q"
    assert terms(model, qc) == (
        {("x[0]", "x[0]"): 1.0, ("x[0]", "x[1]"): 2.0, ("x[2]", "x[2]"): 3.0},
        {f"x[{i}]": 2.0 for i in range(3)},
        "<",
        -4.0,
    )


def test_compact_one_by_one_takes_the_first_name(model):
    Y = model.addMVar((1, 1), name="y")
    mq = model.addConstr(Y * Y >= 2.0, name="q")
    assert mq.shape == (1, 1) and len(model._calls) == 1
    added(model)
    assert mq.item().QCName == "q[0,0]"
    assert terms(model, mq.item()) == ({("y[0,0]", "y[0,0]"): 1.0}, {}, ">", 2.0)


def test_compact_without_quadratic_or_linear_parts(model):
    x = model.addMVar(2, name="x")
    linear_only = MQuadExpr._from_mlinexpr(x.sum() + 1.0)
    constant_only = MQuadExpr.zeros(()) + 3.0
    a = model.addConstr(linear_only <= 0.0)
    b = model.addConstr(constant_only <= 0.0)
    assert [call[0] for call in model._calls] == [None, None]  # no Q
    assert model._calls[1][1] is None  # no c
    added(model)
    assert terms(model, a.item()) == ({}, {"x[0]": 1.0, "x[1]": 1.0}, "<", -1.0)
    assert terms(model, b.item()) == ({}, {}, "<", -3.0)
    # Unnamed: the default name of the matrix call applies.
    assert a.item().QCName == b.item().QCName == ""


def test_compact_with_a_full_linear_part_is_normalised(model):
    x = model.addMVar(2, name="x")
    e = x @ np.eye(2) @ x + x[0].item() + x[0].item() - 2.0
    e._ndle._convert_to_full()
    mq = model._addNDQConstr(e, "=", "")
    assert len(model._calls) == 1
    added(model)
    assert terms(model, mq.item()) == (
        {("x[0]", "x[0]"): 1.0, ("x[1]", "x[1]"): 1.0},
        {"x[0]": 2.0},
        "=",
        2.0,
    )


def test_full_expression_one_constraint_per_element(model):
    X = model.addMVar((2, 3), name="X")
    e = X * X + 2.0 * X + 5.0
    mq = model.addConstr(e <= 0.0, name="f")
    assert mq.shape == (2, 3) and model._calls == []
    assert added(model) == 6
    for (i, j), qc in np.ndenumerate(mq._qconstrarr):
        assert qc.QCName == f"f[{i},{j}]"
        assert terms(model, qc) == ({(f"X[{i},{j}]", f"X[{i},{j}]"): 1.0}, {f"X[{i},{j}]": 2.0}, "<", -5.0)


def test_full_road_names_follow_positions_in_a_view(model):
    X = model.addMVar((2, 3), name="X")
    e = (X * X + X)[:, ::-1]  # shares the elements, with a negative stride
    mq = model.addConstr(e <= 0.0, name="r")
    assert added(model) == 6
    for (i, j), qc in np.ndenumerate(mq._qconstrarr):
        v = f"X[{i},{2 - j}]"
        assert qc.QCName == f"r[{i},{j}]" and terms(model, qc) == ({(v, v): 1.0}, {v: 1.0}, "<", 0.0)


def test_full_one_element_takes_the_element_road(model):
    X = model.addMVar((2, 3), name="X")
    one = (X * X)[1, 2]
    assert not one._is_compact and one.shape == ()
    mq = model.addConstr(one <= -5.0)
    assert model._calls == [] and added(model) == 1
    assert terms(model, mq.item()) == ({("X[1,2]", "X[1,2]"): 1.0}, {}, "<", -5.0)
    assert mq.item().QCName == ""


def test_full_road_failure_keeps_the_elements_before_it(model):
    X = model.addMVar(4, name="X")
    other = Model("other")
    try:
        y = other.addVar()
        other.update()
        e = X * X
        e[2] = y * y
        with pytest.raises(ZemlorError, match="Variable not in model"):
            model.addConstr(e <= 1.0)
    finally:
        other.dispose()
    assert added(model) == 2


def test_compact_road_refuses_another_models_variables(model):
    other = Model("other")
    try:
        y = other.addMVar(2)
        with pytest.raises(ZemlorError, match="Variable not in model"):
            model.addConstr(y @ np.eye(2) @ y <= 1.0)
    finally:
        other.dispose()
    assert added(model) == 0


# ---- solving against a referee ----


def qcp(matrix_form, seed):
    """min c'x over x in a ball around a point, with an element-wise cap
    x_i^2 <= u_i and the least-squares bound |A x - b|^2 <= r."""
    rng = np.random.default_rng(seed)
    n, k = 4, 3
    A = rng.normal(size=(k, n))
    b = rng.normal(size=k)
    c = rng.normal(size=n)
    u = rng.uniform(0.5, 2.0, n)
    r = 1.0 + float(b @ b)
    m = Model("qcp")
    m.Params.OutputFlag = 0
    x = m.addMVar(n, lb=-5.0, name="x")
    if matrix_form:
        m.addConstr((A @ x - b) @ (A @ x - b) <= r, name="ls")
        m.addConstr(x * x <= u, name="cap")
        m.setObjective(c @ x)
    else:
        xs = x.tolist()
        res = [zp.quicksum(A[i, j] * xs[j] for j in range(n)) - b[i] for i in range(k)]
        m.addQConstr(zp.quicksum(e * e for e in res) <= r, name="ls")
        for i in range(n):
            m.addQConstr(xs[i] * xs[i] <= u[i], name=f"cap[{i}]")
        m.setObjective(zp.quicksum(c[i] * xs[i] for i in range(n)))
    return m


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_solves_like_the_scalar_model_and_its_file(tmp_path, seed):
    with qcp(True, seed) as m, qcp(False, seed) as r:
        r.optimize()
        m.optimize()
        assert m.Status == r.Status == ZMR.OPTIMAL
        assert m.NumQConstrs == r.NumQConstrs == 5
        assert m.ObjVal == pytest.approx(r.ObjVal, rel=1e-5, abs=1e-6)
        f = tmp_path / "qcp.lp"
        m.write(str(f))
        with zp.read(str(f)) as back:
            back.Params.OutputFlag = 0
            back.optimize()
            assert back.NumQConstrs == 5 and back.ObjVal == pytest.approx(r.ObjVal, rel=1e-5, abs=1e-6)
