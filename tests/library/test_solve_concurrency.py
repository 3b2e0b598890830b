"""A running solve against the rest of the process: parameter changes from
other threads, callback data that must not pile up, and answers that must
not depend on the log switch."""

import ctypes
import threading

import pytest

from conftest import ERROR_CALLBACK, ERROR_NULL_ARGUMENT, INFEASIBLE, NUMERIC, OPTIMAL, Model, vp
from conftest import ERROR_OPTIMIZATION_IN_PROGRESS as IN_PROGRESS

CB_RUNTIME = 6002
CB_PROTO = ctypes.CFUNCTYPE(ctypes.c_int, vp, vp, ctypes.c_int, vp)


def set_callback(lib, m, fn):
    cb = CB_PROTO(fn)
    lib.ZMRsetcallbackfunc.argtypes = [vp, CB_PROTO, vp]
    assert lib.ZMRsetcallbackfunc(m.h, cb, None) == 0
    return cb  # kept alive by the caller


def hold_first_callback(lib, m):
    """A callback that holds the solve at its first call: (in_solve, release, keep)."""
    in_solve, release = threading.Event(), threading.Event()

    def callback(h, cbdata, where, usrdata):
        if not in_solve.is_set():
            in_solve.set()
            release.wait(10)
        return 0

    return in_solve, release, set_callback(lib, m, callback)


def small_lp(m):
    m.addvar(obj=1.0, lb=1.0)
    m.addvar(obj=2.0, lb=0.5)
    assert m.addconstr([0, 1], [1.0, 1.0], b">", 3.0) == 0
    m.update()


def status(m):
    return m.count(b"Status")


def test_parameter_changes_from_another_thread_are_refused_during_a_solve(lib, env, tmp_path):
    # The solver reads the parameters and writes the log file as it goes: a
    # change from another thread meanwhile is refused, and nothing changes.
    m = Model(lib, env)
    small_lp(m)
    menv = lib.ZMRgetenv(m.h)
    in_solve, release, keep = hold_first_callback(lib, m)
    log = str(tmp_path / "other.log").encode()
    calls = [
        lambda: lib.ZMRsetintparam(menv, b"OutputFlag", 0),
        lambda: lib.ZMRsetdblparam(menv, b"TimeLimit", 5.0),
        lambda: lib.ZMRsetstrparam(menv, b"LogFile", log),
        lambda: lib.ZMRresetparams(menv),
    ]
    result = []
    worker = threading.Thread(target=lambda: result.append(lib.ZMRoptimize(m.h)))
    worker.start()
    try:
        assert in_solve.wait(10)
        assert [call() for call in calls] == [IN_PROGRESS] * len(calls)
        assert b"optimized" in lib.ZMRgeterrormsg(menv)
    finally:
        release.set()
        worker.join(30)
    assert result == [0] and status(m) == OPTIMAL
    tl = ctypes.c_double()
    lib.ZMRgetdblparaminfo.argtypes = [vp, ctypes.c_char_p, vp, vp, vp, vp]
    assert lib.ZMRgetdblparaminfo(menv, b"TimeLimit", ctypes.byref(tl), None, None, None) == 0
    assert tl.value > 1e99
    assert not (tmp_path / "other.log").exists()
    # After the solve the same changes go through.
    assert [call() for call in calls] == [0] * len(calls)
    del keep
    m.free()


def test_callback_data_is_reused_and_expires_between_invocations(lib, env):
    # Each invocation used to register a shell that was never released; a
    # model now reuses one, and a copy kept past its invocation still gets
    # ERROR_CALLBACK rather than another invocation's data.
    m = Model(lib, env)
    small_lp(m)
    seen = []

    def callback(h, cbdata, where, usrdata):
        seen.append(cbdata)
        return 0

    keep = set_callback(lib, m, callback)
    for _ in range(3):
        assert lib.ZMRreset(m.h, 0) == 0
        assert lib.ZMRoptimize(m.h) == 0
    assert len(seen) > 3 and len(set(seen)) == 1
    runtime = ctypes.c_double()
    lib.ZMRcbget.argtypes = [vp, ctypes.c_int, ctypes.c_int, vp]
    assert lib.ZMRcbget(seen[0], 0, CB_RUNTIME, ctypes.byref(runtime)) == ERROR_CALLBACK
    del keep
    m.free()
    # The shell went with its model: a stale pointer, refused without a read.
    assert lib.ZMRcbget(seen[0], 0, CB_RUNTIME, ctypes.byref(runtime)) == ERROR_NULL_ARGUMENT


def infeasible_lp(m):
    m.addvar(obj=1.0)
    m.addvar(obj=1.0)
    assert m.addconstr([0, 1], [1.0, 1.0], b"<", 1.0) == 0
    assert m.addconstr([0, 1], [1.0, 1.0], b">", 2.0) == 0
    m.update()


@pytest.mark.parametrize("output_flag", [0, 1])
@pytest.mark.parametrize(
    "build,unsettled,expected",
    [
        (small_lp, 1, OPTIMAL),
        (infeasible_lp, 1, INFEASIBLE),
        (infeasible_lp, 3, INFEASIBLE),
        # Every strategy left it unsettled: only then NUMERIC.
        (small_lp, 4, NUMERIC),
    ],
)
def test_an_unsettled_answer_is_solved_again_before_numeric(
    lib, env, monkeypatch, output_flag, build, unsettled, expected
):
    # HiGHS's own retries: the model stays on it (another engine would
    # otherwise take what HiGHS leaves unsettled).
    monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "highs")
    m = Model(lib, env)
    build(m)
    assert lib.ZMRsetintparam(lib.ZMRgetenv(m.h), b"OutputFlag", output_flag) == 0
    lib.ZMRtest_unsettledruns(unsettled)
    try:
        assert lib.ZMRoptimize(m.h) == 0
    finally:
        lib.ZMRtest_unsettledruns(0)
    assert status(m) == expected
    m.free()


def test_auxiliary_environments_are_not_made_or_discarded_under_another_threads_solve(lib, env):
    # The solve looks each level's environment up as it goes: another thread
    # may neither add one nor free them meanwhile, nor free the model's own.
    m = Model(lib, env)
    small_lp(m)
    made = lib.ZMRgetmultiobjenv(m.h, 0)
    assert made
    in_solve, release, keep = hold_first_callback(lib, m)
    lib.ZMRgetconcurrentenv.restype = vp
    lib.ZMRgetconcurrentenv.argtypes = [vp, ctypes.c_int]
    lib.ZMRdiscardmultiobjenvs.argtypes = [vp]
    lib.ZMRdiscardconcurrentenvs.argtypes = [vp]
    result = []
    worker = threading.Thread(target=lambda: result.append(lib.ZMRoptimize(m.h)))
    worker.start()
    try:
        assert in_solve.wait(10)
        assert not lib.ZMRgetmultiobjenv(m.h, 1)
        assert not lib.ZMRgetconcurrentenv(m.h, 0)
        assert lib.ZMRdiscardmultiobjenvs(m.h) == IN_PROGRESS
        assert lib.ZMRdiscardconcurrentenvs(m.h) == IN_PROGRESS
        assert lib.ZMRsetintparam(made, b"OutputFlag", 1) == IN_PROGRESS
        assert lib.ZMRfreeenv(made) != 0
    finally:
        release.set()
        worker.join(30)
    assert result == [0] and status(m) == OPTIMAL
    assert lib.ZMRgetmultiobjenv(m.h, 0) == made
    assert lib.ZMRdiscardmultiobjenvs(m.h) == 0
    del keep
    m.free()
