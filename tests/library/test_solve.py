"""Solving through the C calls: LP, MILP and QP with known answers, statuses,
solution attributes, refusals, log routing, callbacks and termination."""

import ctypes
import math
import os
import random
import subprocess
import sys
import threading

import pytest

from conftest import ERROR_DATA_NOT_AVAILABLE, ERROR_INVALID_ARGUMENT, ERROR_NULL_ARGUMENT
from solve_support import (
    CALLBACK,
    CB_MESSAGE,
    CB_MIP,
    CB_MIPSOL,
    CUTOFF,
    ERROR_CALLBACK,
    ERROR_MODEL_MODIFICATION,
    ERROR_NOT_SUPPORTED,
    ERROR_OPTIMIZATION_IN_PROGRESS,
    ERROR_Q_NOT_PSD,
    ERROR_QCP_EQUALITY_CONSTRAINT,
    INF,
    INFEASIBLE,
    INPROGRESS,
    INTERRUPTED,
    OPTIMAL,
    TIME_LIMIT,
    UNBOUNDED,
    SolveModel,
    dbls,
    ints,
)


def lp(m, maximize=True):
    """max 3x + 2y  s.t.  x + y <= 4,  x + 3y <= 6: optimum (4, 0) = 12."""
    m.var(obj=3 if maximize else -3)
    m.var(obj=2 if maximize else -2)
    m.constr([(0, 1), (1, 1)], b"<", 4)
    m.constr([(0, 1), (1, 3)], b"<", 6)
    if maximize:
        m.maximize()


@pytest.mark.parametrize("maximize", [True, False])
def test_lp_solution_duals_basis(sm, maximize):
    lp(sm, maximize)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    sign = 1 if maximize else -1
    assert sm.objval() == pytest.approx(12 * sign)
    assert sm.values(b"X", 2) == pytest.approx([4, 0])
    assert sm.values(b"Slack", 2) == pytest.approx([0, 2])
    # Lagrangian convention in both senses: RC = c - A'Pi.
    assert sm.values(b"Pi", 2) == pytest.approx([3 * sign, 0])
    assert sm.values(b"RC", 2) == pytest.approx([0, -1 * sign])
    assert sm.ivalues(b"VBasis", 2) == [0, -1]
    assert sm.ivalues(b"CBasis", 2) == [-1, 0]
    assert sm.count(b"SolCount") == 1
    assert sm.dattr(b"ObjBound")[1] == pytest.approx(12 * sign)
    assert sm.dattr(b"Runtime")[1] >= 0
    assert sm.dattr(b"IterCount")[1] >= 1
    # A MIP gap is a MIP statistic.
    assert sm.dattr(b"MIPGap")[0] == ERROR_DATA_NOT_AVAILABLE


def test_milp_optimum_and_no_duals(sm):
    # max 5x + 4y, 6x + 4y <= 24, x + 2y <= 6, integers: LP optimum 21, MIP 20 at (4, 0).
    sm.var(obj=5, vtype=b"I")
    sm.var(obj=4, vtype=b"I")
    sm.constr([(0, 6), (1, 4)], b"<", 24)
    sm.constr([(0, 1), (1, 2)], b"<", 6)
    sm.maximize()
    assert sm.optimize() == 0
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(20)
    assert sm.values(b"X", 2) == pytest.approx([4, 0])
    assert sm.dattr(b"ObjBound")[1] == pytest.approx(20, abs=1e-6)
    assert sm.dattr(b"MIPGap")[1] == pytest.approx(0, abs=1e-6)
    assert sm.dbl(b"Pi", 0)[0] == ERROR_DATA_NOT_AVAILABLE
    assert sm.dbl(b"RC", 0)[0] == ERROR_DATA_NOT_AVAILABLE


def test_binary_with_infinite_bound_and_semicontinuous(sm):
    # A binary with ub 1e100 acts as [0, 1]; a semi-continuous variable is 0
    # or within [2, 5]: min s  s.t. s >= 0.5 forces s = 2.
    sm.var(obj=-1, ub=INF, vtype=b"B")
    sm.var(lb=2, ub=5, obj=1, vtype=b"S")
    sm.constr([(1, 1)], b">", 0.5)
    assert sm.optimize() == 0
    assert sm.values(b"X", 2) == pytest.approx([1, 2])
    assert sm.objval() == pytest.approx(1)


