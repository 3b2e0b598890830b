"""Files that block (a named pipe given as the file name): the interpreter
lock is released while the library waits on the file, and the model or
environment that the call works on is busy meanwhile."""

import os
import pathlib
import subprocess
import threading
import time

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

DATA = pathlib.Path(__file__).resolve().parent / "data"
TRANSPORT = (DATA / "transport.lp").read_bytes()
IN_PROGRESS = ZMR.ERROR_OPTIMIZATION_IN_PROGRESS


def refused(fn, *args):
    """True when the call is refused as busy; False when it went through."""
    try:
        fn(*args)
    except zp.ZemlorError as e:
        assert e.errno == IN_PROGRESS, e
        return True
    except AttributeError as e:  # the attribute machinery's form of the refusal
        assert "busy" in str(e) or "optimized" in str(e), e
        return True
    return False


def transport(env):
    m = zp.read(str(DATA / "transport.lp"), env)
    m.optimize()
    return m


# Each case: the blocking call on its object, what is written into the pipe
# for a reader (None: the call writes and the test reads), a call on the same
# object that another thread makes meanwhile, and a check afterwards.
def read_model(env, m, fifo, out):
    out.append(zp.read(str(fifo), env))


def check_read_model(env, m, out, text):
    assert out[0].NumConstrs == 5
    out[0].optimize()
    assert out[0].ObjVal == pytest.approx(150)
    out[0].dispose()


def read_prm(env, m, fifo, out):
    m.read(str(fifo))


def check_prm(env, m, out, text):
    assert m.Params.TimeLimit == 7 and env.getParam("TimeLimit") != 7


def read_mst(env, m, fifo, out):
    m.read(str(fifo))


def check_mst(env, m, out, text):
    m.update()
    assert m.getVarByName("x11").Start == 3


def write_lp(env, m, fifo, out):
    m.write(str(fifo))


def check_written_lp(env, m, out, text):
    assert b"supply1" in text and text.rstrip().endswith(b"End")


def env_read_params(env, m, fifo, out):
    env.readParams(str(fifo))


def check_env_params(env, m, out, text):
    assert env.getParam("TimeLimit") == 7


def env_write_params(env, m, fifo, out):
    env.setParam("TimeLimit", 9)
    env.writeParams(str(fifo))


def check_written_params(env, m, out, text):
    assert b"TimeLimit" in text


CASES = [
    # name, suffix, call, content, the busy object's refusals, check
    ("zp.read", ".lp", read_model, TRANSPORT, "env", check_read_model),
    ("Model.read prm", ".prm", read_prm, b"TimeLimit 7\n", "model", check_prm),
    ("Model.read mst", ".mst", read_mst, b"x11 3\n", "model", check_mst),
    ("Model.write lp", ".lp", write_lp, None, "model", check_written_lp),
    ("Env.readParams", ".prm", env_read_params, b"TimeLimit 7\n", "env", check_env_params),
    ("Env.writeParams", ".prm", env_write_params, None, "env", check_written_params),
]


@pytest.mark.parametrize("name,suffix,call,content,busy,check", CASES, ids=[c[0] for c in CASES])
def test_a_blocking_file_lets_other_threads_run_and_keeps_its_object_busy(
    tmp_path, name, suffix, call, content, busy, check
):
    fifo = tmp_path / ("pipe" + suffix)
    os.mkfifo(fifo)
    env = zp.Env(params={"OutputFlag": 0})
    m = transport(env)
    out, errors = [], []

    def worker():
        try:
            call(env, m, fifo, out)
        except Exception as e:  # reported by the assertion below
            errors.append(e)

    # Should the lock stay held, this thread could not run again: a process
    # outside the interpreter then opens the pipe's other end, so that the
    # call ends and the test fails instead of hanging.
    rescue = subprocess.Popen(
        ["sh", "-c", "sleep 20; " + ("cat > '%s'" if content is not None else "cat '%s' > /dev/null") % fifo],
        stdin=subprocess.DEVNULL,
    )
    x11 = m.getVars()[:1]
    thread = threading.Thread(target=worker)
    thread.start()
    try:
        # Another thread runs Python code while the call waits on the pipe;
        # the object refuses changes once the library has marked it busy.
        if busy == "model":
            # The probe writes the value already there: harmless if it goes
            # through before the call has begun.
            probe = lambda: m.setAttr("UB", x11, [float("inf")])  # noqa: E731
            others = [
                lambda: m.setAttr("UB", x11, [40.0]),
                lambda: m.getAttr("X", x11),
                m.optimize,
                m.dispose,
                lambda: m.write(str(tmp_path / "other.lp")),
            ]
        else:
            probe = lambda: env.setParam("MIPGap", 1e-4)  # noqa: E731
            others = [
                lambda: env.setParam("MIPGap", 0.5),
                env.dispose,
                lambda: env.setParam("LogFile", str(tmp_path / "other.log")),
            ]
        deadline = time.monotonic() + 10
        while not refused(probe) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert thread.is_alive(), "the call ended before the pipe was opened"
        assert [refused(fn) for fn in others] == [True] * len(others)
        # Open the other end: the call goes on and ends.
        if content is not None:
            with open(fifo, "wb") as f:
                f.write(content)
            text = None
        else:
            with open(fifo, "rb") as f:
                text = f.read()
        thread.join(30)
        assert not thread.is_alive()
    finally:
        rescue.kill()
        rescue.wait()
    assert errors == []
    check(env, m, out, text)
    # Nothing stays busy, nothing was changed meanwhile, no file is left.
    assert m.getVars()[0].UB == float("inf") and env.getParam("MIPGap") == pytest.approx(1e-4)
    m.setAttr("UB", m.getVars()[:1], [40.0])
    env.setParam("MIPGap", 0.5)
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert sorted(p.name for p in tmp_path.iterdir()) == [fifo.name]
    m.dispose()
    env.dispose()
