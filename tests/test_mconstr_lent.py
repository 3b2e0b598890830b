"""Rows of `A @ x <= b` reach the model without a second copy: the model
reads the expression's own arrays until its update. Nothing that writes into
the expression, or into an expression sharing its matrices, may change the
rows meanwhile, and the model gives the arrays back when it is done."""

import sys
import threading

import numpy as np
import pytest
import scipy.sparse as sp

from zemlorpy import Model

from test_mlinexpr_sharing import SHARING, WRITES, A, column_expression, lin_value, lin_writes


def rows(model):
    model.update()
    return model.getA().toarray(), [c.RHS for c in model.getConstrs()]


def values_of(e):
    return e._matmulparts[0][0].data


@pytest.mark.parametrize("write", WRITES)
@pytest.mark.parametrize("share", [None, "comparison", "minus number"])
def test_a_write_into_the_expression_leaves_the_rows(model, X, share, write):
    # The comparison's expression shares the matrix of `e`; `share` makes a
    # third holder of it.
    e = column_expression(X)
    f = SHARING[share](e) if share else e
    model.addConstr(e <= 10.0)
    assert not values_of(e).flags.writeable
    alone = column_expression(X)
    if share:
        alone = SHARING[share](alone)
    lin_writes(X)[write](alone)
    lin_writes(X)[write](f)
    assert lin_value(f) == lin_value(alone)
    got, rhs = rows(model)
    assert np.array_equal(got, A) and rhs == [9.0, 9.0, 9.0]


@pytest.mark.parametrize(
    "settle",
    [
        lambda m, tmp: m.update(),
        lambda m, tmp: m.optimize(),
        lambda m, tmp: m.write(str(tmp / "lent.lp")),
        lambda m, tmp: m.dispose(),
    ],
    ids=["update", "optimize", "write", "dispose"],
)
def test_the_model_gives_the_arrays_back(model, X, tmp_path, settle):
    e = column_expression(X)
    held = [sys.getrefcount(a) for a in (values_of(e), e._matmulparts[0][0].indices)]
    model.addConstr(e <= 10.0)
    assert [sys.getrefcount(a) for a in (values_of(e), e._matmulparts[0][0].indices)] == [n + 1 for n in held]
    settle(model, tmp_path)
    assert [sys.getrefcount(a) for a in (values_of(e), e._matmulparts[0][0].indices)] == held
    # Not written in place any more, but still copied before a write.
    data = values_of(e)
    e *= 2.0
    assert values_of(e) is not data and np.array_equal(data, [1.0, 2.0, -3.0, 4.0, 5.0])


def test_rows_settled_by_a_solve_in_another_thread(model):
    # The solve runs without the interpreter lock and gives the arrays back
    # from its own thread.
    x = model.addMVar(3, ub=10.0)
    e = sp.csr_matrix(A) @ x
    data = values_of(e)
    held = sys.getrefcount(data)
    model.addConstr(e <= np.array([4.0, 3.0, 20.0]))
    model.setObjective(x.sum(), -1)
    done = threading.Thread(target=model.optimize)
    done.start()
    done.join()
    assert sys.getrefcount(data) == held
    # x0 + 2 x2 <= 4 and 4 x0 + 5 x1 <= 20 bind: x = (0, 4, 2).
    assert model.ObjVal == pytest.approx(6.0)
    assert x.X == pytest.approx([0.0, 4.0, 2.0])


def test_one_comparison_added_to_two_models(env):
    first, second = Model(env=env), Model(env=env)
    try:
        xs = [m.addMVar(3) for m in (first, second)]
        tc = sp.csr_matrix(A) @ xs[0] <= np.ones(3)
        first.addConstr(tc)
        tc2 = sp.csr_matrix(A) @ xs[1] <= np.ones(3)
        lhs = tc2._lhs
        second.addConstr(tc2)
        # The second model's arrays are lent too, and the first model's
        # update leaves them alone.
        first.update()
        assert not values_of(lhs).flags.writeable
        for m in (first, second):
            got, rhs = rows(m)
            assert np.array_equal(got, A) and rhs == [1.0, 1.0, 1.0]
    finally:
        first.dispose()
        second.dispose()


def test_the_same_comparison_twice_in_one_model(model, X):
    tc = column_expression(X) <= 10.0
    model.addConstr(tc)
    model.addConstr(tc)
    got, rhs = rows(model)
    assert np.array_equal(got, np.vstack([A, A])) and rhs == [9.0] * 6


@pytest.mark.parametrize(
    "pick",
    [
        lambda m: (m.addVars(2), m.addMVar(3))[1],  # after other variables
        lambda m: m.addMVar(6)[::2],  # every other variable
        lambda m: m.addMVar(3)[::-1],  # in reverse order
    ],
    ids=["after others", "strided", "reversed"],
)
def test_rows_over_any_variables(model, pick):
    x = pick(model)
    model.addConstr(sp.csr_matrix(A) @ x <= np.ones(3))
    model.update()
    got = model.getA().toarray()
    cols = [v.index for v in x.tolist()]
    assert np.array_equal(got[:, cols], A)
    assert np.count_nonzero(got) == np.count_nonzero(A)


def test_a_replaced_addmconstr_still_takes_the_rows(env):
    calls = []

    class Counting(Model):
        def addMConstr(self, A, x, sense, b, name=""):
            calls.append(A.nnz)
            return super().addMConstr(A, x, sense, b, name)

    m = Counting(env=env)
    try:
        x = m.addMVar(3)
        e = sp.csr_matrix(A) @ x
        m.addConstr(e <= 1.0)
        assert calls == [5] and values_of(e).flags.writeable
        got, _ = rows(m)
        assert np.array_equal(got, A)
    finally:
        m.dispose()
