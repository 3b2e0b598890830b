"""Ctrl-C around long calls: solves nested in a callback (on the calling
thread or on a helper thread), a process that ignores SIGINT, and a
KeyboardInterrupt raised by the writer of the log. Each case runs in an
interpreter of its own, which sets its SIGINT handler itself: CI starts the
tests with SIGINT ignored."""

import json
import os

import pytest

from zemlorpy import ZMR

from conftest import engine_available

TESTS = os.path.dirname(os.path.abspath(__file__))

PREAMBLE = """
import json, os, signal, sys, threading, time
os.environ["ZEMLOR_TEST_ENGINE"] = {engine!r}
signal.signal(signal.SIGINT, {handler})
sys.path.insert(0, {tests!r})
import zemlorpy as zp
from zemlorpy import ZMR
from test_solve import market_split

def knapsack(m, n=40):
    import random
    rng = random.Random(5)
    w = [rng.randint(20, 60) for _ in range(n)]
    x = m.addVars(n, vtype=ZMR.BINARY)
    m.addConstr(zp.quicksum(w[i] * x[i] for i in range(n)) <= sum(w) // 2)
    m.setObjective(zp.quicksum((w[i] + rng.randint(-5, 5)) * x[i] for i in range(n)), ZMR.MAXIMIZE)

def interrupt_soon():
    threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()

def sigint_now():
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(1)
        return "no KeyboardInterrupt"
    except KeyboardInterrupt:
        return "KeyboardInterrupt"

env = zp.Env(params={{"OutputFlag": 0}})
"""


def script(body, engine="highs", handler="signal.default_int_handler"):
    return PREAMBLE.format(engine=engine, handler=handler, tests=TESTS) + body


NESTED = """
outer = zp.Model("outer", env=env)
knapsack(outer)
inner = zp.Model("inner", env=env)
market_split(inner)
inner.Params.TimeLimit = {inner_limit}

def cb(m, where):
    if where == {where} and inner.Status == ZMR.LOADED:
        interrupt_soon()
        inner.optimize()

outer.optimize(cb)
print(json.dumps([inner.Status, outer.Status, sigint_now(), signal.getsignal(signal.SIGINT) == signal.SIG_IGN]))
"""


NESTED_IN_WRITER = """
outer = zp.Model("outer", env=zp.Env(params={"OutputFlag": 1}))
knapsack(outer)
inner = zp.Model("inner", env=env)
market_split(inner)

class Out:
    def write(self, text):
        if inner.Status == ZMR.LOADED:
            interrupt_soon()
            inner.optimize()

    def flush(self):
        pass

real, sys.stdout = sys.stdout, Out()
outer.optimize()
sys.stdout = real
print(json.dumps([inner.Status, outer.Status, sigint_now()]))
"""


# POLLING comes before the engine runs, on the calling thread; a MIP call
# comes from inside a HiGHS run, which has the inner solve run on a helper
# thread of its own; the log writer runs inside the outer solve's log.
@pytest.mark.parametrize("where", ["POLLING", "MIP", "writer"])
def test_ctrl_c_stops_the_innermost_solve_and_the_handler_comes_back(run_python, where):
    if where == "writer":
        body = NESTED_IN_WRITER
    else:
        body = NESTED.format(where=f"ZMR.Callback.{where}", inner_limit=60)
    rc, out, err = run_python(script(body))
    assert rc == 0, err
    inner, outer, after = json.loads(out)[:3]
    assert (inner, outer) == (ZMR.INTERRUPTED, ZMR.OPTIMAL)
    # The interpreter's own handler is back once the outermost solve ends.
    assert after == "KeyboardInterrupt"


@pytest.mark.parametrize("engine, nested", [("highs", False), ("scip", False), ("highs", True)])
def test_an_ignored_sigint_stays_ignored(run_python, engine, nested):
    if nested:
        body = NESTED.format(where="ZMR.Callback.POLLING", inner_limit=2)
    else:
        body = """
m = zp.Model("alone", env=env)
market_split(m)
m.Params.TimeLimit = 2
interrupt_soon()
m.optimize()
print(json.dumps([m.Status, sigint_now(), signal.getsignal(signal.SIGINT) == signal.SIG_IGN]))
"""
    if not engine_available(engine):
        pytest.skip(f"the {engine} engine is not available")
    rc, out, err = run_python(script(body, engine=engine, handler="signal.SIG_IGN"))
    assert rc == 0, err
    result = json.loads(out)
    # The solve ran to its limit, and the process still ignores SIGINT.
    assert result[0] == ZMR.TIME_LIMIT
    assert result[-2:] == ["no KeyboardInterrupt", True]


