"""Turning a large compact matrix expression into one LinExpr per element:
the cyclic collector stays out of the way while the elements are made and
is left as it was found, whatever happens; the elements are those of the
compact rows, whichever index type SciPy stored."""

import gc

import numpy as np
import pytest
import scipy.sparse as sp

from zemlorpy import MLinExpr


def terms(le):
    return [(le.getVar(i).index, le.getCoeff(i)) for i in range(le.size())], le.getConstant()


@pytest.fixture
def collector_state():
    """Runs the test with the collector on, then puts back what it found."""
    was = gc.isenabled()
    gc.enable()
    yield
    if was:
        gc.enable()
    else:
        gc.disable()


@pytest.fixture
def big(model):
    """A compact expression of 20,000 rows, two nonzeros each: far more new
    objects than the collector's first threshold."""
    n = 20_000
    x = model.addMVar(n)
    model.update()
    rows = np.repeat(np.arange(n), 2)
    cols = np.stack([np.arange(n), (np.arange(n) * 7919) % n], axis=1).ravel()
    A = sp.csr_matrix((np.tile([1.0, -2.0], n), (rows, cols)), shape=(n, n))
    return A @ x + np.arange(n, dtype=float)


def collections_during(action, *args):
    """The collections the collector starts while action(*args) runs."""
    runs = []

    def record(phase, info):
        if phase == "start":
            runs.append(info["generation"])

    gc.callbacks.append(record)
    try:
        action(*args)
    finally:
        gc.callbacks.remove(record)
    return runs


@pytest.mark.parametrize(
    "action",
    [
        lambda e: e[5],
        lambda e: e._convert_to_full(),
        lambda e: e._to_full(),
        repr,
        lambda e: e.copy()[[0, 1]],
    ],
    ids=["subscript", "convert", "to_full", "repr", "advanced index"],
)
def test_no_collection_runs_while_the_elements_are_made(big, collector_state, action):
    assert collections_during(action, big) == []
    assert gc.isenabled()


# Operations of full matrix expressions that make one record per element;
# the collection the new records are owed may run once, after the call.
FULL_OPERATIONS = {
    "linear + linear": lambda m, f, q, x: f + f,
    "linear + variables": lambda m, f, q, x: f + x,
    "variables * linear": lambda m, f, q, x: x * f,
    "quadratic + variables": lambda m, f, q, x: q + x,
    "quadratic + quadratic": lambda m, f, q, x: q + q,
    "quadratic scaled": lambda m, f, q, x: q * 3,
    "quadratic selection": lambda m, f, q, x: q[np.arange(q.size)],
    "linear rows": lambda m, f, q, x: m.addConstr(f <= 1),
    "quadratic rows": lambda m, f, q, x: m.addConstr(q <= 1),
}


@pytest.mark.parametrize("operation", list(FULL_OPERATIONS))
def test_full_operations_run_at_most_the_owed_collection(model, collector_state, operation):
    x = model.addMVar(20_000)
    model.update()
    full = MLinExpr._from_mvar_full(x)
    quadratic = x * x
    assert len(collections_during(FULL_OPERATIONS[operation], model, full, quadratic, x)) <= 2
    assert gc.isenabled()


@pytest.mark.parametrize("enabled", [True, False], ids=["on", "off"])
@pytest.mark.parametrize("fails", [False, True], ids=["succeeds", "fails"])
def test_collector_left_as_found(big, collector_state, enabled, fails):
    if fails:
        # A column index past x, found while the rows are read.
        big._matmulparts[0][0].indices[-1] = 10**6
    if not enabled:
        gc.disable()
    if fails:
        with pytest.raises(IndexError):
            big[5]
        assert big._is_compact
    else:
        big[5]
    assert gc.isenabled() == enabled


@pytest.mark.parametrize("strided", [False, True], ids=["contiguous x", "strided x"])
@pytest.mark.parametrize("index_type", [np.int32, np.int64])
def test_elements_follow_the_rows_for_either_index_type(model, index_type, strided):
    if strided:
        # Every other variable, held as a view with a stride (the MVar
        # constructor would copy it).
        x = model.addMVar(8)
        x._vararr = x._vararr[::2]
        assert not x._vararr.flags.c_contiguous
    else:
        x = model.addMVar(4)
    model.update()
    numbers = [v.index for v in x.tolist()]
    # Unsorted columns, an explicit zero, an empty row and one variable twice.
    A = sp.csr_matrix(
        (
            np.array([2.0, -1.0, 0.0, 3.0, 5.0]),
            np.array([3, 0, 1, 2, 2], dtype=index_type),
            np.array([0, 3, 3, 5], dtype=index_type),
        ),
        shape=(3, 4),
    )
    A.indices = A.indices.astype(index_type)
    A.indptr = A.indptr.astype(index_type)
    e = MLinExpr.zeros((3,)) + np.array([1.0, 2.0, 3.0])
    e._add_matmul_part(A, x)
    assert e._matmulparts[0][0].indices.dtype == index_type
    e._convert_to_full()
    got = [terms(le) for le in e._learr]
    assert got == [
        ([(numbers[3], 2.0), (numbers[0], -1.0), (numbers[1], 0.0)], 1.0),
        ([], 2.0),
        ([(numbers[2], 3.0), (numbers[2], 5.0)], 3.0),
    ]


def test_subscripts_share_the_converted_elements(big):
    first = big[5]
    assert not big._is_compact
    assert first._learr.item() is big._learr[5]
    view = big[3:6]
    view[2].clear()
    assert big._learr[5].size() == 0
    assert terms(big._learr[4])[1] == 4.0
