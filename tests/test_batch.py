"""Batch requests from the module: Model.optimizeBatch and the Batch handle,
on the local store (a private queue directory under a temporary TMPDIR)."""

import gc
import json
import sys

import pytest

import zemlorpy as zp
from zemlorpy import ZMR, Batch, ZemlorError

from batch_jobs import objective, small_mip, submit_from_two_processes, wait_done


@pytest.fixture
def env(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    # Workers of a test leave soon after it.
    monkeypatch.setenv("ZEMLOR_WORKER_IDLE", "1")
    e = zp.Env(empty=True)
    e.setParam("OutputFlag", 0)
    e.start()
    yield e
    e.dispose()


@pytest.fixture
def batch_id(env):
    m = small_mip(env)
    bid = m.optimizeBatch()
    m.dispose()
    return bid


def test_submission_solves_the_model_with_its_pending_changes(env):
    # No update before submission: the tag and the row are still pending.
    m = small_mip(env, k=3, update=False)
    bid = m.optimizeBatch()
    assert type(bid) is str and bid
    m.optimize()
    with Batch(bid, env) as b:
        assert wait_done(b) == ZMR.BATCH_COMPLETED
        assert objective(b) == pytest.approx(m.ObjVal)
        assert b.BatchID == b.batchid == bid
        assert b.BatchErrorCode == 0 and b.BatchErrorMessage == ""


def test_submission_refusals(env):
    m = zp.Model(env=env)
    m.addVar(name="x")
    with pytest.raises(ZemlorError) as err:
        m.optimizeBatch()
    assert err.value.errno == ZMR.ERROR_INVALID_ARGUMENT and "tag" in err.value.message
    m.dispose()
    with pytest.raises(ZemlorError, match="Model has already been freed") as err:
        m.optimizeBatch()
    assert err.value.errno == 0


@pytest.mark.parametrize(
    "bad, code",
    [
        (12345, ZMR.ERROR_INVALID_ARGUMENT),  # the text "12345": no such request
        ("../../etc/passwd", ZMR.ERROR_INVALID_ARGUMENT),
        ("0" * 32, ZMR.ERROR_INVALID_ARGUMENT),
    ],
)
def test_identifiers_that_name_no_request(env, bad, code):
    b = Batch.__new__(Batch)
    with pytest.raises(ZemlorError) as err:
        b.__init__(bad, env)
    assert err.value.errno == code and err.value.message
    assert b._cbatch is None and repr(b) == "<zemlorpy.Batch, invalid or closed state>"
    b.dispose()  # a failed construction frees nothing and raises nothing


def test_failed_construction_is_finalised_quietly(env):
    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        with pytest.raises(ZemlorError):
            Batch("nothing", env)
        gc.collect()
    finally:
        sys.unraisablehook = old
    assert seen == []


def test_disposed_environment_is_refused(env, batch_id):
    dead = zp.Env(empty=True)
    dead.dispose()
    with pytest.raises(ZemlorError, match="Failed to create environment"):
        Batch(batch_id, dead)
    with pytest.raises(AttributeError):
        Batch(batch_id, object())


def test_default_environment(env, batch_id):
    b = Batch(batch_id)
    assert b._uenv is zp.zemlor._getdefaultenv()
    b.dispose()


def test_handle_identity_equality_and_text(env, batch_id):
    a, b = Batch(batch_id, env), Batch(batch_id, env=env)
    assert a == b and not (a != b)
    assert a != batch_id and (a == batch_id) is False
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        {a}
    assert repr(a) == f"<zemlorpy.Batch, ID {batch_id}>"
    assert a.close() is None and a.dispose() is None
    assert repr(a) == "<zemlorpy.Batch, invalid or closed state>"
    assert (a == "x") is False
    with pytest.raises(ZemlorError, match="Batch has already been freed"):
        a == b
    with pytest.raises(ZemlorError, match="Batch has already been freed"):
        b == a
    assert a._cbatch is None and a._cenv is None and a._uenv is None
    b.dispose()


def test_second_init_frees_the_handle_it_replaces(env, batch_id):
    import model_support as support

    b = Batch(batch_id, env)
    with support.trace() as t:
        b.__init__(batch_id, env)
        assert b.BatchID == batch_id
    assert t.count("ZMRfreebatch") == 1
    with support.trace() as t:
        b.dispose()
    assert t.count("ZMRfreebatch") == 1


def test_context_manager_disposes_and_propagates(env, batch_id):
    with pytest.raises(KeyError):
        with Batch(batch_id, env) as b:
            assert isinstance(b, Batch) and b._cbatch is not None
            raise KeyError("inside")
    assert b._cbatch is None


def test_attribute_access(env, batch_id):
    b = Batch(batch_id, env)
    assert b.BatchStatus in range(1, 6) and b.bAtChStAtUs == b.BatchStatus
    assert b.batchid == batch_id
    with pytest.raises(AttributeError, match="Unknown batch attribute"):
        b.NoSuchThing
    assert getattr(b, "NoSuchThing", None) is None
    assert not hasattr(b, "_private")  # forwarded, refused by the library
    with pytest.raises(AttributeError, match="^Attribute 'BatchStatus' cannot be set$"):
        b.BatchStatus = 2
    with pytest.raises(AttributeError, match="^Attribute 'batchstatus' cannot be set$"):
        b.batchstatus = 2
    with pytest.raises(AttributeError, match="Unknown batch attribute"):
        b.Other = 1
    b._mine = 5
    assert b._mine == 5
    names = dir(b)
    assert names == sorted(set(names))
    for name in [
        "BatchID",
        "BatchStatus",
        "BatchErrorCode",
        "BatchErrorMessage",
        "_cbatch",
        "_cenv",
        "_uenv",
        "_mine",
        "abort",
        "dispose",
    ]:
        assert name in names
    b.dispose()
    b._late = 5
    assert b._late == 5
    for action in (lambda: b.BatchStatus, lambda: setattr(b, "BatchStatus", 1)):
        with pytest.raises(ZemlorError, match="Batch has already been freed") as err:
            action()
        assert err.value.errno == 0
    with pytest.raises(ZemlorError):
        hasattr(b, "BatchStatus")
    assert "BatchStatus" not in dir(b)


@pytest.mark.parametrize("method", ["abort", "retry", "discard", "update", "getJSONSolution"])
def test_requests_on_a_disposed_batch(env, batch_id, method):
    b = Batch(batch_id, env)
    b.dispose()
    with pytest.raises(ZemlorError, match="Failed to create batch request"):
        getattr(b, method)()


def test_solution_texts(env, batch_id, tmp_path):
    b = Batch(batch_id, env)
    assert wait_done(b) == ZMR.BATCH_COMPLETED
    text = b.getJSONSolution()
    assert type(text) is str and json.loads(text)["SolutionInfo"]["ObjVal"] == pytest.approx(4.0)
    for name in (str(tmp_path / "a.json"), str(tmp_path / "b.json").encode()):
        assert b.writeJSONSolution(name) is None
        assert open(name, encoding="utf-8").read() == text
    with pytest.raises(AttributeError):
        b.writeJSONSolution(42)
    with pytest.raises(ZemlorError) as err:
        b.writeJSONSolution(str(tmp_path / "missing" / "x.json"))
    assert err.value.errno == ZMR.ERROR_FILE_WRITE
    b.dispose()


def test_abort_retry_and_discard(env, batch_id):
    b = Batch(batch_id, env)
    assert wait_done(b) == ZMR.BATCH_COMPLETED
    with pytest.raises(ZemlorError) as err:
        b.abort()  # a completed request cannot be aborted
    assert err.value.errno == ZMR.ERROR_INVALID_ARGUMENT and err.value.message
    with pytest.raises(ZemlorError):
        b.retry()  # nor retried
    b.discard()
    with pytest.raises(ZemlorError) as err:
        b.getJSONSolution()
    assert err.value.errno == ZMR.ERROR_DATA_NOT_AVAILABLE
    with pytest.raises(ZemlorError) as err:
        b.update()
    assert err.value.errno == ZMR.ERROR_DATA_NOT_AVAILABLE
    with pytest.raises(ZemlorError) as err:
        Batch(batch_id, env)
    assert err.value.errno == ZMR.ERROR_DATA_NOT_AVAILABLE
    b.dispose()


def test_abort_and_retry(env, monkeypatch):
    # Workers hold each job a while, so that the abort finds it unsolved.
    monkeypatch.setenv("ZEMLOR_WORKER_HOLD_MS", "1500")
    m = small_mip(env)
    b = Batch(m.optimizeBatch(), env)
    b.abort()
    assert b.BatchStatus == ZMR.BATCH_SUBMITTED  # the local copy, until update
    b.update()
    assert b.BatchStatus == ZMR.BATCH_ABORTED
    b.abort()  # aborting again changes nothing
    with pytest.raises(ZemlorError) as err:
        b.getJSONSolution()
    assert err.value.errno == ZMR.ERROR_DATA_NOT_AVAILABLE
    b.retry()
    b.update()
    assert b.BatchStatus == ZMR.BATCH_SUBMITTED
    assert wait_done(b) == ZMR.BATCH_COMPLETED
    assert objective(b) == pytest.approx(4.0)
    b.dispose()


def test_batch_read_from_another_process(env, batch_id, run_python, tmp_path):
    code, out, err = run_python(
        f"""
        import os, zemlorpy as zp, time
        os.environ["TMPDIR"] = {str(tmp_path)!r}
        e = zp.Env(empty=True); e.setParam("OutputFlag", 0); e.start()
        b = zp.Batch({batch_id!r}, e)
        b.update()
        while b.BatchStatus == zp.ZMR.BATCH_SUBMITTED:
            time.sleep(0.02); b.update()
        print(b.BatchStatus, b.getJSONSolution())
        """
    )
    assert code == 0, err
    status, text = out.split(" ", 1)
    assert int(status) == ZMR.BATCH_COMPLETED and json.loads(text)["SolutionInfo"]["ObjVal"] == pytest.approx(
        4.0
    )


def test_jobs_from_two_processes_are_all_solved(env):
    jobs = submit_from_two_processes()
    for k, bid in jobs.items():
        m = small_mip(env, k)
        m.optimize()
        with Batch(bid, env) as b:
            assert wait_done(b) == ZMR.BATCH_COMPLETED, (k, b.BatchErrorMessage)
            assert objective(b) == pytest.approx(m.ObjVal), k
        m.dispose()


def test_class_assembly():
    assert isinstance(Batch.__dict__["__new__"], staticmethod)
    assert Batch.__hash__ is None
    assert Batch.__init__.__defaults__ == (None,)
    assert "Synonymous to Batch.dispose()" in Batch.close.__doc__
    assert Batch.__doc__.startswith("\n  Zemlor batch object. Commonly used methods on this object are:\n")
    assert Batch.__doc__.endswith("\n  ")
    assert zp.sys is __import__("sys")
