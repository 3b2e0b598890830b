"""Processes forked after a solve, and many threads solving at once.

A child made by fork after a HiGHS run starts with a scheduler of its own:
it solves MIPs at the default and at a set thread count, and so do the
workers of a fork Pool, while the parent goes on solving. A child forked
inside a callback ends the solve it inherited, interrupted, and solves
afresh. Threads that solve at the same time share the cores: the process
keeps a bounded number of OS threads, a run's workers follow the CPUs the
process may run on, and where the system makes no more threads (even while
other threads take them) a solve runs with fewer workers instead of ending
the process.

Every scenario runs in a fresh interpreter of its own, whose children are
joined with a timeout and killed when they hang, so that a hang fails the
test instead of holding up the run.
"""

import os
import sys

import pytest

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="fork and /proc are Linux's")

# Shared by every script: a MIP whose search goes parallel when it may, and
# the LP and QP a parent solves first.
MODELS = """
import os, sys, threading, time
import zemlorpy as zp
from zemlorpy import ZMR

def knapsack(m, threads=None):
    w = [(7 * j) % 23 + 5 for j in range(40)]
    v = [(11 * j) % 29 + 3 for j in range(40)]
    x = [m.addVar(vtype=ZMR.BINARY) for _ in range(40)]
    m.addConstr(zp.quicksum(w[j] * x[j] for j in range(40)) <= sum(w) // 3)
    m.addConstr(zp.quicksum(x[j] for j in range(0, 40, 2)) <= 7)
    m.setObjective(zp.quicksum(v[j] * x[j] for j in range(40)), ZMR.MAXIMIZE)
    if threads is not None:
        m.Params.Threads = threads

def mip(threads=None):
    with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(env=env) as m:
        knapsack(m, threads)
        m.optimize()
        return m.Status, round(m.ObjVal)

def lp():
    with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(env=env) as m:
        x = m.addVar(ub=4)
        y = m.addVar(ub=3)
        m.addConstr(x + 2 * y <= 8)
        m.setObjective(x + y, ZMR.MAXIMIZE)
        m.optimize()
        return m.Status, m.ObjVal

def qp():
    with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(env=env) as m:
        x = m.addVar(lb=-10)
        y = m.addVar(lb=-10)
        m.addConstr(x + y >= 1)
        m.setObjective(x * x + y * y)
        m.optimize()
        return m.Status, m.ObjVal

def wait_child(pid):
    # The exit code of a forked child; one that hangs is killed, and fails
    # the script.
    for _ in range(600):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.1)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    sys.exit("the forked child hung")

def os_threads():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
"""

FORK = (
    MODELS
    + """
import multiprocessing as mp

TIMEOUT = 60
ctx = mp.get_context("fork")

def child(queue):
    queue.put([mip(), mip(2), mip(), mip(1), mip(3)])

def job(threads):
    return mip(threads)

def scenario():
    first = {"lp": lp, "qp": qp, "mip": mip}[sys.argv[1]]()
    assert first[0] == ZMR.OPTIMAL, first
    expected = mip()
    assert expected[0] == ZMR.OPTIMAL, expected

    queue = ctx.Queue()
    children = [ctx.Process(target=child, args=(queue,), daemon=True) for _ in range(2)]
    for p in children:
        p.start()
    try:
        answers = [queue.get(timeout=TIMEOUT) for _ in children]
        for p in children:
            p.join(TIMEOUT)
        assert not any(p.is_alive() for p in children), "a forked child hung"
    finally:
        for p in children:
            if p.is_alive():
                p.kill()
    assert [p.exitcode for p in children] == [0, 0], [p.exitcode for p in children]
    assert answers == [[expected] * 5] * 2, answers

    pool = ctx.Pool(3)
    try:
        got = pool.map_async(job, [None, 2, None, 2, 1, None]).get(TIMEOUT)
    finally:
        pool.terminate()
    assert got == [expected] * 6, got

    # The parent's own scheduler is intact.
    assert [mip(), mip(2), mip()] == [expected] * 3
    print("ok")

if sys.argv[2] == "main":
    scenario()
else:
    # Solved and forked from another thread than the main one, which
    # never solves.
    failed = []
    def on_thread():
        try:
            scenario()
        except BaseException:
            failed.append(True)
            raise
    t = threading.Thread(target=on_thread)
    t.start()
    t.join()
    sys.exit(1 if failed else 0)
"""
)


