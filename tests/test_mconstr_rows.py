"""addMConstr's row loop: rows and names as the scalar road gives them, names
read ahead of the rows in chunks, and the handles of rows added before a
failure."""

import numpy as np
import pytest
import scipy.sparse as sp

import zemlorpy as zp
from zemlorpy import Model, ZemlorError


@pytest.fixture
def model(env):
    m = Model("rows", env)
    yield m
    m.dispose()


def row_terms(model):
    model.update()
    out = []
    for c in model.getConstrs():
        r = model.getRow(c)
        terms = sorted((r.getVar(k).index, r.getCoeff(k)) for k in range(r.size()))
        out.append((terms, c.Sense, c.RHS))
    return out


def unsorted_with_repeats():
    A = sp.csr_matrix(
        (np.array([2.0, 1.0, 3.0, -1.0, 0.0]), np.array([2, 0, 2, 1, 0]), np.array([0, 3, 5])), shape=(2, 3)
    )
    assert not A.has_canonical_format
    return A


@pytest.mark.parametrize(
    "make_a, order",
    [
        (lambda: sp.csr_matrix(np.array([[1.0, 0.0, 2.0], [0.0, -1.0, 3.0]])), [0, 1, 2]),
        (lambda: sp.csr_matrix(np.array([[1.0, 0.0, 2.0], [0.0, -1.0, 3.0]])), [2, 1, 0]),
        (lambda: sp.csr_matrix(np.array([[1.0, 0.0, 2.0], [0.0, -1.0, 3.0]])), [1, 1, 0]),
        (unsorted_with_repeats, [0, 1, 2]),
        # A stored zero in an otherwise canonical matrix: the row drops it.
        (
            lambda: sp.csr_matrix(
                (np.array([1.0, 0.0, 4.0]), np.array([0, 2, 1]), np.array([0, 2, 3])), shape=(2, 3)
            ),
            [0, 1, 2],
        ),
        # Runs of rows copied as they are, broken by a stored zero, a repeated
        # column and an empty row, each of which needs the single-row road.
        (
            lambda: sp.csr_matrix(
                (
                    np.array([1.0, 2.0, 3.0, 0.0, 5.0, 6.0, 7.0, 8.0, 9.0, 1.5, 2.5]),
                    np.array([0, 2, 1, 2, 0, 1, 1, 1, 2, 1, 2]),
                    np.array([0, 2, 4, 6, 8, 8, 9, 11]),
                ),
                shape=(7, 3),
            ),
            [0, 1, 2],
        ),
    ],
)
def test_rows_match_the_scalar_road(env, make_a, order):
    A = make_a()
    b = np.arange(A.shape[0], dtype=float) - 1.5
    senses = ("<>" * A.shape[0])[: A.shape[0]]
    mat, ref = Model("mat", env), Model("ref", env)
    try:
        xm, xr = mat.addVars(3), ref.addVars(3)
        mat.update()
        ref.update()
        mat.addMConstr(A, zp.MVar.fromlist([xm[k] for k in order]), np.array(list(senses)), b)
        dense = A.toarray()
        for i, sense in enumerate(senses):
            ref.addLConstr(
                zp.LinExpr([(dense[i, j], xr[order[j]]) for j in range(3) if dense[i, j] != 0]), sense, b[i]
            )
        assert row_terms(mat) == row_terms(ref)
    finally:
        mat.dispose()
        ref.dispose()


ROWS = 5000  # more than one chunk of names read ahead


def test_prefix_names_every_row(model):
    x = model.addMVar(2)
    model.addConstr(x[0] >= 0)
    model.addMConstr(sp.csr_matrix(np.ones((ROWS, 2))), x, "<", np.ones(ROWS), name="c")
    model.update()
    names = model.getAttr("ConstrName", model.getConstrs())
    assert names[:3] == ["", "c[0]", "c[1]"] and names[-1] == "c[%d]" % (ROWS - 1)


@pytest.mark.parametrize("bad_at", [0, 4095, 4096, ROWS - 1])
@pytest.mark.parametrize("fault, error", [("short", IndexError), ("not text", (AttributeError, TypeError))])
def test_unreadable_name_ends_the_call_after_the_rows_before_it(model, bad_at, fault, error):
    x = model.addMVar(2)
    names = ["n%d" % i for i in range(ROWS)]
    if fault == "short":
        del names[bad_at:]
    else:
        names[bad_at] = 12.5
    with pytest.raises(error):
        model.addMConstr(sp.csr_matrix(np.ones((ROWS, 2))), x, "<", np.ones(ROWS), name=names)
    model.update()
    assert model.NumConstrs == bad_at and len(model.getConstrs()) == bad_at
    if bad_at:
        assert model.getConstrs()[-1].ConstrName == "n%d" % (bad_at - 1)
    more = model.addMConstr(np.ones((1, 2)), x, "=", np.ones(1))
    assert more.tolist()[0].index == bad_at


def test_library_refusal_before_an_unreadable_name_wins(model):
    # Row 2 is refused by the library; the name of row 4 cannot be read.
    # Row by row, the refusal comes first.
    x = model.addMVar(2)
    sense = np.array(["<", "<", "!", "<", "<", "<"])
    with pytest.raises(ZemlorError):
        model.addMConstr(np.ones((6, 2)), x, sense, np.ones(6), name=["a", "b", "c", "d"])
    model.update()
    assert [c.ConstrName for c in model.getConstrs()] == ["a", "b"]


@pytest.mark.parametrize("mode", [0, 1])
def test_handles_numbered_by_update_mode(env, mode):
    env.setParam("UpdateMode", mode)
    m = Model("modes", env)
    try:
        x = m.addMVar(2)
        m.update()
        m.addConstr(x[0] >= 0)
        mc = m.addConstr(sp.csr_matrix(np.eye(2)) @ x <= np.ones(2))
        expected = [1, 2] if mode == 1 else [-1, -1]
        assert [c.index for c in mc.tolist()] == expected
        m.update()
        assert [c.index for c in mc.tolist()] == [1, 2]
        assert m.getConstrs()[1:] == mc.tolist()
    finally:
        m.dispose()


@pytest.mark.parametrize("fault", ["nan rhs", "inf coefficient", "sense", "long name"])
def test_faulty_row_amid_plain_rows_stops_the_block_there(model, fault):
    x = model.addMVar(2)
    A = np.ones((6, 2))
    b = np.ones(6)
    sense = np.array(["<"] * 6)
    names = ["r%d" % i for i in range(6)]
    if fault == "nan rhs":
        b[3] = np.nan
    elif fault == "inf coefficient":
        A[3, 1] = np.inf
    elif fault == "sense":
        sense[3] = "!"
    else:
        names[3] = "n" * 300
    with pytest.raises(ZemlorError):
        model.addMConstr(A, x, sense, b, name=names)
    model.update()
    assert [c.ConstrName for c in model.getConstrs()] == ["r0", "r1", "r2"]
