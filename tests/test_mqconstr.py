"""Model.addMQConstr: one quadratic constraint from numeric matrices over
variable vectors, checked against the same model built term by term."""

from types import SimpleNamespace

import numpy as np
import pytest
import scipy.sparse as sp

import zemlorpy as zp
from zemlorpy import ZMR, Model, ZemlorError


def qconstrs_added(m):
    m.update()
    assert len(m._Model__qconstrs) == m.NumQConstrs
    return m.NumQConstrs


def quad_terms(m, qc):
    """The row of qc as {(name1, name2): coeff} and {name: coeff}, merged and
    with each pair in sorted order."""
    e = m.getQCRow(qc)
    quad, lin = {}, {}
    for k in range(e.size()):
        key = tuple(sorted((e.getVar1(k).VarName, e.getVar2(k).VarName)))
        quad[key] = quad.get(key, 0.0) + e.getCoeff(k)
    le = e.getLinExpr()
    for k in range(le.size()):
        lin[le.getVar(k).VarName] = lin.get(le.getVar(k).VarName, 0.0) + le.getCoeff(k)
    return quad, lin


def test_help_example_and_handle(model):
    Q = np.full((2, 3), 1.0)
    xL = model.addMVar(2, name="l")
    xR = model.addMVar(3, name="r")
    c = model.addMQConstr(Q, None, ZMR.LESS_EQUAL, 1.0, xL, xR)
    # The handle awaits an update even in update mode 1.
    assert model.Params.UpdateMode == 1 and isinstance(c, zp.QConstr) and c._qconstrno == -1
    assert model._Model__qconstrs[-1] is c
    assert qconstrs_added(model) == 1
    quad, lin = quad_terms(model, c)
    assert quad == {(f"l[{i}]", f"r[{j}]"): 1.0 for i in range(2) for j in range(3)} and lin == {}
    assert (c.QCSense, c.QCRHS, c.QCName) == ("<", 1.0, "")
    assert (
        'addMQConstr(self, Q, c, sense, rhs, xQ_L=None, xQ_R=None, xc=None, name="")'
        in Model.addMQConstr.__doc__
    )


def test_repeated_entries_and_variables_are_merged(model):
    x = model.addMVar(2, name="x")
    v0 = x[0].item()
    # A repeated position and an explicit zero, over a vector holding x[0] twice.
    Q = sp.coo_matrix(([1.0, 2.0, 0.0, 4.0], ([0, 0, 1, 0], [0, 0, 1, 1])), shape=(2, 2))
    q = model.addMQConstr(
        Q, np.array([1.0, 1.0]), b"<", np.float64(2), x, x, zp.MVar.fromlist([v0, v0]), name="q"
    )
    qconstrs_added(model)
    quad, lin = quad_terms(model, q)
    assert quad == {("x[0]", "x[0]"): 3.0, ("x[0]", "x[1]"): 4.0} and lin == {"x[0]": 2.0}
    assert (q.QCRHS, q.QCName) == (2.0, "q")


@pytest.mark.parametrize("rhs", [3, 3.0, np.float32(3.0), np.array(3.0), np.array([3.0]), np.array([[3.0]])])
def test_rhs_forms(model, rhs):
    x = model.addMVar(1)
    q = model.addMQConstr(None, np.array([1.0]), "=", rhs, xc=x)
    qconstrs_added(model)
    assert q.QCRHS == 3.0


@pytest.mark.parametrize("sense", ["<", b"<", bytearray(b"<"), "\u013c"])  # only the low byte counts
def test_sense_forms(model, sense):
    x = model.addMVar(1)
    q = model.addMQConstr(None, np.array([1.0]), sense, 1.0, xc=x)
    qconstrs_added(model)
    assert q.QCSense == "<"


