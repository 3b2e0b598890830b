"""Expressions that hold the same part matrices: a sum with constants and the
difference a comparison makes keep their operand's matrices, and a write
into either expression never shows in the other."""

import operator

import numpy as np
import pytest
import scipy.sparse as sp

from zemlorpy import MLinExpr, MQuadExpr

from test_mquadexpr import Q3 as Q
from test_mquadexpr import value as quad_value

A = np.array([[1.0, 0.0, 2.0], [0.0, -3.0, 0.0], [4.0, 5.0, 0.0]])


def lin_value(e):
    """Every element as (merged terms, constant), in C order; reading keeps
    the expression's value."""
    out = []
    for le in e.copy()._to_full()._learr.ravel():
        t = {}
        for i in range(le.size()):
            name = le.getVar(i).VarName
            t[name] = t.get(name, 0.0) + le.getCoeff(i)
        out.append(({k: v for k, v in t.items() if v != 0.0}, le.getConstant()))
    return out


def column_expression(X):
    """A compact (3, 1) expression with one part."""
    return sp.csr_matrix(A) @ X + 1.0


# The operations that may share the operand's part matrices.
SHARING = {
    "minus number": lambda e: e - 1,
    "plus number": lambda e: e + 2.5,
    "number plus": lambda e: 2.5 + e,
    "minus array": lambda e: e - np.arange(3.0).reshape(3, 1),
    "array plus": lambda e: np.arange(3.0).reshape(3, 1) + e,
    "plus sparse": lambda e: e + sp.csr_matrix(np.ones((3, 1))),
    "comparison": lambda e: (e <= np.ones((3, 1)))._lhs,
    "zeros plus": lambda e: MLinExpr.zeros((3, 1)) + e,
}


def lin_writes(X):
    """In-place operations of a (3, 1) expression, each with its operand."""
    return {
        "*= number": lambda e: operator.imul(e, 2.0),
        "*= array": lambda e: operator.imul(e, np.array([[2.0], [-1.0], [0.5]])),
        "*= one-element array": lambda e: operator.imul(e, np.array([3.0])),
        "*= sparse": lambda e: operator.imul(e, sp.csr_matrix(np.array([[2.0], [0.0], [3.0]]))),
        "/= number": lambda e: operator.itruediv(e, 4.0),
        "+= number": lambda e: operator.iadd(e, 1.0),
        "+= variable": lambda e: operator.iadd(e, X),
        "+= expression": lambda e: operator.iadd(e, 2 * X),
        "-= expression": lambda e: operator.isub(e, column_expression(X)),
        "clear": lambda e: e.clear(),
        "setitem": lambda e: operator.setitem(e, (1, 0), 7.0),
    }


WRITES = [
    "*= number",
    "*= array",
    "*= one-element array",
    "*= sparse",
    "/= number",
    "+= number",
    "+= variable",
    "+= expression",
    "-= expression",
    "clear",
    "setitem",
]


def check_write_leaves_other(make, share, write, written, value):
    """Writes into the operand or the result of share(make()); the other
    keeps its value, and the written one ends as it would sharing nothing."""
    e = make()
    f = share(e)
    target, other = (e, f) if written == "operand" else (f, e)
    kept = value(other)
    e2 = make()
    f2 = share(e2).copy()
    alone = e2 if written == "operand" else f2
    write(alone)
    write(target)
    assert value(other) == kept
    assert value(target) == value(alone)


@pytest.mark.parametrize("write", WRITES)
@pytest.mark.parametrize("share", list(SHARING))
@pytest.mark.parametrize("written", ["operand", "result"])
def test_a_write_into_one_sharer_leaves_the_other(X, share, write, written):
    e = column_expression(X)
    f = SHARING[share](e)
    assert f._is_compact and f._matmulparts[0][0] is e._matmulparts[0][0]
    check_write_leaves_other(
        lambda: column_expression(X), SHARING[share], lin_writes(X)[write], written, lin_value
    )


