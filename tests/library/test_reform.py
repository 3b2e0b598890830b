"""Reformulations solved end to end: each small model has an optimum known by
hand; refused forms answer with a code, never an approximate optimum."""

import math

import pytest

from solve_support import ERROR_NOT_SUPPORTED, INF, OPTIMAL, dbls, ints


def add_sos(m, typ, members, weights):
    code = m.lib.ZMRaddsos(m.h, 1, len(members), ints(typ), ints(0), ints(*members), dbls(*weights))
    assert code == 0, m.err()


def sos1(m):
    # max x0 + 2x1 + 3x2 with at most one nonzero: 3.
    for c in (1, 2, 3):
        m.var(ub=1, obj=c)
    add_sos(m, 1, [0, 1, 2], [1, 2, 3])
    m.maximize()
    return 3


def sos2(m):
    # max 3x0 + x1 + 0x2 + 3x3, two adjacent nonzeros at most: (x0, x1) = 4.
    for c in (3, 1, 0, 3):
        m.var(ub=1, obj=c)
    add_sos(m, 2, [0, 1, 2, 3], [1, 2, 3, 4])
    m.maximize()
    return 4


def sos2_weights_order(m):
    # Members listed out of weight order: the order of weights decides
    # adjacency. Weights put x3 next to x0, so (x0, x3) = 6.
    for c in (3, 1, 0, 3):
        m.var(ub=1, obj=c)
    add_sos(m, 2, [0, 1, 2, 3], [1, 3, 4, 2])
    m.maximize()
    return 6


def gen_max(m):
    # z = max(x, y, 2), x + y >= 6, x, y in [0, 5]: min z = 3.
    m.var(ub=5)
    m.var(ub=5)
    m.var(ub=10, obj=1)
    m.constr([(0, 1), (1, 1)], b">", 6)
    assert m.lib.ZMRaddgenconstrMax(m.h, b"g", 2, 2, ints(0, 1), 2.0) == 0, m.err()
    return 3


def gen_max_constant_wins(m):
    # z = max(x, 7) with x in [0, 5]: min z = 7.
    m.var(ub=5)
    m.var(ub=10, obj=1)
    assert m.lib.ZMRaddgenconstrMax(m.h, b"g", 1, 1, ints(0), 7.0) == 0, m.err()
    return 7


def gen_min(m):
    # z = min(x, y, 4), x + y <= 6, x, y in [0, 10]: max z = 3.
    m.var(ub=10)
    m.var(ub=10)
    m.var(ub=10, obj=1)
    m.constr([(0, 1), (1, 1)], b"<", 6)
    assert m.lib.ZMRaddgenconstrMin(m.h, b"g", 2, 2, ints(0, 1), 4.0) == 0, m.err()
    m.maximize()
    return 3


def gen_abs(m):
    # z = |x|, x in [-5, 3]: max z = 5.
    m.var(lb=-5, ub=3)
    m.var(obj=1, ub=10)
    assert m.lib.ZMRaddgenconstrAbs(m.h, b"g", 1, 0) == 0, m.err()
    m.maximize()
    return 5


def gen_abs_min(m):
    # z = |x|, x <= -2: min z = 2.
    m.var(lb=-5, ub=5)
    m.var(obj=1, ub=10)
    m.constr([(0, 1)], b"<", -2)
    assert m.lib.ZMRaddgenconstrAbs(m.h, b"g", 1, 0) == 0, m.err()
    return 2


def gen_and(m):
    # z = a AND b; max z - 0.4a - 0.4b = 0.2 with a = b = z = 1.
    m.var(obj=-0.4, vtype=b"B")
    m.var(obj=-0.4, vtype=b"B")
    m.var(obj=1, vtype=b"B")
    assert m.lib.ZMRaddgenconstrAnd(m.h, b"g", 2, 2, ints(0, 1)) == 0, m.err()
    m.maximize()
    return 0.2


def gen_or(m):
    # z = a OR b; min a + b + 2(1 - z) = 1.
    m.var(obj=1, vtype=b"B")
    m.var(obj=1, vtype=b"B")
    m.var(obj=-2, vtype=b"B")
    assert m.lib.ZMRsetdblattr(m.h, b"ObjCon", 2.0) == 0
    assert m.lib.ZMRaddgenconstrOr(m.h, b"g", 2, 2, ints(0, 1)) == 0, m.err()
    return 1