def test_semicontinuous_needs_finite_upper_bound(sm):
    sm.var(lb=1, ub=INF, vtype=b"S")
    assert sm.optimize() == ERROR_INVALID_ARGUMENT
    assert sm.status() == 1


def test_range_constraint_and_objective_constant(slib, sm):
    # 2 <= x + y <= 3 as a range row; max x + y + 10.
    sm.var(obj=1)
    sm.var(obj=1)
    assert slib.ZMRaddrangeconstr(sm.h, 2, ints(0, 1), dbls(1, 1), 2.0, 3.0, b"r") == 0
    assert slib.ZMRsetdblattr(sm.h, b"ObjCon", 10.0) == 0
    sm.maximize()
    assert sm.optimize() == 0
    assert sm.objval() == pytest.approx(13)
    # The range variable (the row's activity) is the third column.
    assert sm.values(b"X", 3)[2] == pytest.approx(3)


def test_convex_qp(sm, slib):
    # min x^2 + y^2 - 2x - 4y  s.t. x + y <= 2: (0.5, 1.5), value -4.5, Pi -1.
    sm.var(lb=-INF)
    sm.var(lb=-INF)
    sm.constr([(0, 1), (1, 1)], b"<", 2)
    assert (
        slib.ZMRsetobjective(sm.h, 1, 0.0, 2, ints(0, 1), dbls(-2, -4), 2, ints(0, 1), ints(0, 1), dbls(1, 1))
        == 0
    )
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(-4.5, abs=1e-6)
    assert sm.values(b"X", 2) == pytest.approx([0.5, 1.5], abs=1e-5)
    assert sm.values(b"Pi", 1) == pytest.approx([-1], abs=1e-5)


def test_concave_maximisation_qp(sm, slib):
    # max -x^2 - xy - y^2 + 3x: a concave objective; optimum x = 2, y = -1, value 3.
    sm.var(lb=-INF)
    sm.var(lb=-INF)
    assert (
        slib.ZMRsetobjective(
            sm.h, -1, 0.0, 1, ints(0), dbls(3), 3, ints(0, 0, 1), ints(0, 1, 1), dbls(-1, -1, -1)
        )
        == 0
    )
    assert sm.optimize() == 0, sm.err()
    assert sm.objval() == pytest.approx(3, abs=1e-6)
    assert sm.values(b"X", 2) == pytest.approx([2, -1], abs=1e-5)


@pytest.mark.parametrize(
    "sense, q, vtype, code",
    [
        (1, [(0, 0, -1.0)], b"C", ERROR_Q_NOT_PSD),  # min -x^2
        (-1, [(0, 0, 1.0)], b"C", ERROR_Q_NOT_PSD),  # max x^2
        (1, [(0, 1, 1.0)], b"C", ERROR_Q_NOT_PSD),  # min xy: indefinite
        (1, [(0, 0, 1.0)], b"I", ERROR_NOT_SUPPORTED),  # MIQP
    ],
)
def test_refused_quadratic_objectives(sm, slib, sense, q, vtype, code, highs_only):
    # On HiGHS alone these models are refused with their routing row's code.
    sm.var(lb=-5, ub=5, vtype=vtype)
    sm.var(lb=-5, ub=5)
    rows = ints(*[t[0] for t in q])
    cols = ints(*[t[1] for t in q])
    assert (
        slib.ZMRsetobjective(sm.h, sense, 0.0, 0, None, None, len(q), rows, cols, dbls(*[t[2] for t in q]))
        == 0
    )
    assert sm.optimize() == code
    assert sm.err()
    if code == ERROR_Q_NOT_PSD:
        # The refusal names the parameter that has such a model solved.
        assert sm.err().endswith("; set NonConvex to 2 to solve it globally")
    assert sm.status() == 1
    assert sm.dbl(b"X", 0)[0] == ERROR_DATA_NOT_AVAILABLE


@pytest.mark.parametrize("sense, code", [(b"<", ERROR_NOT_SUPPORTED), (b"=", ERROR_QCP_EQUALITY_CONSTRAINT)])
def test_quadratic_constraints_refused(sm, slib, sense, code, highs_only):
    # On HiGHS alone these models are refused with their routing row's code.
    sm.var()
    assert slib.ZMRaddqconstr(sm.h, 0, None, None, 1, ints(0), ints(0), dbls(1), sense, 4.0, b"q") == 0
    assert sm.optimize() == code


