"""Add calls, term normalisation and the clean calls: refused input changes
nothing, NaN and infinite coefficients never get in."""

import ctypes
import math

import pytest

from conftest import (
    ERROR_INDEX_OUT_OF_RANGE,
    ERROR_INVALID_ARGUMENT,
    ERROR_INVALID_PIECEWISE_OBJ,
    ERROR_NULL_ARGUMENT,
    INF,
    UNDEFINED,
    dbls,
    ints,
)

NAN = float("nan")


def clean2(lib, ind, val):
    n = ctypes.c_int(len(ind))
    i, v = ints(*ind), dbls(*val)
    assert lib.ZMRclean2(ctypes.byref(n), i, v) == 0
    return list(zip(i[: n.value], v[: n.value]))


@pytest.mark.parametrize(
    "ind,val,expected",
    [
        ([3, 1, 3], [1.0, 2.0, 4.0], [(3, 5.0), (1, 2.0)]),  # first-occurrence order
        ([5, 5], [1.0, -1.0], []),  # merged to zero: dropped
        ([2, 0, 2], [0.0, 1.0, 0.0], [(0, 1.0)]),  # explicit zeros dropped
        ([-1, -3, 2000000000, -1], [1.0, 2.0, 3.0, 4.0], [(-1, 5.0), (-3, 2.0), (2000000000, 3.0)]),
        (list(range(40)) * 2, [1.0] * 80, [(k, 2.0) for k in range(40)]),  # hashed path
    ],
)
def test_clean2(lib, ind, val, expected):
    assert clean2(lib, ind, val) == expected


def test_clean2_keeps_nan_and_checks_counts(lib):
    out = clean2(lib, [1, 1], [NAN, 1.0])
    assert len(out) == 1 and math.isnan(out[0][1])
    n = ctypes.c_int(-1)
    assert lib.ZMRclean2(ctypes.byref(n), None, None) == ERROR_INVALID_ARGUMENT
    assert lib.ZMRclean2(None, None, None) == ERROR_INVALID_ARGUMENT
    n = ctypes.c_int(0)
    assert lib.ZMRclean2(ctypes.byref(n), None, None) == 0


def test_clean3_merges_symmetric_pairs(lib):
    n = ctypes.c_int(4)
    i, j, v = ints(2, 1, 0, 2), ints(1, 2, 0, 2), dbls(1.0, 2.0, 0.0, -1.0)
    assert lib.ZMRclean3(ctypes.byref(n), i, j, v) == 0
    assert [(i[k], j[k], v[k]) for k in range(n.value)] == [(1, 2, 3.0), (2, 2, -1.0)]