def test_writes_copy_only_while_the_matrix_is_shared(X):
    e = column_expression(X)

    def values_address(expr):
        return expr._matmulparts[0][0].data.__array_interface__["data"][0]

    f = e - 1
    shared = values_address(e)
    e *= 2.0
    assert values_address(e) != shared and values_address(f) == shared
    own = values_address(e)
    g = e + 1
    del g
    e *= 2.0
    assert values_address(e) == own
    # A caller holding the part list or the values counts as a sharer too,
    # and keeps what it held.
    parts = e._matmulparts
    e *= 2.0
    assert parts[0][0].toarray().tolist() == (4 * A).tolist()
    assert e._matmulparts[0][0].toarray().tolist() == (8 * A).tolist()
    del parts
    view = e._matmulparts[0][0].data[:]
    before = view.copy()
    e *= 0.5
    assert view.tolist() == before.tolist()


def test_a_constraint_is_what_its_comparison_was(model, X):
    b = np.array([[1.0], [2.0], [3.0]])
    e = column_expression(X)
    c = e <= b
    e *= 3.0
    e += X
    e.clear()
    kept = model.addConstr(c)
    d = column_expression(X) <= b
    fresh = model.addConstr(d)
    model.update()
    assert model.getA().toarray()[:3].tolist() == model.getA().toarray()[3:].tolist()
    assert kept.RHS.tolist() == fresh.RHS.tolist() == [[0.0], [1.0], [2.0]]
    # And the other way: writing into the comparison's side leaves e.
    e = column_expression(X)
    want = lin_value(e)
    c = e >= b
    c._lhs *= -2.0
    c._lhs.clear()
    assert lin_value(e) == want


def test_sharing_keeps_the_join_and_the_constants_apart(X):
    e = sp.csr_matrix(A) @ X
    e += 2 * X
    assert len(e._matmulparts) == 2
    f = e + 1.0
    # The sum joins its operand's parts, as a copy does, and holds the
    # joined matrix; the constants are new arrays.
    assert len(e._matmulparts) == 1 and f._matmulparts[0] is e._matmulparts[0]
    assert f._const is not e._const
    e += 1.0
    assert [c for _, c in lin_value(f)] == [1.0] * 3 and [c for _, c in lin_value(e)] == [1.0] * 3


def test_a_subclass_or_a_full_copy_rule_takes_the_copy(X):
    class Own(MLinExpr):
        pass

    e = column_expression(X)
    sub = Own(matmulparts=list(e._matmulparts), b=e._const.copy())
    assert (sub + 1.0)._matmulparts[0][0] is not e._matmulparts[0][0]
    e._keep_compact = 0
    f = e + 1.0
    assert not f._is_compact and not e._is_compact


# ---- MQuadExpr: its linear part is an MLinExpr that may share ----


@pytest.fixture
def x(model):
    x = model.addMVar(3, name="x")
    model.update()
    return x


def scalar_quadratic(x):
    """A 0-d compact MQuadExpr with a quadratic part and a compact linear part."""
    return MQuadExpr._from_quadfun(x, Q, x) + np.array([1.0, -2.0, 3.0]) @ x


def vector_quadratic(x):
    """A (3,) full MQuadExpr whose linear part is compact."""
    return x * x + sp.csr_matrix(A) @ x


def ones(q):
    """Constants of q's shape; (1,) for a 0-d q, which NumPy would hand back
    as a number."""
    return np.ones(q.shape or (1,))


QUAD_SHARING = {
    "minus array": lambda q: q - ones(q),
    "array plus": lambda q: ones(q) + q,
    "comparison": lambda q: (q <= ones(q))._lhs,
}


