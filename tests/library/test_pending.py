"""Pending updates: provisional numbers, queued writes and deletions,
renumbering, range variables."""

import ctypes

import pytest

from conftest import (
    ERROR_DATA_NOT_AVAILABLE,
    ERROR_INDEX_OUT_OF_RANGE,
    ERROR_INVALID_ARGUMENT,
    INF,
    dbls,
    ints,
)


def names(m, n, attr=b"VarName"):
    return [m.str_elem(attr, i)[1] for i in range(n)]


def test_new_objects_are_usable_under_provisional_numbers(lib, model):
    for k in range(3):
        assert model.addvar(name=f"x{k}".encode()) == 0
    # Rows may use the pending variables at once; reads wait for the update.
    assert model.addconstr([0, 2], [1.0, 2.0], b"<", 4.0, b"c0") == 0
    assert model.count(b"NumVars") == 0 and model.count(b"NumConstrs") == 0
    assert model.dbl(b"LB", 1)[0] == ERROR_DATA_NOT_AVAILABLE
    assert model.dbl(b"LB", 3)[0] == ERROR_INDEX_OUT_OF_RANGE
    assert model.dbl(b"LB", -1)[0] == ERROR_INDEX_OUT_OF_RANGE
    # Writes to pending additions are accepted and applied at the update.
    assert lib.ZMRsetdblattrelement(model.h, b"UB", 2, 7.5) == 0
    assert model.addconstr([3], [1.0]) == ERROR_INDEX_OUT_OF_RANGE
    model.update()
    assert model.count(b"NumVars") == 3 and model.count(b"NumConstrs") == 1
    assert model.dbl(b"UB", 2) == (0, 7.5)
    assert model.row(0) == [(0, 1.0), (2, 2.0)]
    assert names(model, 3) == ["x0", "x1", "x2"]


def test_writes_wait_for_the_update(lib, model):
    model.addvar(lb=1.0)
    model.update()
    assert lib.ZMRsetdblattrelement(model.h, b"LB", 0, 2.0) == 0
    assert lib.ZMRsetstrattr(model.h, b"ModelName", b"renamed") == 0
    assert model.dbl(b"LB", 0) == (0, 1.0)
    assert lib.ZMRtest_haspending(model.h) == 1
    model.update()
    assert model.dbl(b"LB", 0) == (0, 2.0)
    s = ctypes.c_char_p()
    assert lib.ZMRgetstrattr(model.h, b"modelname", ctypes.byref(s)) == 0 and s.value == b"renamed"
    assert lib.ZMRtest_haspending(model.h) == 0


def test_deletions_use_pre_update_numbers_and_renumber(lib, model):
    for k in range(5):
        model.addvar(name=f"x{k}".encode())
    model.update()
    model.addvar(name=b"x5")
    model.addvar(name=b"x6")
    # One object per call, no renumbering in between; a pending addition is
    # deleted under its provisional number, and a repeat is harmless.
    for i in (1, 5, 3, 1):
        assert lib.ZMRdelvars(model.h, 1, ints(i)) == 0
    # Marked objects stay fully usable until the update.
    assert model.dbl(b"LB", 3) == (0, 0.0)
    assert lib.ZMRsetdblattrelement(model.h, b"UB", 3, 9.0) == 0
    assert lib.ZMRdelvars(model.h, 1, ints(7)) == ERROR_INDEX_OUT_OF_RANGE
    assert lib.ZMRdelvars(model.h, 1, ints(-1)) == ERROR_INDEX_OUT_OF_RANGE
    model.update()
    assert model.count(b"NumVars") == 4
    assert names(model, 4) == ["x0", "x2", "x4", "x6"]


def test_refused_deletion_list_queues_nothing(lib, model):
    model.addvars(3)
    model.update()
    assert lib.ZMRdelvars(model.h, 2, ints(0, 9)) == ERROR_INDEX_OUT_OF_RANGE
    assert lib.ZMRtest_haspending(model.h) == 0
    model.update()
    assert model.count(b"NumVars") == 3


