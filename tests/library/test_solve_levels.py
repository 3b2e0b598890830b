"""Multiple objectives, tuning, singular vectors and posted solutions."""

import ctypes

import numpy
import pytest

from conftest import ERROR_INDEX_OUT_OF_RANGE, ERROR_INVALID_ARGUMENT, ERROR_NULL_ARGUMENT, vp
from solve_support import (
    CALLBACK,
    CB_MIP,
    CB_MIPSOL,
    CB_MULTIOBJ,
    ERROR_CALLBACK,
    ERROR_NOT_FOR_MIP,
    ERROR_TUNE_MODEL_TYPES,
    OPTIMAL,
    SolveModel,
    dbls,
    ints,
    objnval,
    setobjn,
)


def two_goods(m):
    # x + y <= 10, x <= 6, y <= 8.
    m.var(ub=6)
    m.var(ub=8)
    m.constr([(0, 1), (1, 1)], b"<", 10)


def test_hierarchical_objectives(sm):
    # Priority 2: max x + y (value 10); then priority 1: max y keeps x + y = 10: y = 8.
    two_goods(sm)
    sm.maximize()
    setobjn(sm, 0, 2, 1.0, [(0, 1), (1, 1)])
    setobjn(sm, 1, 1, 1.0, [(1, 1)])
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.values(b"X", 2) == pytest.approx([2, 8])
    assert sm.objval() == pytest.approx(10)
    assert objnval(sm, 1) == pytest.approx(8)


def test_degradation_tolerance(sm):
    # Allowing the first level to lose 3 (x + y >= 7) lets the second,
    # max y - 2x, reach x = 0, y = 8, which costs the first level 2.
    two_goods(sm)
    sm.maximize()
    setobjn(sm, 0, 2, 1.0, [(0, 1), (1, 1)], abstol=3.0)
    setobjn(sm, 1, 1, 1.0, [(0, -2), (1, 1)])
    assert sm.optimize() == 0, sm.err()
    assert sm.values(b"X", 2) == pytest.approx([0, 8])
    assert sm.objval() == pytest.approx(8)


def test_blended_objectives_of_equal_priority(sm):
    # Same priority: max 1*(x) + 2*(y) blended: y = 8, x = 2.
    two_goods(sm)
    sm.maximize()
    setobjn(sm, 0, 0, 1.0, [(0, 1)])
    setobjn(sm, 1, 0, 2.0, [(1, 1)])
    assert sm.optimize() == 0
    assert sm.values(b"X", 2) == pytest.approx([2, 8])
    assert objnval(sm, 0) == pytest.approx(2)
    assert objnval(sm, 1) == pytest.approx(8)


def test_multiobj_callback_between_levels(sm, slib):
    seen = []

    def call(model, cbdata, where, usr):
        if where == CB_MULTIOBJ:
            cnt = ctypes.c_int()
            assert slib.ZMRcbget(cbdata, where, 8001, ctypes.byref(cnt)) == 0
            x = (ctypes.c_double * 2)()
            assert slib.ZMRcbget(cbdata, where, 8003, x) == 0
            seen.append((cnt.value, list(x)))
            assert slib.ZMRcbstoponemultiobj(model, cbdata, 5) == ERROR_INVALID_ARGUMENT
        return 0

    fn = CALLBACK(call)
    two_goods(sm)
    sm.maximize()
    setobjn(sm, 0, 2, 1.0, [(0, 1), (1, 1)])
    setobjn(sm, 1, 1, 1.0, [(1, 1)])
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0
    assert [c for c, _ in seen] == [1, 2]
    assert seen[-1][1] == pytest.approx([2, 8])


def test_multiobj_env_parameters_apply_to_their_level(sm, slib):
    # An iteration limit of 0 on level 1 (the second) leaves the first level's answer.
    two_goods(sm)
    sm.maximize()
    setobjn(sm, 0, 2, 1.0, [(0, 1), (1, 1)])
    setobjn(sm, 1, 1, 1.0, [(1, 1)])
    sm.update()
    level = slib.ZMRgetmultiobjenv(sm.h, 1)
    assert level
    assert slib.ZMRsetdblparam(level, b"IterationLimit", 0.0) == 0
    assert slib.ZMRsetintparam(level, b"Presolve", 0) == 0
    assert sm.optimize() == 0
    assert sm.status() == 13  # SUBOPTIMAL: a level stopped early
    assert sm.objval() == pytest.approx(10)


def knapsack_lp(m, n=30):
    for i in range(n):
        m.var(ub=1, obj=(7 * i) % 11 + 1)
    m.constr([(i, (5 * i) % 13 + 1) for i in range(n)], b"<", 40)
    m.maximize()


