"""Batch requests on a Redis server that the tests start themselves (on
127.0.0.1, a free port and a temporary directory, append-only file on),
served by zemlor-worker processes."""

import os
import signal
import subprocess
import sys
import time

import pytest

import zemlorpy as zp
from zemlorpy import ZMR, Batch, ZemlorError

from batch_jobs import objective, small_mip, submit_from_two_processes, wait_done
from redis_support import REDIS, RedisServer, free_port, redis_command, redis_env

WORKER = os.path.join(os.path.dirname(sys.executable), "zemlor-worker")

pytestmark = [
    pytest.mark.skipif(REDIS is None, reason="redis-server is not installed (scripts/ci-system-packages.sh)"),
    pytest.mark.skipif(
        not os.access(WORKER, os.X_OK), reason="zemlor-worker is not installed beside the interpreter"
    ),
]


@pytest.fixture
def workers(redis, tmp_path):
    """start(hold_ms=0) starts one worker and returns its process."""
    procs = []

    def start(hold_ms=0, visibility=1.0):
        env = dict(os.environ, ZEMLOR_WORKER_HOLD_MS=str(hold_ms))
        log = open(tmp_path / f"worker{len(procs)}.log", "ab")
        p = subprocess.Popen(
            [WORKER, "--manager", redis.url, "--visibility", str(visibility)],
            env=env,
            stdout=log,
            stderr=subprocess.STDOUT,
        )
        procs.append(p)
        return p

    yield start
    for p in procs:
        if p.poll() is None:
            p.terminate()
    for p in procs:
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


@pytest.fixture
def env(redis):
    e = redis_env(redis.url)
    yield e
    e.dispose()