def test_deleting_a_variable_removes_its_terms_everywhere(lib, model):
    model.addvars(4)
    model.update()
    model.addconstr([0, 1, 2], [1.0, 2.0, 3.0])
    assert lib.ZMRsetobjective(model.h, 0, 0.0, 0, None, None, 2, ints(1, 0), ints(1, 2), dbls(5.0, 6.0)) == 0
    assert (
        lib.ZMRaddqconstr(model.h, 1, ints(1), dbls(1.0), 1, ints(1), ints(3), dbls(2.0), b"<", 1.0, b"") == 0
    )
    assert lib.ZMRaddsos(model.h, 1, 3, ints(1), ints(0), ints(0, 1, 2), dbls(1, 2, 3)) == 0
    assert lib.ZMRaddgenconstrMax(model.h, b"", 3, 2, ints(1, 2), -INF) == 0
    assert lib.ZMRaddgenconstrAbs(model.h, b"", 0, 1) == 0
    model.update()
    assert lib.ZMRdelvars(model.h, 1, ints(1)) == 0
    model.update()
    # Survivors renumbered: 0 -> 0, 2 -> 1, 3 -> 2.
    assert model.row(0) == [(0, 1.0), (1, 3.0)]
    n = ctypes.c_int()
    qr, qc, qv = ints(0, 0), ints(0, 0), dbls(0, 0)
    assert lib.ZMRgetq(model.h, ctypes.byref(n), qr, qc, qv) == 0
    assert (n.value, qr[0], qc[0], qv[0]) == (1, 0, 1, 6.0)
    nl, nq = ctypes.c_int(), ctypes.c_int()
    assert (
        lib.ZMRgetqconstr(model.h, 0, ctypes.byref(nl), None, None, ctypes.byref(nq), None, None, None) == 0
    )
    assert (nl.value, nq.value) == (0, 0)
    members = ctypes.c_int()
    ind, w = ints(0, 0, 0), dbls(0, 0, 0)
    assert lib.ZMRgetsos(model.h, ctypes.byref(members), ints(0), ints(0), ind, w, 0, 1) == 0
    assert members.value == 2 and list(ind[:2]) == [0, 1] and list(w[:2]) == [1.0, 3.0]
    res, nv, vars_ = ctypes.c_int(), ctypes.c_int(), ints(0, 0)
    assert lib.ZMRgetgenconstrMax(model.h, 0, ctypes.byref(res), ctypes.byref(nv), vars_, None) == 0
    assert (res.value, nv.value, vars_[0]) == (2, 1, 1)
    # The ABS constraint lost its argument: it stays, counted but broken.
    assert model.count(b"NumGenConstrs") == 2
    assert lib.ZMRgetgenconstrAbs(model.h, 1, ctypes.byref(res), ctypes.byref(nv)) == ERROR_DATA_NOT_AVAILABLE
    assert lib.ZMRdelgenconstrs(model.h, 1, ints(1)) == 0
    model.update()
    assert model.count(b"NumGenConstrs") == 1


@pytest.mark.parametrize(
    "lower,upper,sense,rhs,range_bounds",
    [
        (1.0, 5.0, b"=", 0.0, (1.0, 5.0)),
        (-1e25, 1e25, b"=", 0.0, (-INF, INF)),
        (-1e30, 3.0, b"<", 3.0, None),
        (2.0, INF, b">", 2.0, None),
    ],
)
def test_range_rows(lib, model, lower, upper, sense, rhs, range_bounds):
    model.addvars(2)
    model.update()
    model.addvar(name=b"new")
    assert lib.ZMRaddrangeconstr(model.h, 2, ints(0, 2), dbls(1.0, 1.0), lower, upper, b"rg") == 0
    model.addvar(name=b"later")
    model.update()
    c = ctypes.c_char()
    lib.ZMRgetcharattrelement(model.h, b"Sense", 0, ctypes.byref(c))
    assert c.value == sense
    assert model.dbl(b"RHS", 0) == (0, rhs)
    if range_bounds is None:
        assert model.count(b"NumVars") == 4
        assert model.row(0) == [(0, 1.0), (2, 1.0)]
    else:
        # The range variable follows every variable added in the cycle.
        assert model.count(b"NumVars") == 5
        assert names(model, 5)[2:4] == ["new", "later"]
        assert (model.dbl(b"LB", 4)[1], model.dbl(b"UB", 4)[1]) == range_bounds
        assert model.row(0) == [(0, 1.0), (2, 1.0), (4, -1.0)]


def test_list_writes_are_all_or_nothing(lib, model):
    model.addvars(3)
    model.update()
    assert lib.ZMRsetdblattrlist(model.h, b"UB", 3, ints(0, 1, 5), dbls(1, 2, 3)) == ERROR_INDEX_OUT_OF_RANGE
    assert (
        lib.ZMRsetdblattrlist(model.h, b"UB", 2, ints(0, 1), dbls(1, float("nan"))) == ERROR_INVALID_ARGUMENT
    )
    assert (
        lib.ZMRsetcharattrlist(model.h, b"VType", 2, ints(0, 1), (ctypes.c_char * 2)(b"B", b"X"))
        == ERROR_INVALID_ARGUMENT
    )
    assert lib.ZMRtest_haspending(model.h) == 0
    # Duplicates: the last value wins.
    assert lib.ZMRsetdblattrlist(model.h, b"UB", 3, ints(2, 0, 2), dbls(4, 5, 6)) == 0
    model.update()
    out = dbls(0, 0, 0)
    assert lib.ZMRgetdblattrlist(model.h, b"UB", 3, ints(0, 1, 2), out) == 0
    assert list(out) == [5.0, INF, 6.0]


