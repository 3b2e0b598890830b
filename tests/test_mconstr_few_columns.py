"""Rows that use few columns of a long variable vector (one row of a large
expression, `A[i:i+1] @ x + b[i:i+1] <= c[i]`) are sent over the columns
they use: the constraints are the ones the whole vector gives, linear and
compact quadratic alike, and a replaced addMConstr or addMQConstr still
receives the whole vector."""

import numpy as np
import pytest
import scipy.sparse as sp

from zemlorpy import Model

N = 400


@pytest.fixture
def model(env):
    m = Model("few", env)
    yield m
    m.dispose()


def row(values, columns, n=N):
    """One stored row of n columns, entries in the order given (possibly
    unsorted or repeated, as SciPy keeps them)."""
    A = sp.csr_matrix(
        (
            np.array(values, dtype=float),
            np.array(columns, dtype=np.int32),
            np.array([0, len(values)], dtype=np.int32),
        ),
        shape=(1, n),
    )
    return A


def merged(le):
    """{variable index: coefficient} of a linear expression, zeros kept out."""
    out = {}
    for k in range(le.size()):
        i = le.getVar(k).index
        out[i] = out.get(i, 0.0) + le.getCoeff(k)
    return {i: v for i, v in out.items() if v != 0.0}


# (values, columns, expected {column: coefficient}) of one row.
ROWS = {
    "sorted": ([1.0, -2.0, 3.5], [3, 150, 399], {3: 1.0, 150: -2.0, 399: 3.5}),
    "unsorted": ([3.5, 1.0, -2.0], [399, 3, 150], {3: 1.0, 150: -2.0, 399: 3.5}),
    "repeated column": ([1.0, 2.0, 4.0], [7, 300, 7], {7: 5.0, 300: 2.0}),
    "entries cancel": ([1.0, 2.0, -1.0], [7, 300, 7], {300: 2.0}),
    "stored zero": ([0.0, 2.0], [5, 6], {6: 2.0}),
    "no entry": ([], [], {}),
}


@pytest.mark.parametrize("case", list(ROWS))
def test_linear_row_over_a_long_vector(model, case):
    values, columns, expected = ROWS[case]
    x = model.addMVar(N)
    model.update()
    c = model.addConstr(row(values, columns) @ x + np.array([1.5]) <= 4.0)
    model.update()
    assert c.shape == (1,)
    got = model.getRow(c.tolist()[0])
    assert merged(got) == {x.tolist()[j].index: v for j, v in expected.items()}
    assert c.tolist()[0].RHS == 2.5
    assert c.tolist()[0].Sense == "<"


def test_linear_row_over_a_vector_with_repeats_and_falling_order(model):
    v = model.addMVar(N)
    model.update()
    # Column j holds variable N-1-j; columns 0 and 1 hold the same variable.
    order = np.arange(N)[::-1].copy()
    order[1] = order[0]
    x = v[order]
    rows = sp.vstack([row([1.0, 2.0, -3.0], [0, 1, 250]), row([5.0], [399])]).tocsr()
    mc = model.addConstr(rows @ x >= np.array([0.0, 1.0]))
    model.update()
    ids = [c.index for c in mc.tolist()]
    got = [merged(model.getRow(model.getConstrs()[i])) for i in ids]
    assert got == [{N - 1: 3.0, N - 1 - 250: -3.0}, {0: 5.0}]


def test_a_variable_awaiting_update_keeps_its_place(model):
    x = model.addMVar(N)
    c = model.addConstr(row([2.0, 1.0], [10, 390]) @ x == 1.0)
    model.update()
    assert merged(model.getRow(c.tolist()[0])) == {10: 2.0, 390: 1.0}


def test_replaced_addmconstr_receives_the_whole_vector(env):
    seen = []

    class Spy(Model):
        def addMConstr(self, A, x, sense, b, name=""):
            seen.append((A.shape, x.shape))
            return super().addMConstr(A, x, sense, b, name)

    m = Spy("spy", env)
    try:
        x = m.addMVar(N)
        m.addConstr(row([1.0], [9]) @ x <= 1.0)
        m.update()
        assert seen == [((1, N), (N,))]
        assert merged(m.getRow(m.getConstrs()[0])) == {9: 1.0}
    finally:
        m.dispose()


def quadratic_row(model, values, columns):
    """A compact one-element quadratic expression whose linear part is one
    row over all N variables."""
    x = model.addMVar(N)
    model.update()
    xs = x[:2]
    q = xs @ sp.csr_matrix(np.array([[1.0, 0.5], [0.5, 2.0]])) @ xs + row(values, columns) @ x
    assert q._is_compact and q._ndle._is_compact
    return x, q


@pytest.mark.parametrize("case", list(ROWS))
def test_compact_quadratic_row_over_a_long_vector(model, case):
    values, columns, expected = ROWS[case]
    x, q = quadratic_row(model, values, columns)
    qc = model.addConstr(q + 1.0 <= 3.0)
    model.update()
    e = model.getQCRow(qc.tolist()[0])
    assert merged(e.getLinExpr()) == {x.tolist()[j].index: v for j, v in expected.items()}
    assert e.size() > 0
    assert qc.tolist()[0].QCRHS == 2.0


def test_replaced_addmqconstr_receives_the_dense_row(env):
    seen = []

    class Spy(Model):
        def addMQConstr(self, Q, c, sense, rhs, xQ_L=None, xQ_R=None, xc=None, name=""):
            seen.append((np.asarray(c).shape, xc.shape))
            return super().addMQConstr(Q, c, sense, rhs, xQ_L, xQ_R, xc, name)

    m = Spy("spy", env)
    try:
        _, q = quadratic_row(m, [2.0], [17])
        m.addConstr(q <= 1.0)
        m.update()
        # The dense row over every column of the joined linear part.
        assert len(seen) == 1 and seen[0][0] == seen[0][1] and seen[0][0][0] >= N
        assert merged(m.getQCRow(m.getQConstrs()[0]).getLinExpr()) == {17: 2.0}
    finally:
        m.dispose()