@pytest.mark.parametrize(
    "call,args,code",
    [
        ("ZMRaddvar", (0, None, None, NAN, 0.0, 1.0, b"C", None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddvar", (0, None, None, INF, 0.0, 1.0, b"C", None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddvar", (0, None, None, 0.0, NAN, 1.0, b"C", None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddvar", (0, None, None, 0.0, 0.0, 1.0, b"X", None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddvar", (1, ints(5), dbls(1.0), 0.0, 0.0, 1.0, b"C", None), ERROR_INDEX_OUT_OF_RANGE),
        ("ZMRaddvar", (0, None, None, 0.0, 0.0, 1.0, b"C", b"n" * 256), ERROR_INVALID_ARGUMENT),
        ("ZMRaddconstr", (1, ints(0), dbls(NAN), b"<", 1.0, None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddconstr", (1, ints(0), dbls(float("-inf")), b"<", 1.0, None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddconstr", (1, ints(0), dbls(1e100), b"<", 1.0, None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddconstr", (1, ints(0), dbls(1.0), b"<", NAN, None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddconstr", (1, ints(0), dbls(1.0), b"!", 1.0, None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddconstr", (1, ints(-1), dbls(1.0), b"<", 1.0, None), ERROR_INDEX_OUT_OF_RANGE),
        ("ZMRaddconstr", (1, ints(2), dbls(1.0), b"<", 1.0, None), ERROR_INDEX_OUT_OF_RANGE),
        ("ZMRaddconstr", (2, None, None, b"<", 1.0, None), ERROR_NULL_ARGUMENT),
        ("ZMRaddconstr", (-1, None, None, b"<", 1.0, None), ERROR_INVALID_ARGUMENT),
        ("ZMRaddrangeconstr", (1, ints(0), dbls(1.0), NAN, 1.0, None), ERROR_INVALID_ARGUMENT),
        (
            "ZMRaddqconstr",
            (0, None, None, 1, ints(0), ints(1), dbls(NAN), b"<", 1.0, b""),
            ERROR_INVALID_ARGUMENT,
        ),
        (
            "ZMRaddqconstr",
            (0, None, None, 1, ints(0), ints(7), dbls(1.0), b"<", 1.0, b""),
            ERROR_INDEX_OUT_OF_RANGE,
        ),
        ("ZMRsetobjective", (0, 0.0, 1, ints(-3), dbls(1.0), 0, None, None, None), ERROR_INDEX_OUT_OF_RANGE),
        (
            "ZMRsetobjective",
            (0, 0.0, 0, None, None, 1, ints(0), ints(0), dbls(float("inf"))),
            ERROR_INVALID_ARGUMENT,
        ),
        ("ZMRsetobjective", (0, NAN, 0, None, None, 0, None, None, None), ERROR_INVALID_ARGUMENT),
        ("ZMRsetobjectiven", (-1, 0, 1.0, 0.0, 0.0, b"", 0.0, 0, None, None), ERROR_INVALID_ARGUMENT),
        ("ZMRsetobjectiven", (1, 0, NAN, 0.0, 0.0, b"", 0.0, 0, None, None), ERROR_INVALID_ARGUMENT),
        ("ZMRsetobjectiven", (1, 0, 1.0, -1.0, 0.0, b"", 0.0, 0, None, None), ERROR_INVALID_ARGUMENT),
    ],
)
def test_refused_add_changes_nothing(lib, model, call, args, code):
    model.addvars(2)
    model.update()
    assert getattr(lib, call)(model.h, *args) == code
    assert model.err()
    assert lib.ZMRtest_haspending(model.h) == 0


def test_addvars_is_atomic_and_copies_everything(lib, model):
    names = (ctypes.c_char_p * 3)(b"a", None, b"c")
    vt = (ctypes.c_char * 3)(b"B", b"I", b"Q")
    assert (
        lib.ZMRaddvars(model.h, 3, 0, None, None, None, None, None, None, vt, names) == ERROR_INVALID_ARGUMENT
    )
    assert lib.ZMRtest_total(model.h, 1) == 0
    vt[2] = b"C"
    lb, ub = dbls(float("-inf"), 0, 1), dbls(1, float("inf"), 2)
    assert lib.ZMRaddvars(model.h, 3, 0, None, None, None, dbls(1, 2, 3), lb, ub, vt, names) == 0
    lb[0], names[0] = 99.0, b"changed"  # the caller's buffers are not kept
    model.update()
    assert [model.dbl(b"LB", j)[1] for j in range(3)] == [-INF, 0, 1]
    assert [model.dbl(b"UB", j)[1] for j in range(3)] == [1, INF, 2]
    assert [model.str_elem(b"VarName", j)[1] for j in range(3)] == ["a", "", "c"]
    assert model.count(b"NumIntVars") == 2 and model.count(b"NumBinVars") == 1


def test_addvars_columns_reach_their_rows(lib, model):
    model.addvars(1)
    model.update()
    model.addconstr([0], [1.0])
    model.addconstr([], [])  # pending rows take column entries too
    beg, ind, val = ints(0, 3), ints(0, 1, 0, 1), dbls(1.0, 2.0, 3.0, 4.0)
    assert lib.ZMRaddvars(model.h, 2, 4, beg, ind, val, None, None, None, None, None) == 0
    model.update()
    # Repeated rows within a column are summed.
    assert model.row(0) == [(0, 1.0), (1, 4.0)]
    assert model.row(1) == [(1, 2.0), (2, 4.0)]
    bad_beg = ints(0, 5)
    assert (
        lib.ZMRaddvars(model.h, 2, 4, bad_beg, ind, val, None, None, None, None, None)
        == ERROR_INVALID_ARGUMENT
    )


def test_rows_are_normalised(lib, model):
    model.addvars(3)
    model.update()
    assert model.addconstr([2, 0, 2, 1], [1.0, 0.0, 2.0, 5.0]) == 0
    model.update()
    assert model.row(0) == [(2, 3.0), (1, 5.0)]
    assert model.count(b"NumNZs") == 2


def test_infinite_bounds_are_stored_as_library_infinity(lib, model):
    assert model.addvar(lb=float("-inf"), ub=1e300) == 0
    assert model.addconstr([0], [1.0], b"<", float("inf")) == 0
    model.update()
    assert model.dbl(b"LB", 0)[1] == -INF and model.dbl(b"UB", 0)[1] == INF
    assert model.dbl(b"RHS", 0)[1] == INF


def test_multiple_objectives(lib, model):
    model.addvars(3)
    model.update()
    assert lib.ZMRsetobjectiven(model.h, 2, 5, 0.5, 1e-3, 0.1, b"second", 4.0, 2, ints(1, 1), dbls(1, 2)) == 0
    assert model.count(b"NumObj") == 1
    model.update()
    assert model.count(b"NumObj") == 3
    env = lib.ZMRgetenv(model.h)
    assert lib.ZMRsetintparam(env, b"ObjNumber", 2) == 0
    assert model.dbl(b"ObjN", 1) == (0, 3.0)
    v = ctypes.c_double()
    lib.ZMRgetdblattr(model.h, b"ObjNCon", ctypes.byref(v))
    assert v.value == 4.0
    assert model.count(b"ObjNPriority") == 5
    # Objective 0 is the primary one: ObjN is Obj, ObjNCon is ObjCon, and Q stays.
    assert lib.ZMRsetobjective(model.h, 0, 0.0, 0, None, None, 1, ints(0), ints(0), dbls(1.0)) == 0
    model.update()
    assert lib.ZMRsetobjectiven(model.h, 0, 0, 1.0, 0, 0, b"", 7.0, 1, ints(2), dbls(6.0)) == 0
    model.update()
    lib.ZMRsetintparam(env, b"ObjNumber", 0)
    assert model.dbl(b"ObjN", 2) == (0, 6.0) and model.dbl(b"Obj", 2) == (0, 6.0)
    lib.ZMRgetdblattr(model.h, b"ObjCon", ctypes.byref(v))
    assert v.value == 7.0
    assert model.count(b"NumQNZs") == 1
    # An ObjNumber beyond NumObj is refused.
    lib.ZMRsetintparam(env, b"ObjNumber", 3)
    assert model.dbl(b"ObjN", 0)[0] == ERROR_INDEX_OUT_OF_RANGE


def test_pwl_objective(lib, model):
    model.addvars(2)
    model.update()
    x, y = dbls(0, 1, 2), dbls(0, 1, 3)
    assert lib.ZMRsetpwlobj(model.h, -1, 3, x, y) == ERROR_INDEX_OUT_OF_RANGE
    assert lib.ZMRsetpwlobj(model.h, 0, 1, x, y) == ERROR_INVALID_PIECEWISE_OBJ
    assert lib.ZMRsetpwlobj(model.h, 0, 3, dbls(0, 2, 1), y) == ERROR_INVALID_PIECEWISE_OBJ
    assert lib.ZMRsetpwlobj(model.h, 0, 3, x, y) == 0
    model.update()
    n = ctypes.c_int()
    assert lib.ZMRgetpwlobj(model.h, 0, ctypes.byref(n), None, None) == 0 and n.value == 3
    ox, oy = dbls(0, 0, 0), dbls(0, 0, 0)
    assert lib.ZMRgetpwlobj(model.h, 0, ctypes.byref(n), ox, oy) == 0
    assert list(oy) == [0, 1, 3]
    assert model.count(b"NumPWLObjVars") == 1
    cvx = ctypes.c_int()
    assert lib.ZMRgetintattrelement(model.h, b"PWLObjCvx", 0, ctypes.byref(cvx)) == 0 and cvx.value == 1
    assert lib.ZMRsetpwlobj(model.h, 0, 0, None, None) == 0  # no points: removed
    model.update()
    assert lib.ZMRgetpwlobj(model.h, 0, ctypes.byref(n), None, None) == 0 and n.value == 0


@pytest.mark.parametrize(
    "xs, ys, accepted",
    [
        ([0, 1, 1, 2], [0, 0, 3, 3], True),  # a jump
        ([0, 0, 1], [1, 2, 2], True),  # a jump at the first x
        ([0, 1, 1], [0, 0, 1], True),  # a jump at the last x
        ([0, 1, 1, 2], [0, 1, 1, 2], True),  # a repeated point
        ([0, 1, 1, 1, 2], [0, 0, 1, 2, 2], False),  # three points at one x
        ([0, 0, 0, 1], [0, 1, 2, 2], False),
        ([0, 1, 1, 1], [0, 1, 1, 1], False),
        ([0, 2, 1], [0, 1, 2], False),  # x decreasing
        ([1], [1], False),
        ([0, NAN], [0, 1], False),
        ([0, 1], [0, INF], False),
    ],
)
def test_pwl_constraint_and_objective_take_the_same_points(lib, model, xs, ys, accepted):
    # One rule for both: a function the constraint refuses is no objective
    # either, each refused with its own code.
    model.addvars(2)
    model.update()
    n = len(xs)
    objective = lib.ZMRsetpwlobj(model.h, 0, n, dbls(*xs), dbls(*ys))
    constraint = lib.ZMRaddgenconstrPWL(model.h, b"", 0, 1, n, dbls(*xs), dbls(*ys))
    if accepted:
        assert (objective, constraint) == (0, 0)
    else:
        assert (objective, constraint) == (ERROR_INVALID_PIECEWISE_OBJ, ERROR_INVALID_ARGUMENT)
        model.update()
        assert model.count(b"NumPWLObjVars") == 0 and model.count(b"NumGenConstrs") == 0


def test_undefined_is_the_default_and_stored_as_given(lib, model):
    model.addvars(2)
    model.update()
    assert model.dbl(b"Start", 0) == (0, UNDEFINED)
    assert lib.ZMRsetdblattrelement(model.h, b"Start", 0, 2.0) == 0
    assert lib.ZMRsetdblattrelement(model.h, b"Start", 1, UNDEFINED) == 0
    model.update()
    assert model.dbl(b"Start", 0) == (0, 2.0) and model.dbl(b"Start", 1) == (0, UNDEFINED)
    assert lib.ZMRreset(model.h, 1) == 0
    assert model.dbl(b"Start", 0) == (0, UNDEFINED)


def test_newmodel_with_variables(lib, env):
    m = ctypes.c_void_p()
    vt = (ctypes.c_char * 2)(b"C", b"B")
    assert lib.ZMRnewmodel(env, ctypes.byref(m), b"pre", 2, dbls(1, 2), None, dbls(5, 1), vt, None) == 0
    n = ctypes.c_int()
    assert lib.ZMRgetintattr(m, b"NumVars", ctypes.byref(n)) == 0 and n.value == 2
    lib.ZMRfreemodel(m)
    vt[1] = b"?"
    assert (
        lib.ZMRnewmodel(env, ctypes.byref(m), b"bad", 2, None, None, None, vt, None) == ERROR_INVALID_ARGUMENT
    )
    assert m.value is None and lib.ZMRgeterrormsg(env)


# Few variables: one slot per variable; many: the row's terms are hashed.
@pytest.mark.parametrize("nvars", [30, 70_000])
def test_long_rows_are_normalised_like_short_ones(lib, model, nvars):
    model.addvars(nvars)
    model.update()
    stride = nvars // 30
    ind = [(7 * k) % 30 * stride for k in range(90)]
    val = [float((k % 5) - 2) for k in range(90)]
    merged = {}
    for i, v in zip(ind, val):
        merged[i] = merged.get(i, 0.0) + v
    expected = [(i, v) for i, v in merged.items() if v != 0.0]
    assert model.addconstr(ind, val) == 0
    assert model.addconstr(ind, val) == 0  # the scratch space is clean again
    model.update()
    assert model.row(0) == expected and model.row(1) == expected
