"""A solve running in another thread: parameter changes meanwhile, and the
process exiting while it runs."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

import zemlorpy as zp
from zemlorpy import ZMR


def market_split(m, rows=4, n=30):
    """A feasibility problem that branch and bound does not finish quickly."""
    import random

    rnd = random.Random(5)
    x = m.addVars(n, vtype=ZMR.BINARY, name="x")
    for r in range(rows):
        a = [rnd.randint(0, 99) for _ in range(n)]
        m.addConstr(zp.quicksum(a[j] * x[j] for j in range(n)) == sum(a) // 2, f"r{r}")


@pytest.mark.parametrize(
    "change",
    [
        lambda m, log: m.setParam("MIPGap", 0.5),
        lambda m, log: setattr(m.Params, "TimeLimit", 1.0),
        lambda m, log: setattr(m.Params, "LogFile", log),
        lambda m, log: m.resetParams(),
    ],
    ids=["setParam", "Params", "LogFile", "resetParams"],
)
def test_parameter_change_during_a_solve_in_another_thread_is_refused(tmp_path, change):
    with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(env=env) as m:
        market_split(m)
        m.Params.TimeLimit = 60
        started = threading.Event()

        def callback(model, where):
            started.set()

        worker = threading.Thread(target=m.optimize, args=(callback,))
        worker.start()
        try:
            assert started.wait(30)
            with pytest.raises(zp.ZemlorError) as info:
                change(m, str(tmp_path / "other.log"))
            assert info.value.errno == ZMR.ERROR_OPTIMIZATION_IN_PROGRESS
        finally:
            m.terminate()
            worker.join(60)
        assert not worker.is_alive()
        assert m.Status == ZMR.INTERRUPTED
        assert m.Params.TimeLimit == 60 and m.Params.MIPGap == pytest.approx(1e-4)
        assert not (tmp_path / "other.log").exists()
        change(m, str(tmp_path / "other.log"))  # accepted once the solve is over


EXIT_SCRIPT = """
import sys, threading, time
import zemlorpy as zp
sys.path.insert(0, {tests!r})
from test_solve_safety import market_split

env = zp.Env(params={{"OutputFlag": 1, "LogToConsole": 0, "LogFile": {log!r}}})
m = zp.Model(env=env)
market_split(m)
m.Params.TimeLimit = 120
started = threading.Event()
threading.Thread(target=m.optimize, args=(lambda model, where: started.set(),), daemon=True).start()
assert started.wait(60)
time.sleep(0.5)
print("leaving", flush=True)
"""


def test_process_exit_stops_and_waits_for_a_solve_in_a_daemon_thread(tmp_path):
    # The solve is stopped and ends (its closing lines reach the log) before
    # the library's state is destroyed, instead of running on inside it.
    log = str(tmp_path / "exit.log")
    script = EXIT_SCRIPT.format(tests=os.path.dirname(__file__), log=log)
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    assert "leaving" in done.stdout
    text = open(log).read()
    assert "interrupted" in text.lower(), text[-2000:]