@pytest.mark.parametrize(
    "first, forking_thread", [("lp", "main"), ("qp", "main"), ("mip", "main"), ("mip", "another")]
)
def test_children_forked_after_a_solve_solve_mips(highs_only, first, forking_thread):
    # After a run at the default Threads, a child inherited its thread's
    # scheduler without the workers: its MIP waited for ever on them, or
    # crashed joining them when Threads was set.
    code, out, err = run_script(FORK, first, forking_thread)
    assert code == 0 and out.strip() == "ok", err


IN_CALLBACK = (
    MODELS
    + """
where = getattr(ZMR.Callback, sys.argv[1])
threads = None if sys.argv[2] == "default" else int(sys.argv[2])
expected = mip(threads)
parent = os.getpid()
forked = []
# The log lines the child's callback is given once it has forked.
child_lines = []

def callback(model, at):
    if os.getpid() != parent:
        if at == ZMR.Callback.MESSAGE:
            child_lines.append(model.cbGet(ZMR.Callback.MSG_STRING))
    elif at == where and not forked:
        forked.append(os.fork())

with zp.Env(params={"OutputFlag": 1, "LogToConsole": 0}) as env, zp.Model(env=env) as m:
    knapsack(m, threads)
    m.optimize(callback)
    if os.getpid() != parent:
        # The child: the solve it inherited ended, and it solves afresh.
        try:
            assert m.Status == ZMR.INTERRUPTED, m.Status
            if os.environ.get("ZEMLOR_TEST_ENGINE") == "highs":
                # Nothing more of HiGHS's run, which the child left as its
                # callback returned: only the solve's closing line.
                assert [line.split(" in ")[0] for line in child_lines] == [
                    "Solved with status INTERRUPTED"
                ], child_lines
            assert mip(threads) == expected
            m.optimize()
            assert (m.Status, round(m.ObjVal)) == expected
        except BaseException:
            import traceback
            traceback.print_exc()
            os._exit(1)
        os._exit(0)
    assert (m.Status, round(m.ObjVal)) == expected
assert forked, "the callback was never called there"
assert wait_child(forked[0]) == 0
print("ok")
"""
)


@pytest.mark.parametrize("threads", ["default", "3"])
@pytest.mark.parametrize("where", ["MIP", "MIPSOL"])
def test_a_child_forked_inside_a_callback_ends_the_inherited_solve_and_solves_afresh(engine, where, threads):
    # The child went on with HiGHS's search on a scheduler whose workers
    # stayed in the parent, and spun for ever; on one core, where the run
    # has no workers, it went on to HiGHS's report of the interrupted run.
    code, out, err = run_script(IN_CALLBACK, where, threads)
    assert code == 0 and out.strip() == "ok", err


# A child forked at a log line of an LP's or QP's run: it leaves the run,
# whose instance it never reads again, and solves afresh.
CONTINUOUS_IN_CALLBACK = (
    MODELS
    + """
parent = os.getpid()
forked = []

def callback(model, at):
    if os.getpid() == parent and at == ZMR.Callback.MESSAGE and not forked:
        line = model.cbGet(ZMR.Callback.MSG_STRING)
        # HiGHS's lines, not the solve's own first and last.
        if not line.startswith(("Running HiGHS", "Solved")):
            forked.append(os.fork())

with zp.Env(params={"OutputFlag": 1, "LogToConsole": 0}) as env, zp.Model(env=env) as m:
    x = m.addVars(30, lb=-5, ub=5)
    for i in range(20):
        m.addConstr(zp.quicksum(((i * 7 + j * 3) % 11 - 5) * x[j] for j in range(30)) <= 3 + i)
    objective = zp.quicksum(((j * 5) % 7 - 3) * x[j] for j in range(30))
    if sys.argv[1] == "qp":
        objective += zp.quicksum(x[j] * x[j] for j in range(30))
    m.setObjective(objective)
    m.optimize(callback)
    first = m.Status
    m.optimize()
    if os.getpid() != parent:
        os._exit(0 if (first, m.Status) == (ZMR.INTERRUPTED, ZMR.OPTIMAL) else 1)
    assert (first, m.Status) == (ZMR.OPTIMAL, ZMR.OPTIMAL)
assert forked, "no log line came from HiGHS"
assert wait_child(forked[0]) == 0
print("ok")
"""
)