def test_absent_parts_ignore_their_variables(model):
    x = model.addMVar(2)
    # Q None: xQ_L and xQ_R are not looked at; c None: xc neither.
    a = model.addMQConstr(None, None, "<", 0.0, "bad", 3, object())
    b = model.addMQConstr(None, np.array([1.0, -1.0]), ">", 1.0, xQ_L="bad", xc=x)
    # A dense all-zero Q is still checked against its vectors, but adds no term.
    c = model.addMQConstr(np.zeros((2, 2)), None, "<", 1.0, x, x, xc="bad")
    with pytest.raises(ZemlorError, match="Q and x dimensions do not match"):
        model.addMQConstr(np.zeros((2, 3)), None, "<", 1.0, x, x)
    assert qconstrs_added(model) == 3
    assert [model.getQCRow(q).size() for q in (a, b, c)] == [0, 0, 0]
    assert model.getQCRow(b).getLinExpr().size() == 2
    # An empty c over an empty vector adds a constraint without terms.
    model.addMQConstr(None, np.array([]), "<", 1.0, xc=zp.MVar.fromlist([]))
    assert qconstrs_added(model) == 4


def test_none_uses_every_variable_of_the_model(model):
    model.addMVar(3, name="x")
    q = model.addMQConstr(np.eye(3), np.ones(3), "<", 4.0)
    qconstrs_added(model)
    quad, lin = quad_terms(model, q)
    assert quad == {(f"x[{i}]", f"x[{i}]"): 1.0 for i in range(3)} and lin == {
        f"x[{i}]": 1.0 for i in range(3)
    }
    with pytest.raises(ZemlorError, match="Incompatible 'c' argument length"):
        model.addMQConstr(None, np.ones(2), "<", 4.0)


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        (dict(rhs=np.array([1.0, 2.0])), ValueError, None),
        (dict(rhs="x"), ValueError, None),
        (dict(rhs=None), TypeError, None),
        (dict(c=np.ones((2, 1))), ZemlorError, "'c' argument must be a 1-D array"),
        (dict(c=[1.0, 2.0]), AttributeError, None),
        (dict(c=np.ones(3)), ZemlorError, "Incompatible 'c' argument length"),
        (dict(c=np.array(["a", "b"], dtype=object)), ValueError, None),
        (dict(xc="bad"), Exception, None),
        (dict(Q=np.ones((3, 2))), ZemlorError, "Q and x dimensions do not match"),
        (dict(Q=np.ones((2, 3))), ZemlorError, "Q and x dimensions do not match"),
        (dict(Q=np.ones(2)), ZemlorError, "Q and x dimensions do not match"),  # a 1 by 2 matrix
        (dict(name=None), AttributeError, None),
        (dict(sense="<="), ValueError, None),
        (dict(sense=""), ValueError, None),
        (dict(sense=b"<="), TypeError, None),
        (dict(sense=1), TypeError, None),
        (dict(sense="x"), ZemlorError, "Invalid sense"),
    ],
)
def test_refusals_add_nothing(model, kwargs, error, text):
    x = model.addMVar(2)
    args = dict(Q=np.eye(2), c=np.ones(2), sense="<", rhs=1.0, xQ_L=x, xQ_R=x, xc=x, name="q")
    args.update(kwargs)
    with pytest.raises(error, match=text):
        model.addMQConstr(**args)
    assert qconstrs_added(model) == 0


def test_variables_of_another_model_are_refused(model):
    x = model.addMVar(2)
    other = Model("other")
    try:
        y = other.addMVar(2)
        for kwargs in (dict(xQ_L=y), dict(xQ_R=y), dict(xc=y)):
            args = dict(Q=np.eye(2), c=np.ones(2), sense="<", rhs=1.0, xQ_L=x, xQ_R=x, xc=x)
            args.update(kwargs)
            with pytest.raises(ZemlorError, match="Variable not in model") as info:
                model.addMQConstr(**args)
            assert info.value.errno == ZMR.ERROR_NOT_IN_MODEL
    finally:
        other.dispose()
    assert qconstrs_added(model) == 0