def quad_writes(x):
    return {
        "*= number": lambda q: operator.imul(q, 2.0),
        "*= array": lambda q: operator.imul(q, np.full(q.shape, -3.0)),
        "+= number": lambda q: operator.iadd(q, 1.0),
        "+= linear": lambda q: operator.iadd(q, x.sum() if q.size == 1 else x),
        "-= quadratic": lambda q: operator.isub(
            q, MQuadExpr._from_quadfun(x, Q, x) if q.size == 1 else x * x
        ),
        "clear": lambda q: q.clear(),
    }


@pytest.mark.parametrize(
    "write", ["*= number", "*= array", "+= number", "+= linear", "-= quadratic", "clear"]
)
@pytest.mark.parametrize("share", list(QUAD_SHARING))
@pytest.mark.parametrize("make", [scalar_quadratic, vector_quadratic])
@pytest.mark.parametrize("written", ["operand", "result"])
def test_quadratic_writes_leave_the_other(x, make, share, write, written):
    q = make(x)
    r = QUAD_SHARING[share](q)
    assert r._ndle._matmulparts[0][0] is q._ndle._matmulparts[0][0]
    check_write_leaves_other(lambda: make(x), QUAD_SHARING[share], quad_writes(x)[write], written, quad_value)


# A compact quadratic expression and a number: its linear part's sum keeps
# the part matrices and variable vectors, as the linear sum does.
QUAD_NUMBER_SHARING = {
    "minus number": lambda q: q - 2.0,
    "plus NumPy number": lambda q: q + np.float64(0.5),
    "comparison with a number": lambda q: (q <= 4.0)._lhs,
}


@pytest.mark.parametrize(
    "write", ["*= number", "*= array", "+= number", "+= linear", "-= quadratic", "clear"]
)
@pytest.mark.parametrize("share", list(QUAD_NUMBER_SHARING))
@pytest.mark.parametrize("written", ["operand", "result"])
def test_quadratic_number_sums_share_and_writes_leave_the_other(x, share, write, written):
    q = scalar_quadratic(x)
    r = QUAD_NUMBER_SHARING[share](q)
    assert r._is_compact and r._ndle._matmulparts[0][0] is q._ndle._matmulparts[0][0]
    assert r._quadparts[0][1] is q._quadparts[0][1] and r._quadparts is not q._quadparts
    check_write_leaves_other(
        lambda: scalar_quadratic(x), QUAD_NUMBER_SHARING[share], quad_writes(x)[write], written, quad_value
    )


def test_quadratic_part_is_written_only_when_its_own(x):
    q = scalar_quadratic(x)
    # A caller holding the quadratic part keeps what it held.
    ((_, Qpart, _),) = q._quadparts
    before = Qpart.toarray().copy()
    q *= 2.0
    assert Qpart.toarray().tolist() == before.tolist()
    assert q._quadparts[0][1].toarray().tolist() == (2 * before).tolist()
    assert quad_value(q)[0][2] == 0.0


def test_quadratic_plus_a_long_row_keeps_the_row_part(model):
    """The linear part of x @ Q @ x holds a part without entries: adding a
    row over a long vector keeps that row's part (no copy of its variable
    vector), and the sum has the value of the full-form sum."""
    y = model.addMVar(40, name="y")
    model.update()
    row = sp.csr_matrix(([1.5, -2.0, 3.0], [3, 17, 39], [0, 3]), shape=(1, 40)) @ y
    qe = y[:2] @ sp.csr_matrix([[1.0, 0.5], [0.5, 2.0]]) @ y[:2]
    assert qe._ndle._matmulparts[0][0].nnz == 0
    for total in (qe + row, (qe + row) <= 3.0):
        s = total._lhs if hasattr(total, "_lhs") else total
        assert s._is_compact and s._ndle._matmulparts[0][1] is row._matmulparts[0][1]
    expected = quad_value(qe._to_full() + row._to_full())
    assert quad_value(qe + row) == expected
    assert quad_value(row + qe) == expected
    assert quad_value((qe + row <= 3.0)._lhs) == [(q, lin, c - 3.0) for q, lin, c in expected]
