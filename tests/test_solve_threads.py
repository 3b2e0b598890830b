"""Threads on HiGHS: 0 lets its MIP search run in parallel on the cores it
finds, a value set caps it, and threads that solve at the same time share
the cores: a run gets what the runs in progress beside it leave, and a run
alone gets all it asks for."""

import os
import re
import subprocess
import sys
import threading
import time

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

from test_solve_log import knapsack

WORKERS = re.compile(r"using up to (\d+) workers")
CORES = re.compile(r"(\d+) available cores")


def workers_of(log_path, pattern=WORKERS):
    found = pattern.findall(log_path.read_text())
    assert found, log_path.read_text()
    return int(found[-1])


def solve(tmp_path, name, threads, time_limit=0.5):
    env = zp.Env(empty=True)
    env.setParam("OutputFlag", 1)
    env.setParam("LogToConsole", 0)
    env.setParam("LogFile", str(tmp_path / f"{name}.log"))
    env.start()
    with zp.Model(env=env) as m:
        # A knapsack whose tree search outlasts a short time limit.
        knapsack(m, 120, 10, 1)
        if threads is not None:
            m.Params.Threads = threads
        m.Params.TimeLimit = time_limit
        m.optimize()
        assert m.Status in (ZMR.OPTIMAL, ZMR.TIME_LIMIT)
    env.dispose()
    return workers_of(tmp_path / f"{name}.log")


def cores():
    return len(os.sched_getaffinity(0))


def test_default_threads_search_on_the_cores_found_and_a_set_value_caps_it(highs_only, tmp_path):
    # One thread, in turn: each new value restarts the thread's scheduler.
    if cores() < 2:
        pytest.skip("one core: nothing to search in parallel")
    assert solve(tmp_path, "default", None) > 1
    assert solve(tmp_path, "three", 3) == 3
    assert solve(tmp_path, "one", 1) == 1
    assert solve(tmp_path, "zero", 0) > 1


@pytest.mark.parametrize(
    "first, second, expected",
    [
        # Room left beside the first run's 3 workers: the second gets the 2
        # it asks for.
        (3, 2, lambda cores: 2 if cores >= 4 else 1),
        # The first run takes the cores: the second runs on its own thread.
        (0, 2, lambda cores: 1),
        # A serial run takes none: the second gets the cores.
        (1, 0, lambda cores: cores),
    ],
)
def test_threads_solving_at_once_share_the_cores(highs_only, tmp_path, first, second, expected):
    # Each solve on a thread of its own, the second started while the first
    # runs; what another thread kept from earlier solves does not count.
    if cores() < 2:
        pytest.skip("one core allowed: nothing for two runs to share")
    got = {}

    def solve_on_thread(name, threads, time_limit):
        t = threading.Thread(target=lambda: got.update({name: solve(tmp_path, name, threads, time_limit)}))
        t.start()
        return t

    t = solve_on_thread("first", first, 3)
    log = tmp_path / "first.log"
    deadline = time.monotonic() + 30
    while not (log.exists() and "workers" in log.read_text()) and time.monotonic() < deadline:
        time.sleep(0.01)
    solve_on_thread("second", second, 0.5).join()
    t.join()
    found = workers_of(log, CORES)
    assert got == {"first": first or found, "second": expected(found)}


# Prints the threads the process gained over a first solve and a re-solve
# of the model that `setup` makes, and whether both were optimal.
SERIAL_SCRIPT = r"""
import os, sys
import zemlorpy as zp
from zemlorpy import ZMR

before = len(os.listdir("/proc/self/task"))
m = zp.Model()
m.Params.OutputFlag = 0
x = m.addVars(3, ub=4, vtype=sys.argv[2])
m.addConstr(x[0] + 2 * x[1] + x[2] <= 3.5)
m.setObjective(x.sum(), ZMR.MAXIMIZE)
exec(sys.argv[1])
m.optimize()
ok = m.Status == ZMR.OPTIMAL
m.addConstr(x[0] - x[1] <= 1)
m.optimize()
print(len(os.listdir("/proc/self/task")) - before, ok and m.Status == ZMR.OPTIMAL)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
@pytest.mark.parametrize(
    "setup, vtype, parallel",
    [
        # An LP by simplex and a QP run on the calling thread alone,
        # whatever Threads allows.
        ("", "C", False),
        ("m.Params.Threads = 4", "C", False),
        ("m.Params.Method = 0", "C", False),
        ("m.setObjective(x.sum() - x[0] * x[0], ZMR.MAXIMIZE)", "C", False),
        # A MIP's search still gets its workers.
        ("", "I", True),
    ],
)
def test_only_runs_that_can_use_workers_make_them(highs_only, setup, vtype, parallel):
    if parallel and cores() < 2:
        pytest.skip("one core: no workers to make")
    out = subprocess.run(
        [sys.executable, "-c", SERIAL_SCRIPT, setup, vtype],
        capture_output=True,
        text=True,
        env=dict(os.environ),
        timeout=120,
    )
    assert out.returncode == 0, out.stderr
    gained, optimal = out.stdout.split()
    assert optimal == "True"
    assert (int(gained) > 0) == parallel


# Runs one step inside the MIP callback of a solve on HiGHS, where the step
# needs a thread of its own, while the system makes no more threads; prints
# what the step answered there, then what it answers once threads can be
# made again.
AT_THE_THREAD_LIMIT = r"""
import gc, os, resource, sys
import zemlorpy as zp
from zemlorpy import ZMR