def test_linear_qconstr_is_a_row(sm, slib):
    # max x  s.t. the quadratic constraint without quadratic terms x <= 4.
    sm.var(obj=1)
    sm.maximize()
    assert slib.ZMRaddqconstr(sm.h, 1, ints(0), dbls(1), 0, None, None, None, b"<", 4.0, b"q") == 0
    assert sm.optimize() == 0
    assert sm.objval() == pytest.approx(4)
    assert sm.values(b"QCSlack", 1) == pytest.approx([0])


@pytest.mark.parametrize(
    "build, statuses",
    [
        (lambda m: (m.var(), m.constr([(0, 1)], b"<", -1)), {INFEASIBLE}),
        (lambda m: (m.var(obj=1), m.maximize()), {UNBOUNDED}),
        (lambda m: (m.var(obj=1, vtype=b"I"), m.constr([(0, 2)], b"=", 1)), {INFEASIBLE}),
    ],
)
def test_infeasible_and_unbounded(sm, build, statuses):
    build(sm)
    assert sm.optimize() == 0
    assert sm.status() in statuses
    assert sm.count(b"SolCount") == 0
    assert sm.dbl(b"X", 0)[0] == ERROR_DATA_NOT_AVAILABLE
    assert sm.dattr(b"ObjVal")[0] == ERROR_DATA_NOT_AVAILABLE


def test_empty_model_is_optimal(sm, slib):
    assert slib.ZMRsetdblattr(sm.h, b"ObjCon", 2.5) == 0
    assert sm.optimize() == 0
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(2.5)