@pytest.mark.parametrize("kind", ["lp", "qp"])
def test_a_child_forked_inside_an_lp_or_qp_run_leaves_it_and_solves_afresh(highs_only, kind):
    code, out, err = run_script(CONTINUOUS_IN_CALLBACK, kind)
    assert code == 0 and out.strip() == "ok", err


# A child forked inside the callback of a solve that itself runs inside a
# HiGHS callback (on a helper thread, whose caller stays in the parent).
NESTED = (
    MODELS
    + """
parent = os.getpid()
forked = []

def inner_callback(model, at):
    if at == ZMR.Callback.MIP and not forked and os.getpid() == parent:
        forked.append(os.fork())

def outer_callback(model, at):
    if at == ZMR.Callback.MIP and not forked and os.getpid() == parent:
        with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(env=env) as inner:
            knapsack(inner)
            inner.optimize(inner_callback)
        if os.getpid() != parent:
            os._exit(7)

expected = mip()
with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(env=env) as m:
    knapsack(m)
    m.optimize(outer_callback)
    assert (m.Status, round(m.ObjVal)) == expected
assert forked, "the callback was never called there"
print(wait_child(forked[0]))
"""
)


def test_a_child_forked_inside_a_nested_solves_callback_never_ends_silently(highs_only):
    # The child, whose one thread was a copy of the helper thread, ended
    # with status 0 as soon as its callback returned: nothing after it
    # ran, not even its own os._exit(7).
    code, out, err = run_script(NESTED)
    assert code == 0, err
    # Its caller's code is on a thread that stayed in the parent: it ends
    # with a clear error instead.
    assert int(out) == 70, err
    assert "cannot go on once its callback returns" in err


MANY = (
    MODELS
    + """
import resource

N = int(sys.argv[1])
limit = int(sys.argv[2])
expected = mip()
if limit:
    # RLIMIT_NPROC counts the tasks of the real user, and root ignores it:
    # from here on the script runs as a user that owns no other task.
    uid = 40000 + os.getpid() % 20000
    os.setgroups([])
    os.setgid(uid)
    os.setuid(uid)
baseline = os_threads()
start = threading.Barrier(N + 1)
done = threading.Barrier(N + 1)
answers = []

def solve():
    start.wait()
    try:
        answers.append(mip())
    except Exception as e:
        answers.append(repr(e))
    finally:
        # Every thread stays alive until all have solved: a scheduler each
        # kept would show now.
        done.wait()

threads = [threading.Thread(target=solve) for _ in range(N)]
for t in threads:
    t.start()
if limit:
    # No more OS threads than the process has now and a few: HiGHS gets
    # fewer workers than the cores it asks for.
    resource.setrlimit(resource.RLIMIT_NPROC, (os_threads() + limit, os_threads() + limit))
start.wait()
done.wait()
alive = os_threads()
for t in threads:
    t.join()
assert answers == [expected] * N, answers
print(baseline, alive)
"""
)


def test_many_threads_solving_at_once_share_the_cores(highs_only):
    n = 64
    code, out, err = run_script(MANY, str(n), "0")
    assert code == 0, err
    baseline, alive = map(int, out.split())
    # The N solving threads, and at most one scheduler's idle workers and
    # one set of running workers, each no more than the cores.
    cores = os.cpu_count() or 1
    assert alive <= baseline + n + 2 * cores, (baseline, alive)


