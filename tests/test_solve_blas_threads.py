"""The BLAS under HiGHS's barrier (HiPO over the system's OpenBLAS) starts no
threads of its own: once a barrier solve has loaded it, a model re-solved at
Threads 1 runs on one core. Each case runs in a fresh process, where the
first barrier solve is the one that loads the library: the first solve of
the process, or one after solves by simplex and of a QP, which load
nothing."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")

# Prints, as JSON: the threads of the process after everything, the CPU the
# calling thread and all the others spent over the re-solve loop and since
# before the barrier solve, whether the barrier ran HiPO (its log line) and
# its objective against the simplex's, and whether HiGHS's extras library
# was loaded before the barrier solve.
SCRIPT = textwrap.dedent(
    r"""
    import json, os, sys, threading
    import zemlorpy as zp

    barrier_threads = int(sys.argv[1])
    first = sys.argv[3]
    tick = os.sysconf("SC_CLK_TCK")

    def extras_loaded():
        with open("/proc/self/maps") as f:
            return "libhighs_extras" in f.read()

    def cpu_by_thread():
        out = {}
        for tid in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{tid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            out[int(tid)] = (int(fields[11]) + int(fields[12])) / tick
        return out

    def lp(n):
        m = zp.Model()
        x = [m.addVar(obj=-(1 + (7 * j) % 10)) for j in range(n)]
        for i in range(n):
            m.addConstr(zp.quicksum((1 + (i * j) % 9) * x[j] for j in range(n)) <= 5 * n)
        return m

    # Both models are built first: the loop starts as soon as the barrier
    # solve has loaded the library, when a pool of BLAS threads spins.
    m = lp(60)
    barrier = lp(40)
    barrier.Params.Method = 2
    barrier.Params.Threads = barrier_threads
    barrier.Params.LogFile = sys.argv[2]
    barrier.Params.LogToConsole = 0
    plain = lp(40)
    plain.Params.OutputFlag = 0
    if first == "simplex":
        plain.optimize()
        qp = zp.Model()
        qp.Params.OutputFlag = 0
        y = qp.addVars(3, lb=-1)
        qp.setObjective(zp.quicksum((y[i] - i) * (y[i] - i) for i in range(3)))
        qp.optimize()
        assert qp.Status == zp.ZMR.OPTIMAL and abs(qp.ObjVal) < 1e-6, qp.ObjVal
    early = extras_loaded()
    me = threading.get_native_id()
    start = cpu_by_thread()
    barrier.optimize()
    assert barrier.Status == zp.ZMR.OPTIMAL
    if first != "simplex":
        plain.optimize()

    m.Params.OutputFlag = 0
    m.Params.Threads = 1
    m.optimize()
    rows = m.getConstrs()
    before = cpu_by_thread()
    for k in range(3000):
        row = rows[k % len(rows)]
        row.RHS = row.RHS * (1.01 if k % 2 else 0.99)
        m.optimize()
        assert m.Status == zp.ZMR.OPTIMAL
    after = cpu_by_thread()
    def others(since):
        return sum(t - since.get(tid, 0.0) for tid, t in after.items() if tid != me)
    with open(sys.argv[2]) as f:
        hipo = "Running HiPO" in f.read()
    print(json.dumps({"threads": len(after), "main": after[me] - before[me], "others": others(before),
                      "all_main": after[me] - start[me], "all_others": others(start), "hipo": hipo,
                      "early": early, "barrier_obj": barrier.ObjVal, "simplex_obj": plain.ObjVal}))
    """
)


def run_script(tmp_path, barrier_threads, first):
    env = {k: v for k, v in os.environ.items() if not k.endswith("_NUM_THREADS")}
    out = subprocess.run(
        [sys.executable, "-c", SCRIPT, str(barrier_threads), str(tmp_path / "barrier.log"), first],
        capture_output=True,
        text=True,
        env=env,
        timeout=300,
    )
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("barrier_threads, first", [(1, "barrier"), (0, "barrier"), (1, "simplex")])
def test_resolves_at_one_thread_use_one_core_after_a_barrier_solve(tmp_path, barrier_threads, first):
    res = run_script(tmp_path, barrier_threads, first)
    # Solves by simplex and of a QP leave the library unloaded; the barrier
    # still runs HiPO, with its BLAS loaded, to the simplex's optimum.
    assert not res["early"]
    assert res["hipo"]
    assert abs(res["barrier_obj"] - res["simplex_obj"]) <= 1e-6 * (1 + abs(res["simplex_obj"])), res
    # The process's CPU over the loop within 10 % of the solving thread's
    # own (plus a clock tick): a spinning pool of BLAS threads costs more.
    # HiGHS's own workers, from a barrier at all cores, sleep between runs.
    tick = 1.0 / os.sysconf("SC_CLK_TCK")
    assert res["others"] <= 0.1 * res["main"] + tick, res
    if barrier_threads == 1:
        # Nothing asked for a second thread: the process never had one.
        assert res["threads"] == 1, res
        assert res["all_others"] <= 0.1 * res["all_main"] + tick, res


NUMPY_SCRIPT = textwrap.dedent(
    r"""
    import ctypes, json
    import numpy as np
    import zemlorpy as zp

    def numpy_blas_threads():
        for line in open("/proc/self/maps"):
            path = line.split()[-1]
            if "openblas" in path and "numpy" in path:
                lib = ctypes.CDLL(path)
                for name in ("scipy_openblas_get_num_threads64_", "openblas_get_num_threads64_",
                             "openblas_get_num_threads"):
                    if hasattr(lib, name):
                        return getattr(lib, name)()
        return None

    np.ones((64, 64)) @ np.ones((64, 64))
    before = numpy_blas_threads()
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addVars(3)
    m.addConstr(x[0] + x[1] + x[2] <= 1)
    m.setObjective(x[0] + 2 * x[1], zp.ZMR.MAXIMIZE)
    m.Params.Method = 2
    m.optimize()
    print(json.dumps({"before": before, "after": numpy_blas_threads()}))
    """
)


def test_numpy_blas_keeps_its_threads():
    pytest.importorskip("numpy")
    env = {k: v for k, v in os.environ.items() if not k.endswith("_NUM_THREADS")}
    out = subprocess.run(
        [sys.executable, "-c", NUMPY_SCRIPT], capture_output=True, text=True, env=env, timeout=120
    )
    assert out.returncode == 0, out.stderr
    res = json.loads(out.stdout.strip().splitlines()[-1])
    if res["before"] is None:
        pytest.skip("NumPy's BLAS does not tell its threads")
    assert res["after"] == res["before"]
