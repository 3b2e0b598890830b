"""The MLinExpr roads that make matrix quadratic expressions: element-wise
products with variables and expressions, matrix products with an MVar or
another MLinExpr on either side, and the MVar products that lead there.

Every result is evaluated at a fixed point (variables fixed by their
bounds, the model solved) and compared with NumPy's own arithmetic."""

import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import zemlorpy as zp
from zemlorpy import MLinExpr, Model

pytestmark = pytest.mark.skipif(not hasattr(zp, "MQuadExpr"), reason="MQuadExpr is not built yet")

rng = np.random.default_rng(7)
XV = rng.uniform(-2, 2, 3)
YV = rng.uniform(-2, 2, 3)
ZV = rng.uniform(-2, 2, (3, 2))


@pytest.fixture
def fixed():
    """x (3,), y (3,), z (3, 2) fixed at XV, YV, ZV; solved on first use."""
    m = Model("mlinexpr_quad")
    m.Params.OutputFlag = 0
    x = m.addMVar(3, lb=XV, ub=XV, name="x")
    y = m.addMVar(3, lb=YV, ub=YV, name="y")
    z = m.addMVar((3, 2), lb=ZV, ub=ZV, name="z")
    m.update()

    def value(e):
        if m.SolCount == 0:
            m.optimize()
        return np.asarray(e.getValue())

    yield x, y, z, value
    m.dispose()


A = np.array([[1.0, 0.0, 2.0], [0.0, -1.0, 3.0], [4.0, 1.0, 0.0]])
B = np.array([0.5, -1.0, 2.0])


def mq(e):
    return type(e).__name__ == "MQuadExpr"


# ---- element-wise products ----

ELEMENTWISE = {
    "compact times MVar": (lambda x, y, z: (A @ x + B) * y, lambda: (A @ XV + B) * YV),
    "full times MVar": (lambda x, y, z: (A @ x + B)._to_full() * y, lambda: (A @ XV + B) * YV),
    "times Var": (lambda x, y, z: (A @ x) * y[1].item(), lambda: (A @ XV) * YV[1]),
    "times LinExpr": (
        lambda x, y, z: (x + 1.0) * (2.0 * y[0].item() + 3.0),
        lambda: (XV + 1.0) * (2.0 * YV[0] + 3.0),
    ),
    "broadcast to (3, 2)": (lambda x, y, z: (x + B)[:, None]._to_full() * z, lambda: (XV + B)[:, None] * ZV),
    "expression times expression": (
        lambda x, y, z: (x - 1.0) * (A @ y)[None, :],
        lambda: (XV - 1.0) * (A @ YV)[None, :],
    ),
    "constant element times Var": (
        lambda x, y, z: (np.zeros(3) @ x + 4.0) * y[2].item(),
        lambda: np.array(4.0 * YV[2]),
    ),
    "MVar times MVar": (lambda x, y, z: x * y, lambda: XV * YV),
    "array times MVar times MVar": (lambda x, y, z: B * x * y, lambda: B * XV * YV),
    "square": (lambda x, y, z: x**2, lambda: XV**2),
}


@pytest.mark.parametrize("build, expect", ELEMENTWISE.values(), ids=ELEMENTWISE.keys())
def test_elementwise_products_are_quadratic(fixed, build, expect):
    x, y, z, value = fixed
    e = build(x, y, z)
    assert mq(e)
    assert value(e) == pytest.approx(expect())
    assert e.shape == np.shape(expect())


def test_elementwise_products_leave_their_operands(fixed):
    x, y, z, value = fixed
    e = A @ x + B
    f = y + 1.0
    p = e * f
    assert e._is_compact and f._is_compact and not p._is_compact
    assert value(e) == pytest.approx(A @ XV + B) and value(f) == pytest.approx(YV + 1.0)
    # The in-place product does not take variables: the name is rebound.
    g = e
    g *= y
    assert mq(g) and not mq(e) and value(e) == pytest.approx(A @ XV + B)


