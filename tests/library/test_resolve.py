"""The engine a model keeps between solves, through the library: a run that
HiGHS had to retry with other options is not kept, and the next solve starts
from scratch; a kept one starts where the last ended."""

import ctypes

import pytest

from conftest import OPTIMAL, Model, dbls, ints


def iterations(lib, m):
    assert lib.ZMRoptimize(m.h) == 0
    assert m.count(b"Status") == OPTIMAL
    v = ctypes.c_double()
    assert lib.ZMRgetdblattr(m.h, b"IterCount", ctypes.byref(v)) == 0
    return v.value


def test_a_retried_run_is_not_kept(lib, env, monkeypatch):
    monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "highs")
    m = Model(lib, env)
    for obj in (-3.0, -5.0, -4.0):
        m.addvar(obj=obj, ub=10.0)
    for ind, val, rhs in (
        ([0, 1, 2], [2.0, 3.0, 1.0], 12.0),
        ([0, 1], [1.0, 1.0], 5.0),
        ([1, 2], [1.0, 4.0], 9.0),
    ):
        assert m.addconstr(ind, val, b"<", rhs) == 0
    m.update()
    assert lib.ZMRsetintparam(lib.ZMRgetenv(m.h), b"OutputFlag", 0) == 0
    assert lib.ZMRsetintparam(lib.ZMRgetenv(m.h), b"Presolve", 0) == 0
    cold = iterations(lib, m)
    assert cold > 0
    assert iterations(lib, m) == 0
    # The run is retried with other tolerances: its instance is dropped.
    lib.ZMRtest_unsettledruns(1)
    try:
        assert iterations(lib, m) == cold
    finally:
        lib.ZMRtest_unsettledruns(0)
    assert iterations(lib, m) == cold
    assert iterations(lib, m) == 0
    # reset() drops the kept instance too.
    assert lib.ZMRreset(m.h, 0) == 0
    assert iterations(lib, m) == cold
    m.free()


def cut_lp(lib, env):
    # Six columns, four rows of the problem and four cuts; a unique optimum.
    m = Model(lib, env)
    for obj in (-3.0, -5.0, -4.0, -2.0, -1.0, -6.0):
        assert m.addvar(obj=obj, ub=9.0) == 0
    rows = [
        ([0, 1, 2, 3], [2.0, 3.0, 1.0, 1.0], 20.5),
        ([0, 1, 2, 4], [1.0, 1.0, 4.0, 2.0], 18.5),
        ([2, 3, 4, 5], [3.0, 1.0, 2.0, 1.0], 16.5),
        ([0, 5], [1.0, 2.0], 11.0),
        ([0, 1, 2], [1.0, 1.0, 1.0], 7.5),
        ([1, 5], [1.0, 1.0], 6.0),
        ([3, 4, 5], [1.0, 1.0, 1.0], 8.0),
        ([0, 2, 5], [1.0, 1.0, 1.0], 9.5),
    ]
    for ind, val, rhs in rows:
        assert m.addconstr(ind, val, b"<", rhs) == 0
    m.update()
    assert lib.ZMRsetintparam(lib.ZMRgetenv(m.h), b"OutputFlag", 0) == 0
    return m


def delrow(lib, m):
    assert lib.ZMRdelconstrs(m.h, 1, ints(5)) == 0


def cut_round(lib, m):
    assert lib.ZMRdelconstrs(m.h, 2, ints(4, 6)) == 0
    assert m.addconstr([0, 1, 5], [1.0, 1.0, 1.0], b"<", 7.0) == 0
    assert m.addconstr([2, 3], [1.0, 1.0], b"<", 5.0) == 0


def column_round(lib, m):
    assert lib.ZMRaddvar(m.h, 2, ints(0, 3), dbls(1.0, 1.0), -7.0, 0.0, 4.0, b"C", None) == 0
    assert lib.ZMRdelvars(m.h, 1, ints(3)) == 0


def mixed(lib, m):
    cut_round(lib, m)
    column_round(lib, m)
    assert lib.ZMRsetdblattrelement(m.h, b"RHS", 2, 15.0) == 0
    assert lib.ZMRsetdblattrelement(m.h, b"Obj", 4, -2.5) == 0


@pytest.mark.parametrize("step", [delrow, cut_round, column_round, mixed], ids=lambda f: f.__name__)
def test_removals_re_solve_from_the_record_as_from_the_diff(lib, env, monkeypatch, step):
    # The same step on two models solved alike: one re-solves from its record
    # of changes, the other (its record given up on by the objective's sense
    # turned and back again) from the whole build and its diff. Both hand HiGHS the
    # same changes: the same answer from the same kept basis.
    monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "highs")
    a, b = cut_lp(lib, env), cut_lp(lib, env)
    assert iterations(lib, a) == iterations(lib, b) > 0
    step(lib, a)
    step(lib, b)
    for sense in (-1, 1):
        assert lib.ZMRsetintattr(b.h, b"ModelSense", sense) == 0
        b.update()
    found = []
    for m in (a, b):
        lib.ZMRtest_trace_begin()
        try:
            its = iterations(lib, m)
            taken = lib.ZMRtest_trace_count(b"solve_from_record")
        finally:
            lib.ZMRtest_trace_end()
        objval = ctypes.c_double()
        assert lib.ZMRgetdblattr(m.h, b"ObjVal", ctypes.byref(objval)) == 0
        x = m.elements("ZMRgetdblattrelement", ctypes.c_double, b"X", m.count(b"NumVars"))
        found.append((taken, its, objval.value, x))
    assert [f[0] for f in found] == [1, 0]
    assert found[0][1:] == found[1][1:]
    a.free()
    b.free()
