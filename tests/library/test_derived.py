"""Derived models: built from the source's updated state, solved to the
values that their definitions give by hand."""

import ctypes

import pytest

from conftest import (
    ERROR_DATA_NOT_AVAILABLE,
    ERROR_INDEX_OUT_OF_RANGE,
    ERROR_INVALID_ARGUMENT,
    ERROR_NOT_FOR_MIP,
    ERROR_NOT_SUPPORTED,
    ERROR_NULL_ARGUMENT,
    INF,
    Model,
    dbls,
    ints,
)


def derived(lib, call, src):
    out = ctypes.c_void_p(1)
    fn = getattr(lib, call)
    fn.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    code = fn(src.h, ctypes.byref(out))
    if code:
        assert out.value is None
        return code, None
    m = Model.__new__(Model)
    m.lib, m.h = lib, out
    return 0, m


def solve(lib, m):
    lib.ZMRoptimize.argtypes = [ctypes.c_void_p]
    assert lib.ZMRoptimize(m.h) == 0, m.err()
    v = ctypes.c_double()
    assert lib.ZMRgetdblattr(m.h, b"ObjVal", ctypes.byref(v)) == 0, m.err()
    return v.value


def quiet(lib, m):
    lib.ZMRsetintparam(lib.ZMRgetenv(m.h), b"OutputFlag", 0)


# (variables (lb, ub, obj), rows (terms, sense, rhs), sense)
LPS = [
    ([(0, INF, 1), (0, INF, 2)], [([(0, 1), (1, 1)], b">", 3), ([(0, 1), (1, -1)], b"<", 1)], 1),
    ([(-INF, INF, 1), (1, 4, -1)], [([(0, 1), (1, 2)], b"=", 5), ([(0, 1)], b">", -2)], 1),
    (
        [(0, 10, 3), (-5, 5, 2), (2, 2, 1)],
        [([(0, 1), (1, 1), (2, 1)], b"<", 8), ([(0, 1), (1, -1)], b">", -3)],
        -1,
    ),
    ([(-3, INF, -1), (0, INF, -1)], [([(0, 1), (1, 1)], b"<", 4), ([(0, 1)], b"<", INF)], 1),
]


def build(lib, env, vars_, rows, sense, vtypes=None):
    m = Model(lib, env)
    quiet(lib, m)
    for k, (lb, ub, obj) in enumerate(vars_):
        t = vtypes[k] if vtypes else b"C"
        assert m.addvar(lb=lb, ub=ub, obj=obj, vtype=t) == 0
    for terms, s, rhs in rows:
        assert m.addconstr([j for j, _ in terms], [v for _, v in terms], s, rhs) == 0
    assert lib.ZMRsetintattr(m.h, b"ModelSense", sense) == 0
    assert lib.ZMRsetdblattr(m.h, b"ObjCon", 0.5) == 0
    m.update()
    return m


@pytest.mark.parametrize("case", range(len(LPS)))
def test_dual_has_the_primal_optimum(lib, env, case):
    p = build(lib, env, *LPS[case])
    code, d = derived(lib, "ZMRdualmodel", p)
    assert code == 0, p.err()
    assert solve(lib, d) == pytest.approx(solve(lib, p))
    d.free()
    p.free()


def test_dual_refuses_mip_and_qp(lib, env):
    m = build(lib, env, [(0, 1, 1), (0, 1, 1)], [], 1, vtypes=[b"B", b"C"])
    assert derived(lib, "ZMRdualmodel", m)[0] == ERROR_NOT_FOR_MIP
    # The text goes to the user's environment as well.
    assert b"continuous" in lib.ZMRgeterrormsg(env)
    m.free()
    m = build(lib, env, [(0, 1, 1)], [], 1)
    lib.ZMRsetobjective(m.h, 0, 0.0, 0, None, None, 1, ints(0), ints(0), dbls(1.0))
    m.update()
    assert derived(lib, "ZMRdualmodel", m)[0] == ERROR_NOT_SUPPORTED
    m.free()


