"""The local batch store when its files fail it: a store that cannot be
written, a full disk, a damaged status record, markers of discarded jobs
that must not pile up, and job parameters that name files. The file-system
cases run on a small tmpfs of the test's own, and are skipped with the
reason where none can be mounted."""

import ctypes
import os
import subprocess
import time

import pytest

from conftest import ERROR_DATA_NOT_AVAILABLE, ERROR_FILE_READ, ERROR_FILE_WRITE, ERROR_INVALID_ARGUMENT
from test_batch import (
    COMPLETED,
    FAILED,
    get,
    json_text,
    status,
    submit,
    wait_status,
    wait_workers_gone,
    worker_program,
)


def mount(args):
    return subprocess.run(["mount", *args], capture_output=True, text=True)


@pytest.fixture
def small_fs(tmp_path, monkeypatch):
    """A 2 MB tmpfs that holds this test's batch store (TMPDIR points there)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    where = tmp_path / "fs"
    where.mkdir()
    r = mount(["-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs", str(where)])
    if r.returncode != 0:
        pytest.skip(f"no tmpfs can be mounted here: {r.stderr.strip()}")
    monkeypatch.setenv("TMPDIR", str(where))
    monkeypatch.setenv("ZEMLOR_WORKER_IDLE", "1")
    yield where
    # Lazily: a worker that still holds a file lets go of it when it leaves.
    subprocess.run(["umount", "-l", str(where)], capture_output=True)


def store_of(fs):
    return fs / f"zemlor-batch-{os.getuid()}"


def error_text(lib, b):
    return lib.ZMRgeterrormsg(lib.ZMRgetbatchenv(b)).decode()


def str_attr(lib, b, name):
    text = ctypes.c_char_p()
    assert lib.ZMRgetbatchstrattr(b, name, ctypes.byref(text)) == 0
    return text.value


def int_attr(lib, b, name):
    v = ctypes.c_int(-1)
    assert lib.ZMRgetbatchintattr(b, name, ctypes.byref(v)) == 0
    return v.value


def files_of(store):
    return sorted(str(p.relative_to(store)) for p in store.rglob("*"))


def test_discard_on_a_store_that_cannot_be_written_fails_and_keeps_the_job(blib, env, small_fs):
    lib, store = blib, store_of(small_fs)
    code, b = get(lib, env, submit(lib, env))
    assert code == 0 and wait_status(lib, b) == COMPLETED
    wait_workers_gone(store)
    before = files_of(store)
    # A file a finished worker held open for writing may close a moment
    # after the worker is gone; until then the kernel calls the mount busy.
    for _ in range(50):
        r = mount(["-o", "remount,ro", str(small_fs)])
        if r.returncode == 0 or "busy" not in r.stderr:
            break
        time.sleep(0.1)
    assert r.returncode == 0, r.stderr
    try:
        assert lib.ZMRdiscardbatch(b) == ERROR_FILE_WRITE
        assert "Unable to discard batch" in error_text(lib, b)
        assert files_of(store) == before
        assert lib.ZMRupdatebatch(b) == 0 and status(lib, b) == COMPLETED
        assert json_text(lib, b)[0] == 0
    finally:
        assert mount(["-o", "remount,rw", str(small_fs)]).returncode == 0
    assert lib.ZMRdiscardbatch(b) == 0
    assert json_text(lib, b)[0] == ERROR_DATA_NOT_AVAILABLE
    lib.ZMRfreebatch(b)


def fill(fs):
    """Writes one file until the file system has no room left."""
    chunk = b"\0" * 4096
    with open(fs / "filler", "wb", buffering=0) as f:
        try:
            while True:
                f.write(chunk)
        except OSError:
            pass


def test_jobs_accepted_before_the_disk_filled_fail_and_the_workers_leave(
    blib, env, small_fs, monkeypatch, tmp_path
):
    lib, store = blib, store_of(small_fs)
    # Jobs are accepted while no worker serves them: a stand-in that leaves at once.
    absent = tmp_path / "absent-worker"
    absent.write_text("#!/bin/sh\nexit 0\n")
    absent.chmod(0o755)
    monkeypatch.setenv("ZEMLOR_WORKER", str(absent))
    ids = [submit(lib, env) for _ in range(2)]
    wait_workers_gone(store)
    fill(small_fs)
    monkeypatch.setenv("ZEMLOR_WORKER", worker_program(lib))
    for batch_id in ids:
        code, b = get(lib, env, batch_id)  # the reader starts a worker
        assert code == 0
        assert wait_status(lib, b, timeout=20) == FAILED
        assert int_attr(lib, b, b"BatchErrorCode") == ERROR_FILE_WRITE
        assert b"Unable to record the state of batch " + batch_id in str_attr(lib, b, b"BatchErrorMessage")
        lib.ZMRfreebatch(b)
    # Nothing is left to do, so no worker stays.
    wait_workers_gone(store, timeout=20)
    assert list((store / "pending").iterdir()) == []


@pytest.mark.parametrize("pages_left, at", [(0, "/model.lp'"), (1, "/job.prm'"), (2, ".status'")])
def test_a_submission_refused_for_a_full_disk_names_the_reason_and_leaves_nothing(
    blib, env, small_fs, pages_left, at
):
    # Each small file takes one page: the submission runs out of room at
    # its snapshot of the model or of its parameters, or in the store.
    lib, store = blib, store_of(small_fs)
    assert get(lib, env, b"ffff")[0] == ERROR_INVALID_ARGUMENT  # makes the store
    before = files_of(store)
    fill(small_fs)
    filler = small_fs / "filler"
    os.truncate(filler, filler.stat().st_size - pages_left * 4096)
    with pytest.raises(AssertionError) as refused:
        submit(lib, env)
    assert f"{at}: No space left on device" in str(refused.value)
    assert files_of(store) == before
    assert [p.name for p in small_fs.iterdir() if p.name != "filler"] == [store.name]


def fake_job(lib, env, queue, record, batch_id="ab12cd"):
    """A job whose status record holds `record` (bytes) and nothing else."""
    assert get(lib, env, b"ffff")[0] == ERROR_INVALID_ARGUMENT  # makes the store
    (queue / f"{batch_id}.status").write_bytes(record)
    return batch_id.encode()


@pytest.mark.parametrize(
    "record",
    [
        b"",
        b"garbage\n",
        b"-5 0 1 0 \n",
        b"9 0 1 0 \n",
        b"5 0 0 0 \n",
        b"4 -3 1 1 x\n",
        b"5 0\n",
        b"\xff\xfe\n",
    ],
)
def test_a_damaged_status_record_is_reported_as_damaged_with_its_id(blib, env, queue, record):
    lib = blib
    batch_id = fake_job(lib, env, queue, record)
    code, b = get(lib, env, batch_id)
    assert code == ERROR_FILE_READ and not b.value
    text = lib.ZMRgeterrormsg(env).decode()
    assert text == f"Batch {batch_id.decode()} is damaged: its status record cannot be read"


SOLUTION = (
    b'{"SolutionInfo": {"Status": 2, "Runtime": 7.7e-04, "ObjVal": -3, "SolCount": 1}, '
    b'"Vars": [{"VarName": "x\\u00e9\xc3\xa9", "X": 3}], "Constrs": [{"CTag": "row", "Pi": -1.5E+2}]}'
)


@pytest.mark.parametrize(
    "record",
    [
        b"",
        SOLUTION[:100],  # cut short
        SOLUTION[:-1],
        SOLUTION + b"x",
        SOLUTION.replace(b'"X": 3', b'"X": 3.'),
        SOLUTION.replace(b'"X": 3', b'"X": 03'),
        SOLUTION.replace(b"\xc3\xa9", b"\xff"),  # no UTF-8
        SOLUTION.replace(b"\\u00e9", b"\\u00g9"),
        SOLUTION.replace(b"x\\u", b"x\n\\u"),  # a raw control character in a text
        SOLUTION.replace(b": -3", b": nul"),
        b"3",  # no object
        b"[" * 100000 + b"]" * 100000,
    ],
)
def test_a_solution_record_that_is_not_json_is_reported_as_damaged(blib, env, queue, record):
    lib = blib
    batch_id = fake_job(lib, env, queue, b"5 0 1 1 \n")
    (queue / f"{batch_id.decode()}.json").write_bytes(record)
    code, b = get(lib, env, batch_id)
    assert code == 0 and status(lib, b) == COMPLETED
    assert json_text(lib, b)[0] == ERROR_FILE_READ
    assert error_text(lib, b) == f"Batch {batch_id.decode()} is damaged: its solution record cannot be read"
    # The whole solution, as it was stored, once it is one.
    (queue / f"{batch_id.decode()}.json").write_bytes(SOLUTION)
    assert json_text(lib, b) == (0, SOLUTION.decode())
    lib.ZMRfreebatch(b)


def test_a_batch_status_is_always_a_batch_status_code_and_its_message_is_text(blib, env, queue):
    lib = blib
    batch_id = fake_job(lib, env, queue, b"4 10003 1 1 Unknown variable \xff\xfe x\xc3\n")
    code, b = get(lib, env, batch_id)
    assert code == 0 and status(lib, b) == FAILED
    assert str_attr(lib, b, b"BatchErrorMessage").decode() == "Unknown variable \ufffd\ufffd x\ufffd"
    # Damaged after the handle was made: the update says so and the handle,
    # which keeps its last good state, can still discard the job.
    (queue / f"{batch_id.decode()}.status").write_bytes(b"7 0 1 1 \n")
    assert lib.ZMRupdatebatch(b) == ERROR_FILE_READ
    assert status(lib, b) == FAILED
    assert lib.ZMRdiscardbatch(b) == 0
    assert lib.ZMRupdatebatch(b) == ERROR_DATA_NOT_AVAILABLE
    lib.ZMRfreebatch(b)


def test_markers_of_discarded_jobs_are_kept_thirty_days(blib, env, queue):
    lib = blib
    batch_id = fake_job(lib, env, queue, b"5 0 1 1 \n")
    markers = queue / "discarded"
    now = time.time()
    for name, age_days in (("0dd", 31), ("7e5", 29)):
        (markers / name).touch()
        os.utime(markers / name, (now - age_days * 86400,) * 2)
    code, b = get(lib, env, batch_id)
    assert code == 0 and lib.ZMRdiscardbatch(b) == 0
    lib.ZMRfreebatch(b)
    assert sorted(p.name for p in markers.iterdir()) == ["7e5", batch_id.decode()]
    assert get(lib, env, b"7e5")[0] == ERROR_DATA_NOT_AVAILABLE
    assert get(lib, env, b"0dd")[0] == ERROR_INVALID_ARGUMENT  # the marker expired, as a Redis one does


def solved_with_parameters(lib, env, queue, monkeypatch, tmp_path, lines):
    """A job whose parameters end with `lines`, added before any worker
    sees it, solved; its identifier."""
    absent = tmp_path / "absent-worker"
    absent.write_text("#!/bin/sh\nexit 0\n")
    absent.chmod(0o755)
    monkeypatch.setenv("ZEMLOR_WORKER", str(absent))
    batch_id = submit(lib, env)
    wait_workers_gone(queue)
    with open(queue / f"{batch_id.decode()}.prm", "a") as prm:
        prm.write(lines)
    monkeypatch.setenv("ZEMLOR_WORKER", worker_program(lib))
    code, b = get(lib, env, batch_id)
    assert wait_status(lib, b) == COMPLETED
    lib.ZMRfreebatch(b)
    wait_workers_gone(queue)
    return batch_id.decode()


@pytest.mark.parametrize(
    "spelled, name",
    [
        # Every blank the parameter reader strips before a name.
        *((blank + "LogFile", "LogFile") for blank in (" ", "\t", "\r", "\f", "\v", " \v\f\t")),
        ("logfile", "LogFile"),
        ("LOGFILE", "LogFile"),
        ("\fresultFILE", "ResultFile"),
        ("\vSOLFILES", "SolFiles"),
        ("\f\vnodefiledir", "NodefileDir"),
    ],
)
def test_no_spelling_the_parameter_reader_takes_gets_a_path_past_the_worker(
    blib, env, queue, monkeypatch, tmp_path, spelled, name
):
    target = tmp_path / "named.out"
    batch_id = solved_with_parameters(blib, env, queue, monkeypatch, tmp_path, f"{spelled} {target}\n")
    assert not target.exists()
    assert f"batch {batch_id}: the job's setting of {name} is ignored" in (queue / "workers.log").read_text()


def test_a_worker_opens_no_file_that_a_job_names(blib, env, queue, monkeypatch, tmp_path):
    targets = {name: tmp_path / f"{name}.out" for name in ("LogFile", "ResultFile", "SolFiles")}
    lines = "".join(f"  {name.lower()}  {path}\n" for name, path in targets.items())
    lines += f"NodefileDir {tmp_path / 'nodes'}\n"
    batch_id = solved_with_parameters(blib, env, queue, monkeypatch, tmp_path, lines)
    assert [p.name for p in tmp_path.iterdir() if p.name.endswith(".out") or p.name == "nodes"] == []
    log = (queue / "workers.log").read_text()
    for name in ("LogFile", "ResultFile", "SolFiles", "NodefileDir"):
        assert f"batch {batch_id}: the job's setting of {name} is ignored" in log
