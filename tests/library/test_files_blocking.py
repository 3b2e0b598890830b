"""A file call that blocks on a named pipe: its caller may let other threads
run (ctypes does, as the module does), so the model or environment it works
on is busy until it ends, and a free asked for meanwhile waits for the end."""

import ctypes
import os
import threading
import time

import pytest

from conftest import ERROR_NULL_ARGUMENT, Model, cs, vp, waits_for_held_call
from conftest import ERROR_OPTIMIZATION_IN_PROGRESS as IN_PROGRESS


@pytest.fixture(autouse=True)
def signatures(lib):
    for name in ("ZMRread", "ZMRwrite", "ZMRwriteparams"):
        getattr(lib, name).restype = ctypes.c_int
        getattr(lib, name).argtypes = [vp, cs]
    lib.ZMRreadmodel.restype = ctypes.c_int
    lib.ZMRreadmodel.argtypes = [vp, cs, ctypes.POINTER(vp)]


def two_vars(m):
    assert m.addvar(name=b"x") == 0 and m.addvar(name=b"y") == 0
    assert m.addconstr([0, 1], [1.0, 1.0], b"<", 4.0, b"c") == 0
    m.update()


# The calls each object refuses while a file call holds it, as codes; with
# probe=True only the first, which changes nothing that matters if it goes
# through before the file call has begun (a free would).
def model_busy(lib, m, env, probe=False):
    calls = [
        lambda: lib.ZMRsetdblattrelement(m.h, b"UB", 0, 3.0),
        lambda: m.addvar(),
        lambda: m.int_attr(b"NumVars")[0],
        lambda: lib.ZMRupdatemodel(m.h),
        lambda: lib.ZMRwrite(m.h, b"/nonexistent/other.lp"),
        lambda: lib.ZMRsetintparam(lib.ZMRgetenv(m.h), b"OutputFlag", 1),
    ]
    return [call() for call in calls[: 1 if probe else None]]


def env_busy(lib, m, env, probe=False):
    calls = [
        lambda: lib.ZMRsetintparam(env, b"OutputFlag", 1),
        lambda: lib.ZMRsetstrparam(env, b"LogFile", b"/nonexistent/other.log"),
        lambda: lib.ZMRresetparams(env),
        lambda: lib.ZMRfreeenv(env),
    ]
    return [call() for call in calls[: 1 if probe else None]]


CASES = [
    # name, suffix, call(lib, model, env, path), data written into the pipe
    # (None: the call writes it), the refusals on the busy object
    ("read prm", ".prm", lambda lib, m, env, p: lib.ZMRread(m.h, p), b"TimeLimit 7\n", model_busy),
    ("read mst", ".mst", lambda lib, m, env, p: lib.ZMRread(m.h, p), b"x 3\n", model_busy),
    ("write lp", ".lp", lambda lib, m, env, p: lib.ZMRwrite(m.h, p), None, model_busy),
    ("readparams", ".prm", lambda lib, m, env, p: lib.ZMRreadparams(env, p), b"TimeLimit 7\n", env_busy),
    ("writeparams", ".prm", lambda lib, m, env, p: lib.ZMRwriteparams(env, p), None, env_busy),
    (
        "readmodel",
        ".lp",
        lambda lib, m, env, p: lib.ZMRreadmodel(env, p, ctypes.byref(vp())),
        b"Minimize\n x\nSubject To\n c: x >= 1\nEnd\n",
        env_busy,
    ),
]


def finish(path, data):
    """Opens the pipe's other end and reads or writes it whole."""
    if data is None:
        with open(path, "rb") as f:
            return f.read()
    with open(path, "wb") as f:
        f.write(data)
    return None


@pytest.mark.parametrize("name,suffix,call,data,busy", CASES, ids=[c[0] for c in CASES])
def test_a_blocked_file_call_keeps_its_object_busy(lib, env, tmp_path, name, suffix, call, data, busy):
    path = tmp_path / ("pipe" + suffix)
    os.mkfifo(path)
    m = Model(lib, env)
    two_vars(m)
    assert lib.ZMRsetdblparam(env, b"TimeLimit", 9.0) == 0
    result = []
    worker = threading.Thread(
        target=lambda: result.append(call(lib, m, env, str(path).encode())), daemon=True
    )
    worker.start()
    finished = False
    try:
        # Wait with a harmless probe until the call holds its object. A
        # model call marks the model first and its environments a moment
        # later (their list may only be read once the model is busy), so
        # the whole list is then polled until that frame is complete.
        deadline = time.monotonic() + 10
        while busy(lib, m, env, probe=True) != [IN_PROGRESS] and time.monotonic() < deadline:
            time.sleep(0.01)
        codes = busy(lib, m, env)
        while codes != [IN_PROGRESS] * len(codes) and time.monotonic() < deadline:
            time.sleep(0.01)
            codes = busy(lib, m, env)
        assert codes == [IN_PROGRESS] * len(codes)
        if busy is model_busy:
            assert "file read or write" in m.err()
        # Reads of the environment go on; the model's text says why.
        tl = ctypes.c_double()
        lib.ZMRgetdblparaminfo.argtypes = [vp, cs, vp, vp, vp, vp]
        assert lib.ZMRgetdblparaminfo(env, b"TimeLimit", ctypes.byref(tl), None, None, None) == 0
        text = finish(path, data)
        finished = True
        worker.join(30)
    finally:
        if not finished:
            threading.Thread(target=finish, args=(path, data), daemon=True).start()
    assert result == [0]
    assert text is None or b"TimeLimit" in text or b"c:" in text
    # Nothing is left busy.
    assert busy(lib, m, env)[0] == 0
    m.free()


def test_a_free_during_a_blocked_read_waits_for_its_end(lib, env, tmp_path):
    path = tmp_path / "pipe.mst"
    os.mkfifo(path)
    m = Model(lib, env)
    two_vars(m)
    handle = m.h
    result = []
    worker = threading.Thread(
        target=lambda: result.append(lib.ZMRread(handle, str(path).encode())), daemon=True
    )
    worker.start()
    deadline = time.monotonic() + 10
    while m.int_attr(b"NumVars")[0] != IN_PROGRESS and time.monotonic() < deadline:
        time.sleep(0.01)
    # The handle dies at once; the model goes when the read has ended.
    assert lib.ZMRfreemodel(handle) == IN_PROGRESS
    assert m.int_attr(b"NumVars")[0] == ERROR_NULL_ARGUMENT
    finish(path, b"x 3\n")
    worker.join(30)
    assert result == [0]
    assert m.int_attr(b"NumVars")[0] == ERROR_NULL_ARGUMENT
    m.h = vp()


# Long calls that read or change the model once they have begun.
LONG_CALLS = [
    ("write lp", lambda lib, m, p: lib.ZMRwrite(m.h, str(p / "m.lp").encode())),
    ("read mst", lambda lib, m, p: lib.ZMRread(m.h, str(p / "m.mst").encode())),
    ("optimize", lambda lib, m, p: lib.ZMRoptimize(m.h)),
]


@pytest.mark.parametrize("call", [c[1] for c in LONG_CALLS], ids=[c[0] for c in LONG_CALLS])
def test_a_long_call_waits_for_a_call_under_way_on_another_thread(lib, env, tmp_path, call):
    # A call that found the model idle may still be changing it: a long call
    # begun meanwhile on another thread must not read or update the model
    # under it, so it starts only when that call has returned.
    (tmp_path / "m.mst").write_text("x 3\n")
    m = Model(lib, env)
    two_vars(m)
    assert waits_for_held_call(lib, m, lambda: call(lib, m, tmp_path)) == (0, 0)
    m.free()