def test_relax_fixed_and_feasibility(lib, env):
    # max 3x + 2y + z, x + y + z <= 2.5, x, y binary, z semi-continuous in [1, 2].
    m = build(
        lib,
        env,
        [(0, 1, 3), (0, 1, 2), (1, 2, 1)],
        [([(0, 1), (1, 1), (2, 1)], b"<", 2.5)],
        -1,
        vtypes=[b"B", b"B", b"S"],
    )
    assert lib.ZMRaddsos(m.h, 1, 2, ints(1), ints(0), ints(0, 1), dbls(1, 2)) == 0
    m.update()
    m.addvar()  # pending: not part of any derived model
    code, r = derived(lib, "ZMRrelaxmodel", m)
    assert code == 0
    assert r.count(b"NumVars") == 3 and r.count(b"NumSOS") == 0 and r.count(b"IsMIP") == 0
    assert r.dbl(b"LB", 2) == (0, 0.0)  # semi-continuous: relaxed down to 0
    assert solve(lib, r) == pytest.approx(0.5 + 3 + 2 + 0.5)  # x = y = 1, z = 0.5
    assert derived(lib, "ZMRfixmodel", m)[0] == ERROR_DATA_NOT_AVAILABLE
    m.update()
    best = solve(lib, m)
    assert best == pytest.approx(0.5 + 3 + 1.5)  # SOS1: x only, z = 1.5
    code, f = derived(lib, "ZMRfixmodel", m)
    assert code == 0 and f.count(b"IsMIP") == 0
    assert solve(lib, f) == pytest.approx(best)
    code, z = derived(lib, "ZMRfeasibility", m)
    assert code == 0 and solve(lib, z) == 0.0
    for d in (r, f, z):
        d.free()
    # In place: no SOS and no general constraints remain, rows keep their numbers.
    assert lib.ZMRconverttofixed(m.h) == 0
    assert m.count(b"NumSOS") == 0 and m.count(b"IsMIP") == 0 and m.count(b"NumConstrs") == 1
    assert solve(lib, m) == pytest.approx(best)
    m.free()


def test_linearize_products_with_a_binary_factor(lib, env):
    # min -x*y - 2 x*z + z, x, y binary, z in [0, 3]: x = y = 1, z = 3 gives -4.
    m = build(lib, env, [(0, 1, 0), (0, 1, 0), (0, 3, 1)], [], 1, vtypes=[b"B", b"B", b"C"])
    lib.ZMRsetobjective(m.h, 0, 0.0, 1, ints(2), dbls(1.0), 2, ints(0, 0), ints(1, 2), dbls(-1.0, -2.0))
    m.update()
    code, lin = derived(lib, "ZMRlinearizemodel", m)
    assert code == 0, m.err()
    assert lin.count(b"NumQNZs") == 0 and lin.count(b"NumVars") == 5
    assert solve(lib, lin) == pytest.approx(-4.0)
    lin.free()
    # A product of two continuous variables has no exact linear form.
    lib.ZMRsetobjective(m.h, 0, 0.0, 0, None, None, 1, ints(2), ints(2), dbls(1.0))
    m.update()
    assert derived(lib, "ZMRlinearizemodel", m)[0] == ERROR_NOT_SUPPORTED
    m.free()


def test_single_scenario(lib, env):
    m = build(lib, env, [(0, 10, -1)], [], 1)
    assert derived(lib, "ZMRsinglescenariomodel", m)[0] == ERROR_INVALID_ARGUMENT
    lib.ZMRsetintattr(m.h, b"NumScenarios", 2)
    m.update()
    lib.ZMRsetintparam(lib.ZMRgetenv(m.h), b"ScenarioNumber", 1)
    assert lib.ZMRsetdblattrelement(m.h, b"ScenNUB", 0, 4.0) == 0
    m.update()
    code, s = derived(lib, "ZMRsinglescenariomodel", m)
    assert code == 0 and s.dbl(b"UB", 0) == (0, 4.0) and s.count(b"NumScenarios") == 0
    assert solve(lib, s) == pytest.approx(0.5 - 4.0)
    s.free()
    lib.ZMRsetintparam(lib.ZMRgetenv(m.h), b"ScenarioNumber", 2)
    assert derived(lib, "ZMRsinglescenariomodel", m)[0] == ERROR_INDEX_OUT_OF_RANGE
    m.free()


def test_null_source(lib):
    out = ctypes.c_void_p(1)
    lib.ZMRrelaxmodel.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    assert lib.ZMRrelaxmodel(None, ctypes.byref(out)) == ERROR_NULL_ARGUMENT and out.value is None


@pytest.mark.parametrize("case", range(len(LPS)))
def test_presolved_model_keeps_the_optimum(lib, env, case):
    p = build(lib, env, *LPS[case])
    code, d = derived(lib, "ZMRpresolvemodel", p)
    assert code == 0, p.err()
    assert d.count(b"NumVars") <= p.count(b"NumVars")
    assert solve(lib, d) == pytest.approx(solve(lib, p))
    d.free()
    p.free()


def test_presolve_of_a_mip_and_refusals(lib, env):
    m = build(lib, env, [(0, 5, 2), (0, 5, 3)], [([(0, 2), (1, 2)], b"<", 7)], -1, vtypes=[b"I", b"I"])
    code, d = derived(lib, "ZMRpresolvemodel", m)
    assert code == 0 and solve(lib, d) == pytest.approx(solve(lib, m))
    d.free()
    lib.ZMRsetobjective(m.h, 0, 0.0, 0, None, None, 1, ints(0), ints(1), dbls(1.0))
    m.update()
    assert derived(lib, "ZMRpresolvemodel", m)[0] == ERROR_NOT_SUPPORTED
    m.free()
    m = build(lib, env, [(0, 1, 1)], [([(0, 1)], b">", 2)], 1)
    assert derived(lib, "ZMRpresolvemodel", m)[0] == ERROR_NOT_SUPPORTED
    assert b"infeasible" in lib.ZMRgeterrormsg(env)
    m.free()