WRITER = """
class Out:
    writes = []

    def write(self, text):
        Out.writes.append(text)
        if len(Out.writes) == 5:
            raise KeyboardInterrupt("writer")

    def flush(self):
        pass

m = zp.Model("logged", env=zp.Env(params={"OutputFlag": 1}))
market_split(m)
m.Params.TimeLimit = 60
m.update()
real, sys.stdout = sys.stdout, Out()
try:
    m.optimize()
    outcome = "returned"
except KeyboardInterrupt as e:
    outcome = "interrupted:%s" % e
sys.stdout = real
print(json.dumps([outcome, m.Status, m.Runtime, Out.writes]))
"""


@pytest.mark.parametrize(
    "engine, handler",
    [
        ("highs", "signal.default_int_handler"),
        ("highs", "signal.SIG_IGN"),
        ("scip", "signal.default_int_handler"),
    ],
)
def test_ctrl_c_in_the_log_writer_stops_the_solve_and_keeps_the_log(run_python, engine, handler):
    # The writer's KeyboardInterrupt used to be raised again inside every
    # later write, dropping the rest of the log, while the solve ran on to
    # its time limit.
    if not engine_available(engine):
        pytest.skip(f"the {engine} engine is not available")
    rc, out, err = run_python(script(WRITER, engine=engine, handler=handler))
    assert rc == 0, err
    outcome, status, runtime, writes = json.loads(out)
    assert outcome == "interrupted:writer"
    assert status == ZMR.INTERRUPTED and runtime < 30
    assert writes[0].startswith("Optimize a model with")
    assert writes[-1].startswith("Solved with status INTERRUPTED")


TUNE = """
class Out:
    lines = []
    stopped = False

    def write(self, text):
        Out.lines.append(text)
        # Once only: the tuning's last line may start the same way, and a
        # second Ctrl-C could then land while the interpreter exits.
        if text.startswith({at!r}) and not Out.stopped:
            Out.stopped = True
            {stop}

    def flush(self):
        pass

m = zp.Model("tuned", env=zp.Env(params={{"OutputFlag": 1}}))
{build}(m)
m.Params.TuneResults = -1
m.update()
real, sys.stdout = sys.stdout, Out()
try:
    m.tune()
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
sys.stdout = real
print(json.dumps([outcome, m.TuneResultCount, [t for t in Out.lines if t.startswith("Tuning")], sigint_now()]))
"""

# Tuning holds the interpreter lock: a Ctrl-C in the middle of a trial
# comes from another process.
CTRL_C_SOON = 'subprocess.Popen(["sh", "-c", "sleep 0.5; kill -INT %d" % os.getpid()])'


@pytest.mark.parametrize(
    "build, at, stop, outcome, results",
    [
        # Ctrl-C during the first trial: it says nothing of the settings,
        # and used to be kept as the one result of a "finished" tuning.
        ("market_split", "Tuning ", CTRL_C_SOON, "KeyboardInterrupt", 0),
        # Ctrl-C once the current settings were tried in full.
        ("knapsack", "  current settings", "os.kill(os.getpid(), signal.SIGINT)", "KeyboardInterrupt", 1),
        # A KeyboardInterrupt raised by the writer of the log.
        ("knapsack", "  current settings", "raise KeyboardInterrupt", "KeyboardInterrupt", 1),
        # terminate() is no Ctrl-C: the tuning stops and says so.
        ("knapsack", "  current settings", "m.terminate()", "returned", 1),
    ],
)
def test_an_interrupted_tuning_says_so_and_a_ctrl_c_is_raised(run_python, build, at, stop, outcome, results):
    body = "import subprocess\n" + TUNE.format(build=build, at=at, stop=stop)
    rc, out, err = run_python(script(body))
    assert rc == 0, err
    got, count, lines, after = json.loads(out)
    assert (got, count) == (outcome, results)
    assert lines[-1] == f"Tuning interrupted: {results} result(s)\n"
    assert not [t for t in lines if t.startswith("Tuning finished")]
    # The interpreter's own handler is back.
    assert after == "KeyboardInterrupt"


SET_IN_CALLBACK = """
m = zp.Model("set", env=env)
knapsack(m)

def cb(model, where):
    if where == ZMR.Callback.POLLING:
        signal.signal(signal.SIGINT, {handler})

m.optimize(cb)
print(json.dumps([m.Status, signal.getsignal(signal.SIGINT) == {handler}]), flush=True)
print(sigint_now(), flush=True)
"""


@pytest.mark.parametrize("engine", ["highs", "scip"])
@pytest.mark.parametrize("handler", ["signal.SIG_IGN", "signal.SIG_DFL"])
def test_a_sigint_action_set_by_a_callback_outlives_the_solve(run_python, engine, handler):
    # The solve's end used to put back the interpreter's handler under a
    # table that says SIG_IGN or SIG_DFL: the next SIGINT printed "OSError:
    # Signal 2 ignored due to race condition" and did nothing.
    if not engine_available(engine):
        pytest.skip(f"the {engine} engine is not available")
    rc, out, err = run_python(script(SET_IN_CALLBACK.format(handler=handler), engine=engine))
    lines = out.splitlines()
    assert json.loads(lines[0]) == [ZMR.OPTIMAL, True]
    assert "race condition" not in err
    if handler == "signal.SIG_IGN":
        assert (rc, lines[1:]) == (0, ["no KeyboardInterrupt"]), err
    else:
        # The default action ends the process.
        assert (rc, lines[1:]) == (-2, []), err