def test_split_separates_quadratic_and_linear_shares(fixed):
    x, y, z, value = fixed
    a, b = x[0].item(), y[0].item()
    q = zp.QuadExpr()
    q += 2.0 * a * b
    q += 1.0 * a * b
    q += 3.0 * a + 0.0 * b + 1.5
    mixarr = np.array([q, zp.LinExpr(2.0, b)], dtype=object)
    learr = MLinExpr._split_lin_quad(mixarr)
    assert mixarr[0].size() == 1 and mixarr[0].getCoeff(0) == 3.0
    assert mixarr[0].getLinExpr().size() == 0
    assert learr[0].size() == 1 and learr[0].getConstant() == 1.5
    assert mixarr[1].size() == 0 and learr[1].getVar(0) is b
    assert MLinExpr._split_lin_quad(np.empty((0, 2), dtype=object)).shape == (0, 2)
    with pytest.raises(TypeError, match="Cannot convert str to zemlorpy.LinExpr"):
        MLinExpr._split_lin_quad(np.array(["text"], dtype=object))
    whole = 2.0 * a * b + 3.0 * a
    refused = np.array([whole, None], dtype=object)
    with pytest.raises(TypeError, match="Cannot convert NoneType"):
        MLinExpr._split_lin_quad(refused)
    assert refused[0] is whole and whole.getLinExpr().size() == 1


# ---- matrix products ----

MATMUL = {
    "compact @ MVar": (lambda x, y, z: (A @ x + B) @ y, lambda: (A @ XV + B) @ YV, True),
    "compact @ MVar (3, 2)": (lambda x, y, z: (A @ x + B) @ z, lambda: (A @ XV + B) @ ZV, False),
    "full @ MVar": (lambda x, y, z: (A @ x + B)._to_full() @ y, lambda: (A @ XV + B) @ YV, False),
    "MVar @ compact": (lambda x, y, z: y @ (A @ x + B), lambda: YV @ (A @ XV + B), True),
    "MVar (3, 2).T @ compact": (lambda x, y, z: z.T @ (A @ x + B), lambda: ZV.T @ (A @ XV + B), False),
    "MVar @ full": (lambda x, y, z: y @ (A @ x + B)._to_full(), lambda: YV @ (A @ XV + B), False),
    "compact @ compact": (lambda x, y, z: (A @ x + B) @ (x - y), lambda: (A @ XV + B) @ (XV - YV), True),
    "compact @ constant-only": (lambda x, y, z: (x + 1.0) @ MLinExpr.zeros(3), lambda: np.array(0.0), True),
    "full @ compact": (
        lambda x, y, z: (x + 1.0)._to_full() @ (A @ y),
        lambda: (XV + 1.0) @ (A @ YV),
        False,
    ),
    "row @ column": (
        lambda x, y, z: (x[None, :] + 1.0) @ (y[:, None] - 2.0),
        lambda: (XV[None, :] + 1.0) @ (YV[:, None] - 2.0),
        True,
    ),
    "MVar @ MVar": (lambda x, y, z: x @ y, lambda: XV @ YV, True),
    "x @ Q @ x": (lambda x, y, z: x @ sp.csr_matrix(A) @ x, lambda: XV @ A @ XV, True),
    "MVar @ full (3, 2)": (lambda x, y, z: x @ (z + 1.0), lambda: XV @ (ZV + 1.0), False),
}


@pytest.mark.parametrize("build, expect, compact", MATMUL.values(), ids=MATMUL.keys())
def test_matrix_products_with_variables(fixed, build, expect, compact):
    x, y, z, value = fixed
    e = build(x, y, z)
    assert mq(e) and e._is_compact == compact
    assert e.shape == np.shape(expect())
    assert value(e) == pytest.approx(expect())


