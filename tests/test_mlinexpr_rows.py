"""Rows of addMConstr whatever road they take: one call for the block (no
names or a prefix) or chunks of rows with a name each."""

import numpy as np
import pytest
import scipy.sparse as sp

NAMINGS = [None, "", "c", ["r0", "r1", "r2"]]


def bad_matrix(kind):
    """Three rows over three columns; the last row holds a position outside
    the variables, after a clean row and a row with a repeated column."""
    A = sp.csr_matrix((np.ones(5), np.array([0, 1, 1, 2, 0]), np.array([0, 1, 3, 5])), shape=(3, 3))
    A.indices[4] = 3 if kind == "above" else -1
    return A


@pytest.mark.parametrize("name", NAMINGS)
@pytest.mark.parametrize("kind", ["above", "negative"])
def test_a_bad_position_adds_no_row(model, name, kind):
    x = model.addMVar(3)
    with pytest.raises(IndexError, match="column index out of bounds"):
        model.addMConstr(bad_matrix(kind), x, "<", np.ones(3), name=name)
    model.update()
    assert model.NumConstrs == 0 and model.getConstrs() == []


@pytest.mark.parametrize("order", ["sorted", "unsorted"])
def test_both_roads_clean_alike(model, order):
    # Rows with a stored zero, a repeated column and columns out of order:
    # whether they are merged depends on the whole matrix, not on the row.
    x = model.addMVar(4)
    data = np.array([1.0, 0.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    indices = np.array([0, 1, 3, 2, 2, 1, 3])
    if order == "sorted":
        indices = np.array([0, 1, 3, 0, 2, 1, 3])
    A = sp.csr_matrix((data, indices, np.array([0, 3, 5, 7])), shape=(3, 4))
    model.addMConstr(A, x, "=", np.arange(3.0), name="")
    model.addMConstr(A, x, "=", np.arange(3.0), name=["a", "b", "c"])
    model.addMConstr(A, x[::-1], "=", np.arange(3.0))
    model.addMConstr(A, x[::-1], "=", np.arange(3.0), name=["d", "e", "f"])
    model.update()
    rows = [model.getRow(c) for c in model.getConstrs()]
    text = [sorted((r.getVar(i).index, r.getCoeff(i)) for i in range(r.size())) for r in rows]
    sizes = [r.size() for r in rows]
    assert text[:3] == text[3:6] and text[6:9] == text[9:]
    assert sizes[:3] == sizes[3:6] and sizes[6:9] == sizes[9:]


@pytest.mark.parametrize("name", NAMINGS)
def test_a_decreasing_row_start_adds_no_row(model, name):
    # SciPy checks only the first and the last row start of a matrix it
    # converts: the rows between are checked before the first one is sent.
    x = model.addMVar(3)
    A = sp.csr_matrix((np.ones(5), np.array([0, 1, 1, 2, 0]), np.array([0, 1, 3, 5])), shape=(3, 3))
    A.indptr[1] = 4
    with pytest.raises(ValueError, match="Row 1 of argument 'A' has a negative number of entries"):
        model.addMConstr(A, x, "<", np.ones(3), name=name)
    model.update()
    assert model.NumConstrs == 0
