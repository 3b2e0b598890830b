"""The module's double list read and write: what ZMRgetdblattrlist reads and
ZMRsetdblattrlist writes, over a run of elements or a list of them, with the
infinities turned between the library's and IEEE ones as the values are
copied, and their failures as the list calls'."""

import ctypes
import math

import pytest

from conftest import (
    ERROR_DATA_NOT_AVAILABLE,
    ERROR_INDEX_OUT_OF_RANGE,
    ERROR_INVALID_ARGUMENT,
    ERROR_NULL_ARGUMENT,
    INF,
    UNDEFINED,
    dbls,
    ints,
    vp,
)

NV = 6
IEEE = math.inf


@pytest.fixture
def read(lib):
    fn = lib.ZMRmodule_getdblattrs
    fn.restype = ctypes.c_int
    fn.argtypes = [
        vp,
        ctypes.c_char_p,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_int),
        ctypes.c_int,
        ctypes.c_double,
        ctypes.c_double,
        ctypes.POINTER(ctypes.c_double),
    ]

    def call(model, name, count, indices=None, first=0):
        values = dbls(*([-7.0] * count))
        code = fn(
            model.h,
            name,
            count,
            ints(*indices) if indices is not None else None,
            first,
            INF,
            UNDEFINED,
            values,
        )
        return code, list(values)[:count]

    return call


def list_read(lib, model, name, indices):
    values = dbls(*([-7.0] * len(indices)))
    code = lib.ZMRgetdblattrlist(model.h, name, len(indices), ints(*indices), values)
    return code, list(values)[: len(indices)]


def ieee(v):
    if v == UNDEFINED:
        return v
    return IEEE if v >= INF else -IEEE if v <= -INF else v


@pytest.fixture
def solved(lib, model):
    """Bounds at and next to the library's infinities, starts written on some
    elements (the others undefined), solved."""
    lib.ZMRsetintparam(lib.ZMRgetenv(model.h), b"OutputFlag", 0)
    bounds = [(-INF, INF), (-3.0, 1e99), (0.0, INF), (-1e99, 2.0), (1.0, 1.0), (-INF, 0.5)]
    for lb, ub in bounds:
        assert model.addvar(lb=lb, ub=ub) == 0
    model.update()
    assert lib.ZMRsetdblattrlist(model.h, b"Start", 2, ints(1, 4), dbls(-INF, 4.5)) == 0
    model.update()
    lib.ZMRoptimize.argtypes = [ctypes.c_void_p]
    assert lib.ZMRoptimize(model.h) == 0, model.err()
    return model


@pytest.mark.parametrize("name", [b"LB", b"UB", b"X", b"Start", b"PStart", b"Xn"])
@pytest.mark.parametrize("indices", [list(range(NV)), [2, 3, 4], [5, 0, 5, 1]])
def test_reads_give_the_list_read_mapped(lib, solved, read, name, indices):
    code, expected = list_read(lib, solved, name, indices)
    assert code == 0, solved.err()
    expected = [ieee(v) for v in expected]
    assert read(solved, name, len(indices), indices) == (0, expected)
    if indices == list(range(indices[0], indices[0] + len(indices))):
        assert read(solved, name, len(indices), first=indices[0]) == (0, expected)


def test_infinities_and_the_kept_value(lib, solved, read):
    assert read(solved, b"LB", NV, first=0)[1] == [-IEEE, -3.0, 0.0, -1e99, 1.0, -IEEE]
    assert read(solved, b"UB", NV, first=0)[1] == [IEEE, 1e99, IEEE, 2.0, 1.0, 0.5]
    assert read(solved, b"Start", NV, first=0)[1] == [UNDEFINED, -IEEE, UNDEFINED, UNDEFINED, 4.5, UNDEFINED]


@pytest.mark.parametrize("count,first", [(3, NV - 2), (2, -1), (1, NV), (2, 2**31 - 2)])
def test_runs_beyond_the_elements_fail_as_the_list_read(lib, solved, read, count, first):
    indices = [first + k for k in range(count)]
    code, _ = list_read(lib, solved, b"LB", indices)
    text = solved.err()
    assert code == ERROR_INDEX_OUT_OF_RANGE
    assert read(solved, b"LB", count, first=first) == (code, [-7.0] * count)
    assert solved.err() == text


