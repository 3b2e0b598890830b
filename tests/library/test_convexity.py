"""The convexity test of quadratic objectives: its verdicts on dense, sparse,
singular and nearly indefinite forms at several scales, and that a re-solve
with the same objective does not test it again."""

import ctypes

import numpy as np
import pytest

from conftest import ERROR_Q_NOT_PSD, dbls, ints


def terms(a):
    """The terms of x'Ax (dense or SciPy sparse): the upper triangle, pairs
    off the diagonal doubled."""
    import scipy.sparse as sp

    upper = sp.triu(sp.coo_matrix(a)).tocoo()
    vals = np.where(upper.row == upper.col, 1.0, 2.0) * upper.data
    return upper.row, upper.col, vals


def verdict(lib, rows, cols, vals):
    rows, cols = (np.ascontiguousarray(x, dtype=np.int32) for x in (rows, cols))
    vals = np.ascontiguousarray(vals, dtype=np.float64)
    ip, dp = ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_double)
    return lib.ZMRtest_psd(
        len(vals), rows.ctypes.data_as(ip), cols.ctypes.data_as(ip), vals.ctypes.data_as(dp)
    )


def spectrum(n, smallest, seed):
    """A dense symmetric matrix with eigenvalues in [0.1, 1] and one of `smallest`."""
    rng = np.random.default_rng(seed)
    q, _ = np.linalg.qr(rng.standard_normal((n, n)))
    lam = rng.uniform(0.1, 1.0, n)
    lam[0] = smallest
    return (q * lam) @ q.T


def banded(n, width, seed):
    """B B' with B lower triangular of `width` diagonals below its own (sparse)."""
    import scipy.sparse as sp

    rng = np.random.default_rng(seed)
    b = sp.diags([rng.standard_normal(n - k) for k in range(width + 1)], [-k for k in range(width + 1)])
    return (b @ b.T).tocsr()


def blocks(n, size, seed, bad=None):
    """Blocks L L' of `size` on the diagonal; block `bad` made indefinite."""
    rng = np.random.default_rng(seed)
    a = np.zeros((n, n))
    for k, s in enumerate(range(0, n, size)):
        e = min(s + size, n)
        low = rng.integers(-2, 3, (e - s, e - s))
        a[s:e, s:e] = low @ low.T
        if k == bad:
            a[s, s] = 0.0
            a[s, s + 1] = a[s + 1, s] = 1.0
    return a


def random_graph(n, seed):
    """B'B with three entries per column of B: sparse, but linked every way."""
    rng = np.random.default_rng(seed)
    b = np.zeros((n, n))
    for j in range(n):
        b[rng.integers(0, n, 3), j] = rng.standard_normal(3)
    return b.T @ b


def lowered(a, by):
    """`a` with its smallest eigenvalue moved to -by * max|a| along its eigenvector."""
    a = a.toarray() if hasattr(a, "toarray") else a
    w, v = np.linalg.eigh(a)
    return a - (w[0] + by * np.abs(a).max()) * np.outer(v[:, 0], v[:, 0])


# (name, matrix, semidefinite, negative by so little that the absolute
# floor of the tolerance, 1e-9, hides it at the smallest scale)
CASES = [
    ("dense", lambda: banded(80, 79, 1).toarray(), 1, False),
    ("dense singular", lambda: spectrum(60, 0.0, 2), 1, False),
    ("dense, eigenvalue -1e-6 of the largest", lambda: spectrum(60, -1e-6, 3), 0, True),
    (
        "dense, eigenvalue -1e-13 of the largest, within the tolerance",
        lambda: spectrum(60, -1e-13, 4),
        1,
        False,
    ),
    ("dense rank 1", lambda: np.outer(np.arange(1.0, 41.0), np.arange(1.0, 41.0)), 1, False),
    ("banded", lambda: banded(2000, 3, 5), 1, False),
    ("banded nearly singular (a large negative pivot in a sparse order)", lambda: banded(60, 2, 3), 1, False),
    ("banded, eigenvalue -1e-6 of the largest", lambda: lowered(banded(120, 2, 6), 1e-6), 0, True),
    ("separable with zeros", lambda: np.diag([0.0, 1.0, 0.0, 5.0, 2.5] * 20), 1, False),
    ("separable with one negative", lambda: np.diag([0.0, 1.0, -1e-3, 5.0] * 10), 0, True),
    ("blocks", lambda: blocks(300, 6, 7), 1, False),
    ("blocks, one indefinite", lambda: blocks(300, 6, 8, bad=17), 0, False),
    (
        "diagonally dominant",
        lambda: 4 * np.eye(500) - np.eye(500, k=1) - np.eye(500, k=-1) - np.eye(500, k=7) - np.eye(500, k=-7),
        1,
        False,
    ),
    ("random sparse graph", lambda: random_graph(700, 9), 1, False),
    (
        "random sparse graph, eigenvalue -1e-6 of the largest",
        lambda: lowered(random_graph(120, 10), 1e-6),
        0,
        True,
    ),
]