def gen_norm1(m):
    # z = |x| + |y|, x - y = 4, bounds [-3, 3]: min z = 4.
    m.var(lb=-3, ub=3)
    m.var(lb=-3, ub=3)
    m.var(obj=1, ub=INF)
    m.constr([(0, 1), (1, -1)], b"=", 4)
    assert m.lib.ZMRaddgenconstrNorm(m.h, b"g", 2, 2, ints(0, 1), 1.0) == 0, m.err()
    return 4


def gen_norm_inf(m):
    # z = max(|x|, |y|), x - y = 4: min z = 2 at (2, -2).
    m.var(lb=-3, ub=3)
    m.var(lb=-3, ub=3)
    m.var(obj=1, ub=INF)
    m.constr([(0, 1), (1, -1)], b"=", 4)
    assert m.lib.ZMRaddgenconstrNorm(m.h, b"g", 2, 2, ints(0, 1), 1e100) == 0, m.err()
    return 2


def indicator(binval, expected):
    def build(m):
        # b = binval  =>  x <= 2; max x + 9b (binval 1) or max x - 9b (binval 0).
        m.var(ub=10, obj=1)
        m.var(vtype=b"B", obj=9 if binval else -9)
        assert m.lib.ZMRaddgenconstrIndicator(m.h, b"g", 1, binval, 1, ints(0), dbls(1), b"<", 2.0) == 0, (
            m.err()
        )
        m.maximize()
        return expected

    return build


def indicator_geq_eq(m):
    # b = 1 => x + y = 3 and b = 1 => x >= 2; min 5(1-b) + x + 2y: b = 1, x = 3, y = 0: 3.
    m.var(ub=10, obj=1)
    m.var(ub=10, obj=2)
    m.var(vtype=b"B", obj=-5)
    assert m.lib.ZMRsetdblattr(m.h, b"ObjCon", 5.0) == 0
    assert m.lib.ZMRaddgenconstrIndicator(m.h, b"e", 2, 1, 2, ints(0, 1), dbls(1, 1), b"=", 3.0) == 0, m.err()
    assert m.lib.ZMRaddgenconstrIndicator(m.h, b"g", 2, 1, 1, ints(0), dbls(1), b">", 2.0) == 0, m.err()
    return 3


def pwl_points(xs, ys):
    return len(xs), dbls(*xs), dbls(*ys)


def gen_pwl(m):
    # y = f(x) through (0,0), (1,2), (3,3), extended to x <= 5; max y - x = 1 at x = 1.
    m.var(ub=5, obj=-1)
    m.var(lb=-INF, obj=1)
    n, xs, ys = pwl_points([0, 1, 3], [0, 2, 3])
    assert m.lib.ZMRaddgenconstrPWL(m.h, b"g", 0, 1, n, xs, ys) == 0, m.err()
    m.maximize()
    return 1


def gen_pwl_nonconvex(m):
    # Peaks at x = 1 (1) and x = 3 (1): max y - 0.1x = 0.9.
    m.var(ub=3, obj=-0.1)
    m.var(lb=-INF, obj=1)
    n, xs, ys = pwl_points([0, 1, 2, 3], [0, 1, 0, 1])
    assert m.lib.ZMRaddgenconstrPWL(m.h, b"g", 0, 1, n, xs, ys) == 0, m.err()
    m.maximize()
    return 0.9


def gen_pwl_extension(m):
    # Points (1,1), (2,3): beyond them the end segments continue (slope 2);
    # x in [0, 4]: max y = 7 at x = 4, min would be -1 at x = 0.
    m.var(ub=4)
    m.var(lb=-INF, obj=1)
    n, xs, ys = pwl_points([1, 2], [1, 3])
    assert m.lib.ZMRaddgenconstrPWL(m.h, b"g", 0, 1, n, xs, ys) == 0, m.err()
    m.maximize()
    return 7


def pwl_obj_convex(m):
    # min f(x), f through (0,4), (2,0), (4,4); x free: the convex form, 0 at x = 2.
    m.var(lb=-INF, obj=5)  # the linear Obj is replaced by the PWL function
    n, xs, ys = pwl_points([0, 2, 4], [4, 0, 4])
    assert m.lib.ZMRsetpwlobj(m.h, 0, n, xs, ys) == 0, m.err()
    m.constr([(0, 1)], b">", -10)
    return 0