def os_threads():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))

def lp():
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addVar(ub=4, name="x")
    y = m.addVar(ub=3, name="y")
    m.addConstr(x + 2 * y <= 8)
    m.setObjective(x + y, ZMR.MAXIMIZE)
    m.optimize()
    return m

held = [lp()]
step = sys.argv[1]
if step == "computeIIS":
    held[0].addConstr(held[0].getVarByName("x") >= 5)

def run_step():
    m = held[0]
    if step == "optimize":
        m.optimize()
        return m.Status
    if step == "computeIIS":
        m.computeIIS()
        return m.IISMinimal
    if step == "SAObjLow":
        return m.getVarByName("x").SAObjLow
    if step == "reset":
        return m.reset()
    if step == "dispose":
        return m.dispose()
    # The garbage collector frees the solved model.
    cycle = [held.pop()]
    cycle.append(cycle)
    del cycle
    return gc.collect() > 0

# RLIMIT_NPROC counts the tasks of the real user, and root ignores it: from
# here on the script runs as a user of its own, which owns no other task,
# and may make no more threads than it has.
uid = 40000 + os.getpid() % 20000
os.setgroups([])
os.setgid(uid)
os.setuid(uid)
soft, hard = resource.getrlimit(resource.RLIMIT_NPROC)
resource.setrlimit(resource.RLIMIT_NPROC, (os_threads(), hard))

answers = []

def callback(model, where):
    if where == ZMR.Callback.MIP and not answers:
        try:
            answers.append(run_step())
        except zp.ZemlorError as e:
            answers.append((e.errno, e.message))

outer = zp.Model()
outer.Params.OutputFlag = 0
outer.Params.Threads = 1
x = outer.addVars(30, vtype=ZMR.BINARY)
outer.addConstr(zp.quicksum((7 * j) % 23 * x[j] for j in range(30)) <= 90)
outer.setObjective(zp.quicksum((11 * j) % 29 * x[j] for j in range(30)), ZMR.MAXIMIZE)
outer.optimize(callback)
print(repr(answers[0]))
resource.setrlimit(resource.RLIMIT_NPROC, (hard, hard))
if held and step not in ("reset", "dispose"):
    print(repr(run_step()))
print(outer.Status == ZMR.OPTIMAL, lp().ObjVal)
"""

NO_THREAD = (10001, "could not start a thread: Resource temporarily unavailable")


@pytest.mark.skipif(os.geteuid() != 0, reason="runs as another user, which needs root")
@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
@pytest.mark.parametrize(
    "step, inside, after",
    [
        # A solve or IIS inside a HiGHS run goes to a helper thread: without
        # one it is refused, and succeeds once threads can be made again.
        ("optimize", NO_THREAD, ZMR.OPTIMAL),
        ("computeIIS", NO_THREAD, 1),
        ("SAObjLow", NO_THREAD, 0.5),
        # Ending a kept HiGHS instance needs a helper thread there too: it
        # is ended later instead.
        ("reset", None, None),
        ("dispose", None, None),
        ("gc", True, None),
    ],
)
def test_steps_that_need_a_thread_inside_a_callback_fail_or_wait_at_the_thread_limit(
    highs_only, step, inside, after
):
    # The helper thread's std::system_error crossed the C interface and the
    # module set a Python error without a thread state (SIGSEGV), or left
    # ~HighsInstance (SIGABRT); the ranging read raised a bare RuntimeError.
    out = subprocess.run(
        [sys.executable, "-c", AT_THE_THREAD_LIMIT, step],
        capture_output=True,
        text=True,
        env=dict(os.environ),
        timeout=120,
    )
    assert out.returncode == 0, (out.returncode, out.stderr)
    lines = out.stdout.splitlines()
    assert eval(lines[0]) == inside
    if after is not None:
        assert eval(lines[1]) == after
    assert lines[-1] == "True 6.0"
