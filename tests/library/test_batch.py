"""Batch requests on the local queue: submission, processing, the status
changes the service allows, JSON solutions and discarding."""

import ctypes
import json
import os
import stat

import pytest

from conftest import ERROR_DATA_NOT_AVAILABLE, ERROR_INVALID_ARGUMENT, ERROR_NULL_ARGUMENT, Model

SUBMITTED, ABORTED, FAILED, COMPLETED = 2, 3, 4, 5


@pytest.fixture
def queue(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    return tmp_path / f"zemlor-batch-{os.getuid()}"


@pytest.fixture
def blib(lib):
    vp, cs = ctypes.c_void_p, ctypes.c_char_p
    sigs = {
        "ZMRoptimizebatch": [vp, ctypes.c_char_p],
        "ZMRgetbatch": [vp, cs, ctypes.POINTER(vp)],
        "ZMRgetbatchenv": [vp],
        "ZMRfreebatch": [vp],
        "ZMRupdatebatch": [vp],
        "ZMRabortbatch": [vp],
        "ZMRretrybatch": [vp],
        "ZMRdiscardbatch": [vp],
        "ZMRgetbatchjsonsolution": [vp, ctypes.POINTER(ctypes.c_void_p)],
        "ZMRwritebatchjsonsolution": [vp, cs],
        "ZMRgetbatchintattr": [vp, cs, ctypes.POINTER(ctypes.c_int)],
        "ZMRgetbatchstrattr": [vp, cs, ctypes.POINTER(cs)],
        "ZMRfree": [vp],
    }
    for name, args in sigs.items():
        getattr(lib, name).argtypes = args
    lib.ZMRgetbatchenv.restype = vp
    lib.ZMRfree.restype = None
    return lib


def submit(lib, env, tag=True):
    m = Model(lib, env)
    lib.ZMRsetintparam(lib.ZMRgetenv(m.h), b"OutputFlag", 0)
    m.addvar(lb=0.0, ub=4.0, obj=-1.0, name=b"x")
    m.addvar(lb=0.0, ub=4.0, obj=-2.0, name=b"y")
    m.update()
    m.addconstr([0, 1], [1.0, 1.0], b"<", 5.0, b"c")
    if tag:
        m.update()
        assert lib.ZMRsetstrattrelement(m.h, b"CTag", 0, b"row") == 0, m.err()
    buf = ctypes.create_string_buffer(513)
    assert lib.ZMRoptimizebatch(m.h, buf) == 0, m.err()
    m.free()
    return buf.value


def get(lib, env, batch_id):
    b = ctypes.c_void_p()
    code = lib.ZMRgetbatch(env, batch_id, ctypes.byref(b))
    return code, b


def status(lib, b):
    v = ctypes.c_int(-1)
    lib.ZMRgetbatchintattr(b, b"batchstatus", ctypes.byref(v))
    return v.value


def test_submit_process_and_read_the_solution(blib, env, queue, tmp_path):
    lib = blib
    batch_id = submit(lib, env)
    assert len(batch_id) == 32
    assert stat.S_IMODE(os.stat(queue).st_mode) == 0o700
    code, b = get(lib, env, batch_id)
    assert code == 0 and status(lib, b) == SUBMITTED
    s = ctypes.c_char_p()
    assert lib.ZMRgetbatchstrattr(b, b"batchid", ctypes.byref(s)) == 0 and s.value == batch_id
    out = ctypes.c_void_p()
    assert lib.ZMRgetbatchjsonsolution(b, ctypes.byref(out)) == ERROR_DATA_NOT_AVAILABLE
    assert lib.ZMRgeterrormsg(lib.ZMRgetbatchenv(b))
    assert lib.ZMRupdatebatch(b) == 0 and status(lib, b) == COMPLETED
    assert lib.ZMRgetbatchjsonsolution(b, ctypes.byref(out)) == 0
    text = ctypes.cast(out, ctypes.c_char_p).value.decode()
    lib.ZMRfree(out)
    assert json.loads(text)
    target = tmp_path / "sol.json"
    assert lib.ZMRwritebatchjsonsolution(b, str(target).encode()) == 0
    assert target.read_text() == text
    # A completed request cannot be aborted; it can be discarded.
    assert lib.ZMRabortbatch(b) == ERROR_INVALID_ARGUMENT
    assert lib.ZMRdiscardbatch(b) == 0
    assert lib.ZMRgetbatchjsonsolution(b, ctypes.byref(out)) == ERROR_DATA_NOT_AVAILABLE
    assert not any(p.name.startswith(batch_id.decode()) for p in queue.iterdir())
    assert lib.ZMRfreebatch(b) == 0
    assert lib.ZMRupdatebatch(b) == ERROR_NULL_ARGUMENT


def test_abort_and_retry(blib, env, queue):
    lib = blib
    code, b = get(lib, env, submit(lib, env))
    assert lib.ZMRabortbatch(b) == 0 and status(lib, b) == ABORTED
    assert lib.ZMRupdatebatch(b) == 0 and status(lib, b) == ABORTED  # not processed
    assert lib.ZMRretrybatch(b) == 0 and status(lib, b) == SUBMITTED
    assert lib.ZMRupdatebatch(b) == 0 and status(lib, b) == COMPLETED
    assert lib.ZMRretrybatch(b) == ERROR_INVALID_ARGUMENT
    lib.ZMRfreebatch(b)


@pytest.mark.parametrize("batch_id", [b"", b"../../etc/passwd", b"0" * 31, b"A" * 32, b"g" * 32, None])
def test_identifiers_of_another_form_are_refused(blib, env, queue, batch_id):
    code, b = get(blib, env, batch_id)
    assert code == ERROR_INVALID_ARGUMENT and b.value is None
    assert b"identifier" in blib.ZMRgeterrormsg(env)


def test_unknown_request_and_dead_handles(blib, env, queue):
    code, b = get(blib, env, b"0" * 32)
    assert code == ERROR_INVALID_ARGUMENT and b.value is None
    assert get(blib, None, b"0" * 32)[0] == ERROR_NULL_ARGUMENT
    v = ctypes.c_int(7)
    assert blib.ZMRgetbatchintattr(None, b"BatchStatus", ctypes.byref(v)) == ERROR_NULL_ARGUMENT
    assert v.value == 0  # defined even on failure


def test_a_model_without_tags_is_refused(blib, env, queue):
    m = Model(blib, env)
    m.addvar(name=b"x")
    buf = ctypes.create_string_buffer(513)
    assert blib.ZMRoptimizebatch(m.h, buf) == ERROR_INVALID_ARGUMENT
    assert "tag" in m.err()
    m.free()