SCIP_SETTING_UP = """
import random
m = zp.Model("set-up", env=env)
rng = random.Random(3)
x = m.addVars(60, vtype=ZMR.BINARY)
for r in range(3):
    w = [rng.randint(20, 60) for _ in range(60)]
    m.addConstr(zp.quicksum(w[i] * x[i] for i in range(60)) <= sum(w) // 3)
m.setObjective(zp.quicksum(rng.randint(10, 50) * x[i] for i in range(60)), ZMR.MAXIMIZE)
found = []

def cb(model, where):
    # The second solution is the one presolving found, reported while SCIP
    # sets up its solve.
    if where == ZMR.Callback.MIPSOL:
        found.append(1)
        if len(found) == 2:
            {stop}

m.optimize(cb)
print(json.dumps(m.Status))
"""


@pytest.mark.parametrize("stop", ["model.terminate()", "os.kill(os.getpid(), signal.SIGINT)"])
def test_a_stop_while_scip_sets_up_its_solve_writes_nothing_to_the_console(run_python, stop):
    # SCIP refused the stop in its init stage and printed two "ERROR:" lines
    # to the console at OutputFlag 0.
    if not engine_available("scip"):
        pytest.skip("the scip engine is not available")
    rc, out, err = run_python(script(SCIP_SETTING_UP.format(stop=stop), engine="scip"))
    assert rc == 0, err
    assert json.loads(out) == ZMR.INTERRUPTED
    assert err == ""


FORKED_FROM_A_HELPER = """
def solve_then_fork():
    # The helper's own solve first: on this thread a solve takes no SIGINT.
    warm = zp.Model("warm", env=env)
    warm.addVar(ub=1, obj=-1)
    warm.optimize()
    pid = os.fork()
    if pid != 0:
        os.waitpid(pid, 0)
        return
    # The child's one thread is its main thread: its solve takes Ctrl-C.
    m = zp.Model("child", env=env)
    market_split(m)
    m.Params.TimeLimit = 20
    interrupt_soon()
    try:
        m.optimize()
        status = m.Status
    except KeyboardInterrupt:
        status = "KeyboardInterrupt"
    print(json.dumps([status, sigint_now()]), flush=True)
    os._exit(0)

helper = threading.Thread(target=solve_then_fork)
helper.start()
helper.join()
"""


def test_ctrl_c_stops_a_solve_in_a_child_forked_from_a_helper_thread(run_python):
    rc, out, err = run_python(script(FORKED_FROM_A_HELPER))
    assert rc == 0, err
    assert json.loads(out) == [ZMR.INTERRUPTED, "KeyboardInterrupt"]


BETWEEN_SOLVES = """
m = zp.Model("between", env=env)
knapsack(m, 12)
m.optimize()
seen = []
{change}
m.reset()
m.optimize()
print(json.dumps(m.Status), flush=True)
print(json.dumps([sigint_now(), list(seen)]), flush=True)
long = zp.Model("long", env=env)
market_split(long)
long.Params.TimeLimit = 2
interrupt_soon()
long.optimize()
# The solve took the Ctrl-C (or ran to its limit): the action is the
# program's again.
print(json.dumps([long.Status, list(seen), sigint_now(), seen]))
"""


@pytest.mark.parametrize(
    "change, between, during",
    [
        ("", ["KeyboardInterrupt", []], [ZMR.INTERRUPTED, [], "KeyboardInterrupt", []]),
        (
            "signal.signal(signal.SIGINT, lambda s, f: seen.append(s))",
            ["no KeyboardInterrupt", [2]],
            [ZMR.INTERRUPTED, [2], "no KeyboardInterrupt", [2, 2]],
        ),
        (
            "signal.signal(signal.SIGINT, signal.SIG_IGN)",
            ["no KeyboardInterrupt", []],
            [ZMR.TIME_LIMIT, [], "no KeyboardInterrupt", []],
        ),
        ("signal.signal(signal.SIGINT, signal.SIG_DFL)", None, None),
    ],
)
def test_a_ctrl_c_between_solves_reaches_the_action_set_then(run_python, change, between, during):
    # After a solve the process's own action stands again: the interpreter's
    # handler, or whichever one the program set since, the next solve then
    # taking a Ctrl-C in its place and passing it on.
    rc, out, err = run_python(script(BETWEEN_SOLVES.format(change=change)))
    lines = out.splitlines()
    assert json.loads(lines[0]) == ZMR.OPTIMAL, err
    if between is None:
        # The default action ends the process.
        assert (rc, len(lines)) == (-2, 1), err
        return
    assert rc == 0, err
    assert [json.loads(t) for t in lines[1:]] == [between, during]
