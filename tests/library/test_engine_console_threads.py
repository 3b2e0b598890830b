"""SCIP's own console text (its error lines, which it prints through its
error printer, and its log) goes to the log of the solve that made it, also
while other threads solve on SCIP at the same time: the routing of the
process's standard streams is shared, the solve it names is each thread's
own."""

import ctypes
import importlib.util
import os
import random
import threading

import pytest

from conftest import vp
from solve_support import OPTIMAL, SolveModel, dbls, ints

SCIP_MISSING = importlib.util.find_spec("pyscipopt") is None or bool(os.environ.get("ZEMLOR_NO_SCIP"))
pytestmark = pytest.mark.skipif(SCIP_MISSING, reason="the SCIP engine is not available")

THREADS = 4


def solve_on_scip(slib, tmp_path, k, out):
    try:
        out[k] = solve_one(slib, tmp_path, k)
    except Exception as e:  # shown by the assertion on `out`
        out[k] = repr(e)


def refused_tolerance(slib, m, k):
    # A value SCIP refuses with an error line that names it; SCIP keeps its
    # default and solves min (x - 2.6)^2 over the integers 0..5, a MIQP.
    m.set_param(b"FeasibilityTol", 0.005 + 0.001 * k)
    m.var(ub=5, vtype=b"I")
    assert slib.ZMRsetobjective(m.h, 1, 6.76, 1, ints(0), dbls(-5.2), 1, ints(0), ints(0), dbls(1.0)) == 0
    return f"Invalid value <{0.005 + 0.001 * k:g}>"


def tight_lp_tolerance(slib, m, k):
    # A convex MIQP put on SCIP whose LP retries ask SCIP's LP solver for
    # tolerances it refuses with a warning on the standard output stream
    # (one integer column keeps SCIP searching, where a continuous QP
    # stops at its first incumbent proved optimal).
    rng = random.Random(2)
    m.set_param(b"FeasibilityTol", 1e-9)
    m.set_param(b"OptimalityTol", 1e-9)
    n = 12
    for j in range(n):
        m.var(lb=-10, ub=10, vtype=b"I" if j == 0 else b"C")
    for _ in range(n // 2):
        m.constr([(j, rng.uniform(-1, 1)) for j in range(n)], b"<", rng.uniform(0, 1))
    a = [rng.uniform(-1, 1) for _ in range(n)]
    lin = [rng.uniform(-5, 5) for _ in range(n)]
    q = [(i, j, 1e6 * a[i] * a[j] * (1 if i == j else 2) + (i == j)) for i in range(n) for j in range(i, n)]
    assert (
        slib.ZMRsetobjective(
            m.h,
            1,
            0.0,
            n,
            ints(*range(n)),
            dbls(*lin),
            len(q),
            ints(*[t[0] for t in q]),
            ints(*[t[1] for t in q]),
            dbls(*[t[2] for t in q]),
        )
        == 0
    )
    return "without GMP"


def solve_one(slib, tmp_path, k):
    env = vp()
    assert slib.ZMRemptyenvadvinternal(ctypes.byref(env), 0, 11, 0, 3, *([None] * 7)) == 0
    assert slib.ZMRstartenv(env) == 0
    m = SolveModel(slib, env)
    try:
        m.set_param(b"LogToConsole", 0)
        assert slib.ZMRsetstrparam(slib.ZMRgetenv(m.h), b"LogFile", str(tmp_path / f"{k}.log").encode()) == 0
        text = (refused_tolerance, tight_lp_tolerance)[k % 2](slib, m, k)
        return m.optimize(), m.status(), text
    finally:
        m.free()
        slib.ZMRfreeenv(env)


def test_scip_text_goes_to_the_log_of_the_solve_on_its_own_thread(slib, tmp_path, monkeypatch):
    # Every model on SCIP: the convex QPs would be HiGHS's.
    monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "scip")
    out = {}
    threads = [threading.Thread(target=solve_on_scip, args=(slib, tmp_path, k, out)) for k in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    assert {k: r[:2] for k, r in out.items()} == {k: (0, OPTIMAL) for k in range(THREADS)}, out
    texts = [(tmp_path / f"{k}.log").read_text() for k in range(THREADS)]
    for k in range(THREADS):
        # Its own lines, none of another thread's refusals.
        assert out[k][2] in texts[k]
        others = [out[j][2] for j in range(THREADS) if j != k and out[j][2] != out[k][2]]
        assert not any(t in texts[k] for t in others), (k, texts[k])