def test_tune_and_apply_result(sm, slib):
    knapsack_lp(sm)
    sm.update()
    assert slib.ZMRgettuneresult(sm.h, 0) == ERROR_INDEX_OUT_OF_RANGE
    assert slib.ZMRtunemodel(sm.h) == 0, sm.err()
    count = sm.count(b"TuneResultCount")
    assert count >= 1
    assert slib.ZMRgettuneresult(sm.h, count) == ERROR_INDEX_OUT_OF_RANGE
    assert slib.ZMRgettuneresult(sm.h, -1) == ERROR_INDEX_OUT_OF_RANGE
    assert slib.ZMRgettuneresult(sm.h, count - 1) == 0
    # The applied setting solves to the same optimum.
    assert sm.optimize() == 0
    assert sm.status() == OPTIMAL


def test_tune_models_checks(slib, env):
    assert slib.ZMRtunemodels(env, 0, None) == ERROR_INVALID_ARGUMENT
    a, b = SolveModel(slib, env), SolveModel(slib, env)
    a.var(obj=1, ub=1)
    b.var(obj=1, ub=1, vtype=b"I")
    a.update()
    b.update()
    arr = (vp * 2)(a.h, b.h)
    assert slib.ZMRtunemodels(env, 2, arr) == ERROR_TUNE_MODEL_TYPES
    arr = (vp * 2)(a.h, None)
    assert slib.ZMRtunemodels(env, 2, arr) == ERROR_NULL_ARGUMENT
    # A tune environment of the parent is one of the candidates.
    tenv = slib.ZMRgettuneenv(env, 0)
    assert slib.ZMRsetintparam(tenv, b"Method", 1) == 0
    arr = (vp * 1)(a.h)
    assert slib.ZMRtunemodels(env, 1, arr) == 0
    assert a.count(b"TuneResultCount") >= 2
    a.free()
    b.free()


def test_singular_vectors(sm, slib):
    # Basis of x + y <= 4, x + 3y <= 6 at (4, 0): x and the second slack are
    # basic: B = [[1, 0], [1, 1]]; its smallest singular pair satisfies B v = s u.
    sm.var(obj=3)
    sm.var(obj=2)
    sm.constr([(0, 1), (1, 1)], b"<", 4)
    sm.constr([(0, 1), (1, 3)], b"<", 6)
    sm.maximize()
    u, v = (ctypes.c_double * 2)(), (ctypes.c_double * 2)()
    sm.update()
    assert slib.ZMRsingularvectors(sm.h, u, v) == 10005
    assert sm.optimize() == 0
    assert slib.ZMRsingularvectors(sm.h, u, v) == 0
    basis = numpy.array([[1.0, 0.0], [1.0, 1.0]])
    smallest = numpy.linalg.svd(basis, compute_uv=False)[-1]
    assert numpy.linalg.norm(basis @ numpy.array(v[:])) == pytest.approx(smallest)
    assert basis @ numpy.array(v[:]) == pytest.approx(smallest * numpy.array(u[:]))


def test_singular_vectors_of_a_mip(sm, slib):
    sm.var(vtype=b"I", ub=3, obj=1)
    sm.constr([(0, 1)], b"<", 2)
    assert sm.optimize() == 0
    u, v = (ctypes.c_double * 1)(), (ctypes.c_double * 1)()
    assert slib.ZMRsingularvectors(sm.h, u, v) == ERROR_NOT_FOR_MIP


def test_posted_solution_is_completed_and_checked(sm, slib):
    results = []

    def call(model, cbdata, where, usr):
        if where in (CB_MIP, CB_MIPSOL) and not results:
            obj = ctypes.c_double()
            # x0 = 1 given, the rest completed by a restricted solve.
            sol = (ctypes.c_double * 3)(1.0, 1e101, 1e101)
            results.append(slib.ZMRcbsolution(cbdata, sol, ctypes.byref(obj)))
            results.append(obj.value)
            bad = (ctypes.c_double * 3)(5.0, 5.0, 5.0)  # violates the row
            results.append(slib.ZMRcbsolution(cbdata, bad, ctypes.byref(obj)))
            results.append(obj.value)
            results.append(slib.ZMRcbcut(cbdata, 0, None, None, b"<", 1.0))
        return 0

    fn = CALLBACK(call)
    # max x0 + 2x1 + 3x2, x0 + x1 + x2 <= 2, binaries: optimum 5.
    for c in (1, 2, 3):
        sm.var(obj=c, vtype=b"B")
    sm.constr([(0, 1), (1, 1), (2, 1)], b"<", 2)
    sm.maximize()
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0
    assert sm.objval() == pytest.approx(5)
    assert results, "no MIP or MIPSOL callback was raised"
    assert results[0] == 0 and results[1] == pytest.approx(4)  # x0 = 1, x2 = 1
    assert results[2] == 0 and results[3] == 1e100
    assert results[4] == ERROR_CALLBACK


