"""The engine a model keeps between solves, through the library: a run that
HiGHS had to retry with other options is not kept, and the next solve starts
from scratch; a kept one starts where the last ended."""

import ctypes

from conftest import OPTIMAL, Model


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
