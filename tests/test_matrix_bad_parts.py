"""Matrix expressions whose part lists were replaced from Python with
something that is not a list of parts: every operation that reads the parts
refuses with a clear TypeError or ValueError, and the process lives on."""

import numpy as np
import pytest
import scipy.sparse as sp

from zemlorpy import MQuadExpr

EYE = sp.csr_matrix(np.eye(3))

# Each bad part list, made from the expression's variable vector x.
BAD_LIN_PARTS = {
    "numbers": lambda x: [1, 2],
    "not a list": lambda x: 7,
    "tuple of parts": lambda x: ((EYE, x),),
    "short part": lambda x: [(EYE,)],
    "list as part": lambda x: [[EYE, x]],
    "number as matrix": lambda x: [(1, x)],
    "dense matrix": lambda x: [(np.eye(3), x)],
    "number as variables": lambda x: [(EYE, 5)],
    "array as variables": lambda x: [(EYE, np.arange(3))],
    "columns and length differ": lambda x: [(sp.csr_matrix(np.ones((3, 2))), x)],
}


# Operations that both classes have, each reading the parts.
OPERATIONS = {
    "e + e": lambda m, e: e + e,
    "e + 1": lambda m, e: e + 1,
    "e * 2": lambda m, e: e * 2,
    "addConstr(e <= 1)": lambda m, e: m.addConstr(e <= 1),
    "e[0]": lambda m, e: e[0],
    "str(e)": lambda m, e: str(e),
    "e.sum()": lambda m, e: e.sum(),
    "e.getValue()": lambda m, e: e.getValue(),
    "e.copy()": lambda m, e: e.copy(),
    "e.item()": lambda m, e: e.item(),
    "e._to_full()": lambda m, e: e._to_full(),
}

LIN_OPERATIONS = {
    **OPERATIONS,
    "e - array": lambda m, e: e - np.ones(3),
    "e *= 2": lambda m, e: e.__imul__(2.0),
    "e @ A": lambda m, e: e @ np.ones((3, 3)),
    "-e": lambda m, e: -e,
    "setObjective(e.sum())": lambda m, e: m.setObjective(e.sum()),
    "e._extract_Axb()": lambda m, e: e._extract_Axb(),
    "quadratic + e": lambda m, e: MQuadExpr.zeros((3,)) + e,
}


@pytest.mark.parametrize("op", list(LIN_OPERATIONS))
@pytest.mark.parametrize("bad", list(BAD_LIN_PARTS))
def test_mlinexpr_bad_parts_refused(model, bad, op):
    vars3 = model.addMVar(3)
    model.update()
    e = 2 * vars3 + 1.0
    assert e._is_compact
    e._matmulparts = BAD_LIN_PARTS[bad](vars3)
    with pytest.raises((TypeError, ValueError)):
        LIN_OPERATIONS[op](model, e)
    model.update()
    assert model.NumConstrs == 0


Q = sp.coo_matrix(np.eye(3))
BAD_QUAD_PARTS = {
    "numbers": lambda x: [1, 2],
    "not a sequence": lambda x: 7,
    "short part": lambda x: [(x, Q)],
    "numbers as part": lambda x: [(1, 2, 3)],
    "number as matrix": lambda x: [(x, 1, x)],
    "number as variables": lambda x: [(5, Q, x)],
    "array as variables": lambda x: [(x, Q, np.arange(3))],
    "rows of Q and x differ": lambda x: [(x[:2], Q, x)],
}


QUAD_OPERATIONS = {
    **OPERATIONS,
    "q @ A": lambda m, q: q @ np.ones((1, 1)),
    "setObjective(q)": lambda m, q: m.setObjective(q),
}


@pytest.mark.parametrize("op", list(QUAD_OPERATIONS))
@pytest.mark.parametrize("bad", list(BAD_QUAD_PARTS))
def test_mquadexpr_bad_parts_refused(model, bad, op):
    vars3 = model.addMVar(3)
    model.update()
    q = MQuadExpr._from_quadfun(vars3, np.eye(3), vars3)
    assert q._is_compact
    q._quadparts = BAD_QUAD_PARTS[bad](vars3)
    with pytest.raises((TypeError, ValueError)):
        QUAD_OPERATIONS[op](model, q)
    model.update()
    assert model.NumQConstrs == 0