def pwl_obj_nonconvex(m):
    # min f(x), f through (0,2), (1,0), (2,2), (3,-1), (4,2), x in [0, 4]: -1.
    m.var(ub=4)
    n, xs, ys = pwl_points([0, 1, 2, 3, 4], [2, 0, 2, -1, 2])
    assert m.lib.ZMRsetpwlobj(m.h, 0, n, xs, ys) == 0, m.err()
    return -1


MODELS = [
    sos1,
    sos2,
    sos2_weights_order,
    gen_max,
    gen_max_constant_wins,
    gen_min,
    gen_abs,
    gen_abs_min,
    gen_and,
    gen_or,
    gen_norm1,
    gen_norm_inf,
    indicator(1, 11),
    indicator(0, 2),
    indicator_geq_eq,
    gen_pwl,
    gen_pwl_nonconvex,
    gen_pwl_extension,
    pwl_obj_convex,
    pwl_obj_nonconvex,
]


@pytest.mark.parametrize("build", MODELS, ids=lambda f: f.__name__)
def test_reformulated_optimum(sm, build):
    expected = build(sm)
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(expected, abs=1e-6)


def test_pwl_objective_keeps_x_consistent(sm):
    pwl_obj_nonconvex(sm)
    assert sm.optimize() == 0
    assert sm.values(b"X", 1) == pytest.approx([3], abs=1e-6)


def test_function_constraint_solved_to_optimality_is_optimal(sm, slib):
    # y = exp(x), x in [0, 1]: max y. The end point is a breakpoint, so the
    # approximation is exact there; the solve proved its model optimal.
    sm.var(ub=1)
    sm.var(lb=-INF, obj=1)
    assert slib.ZMRaddgenconstrExp(sm.h, b"e", 0, 1, b"") == 0, sm.err()
    sm.maximize()
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(math.e, abs=1e-9)
    assert sm.dattr(b"ConstrVio")[1] == pytest.approx(0, abs=1e-9)


def test_approximation_error_shows_in_the_quality_attributes(sm, slib):
    # y = x^2 with x = 0.3 between breakpoints: y is read off the chord, and
    # its distance from 0.09 is the error, at the general constraint's
    # combined index (after the one linear constraint).
    sm.var(ub=2)
    sm.var(lb=-INF, obj=1)
    sm.constr([(0, 1)], b"=", 0.3)
    assert slib.ZMRaddgenconstrPow(sm.h, b"sq", 0, 1, b"", 2.0) == 0, sm.err()
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    error = sm.objval() - 0.09
    assert 0 < error <= 1e-3  # the default FuncPieceError
    for name in (b"ConstrVio", b"ConstrResidual", b"MaxVio"):
        assert sm.dattr(name)[1] == pytest.approx(error, rel=1e-9), name
    assert sm.count(b"ConstrVioIndex") == 1


def test_function_constraint_pieces_follow_the_error_parameter(sm, slib):
    # min y - x with y = x^2 on [0, 2]: the true optimum is -0.25 at x = 0.5.
    sm.var(ub=2, obj=-1)
    sm.var(lb=-INF, obj=1)
    assert slib.ZMRaddgenconstrPow(sm.h, b"p", 0, 1, b"", 2.0) == 0, sm.err()
    sm.set_param(b"FuncPieceError", 1e-4)
    assert sm.optimize() == 0, sm.err()
    assert sm.objval() == pytest.approx(-0.25, abs=2e-4)


def test_polynomial_of_degree_one_is_exact(sm, slib):
    # y = 2x + 1, x in [0, 3]: max y = 7, and a linear function is solved exactly.
    sm.var(ub=3)
    sm.var(lb=-INF, obj=1)
    assert slib.ZMRaddgenconstrPoly(sm.h, b"p", 0, 1, 2, dbls(2, 1), b"") == 0, sm.err()
    sm.maximize()
    assert sm.optimize() == 0
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(7)


def refuse_max_unbounded(m):
    m.var()  # ub infinite
    m.var(obj=1)
    assert m.lib.ZMRaddgenconstrMax(m.h, b"g", 1, 1, ints(0), -1e100) == 0


def refuse_norm2(m):
    m.var(lb=-1, ub=1)
    m.var(obj=1)
    assert m.lib.ZMRaddgenconstrNorm(m.h, b"g", 1, 1, ints(0), 2.0) == 0


def refuse_indicator_unbounded(m):
    m.var(ub=INF)
    m.var(vtype=b"B")
    assert m.lib.ZMRaddgenconstrIndicator(m.h, b"g", 1, 1, 1, ints(0), dbls(1), b"<", 2.0) == 0