def test_matrix_products_change_the_operands_form_as_the_rules_say(fixed):
    x, y, z, value = fixed
    e = A @ x + B
    e @ z
    assert e._is_compact and len(e._matmulparts) == 1
    f = y + 1.0
    g = x + 1.0
    g @ f._to_full()
    assert not g._is_compact
    h = (x + 1.0)._to_full()
    h @ f
    assert not f._is_compact and value(f) == pytest.approx(YV + 1.0)


@pytest.mark.parametrize(
    "build, shape",
    [
        (lambda x, z: (x[:0] + 1.0) @ z[:0], (2,)),
        (lambda x, z: (x + 1.0)[None, :1] @ z[:1, :0], (1, 0)),
        (lambda x, z: (x[:0] + 1.0)._to_full() @ x[:0], ()),
        (lambda x, z: z[:, :0].T @ (x + 1.0), (0,)),
        (lambda x, z: (x[:0] + 1.0) @ (x[:0] + 2.0), ()),
    ],
)
def test_empty_products_give_well_formed_zeros(fixed, build, shape):
    x, y, z, value = fixed
    e = build(x, z)
    assert mq(e) and e.shape == shape
    assert value(e) == pytest.approx(np.zeros(shape))


def test_mismatching_and_unsupported_operands(fixed):
    x, y, z, value = fixed
    e = A @ x
    with pytest.raises(ValueError, match="Mismatching inner dimensions 3 vs. 2"):
        e @ x[:2]
    with pytest.raises(TypeError):
        e @ y[0].item()
    assert e._is_compact
    with pytest.raises(ValueError, match="Input operand does not have enough dimensions"):
        x @ 2.0
    with pytest.raises(zp.ZemlorError, match="raised to a power of two"):
        x**3
    with pytest.raises(ValueError):
        (e._to_full() * z[:2])


def test_objective_in_matrix_form_solves_to_the_scalar_optimum():
    Q = np.array([[2.0, 0.5, 0.0], [0.5, 1.0, 0.2], [0.0, 0.2, 3.0]])
    c = np.array([-1.0, 2.0, -0.5])
    results = []
    for matrix in (True, False):
        with Model("qp") as m:
            m.Params.OutputFlag = 0
            x = m.addMVar(3, lb=-5, ub=5, name="x")
            if matrix:
                obj = (x - 0.5) @ sp.csr_matrix(Q) @ x + c @ x
            else:
                v = x.tolist()
                obj = zp.QuadExpr()
                for i in range(3):
                    obj += c[i] * v[i] - 0.5 * sum(Q[i, j] * v[j] for j in range(3))
                    for j in range(3):
                        obj += Q[i, j] * v[i] * v[j]
            m.setObjective(obj)
            m.optimize()
            results.append(m.ObjVal)
    assert results[0] == pytest.approx(results[1], abs=1e-6)


def test_full_products_warn_on_long_chains(fixed):
    x, y, z, value = fixed
    m = x.__class__
    e = (x + 1.0)._to_full()
    with pytest.warns(RuntimeWarning, match="Chained matrix multiplications"):
        e @ np.ones((3, 30))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        e @ np.ones((3, 25))
        e @ z
    assert m is not None


def test_sums_and_comparisons_with_quadratic_operands(fixed):
    x, y, z, value = fixed
    a, b = x[0].item(), y[0].item()
    q = 2.0 * a * b + 1.0
    for e in (A @ x + B, (A @ x + B)._to_full()):
        total = e + q
        assert mq(total) and value(total) == pytest.approx(A @ XV + B + 2.0 * XV[0] * YV[0] + 1.0)
        tc = e <= q
        assert mq(tc._lhs) and tc._sense == "<"
        assert value(tc._lhs) == pytest.approx(A @ XV + B - 2.0 * XV[0] * YV[0] - 1.0)
    m = x * y
    assert (A @ x).__add__(m) is NotImplemented
    assert value((A @ x) + m) == pytest.approx(A @ XV + XV * YV)
    assert value((A @ x) - m) == pytest.approx(A @ XV - XV * YV)
    assert (A @ x).__mul__(q) is NotImplemented
