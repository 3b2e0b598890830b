"""Queries of the updated model data, and copies of it."""

import ctypes

import pytest

from conftest import ERROR_INDEX_OUT_OF_RANGE, ERROR_NULL_ARGUMENT, Model, dbls, ints


@pytest.fixture
def small(lib, model):
    for k in range(3):
        model.addvar(name=f"x{k}".encode())
    model.update()
    model.addconstr([0, 2], [1.0, 2.0], b"<", 1.0, b"a")
    model.addconstr([1], [3.0], b">", 0.0, b"b")
    model.addconstr([2, 1], [4.0, 5.0], b"=", 2.0, b"a")  # duplicate name
    model.update()
    return model


def test_row_and_column_queries(lib, small):
    n = ctypes.c_size_t()
    assert lib.ZMRXgetconstrs(small.h, ctypes.byref(n), None, None, None, 1, 2) == 0 and n.value == 3
    beg = (ctypes.c_size_t * 2)()
    ind, val = ints(0, 0, 0), dbls(0, 0, 0)
    assert lib.ZMRXgetconstrs(small.h, ctypes.byref(n), beg, ind, val, 1, 2) == 0
    assert (list(beg), list(ind), list(val)) == ([0, 1], [1, 2, 1], [3.0, 4.0, 5.0])
    # Column 1 is in rows 1 and 2, column 2 in rows 0 and 2: the count first,
    # then arrays of that size with one guard slot past the end.
    assert lib.ZMRXgetvars(small.h, ctypes.byref(n), None, None, None, 1, 2) == 0 and n.value == 4
    cind, cval = ints(0, 0, 0, 0, -7), dbls(0, 0, 0, 0, -7)
    assert lib.ZMRXgetvars(small.h, ctypes.byref(n), beg, cind, cval, 1, 2) == 0
    assert n.value == 4 and list(beg) == [0, 2]
    assert list(cind) == [1, 2, 0, 2, -7] and list(cval) == [3.0, 5.0, 2.0, 4.0, -7.0]
    for start, length in ((-1, 1), (2, 2), (0, -1)):
        assert (
            lib.ZMRXgetconstrs(small.h, ctypes.byref(n), None, None, None, start, length)
            == ERROR_INDEX_OUT_OF_RANGE
        )


def test_getconstrs_writes_exactly_numnzs(lib, small):
    nnz = small.count(b"NumNZs")
    n = ctypes.c_int()
    beg, ind, val = ints(0, 0, 0), (ctypes.c_int * (nnz + 1))(*([-1] * (nnz + 1))), dbls(*([0] * nnz))
    assert lib.ZMRgetconstrs(small.h, ctypes.byref(n), beg, ind, val, 0, 3) == 0
    assert n.value == nnz == 5 and ind[nnz] == -1
    assert list(beg) == [0, 2, 3]


def test_coefficients_and_names(lib, small):
    v = ctypes.c_double(-1)
    assert lib.ZMRgetcoeff(small.h, 2, 1, ctypes.byref(v)) == 0 and v.value == 5.0
    assert lib.ZMRgetcoeff(small.h, 1, 0, ctypes.byref(v)) == 0 and v.value == 0.0
    assert lib.ZMRgetcoeff(small.h, 3, 0, ctypes.byref(v)) == ERROR_INDEX_OUT_OF_RANGE
    i = ctypes.c_int()
    assert lib.ZMRgetconstrbyname(small.h, b"a", ctypes.byref(i)) == 0 and i.value == 0  # lowest
    assert lib.ZMRgetconstrbyname(small.h, b"A", ctypes.byref(i)) == 0 and i.value == -1
    assert lib.ZMRgetvarbyname(small.h, b"x2", ctypes.byref(i)) == 0 and i.value == 2
    assert lib.ZMRgetvarbyname(small.h, None, ctypes.byref(i)) == ERROR_NULL_ARGUMENT
    # Names answer from the updated state and follow renumbering.
    small.addvar(name=b"x3")
    assert lib.ZMRgetvarbyname(small.h, b"x3", ctypes.byref(i)) == 0 and i.value == -1
    assert lib.ZMRdelvars(small.h, 1, ints(0)) == 0
    small.update()
    assert lib.ZMRgetvarbyname(small.h, b"x3", ctypes.byref(i)) == 0 and i.value == 2


def test_getq_count_equals_numqnzs(lib, model):
    model.addvars(3)
    model.update()
    # x0*x1 + x1*x0 + 2 x2^2 - x2^2: merged to two terms.
    qr, qc, qv = ints(0, 1, 2, 2), ints(1, 0, 2, 2), dbls(1.0, 1.0, 2.0, -1.0)
    assert lib.ZMRsetobjective(model.h, 0, 0.0, 0, None, None, 4, qr, qc, qv) == 0
    n = ctypes.c_int(-1)
    assert lib.ZMRgetq(model.h, ctypes.byref(n), None, None, None) == 0 and n.value == 0
    model.update()
    assert lib.ZMRgetq(model.h, ctypes.byref(n), None, None, None) == 0
    assert n.value == model.count(b"NumQNZs") == 2
    r, c, v = ints(0, 0), ints(0, 0), dbls(0, 0)
    lib.ZMRgetq(model.h, ctypes.byref(n), r, c, v)
    assert list(zip(r, c, v)) == [(0, 1, 2.0), (2, 2, 1.0)]


def test_copy_takes_the_updated_state_only(lib, env, small):
    assert lib.ZMRsetintattr(small.h, b"ModelSense", -1) == 0
    small.addvar(name=b"pending")
    copy = ctypes.c_void_p()
    assert lib.ZMRcopymodeltoenv(small.h, None, ctypes.byref(copy)) == 0
    c = Model.__new__(Model)
    c.lib, c.h = lib, copy
    assert c.count(b"NumVars") == 3 and c.count(b"NumConstrs") == 3
    assert c.count(b"ModelSense") == 1 and lib.ZMRtest_haspending(copy) == 0
    assert c.row(2) == small.row(2)
    assert c.str_elem(b"VarName", 1) == (0, "x1")
    # The source's queue is untouched.
    assert lib.ZMRtest_haspending(small.h) == 1
    assert lib.ZMRgetenv(copy) != lib.ZMRgetenv(small.h)
    c.free()
    dead = ctypes.c_void_p()
    lib.ZMRemptyenvadvinternal(ctypes.byref(dead), 0, 11, 0, 3, *([None] * 7))
    lib.ZMRfreeenv(dead)
    assert lib.ZMRcopymodeltoenv(small.h, dead, ctypes.byref(copy)) == ERROR_NULL_ARGUMENT