def refuse_sos_unbounded(m):
    m.var()
    m.var()
    add_sos(m, 1, [0, 1], [1, 2])


def refuse_abs_unbounded(m):
    m.var(lb=-INF)
    m.var()
    assert m.lib.ZMRaddgenconstrAbs(m.h, b"g", 1, 0) == 0


def refuse_function_unbounded(m):
    m.var()
    m.var(lb=-INF)
    assert m.lib.ZMRaddgenconstrExp(m.h, b"g", 0, 1, b"") == 0


def refuse_log_domain(m):
    m.var(lb=-2, ub=0)
    m.var(lb=-INF)
    assert m.lib.ZMRaddgenconstrLog(m.h, b"g", 0, 1, b"") == 0


def refuse_tan_pole(m):
    m.var(lb=0, ub=2)
    m.var(lb=-INF)
    assert m.lib.ZMRaddgenconstrTan(m.h, b"g", 0, 1, b"") == 0


def refuse_pwl_beyond_points(m):
    m.var(ub=INF)
    m.var(lb=-INF)
    n, xs, ys = pwl_points([0, 1], [0, 1])
    assert m.lib.ZMRaddgenconstrPWL(m.h, b"g", 0, 1, n, xs, ys) == 0


@pytest.mark.parametrize(
    "build",
    [
        refuse_max_unbounded,
        refuse_norm2,
        refuse_indicator_unbounded,
        refuse_sos_unbounded,
        refuse_abs_unbounded,
        refuse_function_unbounded,
        refuse_log_domain,
        refuse_tan_pole,
        refuse_pwl_beyond_points,
    ],
    ids=lambda f: f.__name__,
)
def test_refused_reformulations(sm, slib, build, highs_only):
    # On HiGHS alone these models are refused with their routing row's code.
    for name in ("ZMRaddgenconstrLog", "ZMRaddgenconstrTan"):
        getattr(slib, name).argtypes = getattr(slib, "ZMRaddgenconstrExp").argtypes
    build(sm)
    assert sm.optimize() == ERROR_NOT_SUPPORTED
    assert sm.err()
    assert sm.status() == 1


def test_exact_nonlinear_treatment_is_refused(sm, slib, highs_only):
    # On HiGHS alone these models are refused with their routing row's code.
    sm.var(ub=1)
    sm.var(lb=-INF, obj=1)
    assert slib.ZMRaddgenconstrExp(sm.h, b"e", 0, 1, b"") == 0, sm.err()
    sm.set_param(b"FuncNonlinear", 1)
    assert sm.optimize() == ERROR_NOT_SUPPORTED
    assert "nonlinear" in sm.err()


def test_logarithm_near_zero_stays_small_and_close(sm, slib):
    # y = ln x on [1e-3, 10]: max y - x is ln 1 - 1 = -1 at x = 1. Breakpoints
    # follow the curvature, so the model stays small and within the error.
    sm.var(lb=1e-3, ub=10, obj=-1)
    sm.var(lb=-INF, obj=1)
    getattr(slib, "ZMRaddgenconstrLog").argtypes = getattr(slib, "ZMRaddgenconstrExp").argtypes
    assert slib.ZMRaddgenconstrLog(sm.h, b"l", 0, 1, b"") == 0, sm.err()
    sm.maximize()
    assert sm.optimize() == 0, sm.err()
    assert sm.status() == OPTIMAL
    assert sm.objval() == pytest.approx(-1, abs=2e-3)
    assert sm.dattr(b"Runtime")[1] < 30


@pytest.mark.parametrize("pieces", [2, 4])
def test_function_pieces_parameter(sm, slib, pieces):
    # y = x^2 on [0, 2] with equal pieces: breakpoints at 0, 1, 2 (or 0, .5, ...);
    # min y - x is then -0.25 with 4 pieces (x = .5) and 0 with 2 (x = 0 or 1).
    sm.var(ub=2, obj=-1)
    sm.var(lb=-INF, obj=1)
    assert slib.ZMRaddgenconstrPow(sm.h, b"p", 0, 1, b"", 2.0) == 0, sm.err()
    sm.set_param(b"FuncPieces", pieces)
    assert sm.optimize() == 0
    assert sm.objval() == pytest.approx({2: 0.0, 4: -0.25}[pieces], abs=1e-9)