def test_posted_solution_is_completed_within_quadratic_constraints(sm, slib, needs_scip):
    # max x + y over integers in [0, 5] with x^2 + y^2 <= 8 (solved on SCIP):
    # x = 2 posted, the completion keeps to the ball: y = 2, 4 (ignoring it
    # would give y = 5, 7, a point outside the model).
    results = []

    def call(model, cbdata, where, usr):
        if where in (CB_MIP, CB_MIPSOL) and not results:
            obj = ctypes.c_double()
            sol = (ctypes.c_double * 2)(2.0, 1e101)
            results.append(slib.ZMRcbsolution(cbdata, sol, ctypes.byref(obj)))
            results.append(obj.value)
        return 0

    fn = CALLBACK(call)
    sm.var(ub=5, obj=1, vtype=b"I")
    sm.var(ub=5, obj=1, vtype=b"I")
    assert (
        slib.ZMRaddqconstr(sm.h, 0, None, None, 2, ints(0, 1), ints(0, 1), dbls(1, 1), b"<", 8.0, b"ball")
        == 0
    )
    sm.maximize()
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0, sm.err()
    assert sm.objval() == pytest.approx(4)
    assert results, "no MIP or MIPSOL callback was raised"
    assert results[0] == 0 and results[1] == pytest.approx(4)


def test_lazy_constraints_at_mipsol(sm, slib):
    # max sum x over a 5-cycle where adjacent binaries exclude each other, the
    # exclusions given only as lazy constraints: the optimum is 2.
    n = 5
    candidates = []

    def call(model, cbdata, where, usr):
        if where != CB_MIPSOL:
            return 0
        x = (ctypes.c_double * n)()
        assert slib.ZMRcbget(cbdata, where, 4001, x) == 0
        candidates.append(list(x))
        for i in range(n):
            j = (i + 1) % n
            if x[i] + x[j] > 1.5:
                assert slib.ZMRcblazy(cbdata, 2, ints(i, j), dbls(1, 1), b"<", 1.0) == 0
        return 0

    fn = CALLBACK(call)
    for _ in range(n):
        sm.var(obj=1, vtype=b"B")
    sm.maximize()
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(2)
    x = sm.values(b"X", n)
    assert all(x[i] + x[(i + 1) % n] <= 1 + 1e-9 for i in range(n))
    assert len(candidates) >= 2  # the first candidate (all ones) was cut off


def test_lazy_constraint_checks(sm, slib):
    codes = []

    def call(model, cbdata, where, usr):
        if where == CB_MIPSOL and not codes:
            codes.append(slib.ZMRcblazy(cbdata, 1, ints(7), dbls(1), b"<", 0.0))
            codes.append(slib.ZMRcblazy(cbdata, 1, ints(0), dbls(1), b"!", 0.0))
        elif where == CB_MIP and len(codes) < 3:
            codes.append(slib.ZMRcblazy(cbdata, 1, ints(0), dbls(1), b"<", 0.0))
        return 0

    fn = CALLBACK(call)
    sm.var(obj=1, vtype=b"B")
    sm.maximize()
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0
    assert codes[:2] == [10006, ERROR_INVALID_ARGUMENT]
    assert sm.objval() == pytest.approx(1)


def test_stop_one_multiobj_skips_a_level(sm, slib):
    def call(model, cbdata, where, usr):
        if where == CB_MULTIOBJ:
            assert slib.ZMRcbstoponemultiobj(model, cbdata, 1) == 0
        return 0

    fn = CALLBACK(call)
    two_goods(sm)
    sm.maximize()
    setobjn(sm, 0, 2, 1.0, [(0, 1), (1, 1)])
    setobjn(sm, 1, 1, 1.0, [(1, 1)])
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0
    assert sm.status() == 13  # SUBOPTIMAL: the second level never ran
    assert sm.objval() == pytest.approx(10)


def test_stop_one_multiobj_outside_multiobj(sm, slib):
    codes = []

    def call(model, cbdata, where, usr):
        if not codes:
            codes.append(slib.ZMRcbstoponemultiobj(model, cbdata, 0))
        return 0

    fn = CALLBACK(call)
    sm.set_param(b"OutputFlag", 1)
    sm.var(obj=1, ub=1)
    assert slib.ZMRsetcallbackfunc(sm.h, fn, None) == 0
    assert sm.optimize() == 0
    assert codes == [ERROR_CALLBACK]


def test_tuning_refuses_an_unsolvable_model(sm, slib):
    sm.var(lb=-1, ub=1)
    assert slib.ZMRsetobjective(sm.h, 1, 0.0, 0, None, None, 1, ints(0), ints(0), dbls(-1)) == 0
    sm.update()
    assert slib.ZMRtunemodel(sm.h) == 10020  # Q not PSD
    assert "PSD" in sm.err()
