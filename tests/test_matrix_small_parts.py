"""The part matrices of one small product (x @ Q, A @ x, b @ y, x @ Q @ x) are
the matrices SciPy's own conversions give: the same class, fields, index and
value arrays, whatever layout the operand had (unsorted or repeated
positions, 64-bit indices, explicit zeros, other value types)."""

import numpy as np
import pytest
import scipy.sparse as sp

from zemlorpy import ZMR


def unsorted_csr():
    return sp.csr_matrix(
        (np.array([2.0, 1.0, 3.0, 0.0]), np.array([2, 0, 1, 2]), np.array([0, 2, 3, 4])), shape=(3, 3)
    )


def repeated_csr():
    m = sp.csr_matrix((np.array([1.0, 4.0, 2.0]), np.array([1, 1, 0]), np.array([0, 2, 3, 3])), shape=(3, 3))
    return m


def wide_index_csr():
    m = sp.csr_matrix(np.array([[1.0, 0.0, 2.0], [0.0, 0.0, 0.0], [0.0, -1.5, 0.0]]))
    m.indices = m.indices.astype(np.int64)
    m.indptr = m.indptr.astype(np.int64)
    return m


MATRICES = {
    "plain": lambda: sp.csr_matrix(np.array([[1.0, 0.5, 0.0], [0.5, 2.0, 0.0], [0.0, 0.0, 3.0]])),
    "unsorted": unsorted_csr,
    "repeated": repeated_csr,
    "int64 indices": wide_index_csr,
    "integer values": lambda: sp.csr_matrix(np.array([[1, 0, 2], [0, 3, 0], [4, 0, 0]])),
    "csc": lambda: sp.csc_matrix(np.array([[1.0, 0.0, 2.0], [0.0, 3.0, 0.0], [4.0, 0.0, 0.0]])),
    "empty": lambda: sp.csr_matrix((3, 3)),
}


def same_matrix(got, want):
    assert type(got) is type(want)
    assert sorted(vars(got)) == sorted(vars(want)), (vars(got).keys(), vars(want).keys())
    assert got.shape == want.shape
    if got.format == "coo":
        pairs = [(got.row, want.row), (got.col, want.col), (got.data, want.data)]
        assert got.has_canonical_format == want.has_canonical_format
    else:
        pairs = [(got.indptr, want.indptr), (got.indices, want.indices), (got.data, want.data)]
    for g, w in pairs:
        assert g.dtype == w.dtype
        np.testing.assert_array_equal(g, w)
    np.testing.assert_array_equal(got.toarray(), want.toarray())
    assert repr(got) == repr(want)


@pytest.fixture
def x(model):
    x = model.addMVar(3, name="x")
    model.update()
    return x


@pytest.mark.parametrize("make", MATRICES.values(), ids=MATRICES.keys())
def test_products_hold_what_scipy_makes(model, x, make):
    Q = make()
    keep = Q.copy()
    arrays = [a.copy() for a in (Q.indptr, Q.indices, Q.data)]
    left = x @ Q
    (M, xp) = left._matmulparts[0]
    want = sp.csr_matrix(keep.T, dtype=np.float64, copy=True)
    want.sort_indices()
    same_matrix(M, want)
    assert xp.tolist() == x.tolist()

    right = Q @ x
    (M, _) = right._matmulparts[0]
    same_matrix(M, sp.csr_matrix(keep, dtype=np.float64, copy=True))
    assert not np.shares_memory(M.data, Q.data)

    quad = x @ Q @ x
    (_, Qp, _) = quad._quadparts[0]
    same_matrix(Qp, sp.coo_matrix(want, copy=True))
    # The sparse operand is untouched.
    for a, b in zip((Q.indptr, Q.indices, Q.data), arrays):
        assert a.dtype == b.dtype
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("b", [np.zeros(3), np.array([0.0, -0.0, 2.5]), np.array([np.nan, 0.0, 1.0])])
def test_constant_times_variables_holds_what_scipy_makes(model, x, b):
    e = b @ x
    (M, _) = e._matmulparts[0]
    same_matrix(M, sp.csr_matrix(b.reshape(1, -1), dtype=np.float64))


@pytest.mark.parametrize("make", MATRICES.values(), ids=MATRICES.keys())
def test_quadratic_row_over_small_parts(model, x, make):
    """The whole row built from these parts adds the terms SciPy's matrices
    describe."""
    Q = make()
    A = sp.csr_matrix(np.array([[0.0, 1.0, -2.0]]))
    qc = model.addConstr(x @ Q @ x + A @ x <= 4.0)
    model.update()
    qc = qc.item()
    row = model.getQCRow(qc)
    got = {}
    for k in range(row.size()):
        key = tuple(sorted((row.getVar1(k).VarName, row.getVar2(k).VarName)))
        got[key] = got.get(key, 0.0) + row.getCoeff(k)
    dense = Q.toarray().astype(float)
    want = {}
    for i in range(3):
        for j in range(3):
            if dense[i, j] != 0.0:
                key = tuple(sorted((f"x[{i}]", f"x[{j}]")))
                want[key] = want.get(key, 0.0) + dense[i, j]
    assert {k: v for k, v in got.items() if v != 0.0} == pytest.approx(
        {k: v for k, v in want.items() if v != 0.0}
    )
    lin = row.getLinExpr()
    assert {lin.getVar(k).VarName: lin.getCoeff(k) for k in range(lin.size())} == {"x[1]": 1.0, "x[2]": -2.0}
    assert (qc.QCRHS, qc.QCSense) == (4.0, ZMR.LESS_EQUAL)