@pytest.mark.parametrize("scale", [1e-8, 1.0, 1e6, 1e14])
@pytest.mark.parametrize("name, make, psd, faint", CASES, ids=[c[0] for c in CASES])
def test_verdicts(lib, name, make, psd, faint, scale):
    if faint and scale < 1e-2:
        psd = 1
    a = make()
    rows, cols, vals = terms(a)
    assert verdict(lib, rows, cols, scale * vals) == psd


def test_repeated_and_mirrored_terms_add_up(lib):
    # x^2 + y^2 - 2xy split over both triangles and repeats: (x - y)^2.
    assert (
        verdict(lib, np.array([0, 1, 0, 1, 0]), np.array([0, 1, 1, 0, 1]), np.array([1, 1, -1, -0.5, -0.5]))
        == 1
    )
    # One more -xy makes it indefinite.
    assert verdict(lib, np.array([0, 1, 0, 1]), np.array([0, 1, 1, 0]), np.array([1, 1, -1.5, -1.5])) == 0


def test_large_sparse_indefinite_form_is_refused(lib):
    # Beyond the size of the dense test the sparse elimination still finds
    # the direction of negative curvature (the dense test alone let it pass).
    import scipy.sparse as sp

    a = (banded(4000, 2, 11) + sp.eye(4000)).tolil()
    assert verdict(lib, *terms(a)) == 1
    # A principal 2 x 2 minor that is indefinite.
    a[2000, 2001] = a[2001, 2000] = 10.0 * np.sqrt(a[2000, 2000] * a[2001, 2001])
    assert verdict(lib, *terms(a)) == 0


def set_q(sm, slib, sense, q):
    rows, cols, vals = zip(*q)
    assert (
        slib.ZMRsetobjective(
            sm.h, sense, 0.0, 2, ints(0, 1), dbls(1, -1), len(q), ints(*rows), ints(*cols), dbls(*vals)
        )
        == 0
    )


def test_resolve_with_the_same_objective_does_not_test_it_again(sm, slib):
    sm.var(lb=-1, ub=1)
    sm.var(lb=-1, ub=1)
    sm.constr([(0, 1.0), (1, 1.0)], b"<", 1.0)
    q = [(0, 0, 1.0), (0, 1, -1.0), (1, 1, 2.0)]
    set_q(sm, slib, 1, q)
    assert sm.optimize() == 0
    tested = slib.ZMRtest_convexitytests()
    assert sm.optimize() == 0
    # The same terms set anew are the same Hessian.
    set_q(sm, slib, 1, q)
    assert sm.optimize() == 0
    assert slib.ZMRtest_convexitytests() == tested
    # Another value is another Hessian; the other sense is another form.
    set_q(sm, slib, 1, [(0, 0, 1.0), (0, 1, -1.0), (1, 1, 3.0)])
    assert sm.optimize() == 0
    assert slib.ZMRtest_convexitytests() == tested + 1
    set_q(sm, slib, -1, [(0, 0, 1.0), (0, 1, -1.0), (1, 1, 3.0)])
    assert sm.optimize() == ERROR_Q_NOT_PSD
    assert slib.ZMRtest_convexitytests() == tested + 2
    assert sm.optimize() == ERROR_Q_NOT_PSD
    assert slib.ZMRtest_convexitytests() == tested + 2