def test_variables_awaiting_update_are_refused_by_the_library(model):
    model.Params.UpdateMode = 0
    model.update()
    x = model.addMVar(2)
    assert x[0].item()._colno == -1
    with pytest.raises(ZemlorError):
        model.addMQConstr(np.eye(2), None, "<", 1.0, x, x)
    assert qconstrs_added(model) == 0


def coordinates(row, col, nnz=None):
    """The coordinate form as the method reads it, for a SciPy that lets
    positions through unchecked (SciPy checks them when it converts, but
    nothing guarantees it)."""
    row, col = np.array(row, dtype=np.int64), np.array(col, dtype=np.int64)
    return SimpleNamespace(
        shape=(2, 2), nnz=len(row) if nnz is None else nnz, row=row, col=col, data=np.ones(len(row))
    )


@pytest.mark.parametrize(
    "Q, error",
    [
        (coordinates([0, 2], [0, 1]), IndexError),
        (coordinates([0, 1], [-1, 1]), IndexError),
        (coordinates([0, 1], [0, 1], nnz=3), IndexError),
        (coordinates([0, 2**40], [0, 1]), ValueError),  # beyond the library's 32-bit indices
        (coordinates([0, 1], [-(2**40), 1]), ValueError),
    ],
)
def test_sparse_positions_are_checked(model, monkeypatch, Q, error):
    x = model.addMVar(2)
    monkeypatch.setattr(sp, "coo_matrix", lambda Q, dtype=None, copy=False: Q)
    with pytest.raises(error):
        model.addMQConstr(Q, None, "<", 1.0, x, x)
    assert qconstrs_added(model) == 0


def test_int64_sparse_indices_are_read_as_their_values(model):
    x = model.addMVar(3, name="x")
    Q = sp.coo_matrix(
        ([1.5, 2.5], (np.array([0, 2], dtype=np.int64), np.array([2, 1], dtype=np.int64))), shape=(3, 3)
    )
    q = model.addMQConstr(Q, None, "<", 1.0, x, x)
    qconstrs_added(model)
    assert quad_terms(model, q)[0] == {("x[0]", "x[2]"): 1.5, ("x[1]", "x[2]"): 2.5}


# ---- solving against a referee ----


def referee_problem(seed, n=5):
    rng = np.random.default_rng(seed)
    B = rng.normal(size=(n, n))
    Q = B.T @ B + np.eye(n)
    Q[np.abs(Q) < 0.3] = 0.0  # sparse, and stays convex through the diagonal
    Q += n * np.eye(n)
    return Q, rng.normal(size=n), rng.normal(size=n)


def solve(m):
    m.Params.OutputFlag = 0
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    return m.ObjVal


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_solves_like_the_scalar_model_and_its_files(tmp_path, seed):
    Q, a, cobj = referee_problem(seed)
    n = len(a)
    with Model("matrix") as m, Model("scalar") as r:
        x = m.addMVar(n, lb=-10.0, name="x")
        # An upper triangle in coordinate form: each pair once, as the
        # scalar model writes it.
        U = sp.coo_matrix(np.triu(Q) + np.triu(Q, 1))
        m.addMQConstr(U, a, "<", 4.0, x, x, x, name="ball")
        m.setObjective(cobj @ x)
        xs = [r.addVar(lb=-10.0, name=f"x[{i}]") for i in range(n)]
        e = zp.QuadExpr()
        for i in range(n):
            for j in range(n):
                if Q[i, j]:
                    e += Q[i, j] * xs[i] * xs[j]
            e += a[i] * xs[i]
        r.addQConstr(e <= 4.0, name="ball")
        r.setObjective(zp.quicksum(cobj[i] * xs[i] for i in range(n)))
        expected = solve(r)
        assert solve(m) == pytest.approx(expected, rel=1e-5, abs=1e-6)
        for ext in ("lp", "mps"):
            f = tmp_path / f"m.{ext}"
            m.write(str(f))
            with zp.read(str(f)) as back:
                assert back.NumQConstrs == 1
                assert solve(back) == pytest.approx(expected, rel=1e-5, abs=1e-6)
