"""Matrix expressions whose part lists were replaced from Python with
something that is not a list of parts: every operation that reads the parts
refuses with a clear TypeError or ValueError, and the process lives on."""

import numpy as np
import pytest
import scipy.sparse as sp

from zemlorpy import MQuadExpr


@pytest.fixture
def x(model):
    x = model.addMVar(3, name="x")
    model.update()
    return x


def bad_lin_parts(x):
    A = sp.csr_matrix(np.eye(3))
    return {
        "numbers": [1, 2],
        "not a list": 7,
        "tuple of parts": ((A, x),),
        "short part": [(A,)],
        "list as part": [[A, x]],
        "number as matrix": [(1, x)],
        "dense matrix": [(np.eye(3), x)],
        "number as variables": [(A, 5)],
        "array as variables": [(A, np.arange(3))],
        "columns and length differ": [(sp.csr_matrix(np.ones((3, 2))), x)],
    }


LIN_OPERATIONS = {
    "e + e": lambda m, e: e + e,
    "e + 1": lambda m, e: e + 1,
    "e - array": lambda m, e: e - np.ones(3),
    "e * 2": lambda m, e: e * 2,
    "e *= 2": lambda m, e: e.__imul__(2.0),
    "e @ A": lambda m, e: e @ np.ones((3, 3)),
    "-e": lambda m, e: -e,
    "addConstr(e <= 1)": lambda m, e: m.addConstr(e <= 1),
    "setObjective(e.sum())": lambda m, e: m.setObjective(e.sum()),
    "e[0]": lambda m, e: e[0],
    "str(e)": lambda m, e: str(e),
    "e.sum()": lambda m, e: e.sum(),
    "e.getValue()": lambda m, e: e.getValue(),
    "e.copy()": lambda m, e: e.copy(),
    "e.item()": lambda m, e: e.item(),
    "e._extract_Axb()": lambda m, e: e._extract_Axb(),
    "e._to_full()": lambda m, e: e._to_full(),
    "quadratic + e": lambda m, e: MQuadExpr.zeros((3,)) + e,
}


@pytest.mark.parametrize("op", list(LIN_OPERATIONS))
@pytest.mark.parametrize(
    "bad",
    [
        "numbers",
        "not a list",
        "tuple of parts",
        "short part",
        "list as part",
        "number as matrix",
        "dense matrix",
        "number as variables",
        "array as variables",
        "columns and length differ",
    ],
)
def test_mlinexpr_bad_parts_refused(model, x, bad, op):
    e = 2 * x + 1.0
    assert e._is_compact
    e._matmulparts = bad_lin_parts(x)[bad]
    with pytest.raises((TypeError, ValueError)):
        LIN_OPERATIONS[op](model, e)
    model.update()
    assert model.NumConstrs == 0


def bad_quad_parts(x):
    Q = sp.coo_matrix(np.eye(3))
    return {
        "numbers": [1, 2],
        "not a sequence": 7,
        "short part": [(x, Q)],
        "numbers as part": [(1, 2, 3)],
        "number as matrix": [(x, 1, x)],
        "number as variables": [(5, Q, x)],
        "array as variables": [(x, Q, np.arange(3))],
        "index beyond x": [(x[:2], Q, x)],
    }


QUAD_OPERATIONS = {
    "q + q": lambda m, q: q + q,
    "q + 1": lambda m, q: q + 1,
    "q * 2": lambda m, q: q * 2,
    "q @ A": lambda m, q: q @ np.ones((1, 1)),
    "addConstr(q <= 1)": lambda m, q: m.addConstr(q <= 1),
    "setObjective(q)": lambda m, q: m.setObjective(q),
    "q[0]": lambda m, q: q[0],
    "str(q)": lambda m, q: str(q),
    "q.sum()": lambda m, q: q.sum(),
    "q.getValue()": lambda m, q: q.getValue(),
    "q.copy()": lambda m, q: q.copy(),
    "q.item()": lambda m, q: q.item(),
    "q._to_full()": lambda m, q: q._to_full(),
}


@pytest.mark.parametrize("op", list(QUAD_OPERATIONS))
@pytest.mark.parametrize(
    "bad",
    [
        "numbers",
        "not a sequence",
        "short part",
        "numbers as part",
        "number as matrix",
        "number as variables",
        "array as variables",
        "index beyond x",
    ],
)
def test_mquadexpr_bad_parts_refused(model, x, bad, op):
    q = MQuadExpr._from_quadfun(x, np.eye(3), x)
    assert q._is_compact
    q._quadparts = bad_quad_parts(x)[bad]
    with pytest.raises((TypeError, ValueError)):
        QUAD_OPERATIONS[op](model, q)
    model.update()
    assert model.NumQConstrs == 0