def wait_taken(port, count=1, timeout=30.0):
    """Until `count` queue entries are held by workers."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        reply = redis_command(port, "XPENDING", "zemlor:batch:queue", "workers")
        if reply.startswith("*4\r\n:") and int(reply.split("\r\n")[1][1:]) >= count:
            return
        time.sleep(0.02)
    raise AssertionError("no worker took the job")


def test_jobs_from_two_processes_are_solved_by_the_workers(env, redis, workers):
    workers()
    workers()
    jobs = submit_from_two_processes(RemoteManager=redis.url)
    for k, bid in jobs.items():
        m = small_mip(env, k)
        m.optimize()
        with Batch(bid, env) as b:
            assert wait_done(b) == ZMR.BATCH_COMPLETED, (k, b.BatchErrorMessage)
            assert objective(b) == pytest.approx(m.ObjVal), k
        m.dispose()
    # Every entry was acknowledged and removed: nothing is solved twice later.
    assert redis_command(redis.port, "XLEN", "zemlor:batch:queue") == ":0\r\n"


def test_jobs_go_on_after_the_server_forgets_its_scripts(env, redis, workers):
    # Client and worker connections load each script once and then call it
    # by its digest; after SCRIPT FLUSH they load it again.
    workers()
    m = small_mip(env, 2)
    m.optimize()
    for _ in range(2):
        with Batch(m.optimizeBatch(), env) as b:
            assert wait_done(b) == ZMR.BATCH_COMPLETED, b.BatchErrorMessage
            assert objective(b) == pytest.approx(m.ObjVal)
        assert redis_command(redis.port, "SCRIPT", "FLUSH") == "+OK\r\n"
    m.dispose()


def test_abort_retry_and_discard(env, redis, workers):
    workers(hold_ms=30000)
    m = small_mip(env)
    bid = m.optimizeBatch()
    wait_taken(redis.port)
    b = Batch(bid, env)
    b.abort()
    b.update()
    assert b.BatchStatus == ZMR.BATCH_ABORTED
    with pytest.raises(ZemlorError) as err:
        b.getJSONSolution()
    assert err.value.errno == ZMR.ERROR_DATA_NOT_AVAILABLE
    workers()  # the held worker drops the job; this one solves the retry
    b.retry()
    assert wait_done(b) == ZMR.BATCH_COMPLETED
    assert objective(b) == pytest.approx(4.0)
    with pytest.raises(ZemlorError) as err:
        b.abort()
    assert err.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    other = Batch(bid, env)
    b.discard()
    for action in (other.update, other.getJSONSolution, lambda: Batch(bid, env)):
        with pytest.raises(ZemlorError) as err:
            action()
        assert err.value.errno == ZMR.ERROR_DATA_NOT_AVAILABLE
    other.dispose()
    b.dispose()
    m.dispose()


def test_a_killed_worker_and_a_restarted_server_lose_nothing(env, redis, workers):
    held = workers(hold_ms=30000, visibility=0.5)
    m = small_mip(env, 7)
    m.optimize()
    ids = [m.optimizeBatch() for _ in range(3)]
    wait_taken(redis.port)
    held.send_signal(signal.SIGKILL)
    held.wait()
    redis.stop()
    with pytest.raises(ZemlorError) as err:
        m.optimizeBatch()  # the server is down: an error, not a hang
    assert err.value.errno == ZMR.ERROR_NETWORK and str(redis.port) in err.value.message
    redis.start()
    workers(visibility=0.5)
    for bid in ids:
        with Batch(bid, env) as b:
            assert wait_done(b) == ZMR.BATCH_COMPLETED, b.BatchErrorMessage
            assert objective(b) == pytest.approx(m.ObjVal)
    assert redis_command(redis.port, "XLEN", "zemlor:batch:queue") == ":0\r\n"
    m.dispose()


def test_a_job_that_keeps_killing_workers_ends_failed(env, redis, workers):
    bid = small_mip(env).optimizeBatch()
    b = Batch(bid, env)
    for attempt in range(1, 4):
        w = workers(hold_ms=30000, visibility=0.2)
        deadline = time.monotonic() + 30
        while (
            redis_command(redis.port, "HGET", f"zemlor:batch:job:{bid}", "attempts") != f"$1\r\n{attempt}\r\n"
        ):
            assert time.monotonic() < deadline, "no worker took the job"
            time.sleep(0.02)
        w.send_signal(signal.SIGKILL)
        w.wait()
    workers(visibility=0.2)
    assert wait_done(b) == ZMR.BATCH_FAILED
    assert b.BatchErrorCode == ZMR.ERROR_REMOTE_WORKER and "3 times" in b.BatchErrorMessage
    b.retry()  # a failed request can be retried, and then solves
    assert wait_done(b) == ZMR.BATCH_COMPLETED
    b.dispose()


def test_a_solve_error_ends_failed_with_its_text(env, workers):
    workers()
    m = zp.Model(env=env)
    x = m.addVar(ub=3)
    y = m.addVar(ub=3)
    m.update()
    x.VTag = "x"
    m.setObjective(x * y)  # nonconvex quadratic, refused while NonConvex does not allow it
    with Batch(m.optimizeBatch(), env) as b:
        assert wait_done(b) == ZMR.BATCH_FAILED
        assert b.BatchErrorCode != 0 and b.BatchErrorMessage
    m.dispose()


def test_identifiers_are_checked_on_the_server_too(env):
    for bad in ("../../x", "zemlor:batch:queue", "0" * 65):
        with pytest.raises(ZemlorError, match="identifier") as err:
            Batch(bad, env)
        assert err.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    with pytest.raises(ZemlorError, match="No batch request") as err:
        Batch("abc", env)


@pytest.mark.parametrize(
    "manager, text",
    [
        ("http://127.0.0.1:1", "redis://"),
        ("rediss://127.0.0.1:1", "TLS"),
        ("redis://:pw@127.0.0.1:1", "ServerPassword"),
        ("redis://127.0.0.1:99999", "port"),
    ],
)
def test_unusable_managers_are_refused_at_start(manager, text):
    e = zp.Env(empty=True)
    e.setParam("OutputFlag", 0)
    e.setParam("RemoteManager", manager)
    with pytest.raises(ZemlorError, match=text) as err:
        e.start()
    assert err.value.errno == ZMR.ERROR_NETWORK
    e.dispose()


def test_connection_failures_are_errors_that_keep_the_password_secret():
    port = free_port()  # nothing listens there
    e = redis_env(f"redis://127.0.0.1:{port}", ServerPassword="pa55word", ServerTimeout=2)
    m = small_mip(e)
    with pytest.raises(ZemlorError) as err:
        m.optimizeBatch()
    assert err.value.errno == ZMR.ERROR_NETWORK
    assert str(port) in err.value.message and "pa55word" not in err.value.message
    with pytest.raises(ZemlorError) as err:
        Batch("abc", e)
    assert err.value.errno == ZMR.ERROR_NETWORK
    m.dispose()
    e.dispose()


def test_a_server_that_does_not_answer_is_named_with_the_time_waited():
    import socket

    # The kernel completes the connection; nobody ever reads or answers.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        port = silent.getsockname()[1]
        e = redis_env(f"redis://127.0.0.1:{port}", ServerTimeout=1)
        with pytest.raises(ZemlorError) as err:
            Batch("abc", e)
        e.dispose()
    assert err.value.errno == ZMR.ERROR_NETWORK
    assert err.value.message == f"The batch server 127.0.0.1:{port} did not answer within 1 second"


def test_a_wrong_password_is_reported_without_it(tmp_path):
    d = tmp_path / "auth"
    d.mkdir()
    server = RedisServer(d)
    server.proc = subprocess.Popen(
        [
            REDIS,
            "--bind",
            "127.0.0.1",
            "--port",
            str(server.port),
            "--dir",
            str(d),
            "--save",
            "",
            "--requirepass",
            "right-one",
        ],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                if "NOAUTH" in redis_command(server.port, "GET", "x"):
                    break
            except OSError:
                pass
            assert time.monotonic() < deadline
            time.sleep(0.05)
        e = redis_env(server.url, ServerPassword="wrong-one")
        m = small_mip(e)
        with pytest.raises(ZemlorError, match="refused the password") as err:
            m.optimizeBatch()
        assert "wrong-one" not in err.value.message
        m.dispose()
        e.dispose()
        e = redis_env(server.url, ServerPassword="right-one")
        m = small_mip(e)
        assert m.optimizeBatch()
        m.dispose()
        e.dispose()
    finally:
        server.stop()


def connections_received(port):
    reply = redis_command(port, "INFO", "stats")
    return int(reply.split("total_connections_received:")[1].split("\r\n")[0])


def test_calls_reuse_one_connection_and_survive_its_loss(env, redis, workers):
    workers()
    m = small_mip(env)
    bid = m.optimizeBatch()
    with Batch(bid, env) as b:
        assert wait_done(b) == ZMR.BATCH_COMPLETED
        before = connections_received(redis.port)
        for _ in range(20):
            b.update()
            assert objective(b) == pytest.approx(4.0)
        # The test's own INFO connection is counted too.
        assert connections_received(redis.port) - before <= 2
        # The server drops every client: the next call connects again.
        redis_command(redis.port, "CLIENT", "KILL", "TYPE", "normal")
        b.update()
        assert b.BatchStatus == ZMR.BATCH_COMPLETED
    m.dispose()