def test_pending_elements_and_missing_results(lib, model, read):
    model.addvars(3)
    model.update()
    model.addvar()
    code, values = read(model, b"LB", 4, first=0)
    assert code == ERROR_DATA_NOT_AVAILABLE and values == [-7.0] * 4
    assert model.err() == "The variable 3 waits for a model update"
    assert read(model, b"X", 2, [1, 0]) == (ERROR_DATA_NOT_AVAILABLE, [-7.0] * 2)
    assert read(model, b"X", 0, first=0) == (0, [])


def test_arguments_are_checked(lib, model, read):
    model.addvars(2)
    model.update()
    fn = lib.ZMRmodule_getdblattrs
    assert fn(model.h, b"LB", 2, None, 0, INF, UNDEFINED, None) == ERROR_NULL_ARGUMENT
    assert read(model, b"VType", 2, first=0)[0] != 0
    assert read(model, b"NoSuchAttr", 2, first=0)[0] != 0
    assert fn(None, b"LB", 2, None, 0, INF, UNDEFINED, dbls(0.0, 0.0)) == ERROR_NULL_ARGUMENT


@pytest.fixture
def write(lib):
    fn = lib.ZMRmodule_setdblattrs
    fn.restype = ctypes.c_int
    fn.argtypes = [
        vp,
        ctypes.c_char_p,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_int),
        ctypes.c_int,
        ctypes.c_double,
        ctypes.POINTER(ctypes.c_double),
    ]

    def call(model, name, values, indices=None, first=0):
        return fn(
            model.h,
            name,
            len(values),
            ints(*indices) if indices is not None else None,
            first,
            INF,
            dbls(*values),
        )

    return call


def ubs(lib, model):
    model.update()
    return list_read(lib, model, b"UB", list(range(NV)))[1]


@pytest.mark.parametrize(
    "indices,first", [(None, 1), ([1, 2, 3, 4], 0), ([4, 3, 2, 1], 0), ([1, 1, 2, 4], 0)]
)
def test_writes_queue_what_the_list_write_queues(lib, model, write, indices, first):
    model.addvars(NV)
    model.update()
    values = [IEEE, -IEEE, UNDEFINED, 2.5]
    assert write(model, b"UB", values, indices, first) == 0
    assert lib.ZMRtest_haspending(model.h) == 1
    got = ubs(lib, model)
    targets = indices if indices is not None else [first + k for k in range(4)]
    mapped = [INF if v == IEEE else -INF if v == -IEEE else v for v in values]
    assert lib.ZMRsetdblattrlist(model.h, b"UB", 4, ints(*targets), dbls(*mapped)) == 0
    assert got == ubs(lib, model)
    assert got[5] == INF and got[targets[0]] in (INF, -INF)


@pytest.mark.parametrize(
    "values,indices,first,code",
    [
        ([1.0, 2.0], None, NV - 1, ERROR_INDEX_OUT_OF_RANGE),
        ([1.0, 2.0], None, -1, ERROR_INDEX_OUT_OF_RANGE),
        ([1.0, 2.0], [0, NV], 0, ERROR_INDEX_OUT_OF_RANGE),
        ([1.0, math.nan, 3.0], None, 0, ERROR_INVALID_ARGUMENT),
    ],
)
def test_failing_writes_fail_as_the_list_write_and_queue_nothing(
    lib, model, write, values, indices, first, code
):
    model.addvars(NV)
    model.update()
    targets = indices if indices is not None else [first + k for k in range(len(values))]
    assert lib.ZMRsetdblattrlist(model.h, b"UB", len(values), ints(*targets), dbls(*values)) == code
    text = model.err()
    assert lib.ZMRtest_haspending(model.h) == 0
    assert write(model, b"UB", values, indices, first) == code
    assert model.err() == text and lib.ZMRtest_haspending(model.h) == 0


def test_write_arguments_are_checked(lib, model, write):
    model.addvars(2)
    model.update()
    fn = lib.ZMRmodule_setdblattrs
    assert fn(model.h, b"UB", 2, None, 0, INF, None) == ERROR_NULL_ARGUMENT
    assert write(model, b"X", [1.0], first=0) != 0
    assert write(model, b"VType", [1.0], first=0) != 0
    assert write(model, b"UB", [], first=99) == 0
    assert lib.ZMRtest_haspending(model.h) == 0