@pytest.mark.parametrize(
    "values, index_type, rhs",
    [
        (np.float64, np.int32, np.array([1.0, 2.0])),
        (np.float32, np.int64, np.array([1.0, 9.0, 2.0, 9.0])[::2]),
        (np.int64, np.int32, np.array([1, 2])),
    ],
    ids=["as the library takes them", "other types, strided right side", "integer values"],
)
def test_matrix_rows_of_any_array_layout(model, x, values, index_type, rhs):
    """Arrays already in the library's types are read as they are; any
    other layout is converted first, and the rows are the same."""
    A = sp.csr_matrix(np.array([[1.0, 0.0, 2.0], [0.0, -3.0, 0.0]]).astype(values))
    A.indices = A.indices.astype(index_type)
    A.indptr = A.indptr.astype(index_type)
    model.addMConstr(A, x, "<", rhs)
    model.update()
    np.testing.assert_array_equal(model.getA().toarray(), A.toarray().astype(float))
    assert model.getAttr("RHS", model.getConstrs()) == [1.0, 2.0]


@pytest.mark.parametrize(
    "values, indices, accepted",
    [
        ("<f8", "<i4", True),
        ("<f8", ">i8", True),
        (">f8", "<i4", False),
        ("<f4", "<i4", False),
        ("<f8", "<f8", False),
    ],
)
def test_part_checks_read_the_value_and_index_types(model, x, values, indices, accepted):
    """A compact part's matrix holds float64 values and integer indices of
    any width and byte order; anything else is refused."""
    from zemlorpy import MLinExpr

    A = sp.csr_matrix(np.array([[1.0, 0.0, 2.0]]))
    A.data = A.data.astype(values)
    A.indices = A.indices.astype(indices)
    if accepted:
        e = MLinExpr(None, [(A, x)], np.zeros(1))
        assert e._matmulparts[0][0] is A
    else:
        with pytest.raises(AssertionError):
            MLinExpr(None, [(A, x)], np.zeros(1))


def test_quadratic_constraint_positions_of_another_type_are_converted(model, x):
    """A COO matrix whose positions are not integers takes SciPy's own
    conversion, warning included, and the row has the matrix's terms."""
    Q = sp.coo_matrix(np.array([[1.0, 0.0, 0.0], [0.0, 0.0, 2.0], [0.0, 0.0, 0.0]]))
    Q.coords = tuple(c.astype(np.float64) for c in Q.coords)
    with pytest.warns(Warning):
        qc = model.addMQConstr(Q, None, "<", 1.0, x, x)
    model.update()
    row = model.getQCRow(qc)
    got = sorted((row.getVar1(k).VarName, row.getVar2(k).VarName, row.getCoeff(k)) for k in range(row.size()))
    assert got == [("x[0]", "x[0]", 1.0), ("x[1]", "x[2]", 2.0)]


LAYOUT_CHECK = """
import numpy as np, scipy.sparse as sp, zemlorpy as zp

m = zp.Model()
x = m.addMVar(3)
m.update()
Q = sp.csr_matrix(np.eye(3))
init = sp.csr_matrix.__init__
calls = []

def failing_once(self, *args, **kwargs):
    sp.csr_matrix.__init__ = counted
    raise {error}

def counted(self, *args, **kwargs):
    calls.append(1)
    init(self, *args, **kwargs)

# The first construction in this process is the module's check of SciPy's layout.
sp.csr_matrix.__init__ = failing_once
try:
    x @ Q
    print("passed")
except {error}:
    print("raised")
x @ Q
calls.clear()
left = x @ Q
np.testing.assert_array_equal(left._matmulparts[0][0].toarray(), np.eye(3))
print(len(calls))
"""


@pytest.mark.parametrize(
    "error, first, checked_road",
    [
        # Not a verdict on the layout: it reaches the caller, and the check
        # runs again, finding the layout the fast road needs (no constructor).
        ("KeyboardInterrupt", "raised", False),
        ("MemoryError", "raised", False),
        # The constructor refusing the check's matrix is a verdict: every
        # product takes the checked road, and is still right.
        ("TypeError", "passed", True),
    ],
)
def test_an_interrupted_layout_check_is_tried_again(run_python, error, first, checked_road):
    rc, out, err = run_python(LAYOUT_CHECK.format(error=error))
    assert rc == 0, err
    said, constructions = out.split()
    assert (said, int(constructions) > 0) == (first, checked_road)