def test_list_reads_refuse_bad_indices_without_writing(lib, model):
    model.addvars(2)
    model.update()
    model.addvar()
    for bad, code in (
        (2, ERROR_DATA_NOT_AVAILABLE),
        (3, ERROR_INDEX_OUT_OF_RANGE),
        (-2, ERROR_INDEX_OUT_OF_RANGE),
    ):
        out = dbls(-7, -7)
        assert lib.ZMRgetdblattrlist(model.h, b"LB", 2, ints(0, bad), out) == code
        assert list(out) == [-7, -7]
    out = dbls(0, 0, 0)
    assert lib.ZMRgetdblattrlist(model.h, b"UB", 3, ints(1, 1, 0), out) == 0  # duplicates allowed
    assert lib.ZMRgetdblattrlist(model.h, b"UB", 0, None, None) == 0


def test_set_objective_replaces_the_whole_objective(lib, model):
    model.addvar(obj=3.0)
    model.addvar(obj=4.0)
    model.update()
    # Uncleaned terms are summed: x0 + x0.
    assert lib.ZMRsetobjective(model.h, -1, 2.5, 2, ints(0, 0), dbls(1.0, 1.0), 0, None, None, None) == 0
    model.addvar(obj=9.0)  # added after the call: keeps its own coefficient
    assert model.dbl(b"Obj", 0) == (0, 3.0)
    model.update()
    assert [model.dbl(b"Obj", j)[1] for j in range(3)] == [2.0, 0.0, 9.0]
    assert model.count(b"ModelSense") == -1
    v = ctypes.c_double()
    assert lib.ZMRgetdblattr(model.h, b"ObjCon", ctypes.byref(v)) == 0 and v.value == 2.5
    assert lib.ZMRsetobjective(model.h, 2, 0.0, 0, None, None, 0, None, None, None) == ERROR_INVALID_ARGUMENT


def test_chgcoeffs_sets_and_removes(lib, model):
    model.addvars(3)
    model.update()
    model.addconstr([0, 1], [1.0, 2.0])
    model.update()
    assert lib.ZMRchgcoeffs(model.h, 3, ints(0, 0, 0), ints(1, 2, 0), dbls(5.0, 7.0, 0.0)) == 0
    assert model.row(0) == [(0, 1.0), (1, 2.0)]
    model.update()
    assert model.row(0) == [(1, 5.0), (2, 7.0)]
    assert model.count(b"NumNZs") == 2
    assert lib.ZMRchgcoeffs(model.h, 1, ints(1), ints(0), dbls(1.0)) == ERROR_INDEX_OUT_OF_RANGE
    assert lib.ZMRchgcoeffs(model.h, 1, ints(0), ints(0), dbls(float("inf"))) == ERROR_INVALID_ARGUMENT


def test_counts_and_reads_of_other_kinds_wait_for_update(lib, model):
    model.addvars(2)
    assert lib.ZMRaddqconstr(model.h, 0, None, None, 1, ints(0), ints(1), dbls(1.0), b"<", 1.0, b"q") == 0
    assert lib.ZMRaddsos(model.h, 1, 2, ints(2), ints(0), ints(0, 1), dbls(1, 2)) == 0
    assert lib.ZMRaddgenconstrAnd(model.h, b"g", 0, 1, ints(1)) == 0
    for attr in (b"NumQConstrs", b"NumSOS", b"NumGenConstrs", b"NumQCNZs"):
        assert model.count(attr) == 0
    model.update()
    for attr in (b"NumQConstrs", b"NumSOS", b"NumGenConstrs", b"NumQCNZs"):
        assert model.count(attr) == 1


