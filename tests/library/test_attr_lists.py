"""List reads and writes of element attributes: each list read gives what
reading the elements one by one gives, in any index order, and a failing
list read or write fails as the first bad element would and changes
nothing."""

import ctypes

import pytest

from conftest import ERROR_DATA_NOT_AVAILABLE, ERROR_INDEX_OUT_OF_RANGE, dbls, ints

NV = 6
NC = 3


@pytest.fixture
def solved(lib, model):
    """Six variables and three rows, solved, with some starts written."""
    lib.ZMRsetintparam(lib.ZMRgetenv(model.h), b"OutputFlag", 0)
    for j in range(NV):
        assert model.addvar(lb=float(j), ub=10.0 + j, obj=1.0 + j) == 0
    for r in range(NC):
        model.addconstr([r, r + 1], [1.0, 2.0], b">", 5.0 + r)
    model.update()
    assert lib.ZMRsetdblattrlist(model.h, b"Start", 2, ints(1, 4), dbls(0.5, 4.5)) == 0
    model.update()
    lib.ZMRoptimize.argtypes = [ctypes.c_void_p]
    assert lib.ZMRoptimize(model.h) == 0, model.err()
    return model


def one_by_one(lib, model, name, indices, kind=ctypes.c_double, call="ZMRgetdblattrelement"):
    out = []
    for i in indices:
        v = kind()
        assert getattr(lib, call)(model.h, name, i, ctypes.byref(v)) == 0, model.err()
        out.append(v.value)
    return out


def read_list(lib, model, name, indices, kind=ctypes.c_double, call="ZMRgetdblattrlist"):
    values = (kind * max(len(indices), 1))(*([-7] * max(len(indices), 1)))
    code = getattr(lib, call)(model.h, name, len(indices), ints(*indices), values)
    return code, list(values)[: len(indices)]


ORDERS = {
    "in order": list(range(NV)),
    "a run from the middle": [2, 3, 4],
    "reversed": list(range(NV - 1, -1, -1)),
    "repeated": [3, 3, 0, 3],
}


@pytest.mark.parametrize(
    "name,count",
    [
        (b"X", NV),
        (b"RC", NV),
        (b"LB", NV),
        (b"UB", NV),
        (b"Obj", NV),
        (b"Start", NV),  # a stored column: written and unwritten elements
        (b"PStart", NV),  # a column nobody wrote: its default everywhere
        (b"Pi", NC),
        (b"Slack", NC),
        (b"RHS", NC),
        (b"Xn", NV),  # solution 0 of the pool, read from X
    ],
)
@pytest.mark.parametrize("order", list(ORDERS))
def test_list_reads_give_the_element_values(lib, solved, name, count, order):
    indices = [i for i in ORDERS[order] if i < count]
    code, values = read_list(lib, solved, name, indices)
    assert code == 0, solved.err()
    assert values == one_by_one(lib, solved, name, indices)


def test_int_list_reads_and_an_output_over_the_indices(lib, solved):
    lib.ZMRgetintattrlist.argtypes = [
        ctypes.c_void_p,
        ctypes.c_char_p,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_int),
    ]
    expected = one_by_one(lib, solved, b"VBasis", range(NV), ctypes.c_int, "ZMRgetintattrelement")
    code, values = read_list(lib, solved, b"VBasis", list(range(NV)), ctypes.c_int, "ZMRgetintattrlist")
    assert code == 0 and values == expected
    # The values may be asked into the very array of the indices.
    buf = ints(*reversed(range(NV)))
    assert lib.ZMRgetintattrlist(solved.h, b"VBasis", NV, buf, buf) == 0
    assert list(buf) == expected[::-1]


@pytest.mark.parametrize(
    "name,indices,code",
    [
        (b"LB", [0, 1, -1, 2], ERROR_INDEX_OUT_OF_RANGE),
        (b"LB", [0, NV], ERROR_INDEX_OUT_OF_RANGE),
        (b"X", [5, 2**31 - 1], ERROR_INDEX_OUT_OF_RANGE),
        (b"Pi", [0, NC], ERROR_INDEX_OUT_OF_RANGE),
        (b"LB", [0, NV + 1, NV], ERROR_INDEX_OUT_OF_RANGE),  # the first bad index is named
    ],
)
def test_bad_indices_fail_as_the_first_of_them(lib, solved, name, indices, code):
    got, values = read_list(lib, solved, name, indices)
    assert got == code
    assert values == [-7.0] * len(indices)
    first_bad = next(i for i in indices if not 0 <= i < (NC if name == b"Pi" else NV))
    assert f"Index {first_bad} " in solved.err()


def test_pending_elements_and_missing_results(lib, model):
    model.addvars(3)
    model.update()
    model.addvar()
    # A pending addition waits for the update, also behind readable ones.
    code, values = read_list(lib, model, b"LB", [0, 1, 3])
    assert code == ERROR_DATA_NOT_AVAILABLE and values == [-7.0] * 3
    assert "waits for a model update" in model.err()
    # No solve yet: nothing to copy, and nothing written.
    code, values = read_list(lib, model, b"X", [0, 1, 2])
    assert code == ERROR_DATA_NOT_AVAILABLE and values == [-7.0] * 3
    assert read_list(lib, model, b"X", []) == (0, [])


def test_results_gone_after_a_change_are_not_read(lib, solved):
    assert lib.ZMRsetdblattrelement(solved.h, b"UB", 0, 3.0) == 0
    solved.update()
    code, values = read_list(lib, solved, b"X", [0, 1])
    assert code == ERROR_DATA_NOT_AVAILABLE and values == [-7.0, -7.0]
    code, values = read_list(lib, solved, b"UB", [0, 1])
    assert code == 0 and values == [3.0, 11.0]


@pytest.mark.parametrize(
    "indices,code",
    [
        ([0, 2, NV], ERROR_INDEX_OUT_OF_RANGE),
        ([0, -2, 1], ERROR_INDEX_OUT_OF_RANGE),
        ([NV - 1, 0, 1], 0),
    ],
)
def test_list_writes_check_every_index_first(lib, solved, indices, code):
    before = one_by_one(lib, solved, b"UB", range(NV))
    got = lib.ZMRsetdblattrlist(
        solved.h, b"UB", len(indices), ints(*indices), dbls(*[20.0 + k for k in range(len(indices))])
    )
    assert got == code
    assert lib.ZMRtest_haspending(solved.h) == (0 if code else 1)
    solved.update()
    after = one_by_one(lib, solved, b"UB", range(NV))
    if code:
        assert after == before
        bad = next(i for i in indices if not 0 <= i < NV)
        assert f"Index {bad} " in solved.err()
    else:
        assert [after[i] for i in indices] == [20.0, 21.0, 22.0]


def test_list_writes_reach_pending_elements(lib, model):
    model.addvars(2)
    model.update()
    model.addvar()
    assert lib.ZMRsetdblattrlist(model.h, b"UB", 2, ints(2, 0), dbls(5.0, 6.0)) == 0
    model.update()
    assert one_by_one(lib, model, b"UB", range(3)) == [6.0, 1e100, 5.0]
