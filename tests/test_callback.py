"""Callback dispatch: the trampoline, CallbackClass.callback and _solnow, and
what happens to exceptions raised in a user's callback function."""

import os
import sys
import threading

import pytest

import zemlorpy as zp
from zemlorpy import ZMR


@pytest.fixture
def env():
    e = zp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


@pytest.fixture
def model(env):
    m = zp.Model("callback", env=env)
    yield m
    m.dispose()


N = 6
WEIGHTS = [(37 * i) % 97 + 20 for i in range(N)]
VALUES = [(53 * i) % 89 + w // 2 for i, w in enumerate(WEIGHTS)]
CAPACITY = sum(WEIGHTS) / 2 + 0.5
BEST = max(
    sum(v for i, v in enumerate(VALUES) if pick >> i & 1)
    for pick in range(1 << N)
    if sum(w for i, w in enumerate(WEIGHTS) if pick >> i & 1) <= CAPACITY
)
# A feasible solution to post (the first item alone) and an infeasible one.
FIRST_ONLY = [1.0] + [0.0] * (N - 1)
ALL_ITEMS = [1.0] * N


def knapsack(m):
    """A binary knapsack big enough for the library to call back at MIP
    before its new incumbents; its optimum BEST is found by enumeration."""
    x = m.addVars(N, vtype=ZMR.BINARY, name="x")
    m.addConstr(zp.quicksum(WEIGHTS[i] * x[i] for i in range(N)) <= CAPACITY, "cap")
    m.setObjective(zp.quicksum(VALUES[i] * x[i] for i in range(N)), ZMR.MAXIMIZE)
    return x


def small_lp(m):
    x = m.addVar(ub=4, name="x")
    y = m.addVar(name="y")
    m.addConstr(x + 2 * y <= 3, "c0")
    m.setObjective(x + y, ZMR.MAXIMIZE)


@pytest.fixture
def unraisable(monkeypatch):
    """What reaches the unraisable hook, as (exception, object) pairs."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append((u.exc_value, u.object)))
    return seen


# ---- the dispatcher object ----


def test_constants_instance_has_no_function_count():
    cb = ZMR.Callback
    assert isinstance(cb, zp.CallbackClass)
    assert cb._CallbackClass__cbfunc is None
    assert not hasattr(cb, "_n")
    assert not hasattr(cb, "_cbdata")
    assert cb._solnow.__code__.co_varnames[:1] == ("self",)


def test_constructor_needs_both_arguments(model):
    with pytest.raises(TypeError):
        zp.CallbackClass(model)
    with pytest.raises(TypeError):
        zp.CallbackClass()
    small_lp(model)
    model.update()
    cb = zp.CallbackClass(function=print, model=model)
    assert cb._n == 2 and cb._CallbackClass__cbfunc is print


def test_callback_sets_fields_in_order_and_calls_the_function(model):
    seen = []
    cb = zp.CallbackClass(model, None)

    def function(m, where):
        seen.append((m, where, cb._cbdata, cb._where, cb._sol, cb._noderel, cb._setsol))
        cb._sol = [1.0]
        cb._noderel = [2.0]

    cb._CallbackClass__cbfunc = function
    cb._sol = cb._noderel = "stale"
    assert cb.callback(model, None, 7) is None
    assert seen == [(model, 7, None, 7, None, None, None)]
    # The caches are dropped when the function returns; nothing was pending.
    assert (cb._sol, cb._noderel, cb._setsol) == (None, None, None)


def test_solnow_without_pending_solution(model):
    cb = zp.CallbackClass(model, None)
    cb._setsol = None
    assert cb._solnow() is None


# ---- calls from the library ----


def test_dispatch_during_a_solve(model):
    knapsack(model)
    calls = []
    status = set()

    def record(m, where):
        cb = m._callback
        calls.append((m, where, cb._where, type(cb._cbdata).__name__))
        # The model can be read while it is being solved.
        status.add(m.Status)

    model.optimize(record)
    assert model.ObjVal == pytest.approx(BEST)
    assert calls and all(m is model for m, *_ in calls)
    assert all(where == seen and kind == "PyCapsule" for _, where, seen, kind in calls)
    assert {where for _, where, _, _ in calls} <= set(range(10))
    assert ZMR.Callback.MIPSOL in {where for _, where, _, _ in calls}
    assert status == {ZMR.INPROGRESS}


def test_user_function_exception_is_printed_and_unraisable(model, unraisable, capsys):
    small_lp(model)
    boom = ValueError("boom in the callback")

    def failing(m, where):
        m._callback._setsol = [0.0, 0.0]
        raise boom

    model.optimize(failing)
    # The solve went on and ended normally.
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(3.0)
    assert unraisable and all(exc is boom for exc, _ in unraisable)
    assert all(obj == "zemlorpy.callbackstub" for _, obj in unraisable)
    err = capsys.readouterr().err
    assert "Traceback (most recent call last)" in err
    assert "in failing" in err and "ValueError: boom in the callback" in err
    # After an exception the pending solution stays unposted.
    assert model._callback._setsol == [0.0, 0.0]


def test_function_with_wrong_arity_is_reported(model, unraisable):
    small_lp(model)
    model.optimize(lambda m: None)
    assert model.Status == ZMR.OPTIMAL
    assert unraisable and all(isinstance(exc, TypeError) for exc, _ in unraisable)


def test_callback_replaced_during_the_solve(model, unraisable):
    small_lp(model)

    def drop(m, where):
        m._callback = None

    model.optimize(drop)
    # The later calls of that solve find no dispatcher and are reported.
    assert all(isinstance(exc, AttributeError) for exc, _ in unraisable)
    assert model.Status == ZMR.OPTIMAL
    # The registration was removed anyway: a plain solve reports nothing.
    del unraisable[:]
    model.optimize()
    assert unraisable == []


def test_system_exit_in_the_callback_leaves_through_optimize(run_python):
    # sys.exit() in a callback ends the solve and is raised by optimize, so
    # the caller's finally blocks run before the interpreter exits.
    code, out, err = run_python("""
        import zemlorpy as zp
        env = zp.Env(params={"OutputFlag": 0})
        m = zp.Model("exit", env=env)
        x = m.addVar(ub=1)
        m.setObjective(x, zp.ZMR.MAXIMIZE)
        def leave(model, where):
            raise SystemExit(7)
        try:
            m.optimize(leave)
            print("not reached")
        finally:
            print("finally", m.Status == zp.ZMR.INTERRUPTED)
    """)
    assert code == 7, out + err
    assert "not reached" not in out
    assert "finally True" in out


def test_keyboard_interrupt_in_the_callback_ends_the_solve(model, unraisable):
    knapsack(model)
    calls = []

    def interrupt(m, where):
        calls.append(where)
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        model.optimize(interrupt)
    assert calls == calls[:1]
    assert model.Status == ZMR.INTERRUPTED
    assert unraisable == []
    # The module and the model stay usable.
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(BEST)


# ---- posting solutions through _solnow ----


# Posting a solution makes the library run a second HiGHS solve inside the
# callback; the library has crashed there, so these run in a child process
# where a crash is a failure and not the end of the test run.
POSTING = """
import sys
sys.path.insert(0, {tests!r})
import zemlorpy as zp
from zemlorpy import ZMR
from test_callback import knapsack, BEST, VALUES, FIRST_ONLY, ALL_ITEMS
env = zp.Env(params={{"OutputFlag": 0}})
model = zp.Model("posting", env=env)
knapsack(model)
results = []
{body}
model.optimize(post)
print(results == {expected}, results, abs(model.ObjVal - BEST) < 1e-6)
"""

POST_AFTER_RETURN = """
def post(m, where):
    cb = m._callback
    if where == ZMR.Callback.MIP and not results:
        cb._setsol = FIRST_ONLY
        results.append("set")
    elif results == ["set"]:
        # Posted and cleared when the previous call returned.
        results.append(cb._setsol)
"""

POST_AT_ONCE = """
def post(m, where):
    if where != ZMR.Callback.MIP or results:
        return
    cb = m._callback
    cb._setsol = FIRST_ONLY
    results.append(cb._solnow() == VALUES[0])
    results.append(cb._solnow())
    # Not feasible: the library reports the objective 1e100.
    cb._setsol = ALL_ITEMS
    results.append(cb._solnow())
"""


@pytest.mark.parametrize(
    "body,expected",
    [
        pytest.param(POST_AFTER_RETURN, ["set", None], id="after_return"),
        pytest.param(POST_AT_ONCE, [True, None, 1e100], id="at_once"),
    ],
)
def test_posted_solution(run_python, body, expected):
    tests = os.path.dirname(os.path.abspath(__file__))
    code, out, err = run_python(POSTING.format(tests=tests, body=body, expected=expected))
    assert code == 0, err[-2000:]
    assert out.split()[0] == "True" and out.split()[-1] == "True", out


@pytest.mark.parametrize(
    "pending,error",
    [
        ([1.0, 0.0], IndexError),
        ([1.0, 0.0, "x"] + [0.0] * (N - 3), TypeError),
    ],
)
def test_solnow_with_a_bad_solution_keeps_it(model, pending, error):
    knapsack(model)
    outcome = []

    def post(m, where):
        if where != ZMR.Callback.MIP or outcome:
            return
        cb = m._callback
        cb._setsol = pending
        try:
            cb._solnow()
        except error:
            outcome.append(cb._setsol)
        cb._setsol = None

    model.optimize(post)
    assert outcome == [pending]


def test_library_refusal_of_a_posted_solution(model):
    knapsack(model)
    errors = []

    def post(m, where):
        if where != ZMR.Callback.MIP or errors:
            return
        cb = m._callback
        cb._setsol = [float("nan")] * N
        try:
            cb._solnow()
        except zp.ZemlorError as e:
            errors.append(e)

    model.optimize(post)
    assert len(errors) == 1
    assert errors[0].errno == ZMR.ERROR_INVALID_ARGUMENT
    assert errors[0].message


# ---- the callback data is used only while its call runs ----


def no_callback_in_progress(fn):
    with pytest.raises(zp.ZemlorError) as info:
        fn()
    assert (info.value.errno, str(info.value)) == (ZMR.ERROR_CALLBACK, "No callback is in progress")


def test_solnow_after_the_solve_is_refused(model):
    knapsack(model)
    model.optimize(lambda m, where: None)
    cb = model._callback
    cb._setsol = FIRST_ONLY
    no_callback_in_progress(cb._solnow)
    # Calling the dispatcher by hand with the old handle is no way around it.
    cb._CallbackClass__cbfunc = lambda m, w: m._callback.__setattr__("_setsol", FIRST_ONLY)
    no_callback_in_progress(lambda: cb.callback(model, cb._cbdata, ZMR.Callback.MIP))


def test_solnow_from_another_thread_is_refused(model):
    knapsack(model)
    outcome = []

    def post(m, where):
        if where != ZMR.Callback.MIP or outcome:
            return
        cb = m._callback
        cb._setsol = FIRST_ONLY

        def other():
            try:
                cb._solnow()
            except zp.ZemlorError as e:
                outcome.append((e.errno, str(e)))

        t = threading.Thread(target=other)
        t.start()
        t.join()
        cb._setsol = None

    model.optimize(post)
    assert outcome == [(ZMR.ERROR_CALLBACK, "No callback is in progress")]