@pytest.mark.parametrize(
    "change,keeps",
    [
        (lambda lib, h: lib.ZMRsetstrattrelement(h, b"VarName", 0, b"renamed"), True),
        (lambda lib, h: lib.ZMRsetdblattrelement(h, b"Start", 0, 1.0), True),
        (lambda lib, h: lib.ZMRsetintattrelement(h, b"BranchPriority", 1, 3), True),
        (lambda lib, h: lib.ZMRsetstrattr(h, b"ModelName", b"other"), True),
        (lambda lib, h: lib.ZMRsetstrattrelement(h, b"VTag", 1, b"t"), True),
        (lambda lib, h: lib.ZMRsetintattrelement(h, b"VBasis", 0, -1), True),
        (lambda lib, h: lib.ZMRsetintattrelement(h, b"IISUBForce", 0, 1), True),
        (lambda lib, h: lib.ZMRsetintattrelement(h, b"Lazy", 0, 1), True),
        (lambda lib, h: lib.ZMRsetdblattrelement(h, b"DStart", 0, 1.0), True),
        (lambda lib, h: lib.ZMRsetstrattr(h, b"ObjNName", b"first"), True),
        (lambda lib, h: lib.ZMRsetdblattrelement(h, b"Obj", 1, 2.0), False),
        (lambda lib, h: lib.ZMRsetdblattr(h, b"ObjCon", 1.0), False),
        (lambda lib, h: lib.ZMRsetdblattr(h, b"ObjNWeight", 2.0), False),
        (lambda lib, h: lib.ZMRsetintattr(h, b"NumScenarios", 1), False),
        (lambda lib, h: lib.ZMRsetdblattrelement(h, b"LB", 0, 1.0), False),
        (lambda lib, h: lib.ZMRsetcharattrelement(h, b"VType", 0, b"I"), False),
        (lambda lib, h: lib.ZMRsetintattr(h, b"ModelSense", -1), False),
        (lambda lib, h: lib.ZMRchgcoeffs(h, 1, ints(0), ints(1), dbls(2.0)), False),
        (lambda lib, h: lib.ZMRdelconstrs(h, 1, ints(0)), False),
        (lambda lib, h: lib.ZMRaddvars(h, 1, 0, None, None, None, None, None, None, None, None), False),
    ],
)
def test_applied_data_changes_discard_the_solution(lib, model, change, keeps):
    model.addvars(2)
    model.update()
    model.addconstr([0], [1.0])
    model.update()
    assert lib.ZMRtest_setsolution(model.h, 2, dbls(1.0, 2.0), 3.0) == 0
    assert change(lib, model.h) == 0
    # Nothing changes before the update.
    assert model.dbl(b"X", 1) == (0, 2.0) and model.count(b"Status") == 2
    model.update()
    if keeps:
        assert model.dbl(b"X", 1) == (0, 2.0) and model.count(b"SolCount") == 1
    else:
        assert model.dbl(b"X", 0)[0] == ERROR_DATA_NOT_AVAILABLE
        assert (model.count(b"Status"), model.count(b"SolCount")) == (1, 0)
        v = ctypes.c_double()
        assert lib.ZMRgetdblattr(model.h, b"ObjVal", ctypes.byref(v)) == ERROR_DATA_NOT_AVAILABLE


def test_solution_reads_stay_inside_the_stored_vector(lib, model):
    model.addvars(2)
    model.update()
    lib.ZMRtest_setsolution(model.h, 1, dbls(5.0), 5.0)
    assert model.dbl(b"X", 0) == (0, 5.0)
    assert model.dbl(b"X", 1)[0] == ERROR_DATA_NOT_AVAILABLE
    assert lib.ZMRreset(model.h, 0) == 0
    assert model.dbl(b"X", 0)[0] == ERROR_DATA_NOT_AVAILABLE
    assert model.count(b"Status") == 1


def test_one_stored_solution_answers_its_aliases(lib, model):
    model.addvars(2)
    model.update()
    lib.ZMRtest_setsolution(model.h, 2, dbls(1.5, 2.5), 4.0)
    assert model.dbl(b"Xn", 1) == (0, 2.5)
    assert model.dbl(b"BarX", 0) == (0, 1.5)
    v = ctypes.c_double()
    assert lib.ZMRgetdblattr(model.h, b"PoolObjVal", ctypes.byref(v)) == 0 and v.value == 4.0
    lib.ZMRsetintparam(lib.ZMRgetenv(model.h), b"SolutionNumber", 1)
    assert model.dbl(b"Xn", 1)[0] == ERROR_DATA_NOT_AVAILABLE
    assert lib.ZMRgetdblattr(model.h, b"PoolObjVal", ctypes.byref(v)) == ERROR_DATA_NOT_AVAILABLE


def test_no_update_while_the_model_is_solved(lib, model):
    model.addvar(obj=1.0, lb=1.0)
    model.update()
    seen = []
    proto = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p)

    def callback(h, cbdata, where, usrdata):
        n = ctypes.c_int(-1)
        model.addvar()  # queued, applied after the solve
        seen.append((lib.ZMRupdatemodel(h), lib.ZMRgetintattr(h, b"NumVars", ctypes.byref(n)), n.value))
        return 0

    cb = proto(callback)
    setcb = lib.ZMRsetcallbackfunc
    setcb.argtypes = [ctypes.c_void_p, proto, ctypes.c_void_p]
    assert setcb(model.h, cb, None) == 0
    lib.ZMRoptimize.argtypes = [ctypes.c_void_p]
    assert lib.ZMRoptimize(model.h) == 0
    assert seen and all(s == (10017, 0, 1) for s in seen)
    model.update()
    assert model.count(b"NumVars") == 1 + len(seen)
