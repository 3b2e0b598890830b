"""Solving control: optimize, computeIIS, tune, getTuneResult, terminate and
singularVectors, on small models whose answers are known by hand and, for
the linear ones, checked against the highs program reading the same model."""

import math
import os
import re
import subprocess
import sys
import threading

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

from highs_support import run_highs


@pytest.fixture
def env():
    e = zp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


@pytest.fixture
def model(env):
    m = zp.Model("solve", env=env)
    yield m
    m.dispose()


# ---- the table of small models ----


def lp_max(m):
    x = m.addVar(ub=4, name="x")
    y = m.addVar(name="y")
    m.addConstr(x + 2 * y <= 3, "c0")
    m.setObjective(x + y, ZMR.MAXIMIZE)
    return {"x": 3.0, "y": 0.0}


def lp_min_covering(m):
    x = m.addVar(name="x")
    y = m.addVar(name="y")
    m.addConstr(x + y >= 4, "c0")
    m.addConstr(x + 3 * y >= 6, "c1")
    m.setObjective(2 * x + 3 * y)
    return {"x": 3.0, "y": 1.0}


def lp_constant_and_equality(m):
    x = m.addVar(lb=-5, ub=5, name="x")
    y = m.addVar(lb=-5, ub=5, name="y")
    m.addConstr(x - y == 1, "c0")
    m.setObjective(x + y + 10, ZMR.MAXIMIZE)
    return {"x": 5.0, "y": 4.0}


def milp_knapsack(m):
    values, weights = [10, 13, 7, 8], [5, 6, 3, 4]
    x = m.addVars(4, vtype=ZMR.BINARY, name="x")
    m.addConstr(zp.quicksum(w * x[i] for i, w in enumerate(weights)) <= 10, "cap")
    m.setObjective(zp.quicksum(v * x[i] for i, v in enumerate(values)), ZMR.MAXIMIZE)
    return {"x[0]": 0.0, "x[1]": 1.0, "x[2]": 0.0, "x[3]": 1.0}


def milp_integer_rounding(m):
    x = m.addVar(vtype=ZMR.INTEGER, name="x")
    y = m.addVar(vtype=ZMR.INTEGER, name="y")
    m.addConstr(2 * x + 2 * y <= 5, "c0")
    m.setObjective(x + y, ZMR.MAXIMIZE)
    return None


def milp_general_integers(m):
    # Integers without an upper bound, well past 1: files must not let a
    # reader take them for binaries.
    x = m.addVar(vtype=ZMR.INTEGER, name="x")
    y = m.addVar(vtype=ZMR.INTEGER, name="y")
    m.addConstr(2 * x + 3 * y <= 12.5, "c0")
    m.setObjective(3 * x + 2 * y, ZMR.MAXIMIZE)
    return {"x": 6.0, "y": 0.0}


def qp_projection(m):
    x = m.addVar(name="x")
    y = m.addVar(name="y")
    m.addConstr(x + y <= 2, "c0")
    m.setObjective(x * x + y * y - 2 * x - 4 * y)
    return {"x": 0.5, "y": 1.5}


def lp_infeasible(m):
    x = m.addVar(lb=2, name="x")
    m.addConstr(x <= 1, "c0")


def lp_unbounded(m):
    x = m.addVar(name="x")
    y = m.addVar(name="y")
    m.addConstr(x - y <= 1, "c0")
    m.setObjective(x, ZMR.MAXIMIZE)


def unbounded_without_trivial_point(m, vtype=ZMR.CONTINUOUS):
    # Zero is not a solution, and presolve proves the ray before any
    # solution is found: a probe for feasibility must still find one.
    p, b, s = (m.addVar(vtype=vtype, name=n) for n in "pbs")
    m.addConstr(p - b == 0)
    m.addConstr(s == 5)
    m.addConstr(s + p >= 5)
    m.setObjective(-2 * p + b + s)


def milp_unbounded_without_trivial_point(m):
    unbounded_without_trivial_point(m, ZMR.INTEGER)


