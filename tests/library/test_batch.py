"""Batch requests on the local store: submission, background workers,
the status changes the service allows, JSON solutions and discarding."""

import ctypes
import fcntl
import json
import os
import signal
import stat
import time

import pytest

from conftest import ERROR_DATA_NOT_AVAILABLE, ERROR_INVALID_ARGUMENT, ERROR_NULL_ARGUMENT, Model

SUBMITTED, ABORTED, FAILED, COMPLETED = 2, 3, 4, 5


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
    code = lib.ZMRoptimizebatch(m.h, buf)
    err = m.err()
    m.free()
    assert code == 0, err
    return buf.value


def get(lib, env, batch_id):
    b = ctypes.c_void_p()
    code = lib.ZMRgetbatch(env, batch_id, ctypes.byref(b))
    return code, b


def status(lib, b):
    v = ctypes.c_int(-1)
    lib.ZMRgetbatchintattr(b, b"batchstatus", ctypes.byref(v))
    return v.value


def wait_status(lib, b, until=(COMPLETED, FAILED, ABORTED), timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        assert lib.ZMRupdatebatch(b) == 0
        s = status(lib, b)
        if s in until or time.monotonic() > deadline:
            return s
        time.sleep(0.02)


def json_text(lib, b):
    out = ctypes.c_void_p()
    code = lib.ZMRgetbatchjsonsolution(b, ctypes.byref(out))
    if code:
        assert out.value is None
        return code, None
    text = ctypes.cast(out, ctypes.c_char_p).value.decode()
    lib.ZMRfree(out)
    return 0, text


def worker_pids(queue):
    """The process ids of the live workers: those whose slot is locked."""
    pids = []
    for slot in (queue / "workers").iterdir():
        with open(slot, "rb") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(f, fcntl.LOCK_UN)
                continue
            except BlockingIOError:
                pass
            text = f.read().decode().strip()
        if text:
            pids.append(int(text))
    return pids


def wait_workers_gone(queue, timeout=30.0):
    """Until every worker slot can be locked, that is no worker is alive."""
    deadline = time.monotonic() + timeout
    for slot in (queue / "workers").iterdir():
        with open(slot, "rb") as f:
            while True:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(f, fcntl.LOCK_UN)
                    break
                except BlockingIOError:
                    assert time.monotonic() < deadline, "a worker did not stop"
                    time.sleep(0.02)


def test_submitted_jobs_are_solved_in_the_background(blib, env, queue, tmp_path):
    lib = blib
    batch_id = submit(lib, env)
    assert len(batch_id) == 32
    for d in (queue, queue / "pending", queue / "discarded", queue / "workers"):
        assert stat.S_IMODE(os.stat(d).st_mode) == 0o700
    code, b = get(lib, env, batch_id)
    assert code == 0
    s = ctypes.c_char_p()
    assert lib.ZMRgetbatchstrattr(b, b"batchid", ctypes.byref(s)) == 0 and s.value == batch_id
    # Nobody asks for the job, and still it gets solved: wait on the files.
    deadline = time.monotonic() + 60
    while not (queue / f"{batch_id.decode()}.json").exists() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert status(lib, b) == SUBMITTED  # the local copy changes on update only
    assert wait_status(lib, b) == COMPLETED
    code, text = json_text(lib, b)
    assert code == 0 and json.loads(text)["SolutionInfo"]["ObjVal"] == pytest.approx(-9.0)
    target = tmp_path / "sol.json"
    assert lib.ZMRwritebatchjsonsolution(b, str(target).encode()) == 0
    assert target.read_text() == text
    assert lib.ZMRwritebatchjsonsolution(b, str(tmp_path / "no" / "x.json").encode()) == 10013
    # A completed request can be neither aborted nor retried; it can be discarded.
    assert lib.ZMRabortbatch(b) == ERROR_INVALID_ARGUMENT
    assert lib.ZMRretrybatch(b) == ERROR_INVALID_ARGUMENT
    assert lib.ZMRdiscardbatch(b) == 0
    assert json_text(lib, b)[0] == ERROR_DATA_NOT_AVAILABLE
    assert lib.ZMRupdatebatch(b) == ERROR_DATA_NOT_AVAILABLE
    assert get(lib, env, batch_id)[0] == ERROR_DATA_NOT_AVAILABLE
    assert not any(p.name.startswith(batch_id.decode()) for p in queue.iterdir())
    assert lib.ZMRfreebatch(b) == 0
    assert lib.ZMRupdatebatch(b) == ERROR_NULL_ARGUMENT


def test_abort_stops_a_running_job_and_retry_resubmits_it(blib, env, queue, monkeypatch):
    lib = blib
    monkeypatch.setenv("ZEMLOR_WORKER_HOLD_MS", "30000")
    batch_id = submit(lib, env)
    run = queue / f"{batch_id.decode()}.run"
    deadline = time.monotonic() + 30
    while not run.exists() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert run.exists(), "no worker took the job"
    code, b = get(lib, env, batch_id)
    assert lib.ZMRabortbatch(b) == 0
    assert status(lib, b) == SUBMITTED  # seen after update
    assert lib.ZMRupdatebatch(b) == 0 and status(lib, b) == ABORTED
    assert lib.ZMRabortbatch(b) == 0  # aborting twice is no error
    # The worker gives the job up well before its 30 s hold ends.
    deadline = time.monotonic() + 10
    while run.exists() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert not run.exists()
    assert json_text(lib, b)[0] == ERROR_DATA_NOT_AVAILABLE
    monkeypatch.setenv("ZEMLOR_WORKER_HOLD_MS", "0")
    for pid in worker_pids(queue):  # a held worker would keep its 30 s pause
        os.kill(pid, signal.SIGTERM)
    wait_workers_gone(queue)
    assert lib.ZMRretrybatch(b) == 0
    assert wait_status(lib, b) == COMPLETED
    lib.ZMRfreebatch(b)


def test_a_killed_worker_loses_no_job(blib, env, queue, monkeypatch):
    lib = blib
    monkeypatch.setenv("ZEMLOR_WORKER_HOLD_MS", "30000")
    batch_id = submit(lib, env)
    run = queue / f"{batch_id.decode()}.run"
    deadline = time.monotonic() + 30
    while not run.exists() and time.monotonic() < deadline:
        time.sleep(0.02)
    pids = worker_pids(queue)
    assert pids
    monkeypatch.setenv("ZEMLOR_WORKER_HOLD_MS", "0")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    code, b = get(lib, env, batch_id)
    # Reading a waiting job whose worker is gone starts a new worker.
    assert wait_status(lib, b) == COMPLETED
    code, text = json_text(lib, b)
    assert json.loads(text)["SolutionInfo"]["ObjVal"] == pytest.approx(-9.0)
    lib.ZMRfreebatch(b)


@pytest.mark.parametrize(
    "batch_id, text",
    [
        (b"", b"identifier"),
        (b"../../etc/passwd", b"identifier"),
        (b"A" * 32, b"identifier"),
        (b"g" * 32, b"identifier"),
        (b"0" * 65, b"identifier"),
        (None, b"identifier"),
        (b"0" * 31, b"No batch request"),
        (b"0", b"No batch request"),
    ],
)
def test_identifiers_are_checked_before_use(blib, env, queue, batch_id, text):
    code, b = get(blib, env, batch_id)
    assert code == ERROR_INVALID_ARGUMENT and b.value is None
    assert text in blib.ZMRgeterrormsg(env)


def test_dead_handles(blib, env, queue):
    assert get(blib, None, b"0" * 32)[0] == ERROR_NULL_ARGUMENT
    v = ctypes.c_int(7)
    assert blib.ZMRgetbatchintattr(None, b"BatchStatus", ctypes.byref(v)) == ERROR_NULL_ARGUMENT
    assert v.value == 0  # defined even on failure
    for name in ("ZMRupdatebatch", "ZMRabortbatch", "ZMRretrybatch", "ZMRdiscardbatch", "ZMRfreebatch"):
        assert getattr(blib, name)(None) == ERROR_NULL_ARGUMENT


def test_a_model_without_tags_is_refused(blib, env, queue):
    m = Model(blib, env)
    m.addvar(name=b"x")
    buf = ctypes.create_string_buffer(513)
    assert blib.ZMRoptimizebatch(m.h, buf) == ERROR_INVALID_ARGUMENT
    assert "tag" in m.err()
    m.free()
    assert not (queue / "pending").exists() or not list((queue / "pending").iterdir())


def test_a_missing_worker_program_refuses_the_submission(blib, env, queue, monkeypatch, tmp_path):
    monkeypatch.setenv("ZEMLOR_WORKER", str(tmp_path / "no-such-worker"))
    with pytest.raises(AssertionError, match="zemlor-worker was not found"):
        submit(blib, env)


def worker_program(lib):
    """The worker the library would start: beside it or in its environment's scripts."""
    import pathlib

    libdir = pathlib.Path(lib._name).resolve().parent
    for candidate in (libdir / "zemlor-worker", libdir / "../../../../bin/zemlor-worker"):
        if os.access(candidate, os.X_OK):
            return str(candidate.resolve())
    pytest.skip("no zemlor-worker beside the library")


def test_a_solution_the_worker_cannot_store_fails_the_job_and_leaves_no_temporary(
    blib, env, queue, monkeypatch, tmp_path
):
    # The worker may write files up to a size between the job's model and
    # its solution: the solution's write fails part way.
    import sys

    wrapper = tmp_path / "limited-worker"
    wrapper.write_text(
        "#!%s\nimport os, resource, signal, sys\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (%d, %d))\n"
        "os.execv(%r, [%r] + sys.argv[1:])\n"
        % (sys.executable, 6000, 6000, worker_program(blib), "zemlor-worker")
    )
    wrapper.chmod(0o755)
    monkeypatch.setenv("ZEMLOR_WORKER", str(wrapper))
    m = Model(blib, env)
    blib.ZMRsetintparam(blib.ZMRgetenv(m.h), b"OutputFlag", 0)
    for j in range(300):
        assert m.addvar(lb=1.0, obj=1.0, name=b"v%d" % j) == 0
    m.update()
    assert m.addconstr([0], [1.0], b"<", 5.0, b"c") == 0
    m.update()
    assert blib.ZMRsetstrattrelement(m.h, b"CTag", 0, b"row") == 0
    buf = ctypes.create_string_buffer(513)
    assert blib.ZMRoptimizebatch(m.h, buf) == 0, m.err()
    m.free()
    assert os.path.getsize(queue / (buf.value.decode() + ".lp")) < 6000
    code, b = get(blib, env, buf.value)
    assert code == 0
    assert wait_status(blib, b) == FAILED
    text = ctypes.c_char_p()
    assert blib.ZMRgetbatchstrattr(b, b"BatchErrorMessage", ctypes.byref(text)) == 0
    assert b"Unable to store the solution" in text.value
    blib.ZMRfreebatch(b)
    wait_workers_gone(queue)
    assert [p.name for p in queue.rglob("*") if ".tmp" in p.name] == []


def test_workers_log_is_kept_to_two_generations(blib, env, queue):
    lib = blib
    code, b = get(lib, env, submit(lib, env))
    assert code == 0 and wait_status(lib, b) == COMPLETED
    lib.ZMRfreebatch(b)
    wait_workers_gone(queue)
    log = queue / "workers.log"
    (queue / "workers.log.1").write_bytes(b"oldest\n")
    log.write_bytes(b"x" * (5 << 20))
    # The next worker started finds the log past its limit.
    code, b = get(lib, env, submit(lib, env))
    assert code == 0 and wait_status(lib, b) == COMPLETED
    lib.ZMRfreebatch(b)
    assert (queue / "workers.log.1").stat().st_size == 5 << 20
    assert log.exists() and log.stat().st_size < 5 << 20
