import importlib.util
import logging
import os
import subprocess
import sys
import textwrap

import pytest

import zemlorpy

# The engines a solve can run on. ZEMLOR_TEST_ENGINE (a test hook of the
# library) puts every model on one of them where it can take the model.
ENGINES = ("highs", "scip")


def engine_available(name):
    if name == "highs":
        return True
    return importlib.util.find_spec("pyscipopt") is not None and not os.environ.get("ZEMLOR_NO_SCIP")


def force_engine(monkeypatch, name):
    if not engine_available(name):
        pytest.skip(f"the {name} engine is not available")
    monkeypatch.setenv("ZEMLOR_TEST_ENGINE", name)
    return name


@pytest.fixture(params=ENGINES)
def engine(request, monkeypatch):
    """Runs the test once on each engine that is available, every solve of
    it forced onto that engine."""
    return force_engine(monkeypatch, request.param)


@pytest.fixture
def highs_only(monkeypatch):
    """Every solve of the test on HiGHS alone: what needs another engine is
    refused with the code and text of its routing row."""
    return force_engine(monkeypatch, "highs")


@pytest.fixture
def needs_scip():
    """Skips the test where the SCIP engine is not available; forces nothing,
    so that the library's own routing decides."""
    if not engine_available("scip"):
        pytest.skip("the scip engine is not available")


@pytest.fixture
def env():
    """A quiet environment of the test's own."""
    e = zemlorpy.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


@pytest.fixture
def model():
    """A quiet model of the test's own, disposed after it."""
    m = zemlorpy.Model("test")
    m.Params.OutputFlag = 0
    yield m
    m.dispose()


@pytest.fixture
def X(model):
    """A (3, 1) matrix variable of `model`, updated: the operand of the tests
    of matrix expressions that share their arrays."""
    X = model.addMVar((3, 1), name="X")
    model.update()
    return X


@pytest.fixture
def redis(tmp_path):
    """A Redis server of the test's own (redis_support.RedisServer), stopped
    after it."""
    from redis_support import RedisServer

    d = tmp_path / "redis"
    d.mkdir()
    server = RedisServer(d)
    server.start()
    yield server
    server.stop()


@pytest.fixture
def log(caplog):
    """The lines that reach the zemlorpy logger through the log callback."""
    caplog.set_level(logging.INFO, logger="zemlorpy")

    class Log:
        def clear(self):
            caplog.clear()

        @property
        def lines(self):
            return [r.getMessage() for r in caplog.records if r.name == "zemlorpy"]

    return Log()


@pytest.fixture
def adopted_model(env):
    """Makes Model objects around models the library built first, so that every
    cache holds handles: adopted_model(nvars, rows, sos, name) adds nvars
    variables, then each row as add_constr's arguments (indices, coefficients,
    sense, rhs), then each SOS as its member list. Disposed after the test."""
    import model_support as support

    made = []

    def make(nvars, rows=(), sos=(), name=b"adopted"):
        capsule = support.new_cmodel(env, name)
        support.add_vars(capsule, nvars)
        for row in rows:
            support.add_constr(capsule, *row)
        for members in sos:
            support.add_sos(capsule, members)
        made.append(zemlorpy.Model(env=env, cmodel=capsule))
        return made[-1]

    yield make
    for m in made:
        m.dispose()


@pytest.fixture
def run_python():
    """Runs a snippet in a fresh interpreter; returns (returncode, stdout, stderr)."""

    def run(code, *args):
        proc = subprocess.run(
            [sys.executable, *args, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            timeout=120,
        )
        return proc.returncode, proc.stdout, proc.stderr

    return run
