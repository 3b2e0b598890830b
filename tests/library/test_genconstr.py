"""SOS and general constraints: stored exactly, read back with the two-call
pattern, refused input changes nothing."""

import ctypes

import pytest

from conftest import (
    ERROR_DUPLICATES,
    ERROR_INDEX_OUT_OF_RANGE,
    ERROR_INVALID_ARGUMENT,
    INF,
    dbls,
    ints,
)

NAN = float("nan")


@pytest.fixture
def m5(model):
    model.addvars(5)
    model.update()
    return model


@pytest.mark.parametrize(
    "call,args,code",
    [
        ("ZMRaddgenconstrMax", (b"", 0, 0, None, -INF), ERROR_INVALID_ARGUMENT),  # nothing to take
        ("ZMRaddgenconstrMax", (b"", 0, 2, ints(1, 0), -INF), ERROR_INVALID_ARGUMENT),  # resultant is operand
        ("ZMRaddgenconstrMax", (b"", 0, 1, ints(1), NAN), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrMax", (b"", 0, 1, ints(9), -INF), ERROR_INDEX_OUT_OF_RANGE),
        ("ZMRaddgenconstrMin", (b"", 0, 0, None, INF), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrAbs", (b"", 1, 1), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrNorm", (b"", 0, 1, ints(1), 3.0), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrIndicator", (b"", 0, 2, 0, None, None, b"<", 1.0), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrIndicator", (b"", 0, 1, 1, ints(1), dbls(1.0), b"?", 1.0), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrIndicator", (b"", 0, 1, 1, ints(1), dbls(NAN), b"<", 1.0), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrPWL", (b"", 0, 1, 1, dbls(0), dbls(0)), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrPWL", (b"", 0, 1, 2, dbls(1, 0), dbls(0, 1)), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrPWL", (b"", 0, 1, 3, dbls(0, 0, 0), dbls(0, 1, 2)), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrPoly", (b"", 0, 1, 0, None, b""), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrExp", (b"", 2, 2, b""), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrExp", (b"", 0, 1, b"FuncPieces=abc"), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrExp", (b"", 0, 1, b"rm -rf /"), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrExpA", (b"", 0, 1, b"", 1.0), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrExpA", (b"", 0, 1, b"", -2.0), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrLogA", (b"", 0, 1, b"", NAN), ERROR_INVALID_ARGUMENT),
        ("ZMRaddgenconstrPow", (b"", 0, 1, b"", float("inf")), ERROR_INVALID_ARGUMENT),
        ("ZMRaddsos", (1, 2, ints(3), ints(0), ints(0, 1), dbls(1, 2)), ERROR_INVALID_ARGUMENT),
        ("ZMRaddsos", (1, 0, ints(1), ints(0), None, None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddsos", (1, 2, ints(1), ints(0), ints(0, 0), dbls(1, 2)), ERROR_DUPLICATES),
        ("ZMRaddsos", (1, 2, ints(1), ints(0), ints(0, 5), dbls(1, 2)), ERROR_INDEX_OUT_OF_RANGE),
    ],
)
def test_refused_constraints_add_nothing(lib, m5, call, args, code):
    assert getattr(lib, call)(m5.h, *args) == code
    assert m5.err()
    assert lib.ZMRtest_total(m5.h, 3) == 0 and lib.ZMRtest_total(m5.h, 5) == 0


def test_getters_two_call_pattern_and_kind_check(lib, m5):
    assert lib.ZMRaddgenconstrMax(m5.h, b"mx", 0, 3, ints(1, 2, 1), -INF) == 0  # repeats allowed
    assert lib.ZMRaddgenconstrIndicator(m5.h, b"ind", 4, 1, 3, ints(1, 2, 1), dbls(1, 2, 3), b">", 2.5) == 0
    assert lib.ZMRaddgenconstrPWL(m5.h, b"pwl", 0, 1, 3, dbls(0, 1, 1), dbls(0, 1, 2)) == 0
    assert lib.ZMRaddgenconstrPoly(m5.h, b"poly", 0, 1, 3, dbls(1, 0, -2), b"FuncPieces=5") == 0
    assert lib.ZMRaddgenconstrExpA(m5.h, b"expa", 0, 1, b"", 2.0) == 0
    res, n, c = ctypes.c_int(), ctypes.c_int(), ctypes.c_double()
    # Waits for the update like every constraint of these kinds.
    assert (
        lib.ZMRgetgenconstrMax(m5.h, 0, ctypes.byref(res), ctypes.byref(n), None, ctypes.byref(c))
        == ERROR_INDEX_OUT_OF_RANGE
    )
    m5.update()
    assert lib.ZMRgetgenconstrMax(m5.h, 0, ctypes.byref(res), ctypes.byref(n), None, ctypes.byref(c)) == 0
    assert (res.value, n.value, c.value) == (0, 3, -INF)
    buf = ints(-1, -1, -1, -1)
    assert lib.ZMRgetgenconstrMax(m5.h, 0, None, None, buf, None) == 0
    assert list(buf) == [1, 2, 1, -1]  # exactly the stored count
    # Indicator: call 2 without the count pointer; terms were normalised.
    bv, bval, sense, rhs = ctypes.c_int(), ctypes.c_int(), ctypes.c_char(), ctypes.c_double()
    assert (
        lib.ZMRgetgenconstrIndicator(
            m5.h,
            1,
            ctypes.byref(bv),
            ctypes.byref(bval),
            ctypes.byref(n),
            None,
            None,
            ctypes.byref(sense),
            ctypes.byref(rhs),
        )
        == 0
    )
    assert (bv.value, bval.value, n.value, sense.value, rhs.value) == (4, 1, 2, b">", 2.5)
    ind, val = ints(0, 0, -1), dbls(0, 0, -1)
    assert lib.ZMRgetgenconstrIndicator(m5.h, 1, None, None, None, ind, val, None, None) == 0
    assert list(ind) == [1, 2, -1] and list(val) == [4.0, 2.0, -1]
    x, y, npts = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    xs, ys = dbls(0, 0, 0), dbls(0, 0, 0)
    assert lib.ZMRgetgenconstrPWL(m5.h, 2, ctypes.byref(x), ctypes.byref(y), ctypes.byref(npts), xs, ys) == 0
    assert (x.value, y.value, npts.value, list(ys)) == (0, 1, 3, [0, 1, 2])
    p = dbls(0, 0, 0)
    assert lib.ZMRgetgenconstrPoly(m5.h, 3, None, None, ctypes.byref(npts), p) == 0
    assert npts.value == 3 and list(p) == [1, 0, -2]
    a = ctypes.c_double()
    assert lib.ZMRgetgenconstrExpA(m5.h, 4, ctypes.byref(x), ctypes.byref(y), ctypes.byref(a)) == 0
    assert a.value == 2.0
    # Another kind, or an index beyond the count.
    assert lib.ZMRgetgenconstrAbs(m5.h, 0, None, None) == ERROR_INVALID_ARGUMENT
    assert lib.ZMRgetgenconstrExp(m5.h, 4, None, None) == ERROR_INVALID_ARGUMENT
    assert lib.ZMRgetgenconstrMax(m5.h, 5, None, None, None, None) == ERROR_INDEX_OUT_OF_RANGE
    assert lib.ZMRgetgenconstrMax(m5.h, -1, None, None, None, None) == ERROR_INDEX_OUT_OF_RANGE
    types = []
    for i in range(5):
        t = ctypes.c_int()
        assert lib.ZMRgetintattrelement(m5.h, b"GenConstrType", i, ctypes.byref(t)) == 0
        types.append(t.value)
    assert types == [0, 6, 7, 8, 10]
    assert m5.str_elem(b"GenConstrName", 3) == (0, "poly")


def test_sos_storage_and_multi_set_form(lib, m5):
    types, beg = ints(1, 2), ints(0, 2)
    ind, w = ints(0, 1, 2, 3, 4), dbls(1, 1, 3, 2, 1)  # equal weights are accepted
    assert lib.ZMRaddsos(m5.h, 2, 5, types, beg, ind, w) == 0
    m5.update()
    assert m5.count(b"NumSOS") == 2
    n, t = ctypes.c_int(), ints(0)
    assert lib.ZMRgetsos(m5.h, ctypes.byref(n), None, None, None, None, 1, 1) == 0 and n.value == 3
    oi, ow = ints(0, 0, 0), dbls(0, 0, 0)
    assert lib.ZMRgetsos(m5.h, ctypes.byref(n), t, ints(0), oi, ow, 1, 1) == 0
    assert (t[0], list(oi), list(ow)) == (2, [2, 3, 4], [3, 2, 1])
    assert lib.ZMRgetsos(m5.h, ctypes.byref(n), None, None, None, None, 2, 1) == ERROR_INDEX_OUT_OF_RANGE
    assert lib.ZMRdelsos(m5.h, 1, ints(0)) == 0
    m5.update()
    assert m5.count(b"NumSOS") == 1