@pytest.mark.skipif(os.geteuid() != 0, reason="runs as another user, which needs root")
def test_threads_the_system_refuses_give_fewer_workers_instead_of_an_abort(highs_only):
    code, out, err = run_script(MANY, "16", "3")
    assert code == 0, err
    assert len(out.split()) == 2, out


CHURN = (
    MODELS
    + """
import resource, ctypes

SOLVERS, CHURNERS, SLACK, ROUNDS = 4, 20, 3, 30
expected = mip()
# RLIMIT_NPROC counts the tasks of the real user, and root ignores it: from
# here on the script runs as a user of its own, which owns no other task.
uid = 40000 + os.getpid() % 20000
os.setgroups([])
os.setgid(uid)
os.setuid(uid)
stop = threading.Event()
ready = threading.Barrier(SOLVERS + CHURNERS + 1)
answers = []

def solve():
    ready.wait()
    for r in range(ROUNDS):
        try:
            # Another thread count each time: the scheduler is made anew.
            answers.append(mip(2 + r % 3))
        except Exception as e:
            answers.append(repr(e))

libc = ctypes.CDLL(None)
# A thread's body that does nothing: getpid takes no argument and ignores
# the one it is given.
body = ctypes.cast(libc.getpid, ctypes.c_void_p)

def churn():
    # Short threads started and ended without pause, as a busy program
    # does: they take the slots that a solve's workers would have. Made
    # through the C library, so that they need no interpreter lock.
    ready.wait()
    tid = ctypes.c_ulong()
    while not stop.is_set():
        if libc.pthread_create(ctypes.byref(tid), None, body, None) == 0:
            libc.pthread_join(tid, None)

solvers = [threading.Thread(target=solve) for _ in range(SOLVERS)]
churners = [threading.Thread(target=churn) for _ in range(CHURNERS)]
for t in solvers + churners:
    t.start()
resource.setrlimit(resource.RLIMIT_NPROC, (os_threads() + SLACK, os_threads() + SLACK))
ready.wait()
for t in solvers:
    t.join()
stop.set()
for t in churners:
    t.join()
assert answers == [expected] * SOLVERS * ROUNDS, answers
print("ok")
"""
)


@pytest.mark.skipif(os.geteuid() != 0, reason="runs as another user, which needs root")
def test_solves_never_end_the_process_while_other_threads_take_the_free_thread_slots(highs_only):
    # The slots a probe saw free were taken by the short threads before
    # HiGHS made its workers, and its failure after the first worker ended
    # the process (SIGABRT).
    code, out, err = run_script(CHURN)
    assert code == 0 and out.strip() == "ok", (code, err)


AFFINITY = (
    MODELS
    + """
allowed = sorted(os.sched_getaffinity(0))
expected = mip(1)
# Whatever a first solve loads for good is in the baseline: what changes
# afterwards is the workers that this thread's scheduler keeps.
baseline = os_threads()
workers = []
for mask in (allowed, allowed[:1], allowed):
    os.sched_setaffinity(0, mask)
    assert mip() == expected
    workers.append(os_threads() - baseline)
print(*workers)
"""
)


def test_the_workers_of_a_run_follow_the_cores_the_process_is_narrowed_to(highs_only):
    # The core count was read once: after sched_setaffinity narrowed the
    # process to one CPU, each run still took a worker per core.
    code, out, err = run_script(AFFINITY)
    assert code == 0, err
    wide, narrow, widened = map(int, out.split())
    if wide == 0:
        pytest.skip("the process may run on one core only")
    assert (narrow, widened) == (0, wide)


def run_script(source, *args):
    import signal
    import subprocess

    def start():
        # A session of its own: on a timeout the script and every child it
        # forked are killed together.
        os.setsid()

    proc = subprocess.Popen(
        [sys.executable, "-c", source, *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=start,
    )
    try:
        out, err = proc.communicate(timeout=240)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        pytest.fail(f"the script hung: {err}")
    return proc.returncode, out, err