def knapsack(m, n=60):
    """A knapsack that HiGHS cannot close at once."""
    weights = [(37 * i) % 97 + 20 for i in range(n)]
    values = [(53 * i) % 89 + w // 2 for i, w in enumerate(weights)]
    for v in values:
        m.var(obj=v, vtype=b"B")
    m.constr(list(enumerate(weights)), b"<", sum(weights) / 2 + 0.5)
    m.maximize()


def test_time_limit(sm):
    knapsack(sm)
    sm.set_param(b"TimeLimit", 0.0)
    assert sm.optimize() == 0
    assert sm.status() == TIME_LIMIT


def test_pending_changes_are_applied_and_results_discarded(sm):
    lp(sm)
    assert sm.optimize() == 0
    # A bound change queued after the solve: optimize applies it itself.
    assert sm.lib.ZMRsetdblattrelement(sm.h, b"UB", 0, 1.0) == 0
    assert sm.lib.ZMRoptimize(sm.h) == 0
    assert sm.objval() == pytest.approx(3 + 2 * 5 / 3)  # x = 1, y = 5/3


def test_parameters_reach_the_solver(sm):
    # An iteration limit of 0 stops the simplex before its first pivot.
    lp(sm)
    sm.set_param(b"IterationLimit", 0.0)
    sm.set_param(b"Presolve", 0)
    assert sm.optimize() == 0
    assert sm.status() == 7  # ITERATION_LIMIT


def test_broken_general_constraint_refuses_solve(sm, slib):
    for _ in range(3):
        sm.var(ub=5)
    assert slib.ZMRaddgenconstrMax(sm.h, b"g", 0, 1, ints(1), -INF) == 0
    sm.update()
    assert slib.ZMRdelvars(sm.h, 1, ints(0)) == 0
    sm.update()
    assert sm.optimize() == ERROR_MODEL_MODIFICATION


def test_null_and_freed_models(slib, env):
    assert slib.ZMRoptimize(None) == ERROR_NULL_ARGUMENT
    assert slib.ZMRterminate(None) == ERROR_NULL_ARGUMENT
    m = SolveModel(slib, env)
    h = m.h
    m.free()
    assert slib.ZMRoptimize(h) == ERROR_NULL_ARGUMENT
    assert slib.ZMRterminate(h) == ERROR_NULL_ARGUMENT


def test_log_lines_reach_the_callback_and_not_stdout(slib, env, capfd):
    m = SolveModel(slib, env)
    lines = m.capture_log()
    lp(m)
    assert m.optimize() == 0
    out = capfd.readouterr()
    assert out.out == "" and out.err == ""
    assert lines and all(line.endswith("\n") and line.count("\n") == 1 for line in lines)
    assert lines[0].startswith("Optimize a model with 2 rows, 2 columns and 4 nonzeros")
    assert any("OPTIMAL" in line for line in lines)
    # OutputFlag 0 silences the solve completely.
    lines.clear()
    m.set_param(b"OutputFlag", 0)
    assert slib.ZMRreset(m.h, 0) == 0
    assert m.optimize() == 0
    assert lines == []
    m.free()


class Recorder:
    """A user callback that records where codes and runs an action."""

    def __init__(self, slib, action=None):
        self.slib = slib
        self.wheres = []
        self.action = action
        self.cbdata = []
        self.errors = []
        self.fn = CALLBACK(self.call)

    def call(self, model, cbdata, where, usr):
        self.wheres.append(where)
        self.cbdata.append(cbdata)
        try:
            if self.action:
                self.action(self, model, cbdata, where)
        except Exception as exc:  # recorded: an exception must not cross into C
            self.errors.append(exc)
        return 0


def test_callbacks_message_and_mipsol(sm, slib):
    sm.set_param(b"OutputFlag", 1)
    msgs, sols = [], []

    def action(rec, model, cbdata, where):
        if where == CB_MESSAGE:
            p = ctypes.c_char_p()
            assert slib.ZMRcbget(cbdata, where, 6001, ctypes.byref(p)) == 0
            msgs.append(p.value.decode())
        elif where == CB_MIPSOL:
            x = (ctypes.c_double * 2)()
            assert slib.ZMRcbget(cbdata, where, 4001, x) == 0
            obj = ctypes.c_double()
            assert slib.ZMRcbget(cbdata, where, 4002, ctypes.byref(obj)) == 0
            sols.append((list(x), obj.value))
            # Another where's data is refused.
            assert slib.ZMRcbget(cbdata, where, 3000, ctypes.byref(obj)) == ERROR_CALLBACK
            # Reads of the model are allowed from the callback thread.
            status = ctypes.c_int()
            assert slib.ZMRgetintattr(model, b"Status", ctypes.byref(status)) == 0
            assert status.value == INPROGRESS

    rec = Recorder(slib, action)
    sm.var(obj=5, vtype=b"I")
    sm.var(obj=4, vtype=b"I")
    sm.constr([(0, 6), (1, 4)], b"<", 24)
    sm.constr([(0, 1), (1, 2)], b"<", 6)
    sm.maximize()
    assert slib.ZMRsetcallbackfunc(sm.h, rec.fn, None) == 0
    assert sm.optimize() == 0
    assert slib.ZMRsetcallbackfunc(sm.h, CALLBACK(), None) == 0
    assert not rec.errors, rec.errors
    assert msgs and all(m.endswith("\n") for m in msgs)
    assert sols and sols[-1][1] == pytest.approx(20)
    assert sols[-1][0] == pytest.approx([4, 0])
    # Callback data expires with its invocation.
    code = slib.ZMRcbget(rec.cbdata[-1], rec.wheres[-1], 6002, ctypes.byref(ctypes.c_double()))
    assert code == ERROR_CALLBACK
    assert "outside the callback" in sm.err()


def test_terminate_from_callback_interrupts(sm, slib):
    def action(rec, model, cbdata, where):
        if where == CB_MIP:
            slib.ZMRterminate(model)

    rec = Recorder(slib, action)
    market_split(sm)
    assert slib.ZMRsetcallbackfunc(sm.h, rec.fn, None) == 0
    assert sm.optimize() == 0
    assert slib.ZMRsetcallbackfunc(sm.h, CALLBACK(), None) == 0
    assert CB_MIP in rec.wheres
    assert sm.status() == INTERRUPTED
    # The flag is cleared by the next solve, which then runs to its limit.
    sm.set_param(b"TimeLimit", 0.3)
    assert slib.ZMRreset(sm.h, 0) == 0
    assert sm.optimize() == 0
    assert sm.status() == TIME_LIMIT


def test_nested_optimize_from_callback_is_refused(sm, slib):
    codes = []

    def action(rec, model, cbdata, where):
        if not codes:
            codes.append(slib.ZMRoptimize(model))

    rec = Recorder(slib, action)
    sm.set_param(b"OutputFlag", 1)
    lp(sm)
    assert slib.ZMRsetcallbackfunc(sm.h, rec.fn, None) == 0
    assert sm.optimize() == 0
    assert codes == [ERROR_OPTIMIZATION_IN_PROGRESS]
    assert sm.status() == OPTIMAL


def market_split(m, rows=4, n=30, seed=5):
    """A market-split feasibility problem: hard for branch and bound, so a
    solve runs until it is stopped (a time limit guards the tests)."""
    rnd = random.Random(seed)
    for _ in range(n):
        m.var(vtype=b"B")
    for _ in range(rows):
        a = [rnd.randint(0, 99) for _ in range(n)]
        m.constr(list(enumerate(a)), b"=", sum(a) // 2)
    m.set_param(b"TimeLimit", 60.0)
    m.update()


def test_terminate_from_another_thread(sm, slib):
    market_split(sm)
    started = threading.Event()

    def action(rec, model, cbdata, where):
        started.set()

    rec = Recorder(slib, action)
    assert slib.ZMRsetcallbackfunc(sm.h, rec.fn, None) == 0
    result = {}
    t = threading.Thread(target=lambda: result.setdefault("rc", slib.ZMRoptimize(sm.h)))
    t.start()
    assert started.wait(30)
    # Calls from another thread while the model is busy are refused.
    status = ctypes.c_int()
    busy = slib.ZMRgetintattr(sm.h, b"Status", ctypes.byref(status))
    assert slib.ZMRterminate(sm.h) == 0
    t.join(60)
    assert not t.is_alive()
    assert result["rc"] == 0
    assert busy == ERROR_OPTIMIZATION_IN_PROGRESS
    assert sm.status() == INTERRUPTED
    assert sm.dattr(b"Runtime")[1] < 30


SIGINT_SCRIPT = r"""
import ctypes, os, signal, sys, threading, time
# Python handles SIGINT only when it was not ignored at start-up (`cmd &`,
# nohup): the handler this test relies on is set here.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path.insert(0, {tests!r})
import conftest
from solve_support import SOLVE_SIGNATURES, SolveModel
import test_solve
lib = ctypes.CDLL({lib!r})
for name, (r, a) in {{**conftest.SIGNATURES, **SOLVE_SIGNATURES}}.items():
    f = getattr(lib, name); f.restype = r; f.argtypes = a
env = ctypes.c_void_p()
lib.ZMRemptyenvadvinternal(ctypes.byref(env), 0, 11, 0, 3, *([None] * 7))
lib.ZMRstartenv(env)
m = SolveModel(lib, env)
m.set_param(b"OutputFlag", 0)
test_solve.market_split(m)
lib.ZMRsetsignal(m.h)
threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
start = time.time()
rc = lib.ZMRoptimize(m.h)
print(rc, m.status(), round(time.time() - start))
# The interpreter's own handler is back once the solve has ended.
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(1)
    print("no KeyboardInterrupt")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


def test_sigint_interrupts_and_handler_is_restored(slib, tmp_path):
    import conftest

    script = tmp_path / "sigint.py"
    here = os.path.dirname(os.path.abspath(__file__))
    script.write_text(SIGINT_SCRIPT.format(tests=here, lib=conftest.library_path()))
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120)
    lines = out.stdout.split("\n")
    assert lines[0].split()[:2] == ["0", str(INTERRUPTED)], out.stdout + out.stderr
    assert int(lines[0].split()[2]) < 30
    assert lines[1] == "KeyboardInterrupt"


def test_quality_attributes(sm):
    lp(sm)
    sm.var(lb=0, ub=3.5, vtype=b"I", obj=0.0)
    assert sm.optimize() == 0
    for name in (
        b"MaxVio",
        b"BoundVio",
        b"ConstrVio",
        b"IntVio",
        b"ConstrResidual",
        b"BoundSVioSum",
        b"ConstrSVio",
    ):
        code, value = sm.dattr(name)
        assert code == 0 and value == pytest.approx(0, abs=1e-7), name
    # A MIP has no duals, so the dual quality is unavailable.
    assert sm.dattr(b"DualVio")[0] == ERROR_DATA_NOT_AVAILABLE


def test_dual_quality_of_an_lp(sm):
    lp(sm)
    assert sm.optimize() == 0
    for name in (b"DualVio", b"DualResidual", b"ComplVio"):
        code, value = sm.dattr(name)
        assert code == 0 and value == pytest.approx(0, abs=1e-7), name


def test_sensitivity_ranges(sm):
    # max 3x + 2y at (4, 0): x's cost may range over [2, inf) keeping the basis,
    # and the first row's right-hand side over [0, 6].
    lp(sm)
    assert sm.optimize() == 0
    assert sm.values(b"SAObjLow", 1) == pytest.approx([2])
    assert sm.values(b"SAObjUp", 1)[0] >= 1e100
    assert sm.values(b"SARHSLow", 1) == pytest.approx([0])
    assert sm.values(b"SARHSUp", 1) == pytest.approx([6])


def test_rays_with_infunbdinfo(sm):
    sm.set_param(b"InfUnbdInfo", 1)
    sm.set_param(b"Presolve", 0)
    sm.var(obj=1)
    sm.var(obj=0)
    sm.constr([(0, 1), (1, -1)], b"<", 1)
    sm.maximize()
    assert sm.optimize() == 0
    assert sm.status() == UNBOUNDED
    ray = sm.values(b"UnbdRay", 2)
    # Along the ray the objective grows and the row stays satisfied.
    assert ray[0] > 0 and ray[0] - ray[1] <= 1e-9


def test_user_basis_is_used(sm, slib):
    lp(sm)
    assert sm.optimize() == 0
    iterations = sm.dattr(b"IterCount")[1]
    assert iterations >= 1
    # The optimal basis set back as a start: no pivot is needed.
    for j, v in enumerate(sm.ivalues(b"VBasis", 2)):
        assert slib.ZMRsetintattrelement(sm.h, b"VBasis", j, v) == 0
    for i, v in enumerate(sm.ivalues(b"CBasis", 2)):
        assert slib.ZMRsetintattrelement(sm.h, b"CBasis", i, v) == 0
    sm.set_param(b"Presolve", 0)
    assert slib.ZMRreset(sm.h, 0) == 0
    assert sm.optimize() == 0
    assert sm.dattr(b"IterCount")[1] == 0
    assert sm.objval() == pytest.approx(12)


def test_kappa_of_the_basis(sm):
    # Basis [[1, 0], [1, 1]] (x and the second slack): condition number
    # (3 + sqrt 5) / 2.
    lp(sm)
    assert sm.optimize() == 0
    assert sm.dattr(b"Kappa")[1] == pytest.approx((3 + math.sqrt(5)) / 2)


# Kappa of lp() with x's coefficient in the second row set to 3: basis
# [[1, 1], [3, 0]] (x and the first slack), condition number (11 + sqrt 85) / 6.
KAPPA_CHANGED = (11 + math.sqrt(85)) / 6


@pytest.mark.parametrize("read_first", [True, False])
def test_kappa_is_the_last_solves(sm, slib, read_first):
    lp(sm)
    assert sm.optimize() == 0
    if read_first:
        first = sm.dattr(b"Kappa")
        assert first[1] == pytest.approx((3 + math.sqrt(5)) / 2)
        # A second read gives the very same number, and so does KappaExact.
        assert sm.dattr(b"Kappa") == first == sm.dattr(b"KappaExact")
    assert slib.ZMRchgcoeffs(sm.h, 1, ints(1), ints(0), dbls(3.0)) == 0
    assert sm.optimize() == 0
    assert sm.objval() == pytest.approx(6)
    assert sm.dattr(b"Kappa")[1] == pytest.approx(KAPPA_CHANGED)
    assert sm.dattr(b"KappaExact")[1] == pytest.approx(KAPPA_CHANGED)


def test_kappa_read_after_a_pending_change_is_the_solves(sm, slib):
    # Kappa is computed at its first read from the model's rows: a change
    # still waiting for the update must not reach it.
    lp(sm)
    assert sm.optimize() == 0
    assert slib.ZMRchgcoeffs(sm.h, 1, ints(1), ints(0), dbls(3.0)) == 0
    assert sm.dattr(b"Kappa")[1] == pytest.approx((3 + math.sqrt(5)) / 2)


def change_a_coefficient(sm, slib):
    assert slib.ZMRchgcoeffs(sm.h, 1, ints(1), ints(0), dbls(3.0)) == 0
    sm.update()


def reset(sm, slib):
    assert slib.ZMRreset(sm.h, 0) == 0


@pytest.mark.parametrize("after", [change_a_coefficient, reset])
@pytest.mark.parametrize("read_first", [True, False])
def test_kappa_and_ranges_go_with_the_results(sm, slib, after, read_first):
    lp(sm)
    assert sm.optimize() == 0
    if read_first:
        assert sm.dattr(b"Kappa")[0] == 0
        assert sm.dbl(b"SAObjLow", 0)[0] == 0
    after(sm, slib)
    assert sm.dattr(b"Kappa")[0] == ERROR_DATA_NOT_AVAILABLE
    assert sm.dattr(b"KappaExact")[0] == ERROR_DATA_NOT_AVAILABLE
    assert sm.dbl(b"SAObjLow", 0)[0] == ERROR_DATA_NOT_AVAILABLE
    assert sm.dbl(b"SARHSUp", 1)[0] == ERROR_DATA_NOT_AVAILABLE


def test_kappa_read_by_threads_at_once(slib, env):
    # A basis large enough that the first read takes a while: every thread
    # gets the one value, computed once.
    m = SolveModel(slib, env)
    m.set_param(b"OutputFlag", 0)
    rng = random.Random(3)
    n, rows = 260, 250
    for _ in range(n):
        m.var(obj=rng.uniform(1, 10))
    for _ in range(rows):
        m.constr([(j, rng.uniform(0.5, 2.0)) for j in rng.sample(range(n), 40)], b"<", rng.uniform(10, 20))
    m.maximize()
    assert m.optimize() == 0
    assert m.status() == OPTIMAL
    start = threading.Barrier(8)
    values = []

    def read():
        start.wait()
        values.append(m.dattr(b"Kappa"))

    threads = [threading.Thread(target=read) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(values) == 8 and len(set(values)) == 1
    code, kappa = values[0]
    assert code == 0 and 1 <= kappa < 1e12


def test_barrier_callback(sm, slib):
    iters = []

    def action(rec, model, cbdata, where):
        if where == 7:  # BARRIER
            v = ctypes.c_int()
            assert slib.ZMRcbget(cbdata, where, 7001, ctypes.byref(v)) == 0
            iters.append(v.value)

    rec = Recorder(slib, action)
    lp(sm)
    sm.set_param(b"Method", 2)
    assert slib.ZMRsetcallbackfunc(sm.h, rec.fn, None) == 0
    assert sm.optimize() == 0
    assert sm.objval() == pytest.approx(12)
    assert not rec.errors
    assert 7 in rec.wheres and iters


def test_free_from_callback_is_deferred(sm, slib):
    codes = []

    def action(rec, model, cbdata, where):
        if not codes:
            codes.append(slib.ZMRfreemodel(model))
            # The handle is dead at once for new calls.
            codes.append(slib.ZMRgetintattr(model, b"Status", ctypes.byref(ctypes.c_int())))

    rec = Recorder(slib, action)
    sm.set_param(b"OutputFlag", 1)
    lp(sm)
    assert slib.ZMRsetcallbackfunc(sm.h, rec.fn, None) == 0
    assert slib.ZMRoptimize(sm.h) == 0
    assert codes[1] == ERROR_NULL_ARGUMENT
    # Freed when the solve returned.
    assert slib.ZMRgetintattr(sm.h, b"Status", ctypes.byref(ctypes.c_int())) == ERROR_NULL_ARGUMENT
    sm.h = ctypes.c_void_p()


def test_best_objective_stop(sm):
    # The knapsack run stops at its first incumbent worth at least 1.
    knapsack(sm, 200)
    sm.set_param(b"BestObjStop", 1.0)
    assert sm.optimize() == 0
    assert sm.status() in (15, OPTIMAL)  # USER_OBJ_LIMIT unless solved at once
    assert sm.objval() >= 1.0


@pytest.mark.parametrize("rhs, status", [(1, CUTOFF), (-1, INFEASIBLE)])
def test_cutoff_against_infeasible(sm, rhs, status):
    # max x, x integer in [0, 3] with x <= rhs, Cutoff 5: nothing beats the
    # cutoff (CUTOFF), unless there is no solution at all (INFEASIBLE).
    sm.var(ub=3, obj=1, vtype=b"I")
    sm.constr([(0, 1)], b"<", rhs)
    sm.maximize()
    sm.set_param(b"Cutoff", 5.0)
    assert sm.optimize() == 0
    assert sm.status() == status


def test_two_models_solve_in_parallel(slib, env):
    models = []
    for _ in range(2):
        m = SolveModel(slib, env)
        m.set_param(b"OutputFlag", 0)
        knapsack(m, 120)
        m.update()
        models.append(m)
    codes = [None, None]

    def solve(k):
        codes[k] = slib.ZMRoptimize(models[k].h)

    threads = [threading.Thread(target=solve, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert codes == [0, 0]
    values = [m.objval() for m in models]
    assert values[0] == pytest.approx(values[1])
    for m in models:
        assert m.status() == OPTIMAL
        m.free()


def test_node_and_solution_limits_are_told_apart(slib, env):
    hard = SolveModel(slib, env)
    hard.set_param(b"OutputFlag", 0)
    market_split(hard)
    hard.set_param(b"NodeLimit", 1.0)
    assert hard.optimize() == 0
    assert hard.status() == 8  # NODE_LIMIT
    hard.free()
    easy = SolveModel(slib, env)
    easy.set_param(b"OutputFlag", 0)
    knapsack(easy, 200)
    easy.set_param(b"SolutionLimit", 1)
    easy.set_param(b"Presolve", 0)
    assert easy.optimize() == 0
    assert easy.status() in (10, OPTIMAL)  # SOLUTION_LIMIT unless the first solution is optimal
    assert easy.count(b"SolCount") == 1
    easy.free()


@pytest.mark.parametrize("vtype", [b"C", b"I"])
def test_unbounded_and_infeasible_told_apart_with_presolve(sm, vtype):
    # Presolve often concludes "infeasible or unbounded"; the library settles it.
    sm.var(obj=1, vtype=vtype)
    sm.var(obj=1, vtype=vtype)
    sm.constr([(0, 1), (1, -1)], b"<", 1)
    sm.maximize()
    sm.set_param(b"Presolve", 2)
    assert sm.optimize() == 0
    assert sm.status() == UNBOUNDED
    sm.constr([(0, 1), (1, -1)], b">", 2)
    assert sm.optimize() == 0
    assert sm.status() == INFEASIBLE


def test_solving_another_model_from_a_callback(slib, env, highs_only):
    # HiGHS cannot start a run on a thread whose own run waits in a callback;
    # the library runs such a nested solve beside it. (A MIP with a callback
    # goes to SCIP where it is there: the outer run is held on HiGHS.)
    outer, inner = SolveModel(slib, env), SolveModel(slib, env)
    for m in (outer, inner):
        m.set_param(b"OutputFlag", 0)
    knapsack(outer, 60)
    lp(inner)
    inner.update()
    results = []

    def action(rec, model, cbdata, where):
        if where == CB_MIP and not results:
            results.append(slib.ZMRoptimize(inner.h))
            results.append(slib.ZMRtunemodel(inner.h))

    rec = Recorder(slib, action)
    outer.set_param(b"Presolve", 0)
    assert slib.ZMRsetcallbackfunc(outer.h, rec.fn, None) == 0
    assert outer.optimize() == 0
    assert outer.status() == OPTIMAL
    assert results == [0, ERROR_CALLBACK]
    assert inner.objval() == pytest.approx(12)
    outer.free()
    inner.free()


@pytest.mark.parametrize("cross, code", [(-2.0, 0), (-2.1, ERROR_Q_NOT_PSD)])
def test_semidefinite_border(sm, slib, cross, code):
    # (x - y)^2 is convex but singular; a slightly larger cross term is not.
    sm.var(lb=-1, ub=1, obj=1)
    sm.var(lb=-1, ub=1)
    assert (
        slib.ZMRsetobjective(
            sm.h, 1, 0.0, 1, ints(0), dbls(1), 3, ints(0, 0, 1), ints(0, 1, 1), dbls(1, cross, 1)
        )
        == 0
    )
    assert sm.optimize() == code
    if code == 0:
        # min (x - y)^2 + x over [-1, 1]^2: x = y = -1, value -1.
        assert sm.objval() == pytest.approx(-1, abs=1e-6)


@pytest.mark.parametrize("rhs, status", [(0.0, OPTIMAL), (-1.0, INFEASIBLE)])
def test_model_without_variables_checks_its_rows(sm, rhs, status):
    # The rows 0 <= 0 and 0 <= -1 of a model with no variables, and a row
    # 0 >= -2 beside them.
    assert sm.lib.ZMRaddconstr(sm.h, 0, None, None, b"<", rhs, None) == 0
    assert sm.lib.ZMRaddconstr(sm.h, 0, None, None, b">", -2.0, None) == 0
    assert sm.optimize() == 0
    assert sm.status() == status
    if status == OPTIMAL:
        # Zero duals prove the optimum of a problem without columns.
        assert sm.values(b"Pi", 2) == [0.0, 0.0]
    else:
        assert sm.dbl(b"Pi", 0)[0] == ERROR_DATA_NOT_AVAILABLE


def test_bounds_at_the_engines_infinity_are_no_bounds(sm):
    # max x with x <= 1e30: both engines take 1e20 and beyond as infinite,
    # so the model is unbounded, never optimal at a bound they cannot hold.
    sm.var(ub=1e30, obj=1)
    sm.maximize()
    assert sm.optimize() == 0
    assert sm.status() == UNBOUNDED