def market_split(m, rows=4, n=30):
    """A feasibility problem that branch and bound does not finish quickly:
    its solves run until a limit or a termination stops them."""
    import random

    rnd = random.Random(5)
    x = m.addVars(n, vtype=ZMR.BINARY, name="x")
    for r in range(rows):
        a = [rnd.randint(0, 99) for _ in range(n)]
        m.addConstr(zp.quicksum(a[j] * x[j] for j in range(n)) == sum(a) // 2, f"r{r}")
    m.Params.TimeLimit = 60


def hard_mip_time_limit(m):
    market_split(m)
    m.Params.TimeLimit = 0.0


SOLVED = [
    (lp_max, ZMR.OPTIMAL, 3.0),
    (lp_min_covering, ZMR.OPTIMAL, 9.0),
    (lp_constant_and_equality, ZMR.OPTIMAL, 19.0),
    (milp_knapsack, ZMR.OPTIMAL, 21.0),
    (milp_integer_rounding, ZMR.OPTIMAL, 2.0),
    (milp_general_integers, ZMR.OPTIMAL, 18.0),
    (qp_projection, ZMR.OPTIMAL, -4.5),
    (lp_infeasible, ZMR.INFEASIBLE, None),
    (lp_unbounded, ZMR.UNBOUNDED, None),
    (unbounded_without_trivial_point, ZMR.UNBOUNDED, None),
    (milp_unbounded_without_trivial_point, ZMR.UNBOUNDED, None),
    (hard_mip_time_limit, ZMR.TIME_LIMIT, None),
]


@pytest.mark.parametrize("build,status,objective", SOLVED, ids=[s[0].__name__ for s in SOLVED])
def test_small_models_solve_to_the_known_answer(model, engine, build, status, objective):
    expected = build(model)
    assert model.optimize() is None
    assert model.Status == status
    if objective is None:
        return
    assert model.ObjVal == pytest.approx(objective, abs=1e-6)
    if expected:
        # Near a curved optimum the point is only as close as the square root
        # of the objective's accuracy.
        tol = 1e-3 if build is qp_projection else 1e-5
        got = {v.VarName: v.X for v in model.getVars()}
        assert got == pytest.approx(expected, abs=tol)


@pytest.mark.parametrize("build", [lp_max, lp_infeasible, lp_unbounded, hard_mip_time_limit])
def test_log_names_the_status_as_the_status_namespace_does(model, build, tmp_path):
    build(model)
    log = tmp_path / "solve.log"
    model.Params.LogToConsole = 0
    model.Params.LogFile = str(log)
    model.Params.OutputFlag = 1
    model.optimize()
    names = [n for n in dir(ZMR.Status) if n.isupper() and getattr(ZMR.Status, n) == model.Status]
    assert names and f"Solved with status {names[0]} in " in log.read_text()


def highs_objective(path, tmp_path):
    """The objective value HiGHS reports for a file it reads itself."""
    _, out = run_highs(path, cwd=tmp_path)
    found = re.search(r"Objective value\s*:\s*(\S+)", out)
    assert found, out
    return float(found.group(1))


REFEREED = [
    lp_max,
    lp_min_covering,
    lp_constant_and_equality,
    milp_knapsack,
    milp_integer_rounding,
    milp_general_integers,
]


@pytest.mark.parametrize("build", REFEREED, ids=[b.__name__ for b in REFEREED])
def test_optimum_agrees_with_highs_on_the_written_model(model, build, tmp_path):
    build(model)
    model.optimize()
    path = tmp_path / "model.mps"
    model.write(str(path))
    assert model.ObjVal == pytest.approx(highs_objective(path, tmp_path), abs=1e-6)


# ---- refusals and errors ----


def quadratic_constraint(m):
    x = m.addVar(ub=10)
    y = m.addVar(ub=10)
    m.addQConstr(x * x + y * y <= 1)


def nonconvex_objective(m):
    x = m.addVar(ub=10)
    m.setObjective(-x * x)


def semicontinuous_without_bound(m):
    x = m.addVar(lb=1, vtype=ZMR.SEMICONT)
    m.setObjective(x)


REFUSED = [
    (quadratic_constraint, ZMR.ERROR_NOT_SUPPORTED),
    (nonconvex_objective, ZMR.ERROR_Q_NOT_PSD),
    (semicontinuous_without_bound, ZMR.ERROR_INVALID_ARGUMENT),
]


@pytest.mark.parametrize("with_callback", [False, True])
@pytest.mark.parametrize("build,code", REFUSED, ids=[r[0].__name__ for r in REFUSED])
def test_refused_solve_raises_the_library_code_and_text(model, build, code, with_callback, highs_only):
    # On HiGHS alone these models are refused with their routing row's code.
    build(model)
    calls = []
    callback = (lambda m, where: calls.append(where)) if with_callback else None
    with pytest.raises(zp.ZemlorError) as info:
        model.optimize(callback)
    assert info.value.errno == code
    # The text is the solve's, fetched before the callback was removed,
    # and it is the library's current text for the model.
    assert info.value.message
    assert info.value.message == zp.ZemlorError(code, model).message
    # The registration was removed: a plain solve afterwards reaches no
    # callback.
    del calls[:]
    with pytest.raises(zp.ZemlorError):
        model.optimize()
    assert calls == []


@pytest.mark.parametrize("name,shown", [("x", "'x'"), ("", "1")])
def test_semicontinuous_refusal_names_its_variable(model, name, shown):
    model.addVar(ub=3)
    model.addVar(lb=1, vtype=ZMR.SEMIINT, name=name)
    with pytest.raises(zp.ZemlorError) as info:
        model.optimize()
    assert str(info.value) == (
        f"Semi-continuous or semi-integer variable {shown} needs a finite upper bound to be solved"
    )


SEMI_BELOW_ZERO = (
    "Variable 'x' is semi-continuous or semi-integer with lower bound -3: "
    "HiGHS takes no such variable with a negative lower bound"
)


def semi_below_zero_model(m, vtype):
    """x in {0} or [-3, -1] (integral there for a semi-integer x), y in
    [0, 4]: the minimum of x + 3y with x + y >= -2.5 is at y = 0 and x =
    -2.5 (-2 for a semi-integer x)."""
    x = m.addVar(lb=-3, ub=-1, vtype=vtype, obj=1, name="x")
    y = m.addVar(ub=4, obj=3, name="y")
    m.addConstr(x + y >= -2.5)
    return x, y


@pytest.mark.parametrize("road", ["cold", "resolved"])
@pytest.mark.parametrize("vtype", [ZMR.SEMICONT, ZMR.SEMIINT])
def test_semicontinuous_below_zero_is_refused_by_highs_in_words(model, vtype, road, highs_only):
    """Refused as the model is handed over, and as a kept problem takes the
    changed bound: HiGHS itself would fail the run."""
    x, _ = semi_below_zero_model(model, vtype)
    if road == "resolved":
        model.addVar(ub=2, vtype=ZMR.INTEGER, obj=-1)
        x.LB, x.UB = 1, 3
        model.optimize()
        assert model.ObjVal == pytest.approx(-2)
        x.LB, x.UB = -3, -1
    with pytest.raises(zp.ZemlorError) as info:
        model.optimize()
    assert info.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    assert str(info.value) == SEMI_BELOW_ZERO


@pytest.mark.parametrize("vtype", [ZMR.SEMICONT, ZMR.SEMIINT])
def test_semicontinuous_below_zero_is_handed_to_scip(model, vtype, needs_scip, tmp_path):
    x, y = semi_below_zero_model(model, vtype)
    model.Params.OutputFlag = 1
    model.Params.LogToConsole = 0
    model.Params.LogFile = str(tmp_path / "log")
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    best = -2.5 if vtype == ZMR.SEMICONT else -2
    assert model.ObjVal == pytest.approx(best)
    assert (x.X, y.X) == pytest.approx((best, 0), abs=1e-6)
    log = (tmp_path / "log").read_text()
    assert f"HiGHS refused the model ({SEMI_BELOW_ZERO}): solving it with SCIP" in log
    assert "negative lower bounds" not in log


@pytest.mark.parametrize("method", ["optimize", "computeIIS"])
def test_callback_must_be_callable_after_update(model, method):
    model.addVar(name="x")
    with pytest.raises(zp.ZemlorError) as info:
        getattr(model, method)(5)
    assert info.value.errno == -1
    assert str(info.value) == "Callback argument must be a callable"
    # update ran before the test of the argument.
    assert model.NumVars == 1
    assert model.getVars()[0].index == 0
    assert model._callback is None


def test_callback_dispatcher_is_kept_and_replaced(model):
    lp_max(model)

    class Recorder:
        def __init__(self):
            self.wheres = []

        def __call__(self, m, where):
            self.wheres.append(where)

    first, second = Recorder(), Recorder()
    model.optimize(first)
    dispatcher = model._callback
    assert isinstance(dispatcher, zp.CallbackClass)
    assert dispatcher._CallbackClass__cbfunc is first
    assert dispatcher._n == 2
    assert first.wheres
    # The last call's where and handle stay on the dispatcher.
    assert dispatcher._where == first.wheres[-1]
    assert type(dispatcher._cbdata).__name__ == "PyCapsule"

    model.optimize(callback=second)
    assert model._callback is not dispatcher
    assert model._callback._CallbackClass__cbfunc is second

    before = len(second.wheres)
    model.optimize()
    assert model._callback is None
    assert len(second.wheres) == before
    assert model.Status == ZMR.OPTIMAL


@pytest.mark.parametrize("method", ["optimize", "computeIIS", "tune"])
def test_freed_model_is_refused(env, method):
    m = zp.Model("freed", env=env)
    m.dispose()
    with pytest.raises(zp.ZemlorError) as info:
        getattr(m, method)()
    assert (info.value.errno, str(info.value)) == (0, "Model has already been freed")


def test_terminate_on_freed_model_is_silent(env):
    m = zp.Model("freed", env=env)
    m.dispose()
    assert m.terminate() is None


# ---- IIS ----


def test_compute_iis_of_an_infeasible_model(model):
    x = model.addVar(name="x")
    y = model.addVar(name="y")
    a = model.addConstr(x + y >= 5, "a")
    b = model.addConstr(x <= 1, "b")
    c = model.addConstr(y <= 1, "c")
    free = model.addConstr(x - y <= 100, "free")
    model.computeIIS()
    assert model.IISMinimal == 1
    assert [k.IISConstr for k in (a, b, c, free)] == [1, 1, 1, 0]


def test_compute_iis_of_a_feasible_model_is_refused(model):
    lp_max(model)
    with pytest.raises(zp.ZemlorError) as info:
        model.computeIIS()
    assert info.value.errno == ZMR.ERROR_IIS_NOT_INFEASIBLE


def test_compute_iis_reaches_its_callback(model):
    lp_infeasible(model)
    wheres = []
    model.computeIIS(lambda m, where: wheres.append(where))
    assert wheres
    assert model._callback._where == wheres[-1]
    assert set(wheres) <= set(range(10))


# ---- tuning ----


def test_tune_and_tune_results(model):
    milp_knapsack(model)
    model.tune()
    count = model.TuneResultCount
    assert count >= 2
    model.getTuneResult(0)
    # A float is cut toward zero: 1.9 asks for result 1, count - 0.5 for the
    # last one.
    model.getTuneResult(1.9)
    model.getTuneResult(count - 0.5)
    for bad in (-1, count):
        with pytest.raises(zp.ZemlorError) as info:
            model.getTuneResult(bad)
        assert info.value.errno == ZMR.ERROR_INDEX_OUT_OF_RANGE
    with pytest.raises(TypeError):
        model.getTuneResult("0")
    # The model still solves with the applied settings.
    model.optimize()
    assert model.ObjVal == pytest.approx(21.0)


# ---- singular vectors ----


def test_singular_vectors_of_a_solved_lp(model):
    lp_min_covering(model)
    model.optimize()
    u, v = model.singularVectors()
    assert len(u) == len(v) == model.NumConstrs == 2
    assert all(isinstance(t, float) for t in u + v)
    # Singular vectors have unit length.
    assert math.fsum(t * t for t in u) == pytest.approx(1.0)
    assert math.fsum(t * t for t in v) == pytest.approx(1.0)


def test_singular_vectors_without_constraints_are_empty(model):
    model.addVar()
    model.optimize()
    assert model.singularVectors() == ([], [])


@pytest.mark.parametrize(
    "build,code",
    [
        (milp_knapsack, ZMR.ERROR_NOT_FOR_MIP),
        (lp_max, ZMR.ERROR_DATA_NOT_AVAILABLE),
    ],
)
def test_singular_vectors_refused(model, build, code):
    build(model)
    model.update()
    if code == ZMR.ERROR_NOT_FOR_MIP:
        model.optimize()
    with pytest.raises(zp.ZemlorError) as info:
        model.singularVectors()
    assert info.value.errno == code


# ---- termination and the released interpreter lock ----


def test_terminate_from_another_thread_while_the_lock_is_released(model):
    market_split(model)
    # The solve runs on this thread; the timer can only call terminate if
    # the solve lets other Python threads run.
    timer = threading.Timer(0.3, model.terminate)
    timer.start()
    try:
        model.optimize()
    finally:
        timer.cancel()
    assert model.Status == ZMR.INTERRUPTED
    # The model stays usable: the next solve starts afresh.
    model.Params.TimeLimit = 0.0
    model.optimize()
    assert model.Status == ZMR.TIME_LIMIT


def test_terminate_from_the_callback(model):
    market_split(model)

    def stop(m, where):
        if where == ZMR.Callback.MIP:
            m.terminate()

    model.optimize(stop)
    assert model.Status == ZMR.INTERRUPTED


def test_solve_in_a_worker_thread_with_a_callback(env):
    m = zp.Model("worker", env=env)
    milp_knapsack(m)
    seen = []

    def record(model, where):
        seen.append(threading.get_ident())

    worker = threading.Thread(target=m.optimize, args=(record,))
    worker.start()
    worker.join(60)
    assert not worker.is_alive()
    assert m.Status == ZMR.OPTIMAL
    assert seen and set(seen) == {worker.ident}
    m.dispose()


@pytest.mark.parametrize("method", ["optimize", "computeIIS", "tune"])
def test_nested_long_call_from_the_callback_is_refused(model, method):
    lp_max(model)
    errors = []

    def nested(m, where):
        if errors:
            return
        try:
            getattr(m, method)()
        except zp.ZemlorError as e:
            errors.append((e.errno, str(e)))

    model.optimize(nested)
    assert errors == [(ZMR.ERROR_OPTIMIZATION_IN_PROGRESS, "Model is being optimized")]
    assert model.Status == ZMR.OPTIMAL


@pytest.mark.parametrize("method", ["dispose", "close"])
def test_freeing_the_model_from_its_callback_is_refused(model, method):
    lp_max(model)
    errors = []

    def free(m, where):
        if errors:
            return
        try:
            getattr(m, method)()
            errors.append("freed")
        except zp.ZemlorError as e:
            errors.append((e.errno, str(e)))

    model.optimize(free)
    assert errors == [(ZMR.ERROR_OPTIMIZATION_IN_PROGRESS, "Model is being optimized")]
    assert model.Status == ZMR.OPTIMAL


def test_other_model_may_be_solved_from_a_callback(env, model):
    lp_max(model)
    other = zp.Model("other", env=env)
    milp_knapsack(other)
    inner = []

    def outer(m, where):
        if not inner:
            inner.append("started")
            other.optimize(lambda o, w: inner.append(w))

    model.optimize(outer)
    assert model.Status == ZMR.OPTIMAL and other.Status == ZMR.OPTIMAL
    assert len(inner) > 1
    assert other.ObjVal == pytest.approx(21.0)
    other.dispose()


SIGINT_SCRIPT = r"""
import os, signal, sys, threading, time
# Python handles SIGINT only when it was not ignored at start-up (`cmd &`,
# nohup): the handler this test relies on is set here.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path.insert(0, {tests!r})
import zemlorpy as zp
from zemlorpy import ZMR

from highs_support import run_highs
from test_solve import market_split
env = zp.Env(params={{"OutputFlag": 0}})
m = zp.Model("sigint", env=env)
market_split(m)
calls = []
callback = (lambda model, where: calls.append(where)) if {with_callback!r} else None
threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
m.optimize(callback)
print("status", m.Status)
m.Params.TimeLimit = 0.0
m.optimize()
print("again", m.Status)
# The interpreter's own handler is back once the solve has ended.
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(1)
    print("no KeyboardInterrupt")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


@pytest.mark.parametrize("with_callback", [False, True])
def test_ctrl_c_interrupts_the_solve(tmp_path, with_callback):
    script = tmp_path / "sigint.py"
    script.write_text(
        SIGINT_SCRIPT.format(tests=os.path.dirname(os.path.abspath(__file__)), with_callback=with_callback)
    )
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120)
    assert done.stdout.split("\n")[:3] == [
        f"status {ZMR.INTERRUPTED}",
        f"again {ZMR.TIME_LIMIT}",
        "KeyboardInterrupt",
    ], done.stdout + done.stderr


@pytest.mark.parametrize("sense", [ZMR.MINIMIZE, ZMR.MAXIMIZE], ids=["min", "max"])
def test_rhs_ranges_of_rows_not_binding_run_from_their_activity(model, sense):
    # A row with slack keeps the basis while its right-hand side stays past
    # the activity; a binding row's range is where its basic variable stays
    # within bounds.
    x = model.addVar(ub=4, name="x")
    y = model.addVar(ub=3, name="y")
    binding = model.addConstr(x + y <= 5, "binding")
    above = model.addConstr(x - y >= -100, "above")
    below = model.addConstr(x + y <= 50, "below")
    model.setObjective(sense * (-2 * x - y), sense)
    model.optimize()
    assert (x.X, y.X) == pytest.approx((4, 1))
    ranges = {c.ConstrName: (c.SARHSLow, c.SARHSUp) for c in (binding, above, below)}
    assert ranges["binding"] == pytest.approx((4, 7))
    assert ranges["above"] == (-math.inf, pytest.approx(3))
    assert ranges["below"] == (pytest.approx(5), math.inf)
