"""MQuadExpr: its two forms, factories, indexing and assignment, arithmetic,
matrix products, sums, values, and the quadratic objectives built from it."""

import inspect
import math

import numpy as np
import pytest
import scipy.sparse as sp

import zemlorpy as zp
from zemlorpy import ZMR, MLinExpr, Model, MQuadExpr, ZemlorError

from test_solve import highs_objective


def quad_terms(qe):
    """{(name1, name2): coefficient} of a QuadExpr, merged over both orders."""
    out = {}
    for i in range(qe.size()):
        key = tuple(sorted((qe.getVar1(i).VarName, qe.getVar2(i).VarName)))
        out[key] = out.get(key, 0.0) + qe.getCoeff(i)
    return {k: v for k, v in out.items() if abs(v) > 1e-12}


def lin_terms(le):
    out = {}
    for i in range(le.size()):
        name = le.getVar(i).VarName
        out[name] = out.get(name, 0.0) + le.getCoeff(i)
    return {k: v for k, v in out.items() if abs(v) > 1e-12}, le.getConstant()


def value(e):
    """Every element of an expression as (quadratic terms, linear terms,
    constant), in C order; the expression keeps its value."""
    full = e._to_full() if e._is_compact else e
    ndle = full._ndle._to_full() if full._ndle._is_compact else full._ndle
    out = []
    for q, le in zip(full._qearr.ravel(), ndle._learr.ravel()):
        lin, const = lin_terms(le)
        out.append((quad_terms(q), lin, const))
    return out


@pytest.fixture
def vars3(model):
    x = model.addMVar(3, name="x")
    model.update()
    return x


Q3 = np.array([[1.0, 2.0, 0.0], [0.0, 3.0, 0.0], [4.0, 0.0, 5.0]])


def quadfun(x, Q=Q3):
    return MQuadExpr._from_quadfun(x, Q, x)


def expected_xqx(Q, names):
    out = {}
    for i, j in zip(*np.nonzero(Q)):
        key = tuple(sorted((names[i], names[j])))
        out[key] = out.get(key, 0.0) + Q[i, j]
    return out


NAMES = ["x[0]", "x[1]", "x[2]"]


# --- class assembly -------------------------------------------------------


def test_class_members_in_order_with_their_kinds_and_defaults():
    names = [
        k
        for k in vars(MQuadExpr)
        if k
        not in (
            "__module__",
            "__doc__",
            "__qualname__",
            "__dict__",
            "__weakref__",
            "__hash__",
            "__firstlineno__",
            "__static_attributes__",
        )
    ]
    assert names[:2] == ["__array_priority__", "_keep_compact"]
    assert len(names) == 74
    assert names[2:6] == ["__init__", "__repr__", "shape", "ndim"]
    assert names[-3:] == ["__ne__", "__pos__", "__neg__"]
    assert MQuadExpr.__bases__ == (object,) and MQuadExpr.__module__ == "zemlorpy"
    assert MQuadExpr.__array_priority__ == 100 and MQuadExpr._keep_compact == 1
    assert MQuadExpr.__hash__ is None
    assert isinstance(vars(MQuadExpr)["zeros"], classmethod)
    assert isinstance(vars(MQuadExpr)["_allows_compact"], staticmethod)
    for p in ("shape", "ndim", "size", "_is_compact"):
        prop = vars(MQuadExpr)[p]
        assert isinstance(prop, property) and prop.fset is None and prop.fdel is None
    assert MQuadExpr.__init__.__defaults__ == (None, None, None)
    assert MQuadExpr.sum.__defaults__ == (None,)
    assert MQuadExpr._from_mvar_times_mvar.__defaults__ == (False,)
    assert list(inspect.signature(MQuadExpr._from_quadfun).parameters) == ["x", "Q", "y", "c", "z", "d"]
    assert MQuadExpr.copy.__qualname__ == "MQuadExpr.copy"
    assert MQuadExpr.shape.__doc__ == "The shape of the expression, as a tuple of ints"
    assert "sum(axis=None)" in MQuadExpr.sum.__doc__
    assert not hasattr(MQuadExpr, "quadexpr_get_value")


# --- forms ----------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, ok",
    [
        ((), True),
        ((0,), True),
        ((1,), True),
        ((1, 1), True),
        ((0, 1), True),
        ((2,), False),
        ((1, 3), False),
        ((1, 1, 1), False),
    ],
)
def test_allows_compact(shape, ok):
    assert MQuadExpr._allows_compact(shape) is ok


def test_constructor_checks_the_form(model, vars3):
    ndle = MLinExpr.zeros(())
    coo = sp.coo_matrix(Q3)
    with pytest.raises(AssertionError):
        MQuadExpr(ndle=ndle)
    with pytest.raises(AssertionError):
        MQuadExpr(qearr=np.empty((), dtype=object), quadparts=[], ndle=ndle)
    with pytest.raises(AssertionError):
        MQuadExpr(quadparts=[], ndle=MLinExpr.zeros((2,)))
    with pytest.raises(AssertionError):
        MQuadExpr(quadparts=[(vars3, coo, vars3)], ndle=MLinExpr.zeros((0,)))
    with pytest.raises(AssertionError):
        MQuadExpr(quadparts=[(vars3, sp.csr_matrix(Q3), vars3)], ndle=ndle)
    with pytest.raises(AssertionError):
        MQuadExpr(quadparts=[(vars3, coo.astype(np.float32), vars3)], ndle=ndle)
    parts = []
    e = MQuadExpr(quadparts=parts, ndle=ndle)
    e._add_quadpart(vars3, Q3, vars3)
    assert parts is e._quadparts and len(parts) == 1 and parts[0][1].nnz == 5


NEITHER_FORM = "MQuadExpr holds neither of its forms: _quadparts and _qearr are both None"


@pytest.mark.parametrize("full", [False, True], ids=["compact", "full"])
@pytest.mark.parametrize(
    "use",
    [
        lambda e, m: e + 1,
        lambda e, m: e * 2,
        lambda e, m: e.item(),
        lambda e, m: repr(e),
        lambda e, m: e.copy(),
        lambda e, m: m.setObjective(e),
        lambda e, m: m.addConstr(e <= 1),
    ],
)
def test_an_expression_stripped_of_its_form_is_refused_with_the_reason(model, vars3, full, use):
    # The private fields are plain attributes: the assignment is taken, and
    # the first use says what is missing.
    e = vars3 @ vars3
    if full:
        e._convert_to_full()
        e._qearr = None
    else:
        e._quadparts = None
    with pytest.raises(TypeError, match=f"^{NEITHER_FORM}$"):
        use(e, model)


def test_an_expression_stripped_of_its_form_is_refused_under_optimisation(run_python):
    rc, out, err = run_python(
        """
        import zemlorpy as zp
        m = zp.Model()
        x = m.addMVar(2)
        m.update()
        e = x @ x
        e._quadparts = None
        for use in (lambda: e + 1, lambda: m.setObjective(e), lambda: e.item()):
            try:
                use()
            except TypeError as error:
                print(error)
        """,
        "-O",
    )
    assert rc == 0, err
    assert out.splitlines() == [NEITHER_FORM] * 3


def test_merging_parts_puts_blocks_on_the_diagonal(model):
    a = model.addMVar(2, name="a")
    b = model.addMVar(3, name="b")
    c = model.addMVar(4, name="c")
    d = model.addMVar(1, name="d")
    model.update()
    Q1 = np.ones((2, 4))
    Q2 = np.full((3, 1), 2.0)
    e = MQuadExpr(quadparts=[], ndle=MLinExpr.zeros(()))
    e._add_quadpart(a, Q1, c)
    e._add_quadpart(b, Q2, d)
    before = value(e)
    x, Q, y = e._extract_xQy()
    assert x.shape == (5,) and y.shape == (5,) and Q.shape == (5, 5)
    dense = Q.toarray()
    assert (dense[:2, :4] == 1).all() and (dense[2:, 4] == 2).all() and dense.sum() == 8 + 6
    assert value(e) == before and len(e._quadparts) == 1
    assert MQuadExpr.zeros(())._extract_xQy() == (None, None, None)


def test_conversion_to_full_keeps_the_value(vars3):
    e = quadfun(vars3) + 2.0
    full = e._to_full()
    assert e._is_compact and not full._is_compact
    assert value(full) == [(expected_xqx(Q3, NAMES), {}, 2.0)]
    ndle = e._ndle
    e._convert_to_full()
    assert not e._is_compact and e._ndle is not ndle and value(e) == value(full)


@pytest.mark.parametrize("shape", [(), (1,), (1, 1)])
def test_item_returns_a_copy(vars3, shape):
    e = quadfun(vars3) + np.zeros(shape)
    q = e.item()
    q.add(5.0)
    assert quad_terms(q) == expected_xqx(Q3, NAMES)
    assert value(e)[0][2] == 0.0


def test_item_of_other_sizes_raises(vars3):
    with pytest.raises(ValueError):
        MQuadExpr.zeros((0,)).item()
    with pytest.raises(ValueError):
        MQuadExpr.zeros(3).item()


# --- factories --------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, compact",
    [((), True), (1, True), ((1, 1), True), (3, False), ((1, 1, 1), False), ((0, 3), False), ((0,), True)],
)
def test_zeros(shape, compact):
    e = MQuadExpr.zeros(shape)
    expect = (shape,) if isinstance(shape, int) else shape
    assert e.shape == expect and e._is_compact is compact
    assert all(v == ({}, {}, 0.0) for v in value(e))
    if not compact:
        els = list(e._qearr.ravel())
        assert len({id(q) for q in els}) == len(els)


def test_zeros_full_ignores_the_shape_rule():
    assert not MQuadExpr._zeros_full((1,))._is_compact
    assert MQuadExpr._zeros_full(()).shape == ()


def test_keep_compact_off_builds_the_full_form(vars3, monkeypatch):
    monkeypatch.setattr(MQuadExpr, "_keep_compact", 0)
    assert not MQuadExpr.zeros(()).__getattribute__("_is_compact")
    assert not quadfun(vars3)._is_compact


@pytest.mark.parametrize(
    "left, right, shape, compact",
    [
        ((), (), (), True),
        ((1, 1), (1,), (1, 1), True),
        ((0,), (1,), (0,), True),
        ((2, 1), (3,), (2, 3), False),
        ((3,), (3,), (3,), False),
        ((0, 3), (3,), (0, 3), False),
    ],
)
def test_product_of_two_matrix_variables(model, left, right, shape, compact):
    a = model.addMVar(left, name="a")
    b = model.addMVar(right, name="b")
    model.update()
    e = MQuadExpr._from_mvar_times_mvar(a, b)
    assert e.shape == shape and e._is_compact is compact
    la = np.broadcast_to(a._vararr, shape).ravel()
    rb = np.broadcast_to(b._vararr, shape).ravel()
    expect = [({tuple(sorted((u.VarName, v.VarName))): 1.0}, {}, 0.0) for u, v in zip(la, rb)]
    assert value(e) == expect


def test_product_of_two_matrix_variables_refuses_bad_shapes(model):
    with pytest.raises(ValueError):
        MQuadExpr._from_mvar_times_mvar(model.addMVar(2), model.addMVar(3))
    a = model.addMVar(())
    assert not MQuadExpr._from_mvar_times_mvar(a, a, force_full=True)._is_compact


def test_from_quad_expr_splits_the_linear_part(vars3):
    x0, x1 = vars3[0].item(), vars3[1].item()
    qe = 2 * x0 * x1 + 3 * x0 + 5
    e = MQuadExpr._from_quad_expr(qe)
    assert e.shape == () and not e._is_compact
    assert e._qearr.item().getLinExpr().size() == 0
    assert value(e) == [({("x[0]", "x[1]"): 2.0}, {"x[0]": 3.0}, 5.0)]
    qe += x1 * x1
    assert value(e) == [({("x[0]", "x[1]"): 2.0}, {"x[0]": 3.0}, 5.0)]


def test_from_quadfun_forms(model, vars3):
    y = model.addMVar(4, name="y")
    X = model.addMVar((2, 3), name="X")
    model.update()
    Q = np.arange(12.0).reshape(3, 4)
    e = MQuadExpr._from_quadfun(vars3, Q, y, d=1.5)
    assert e._is_compact and e.shape == () and len(e._quadparts) == 1
    f = MQuadExpr._from_quadfun(X, sp.csr_matrix(Q), y)
    assert not f._is_compact and f.shape == (2,)
    g = MQuadExpr._from_quadfun(vars3, Q, y, d=np.array([1.0, 2.0]))
    assert not g._is_compact and g.shape == (2,) and value(g)[0][0] == value(g)[1][0]
    with pytest.raises(ValueError, match="Mismatching inner dimensions 3 vs. 4"):
        MQuadExpr._from_quadfun(vars3, np.ones((4, 5)), y)


@pytest.mark.parametrize("shape, compact", [((), True), ((1,), True), ((4,), False)])
def test_from_mlinexpr(shape, compact):
    le = MLinExpr.zeros(shape) + 2.0
    e = MQuadExpr._from_mlinexpr(le)
    assert e._is_compact is compact and all(v == ({}, {}, 2.0) for v in value(e))
    assert not MQuadExpr._from_mlinexpr(le, force_full=True)._is_compact


# --- copy, assignment, indexing -------------------------------------------


def test_copy_is_independent(vars3):
    e = quadfun(vars3) + quadfun(vars3)
    c = e.copy()
    assert len(e._quadparts) == 1 and len(c._quadparts) == 1
    c += 2.0
    c *= 3.0
    assert value(e)[0][2] == 0.0 and value(c)[0][2] == 6.0
    f = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    g = f.copy()
    g[0] = 1.0
    assert value(f)[0][0] == {("x[0]", "x[0]"): 1.0}
    assert MQuadExpr.zeros((0, 2)).copy().shape == (0, 2)


def test_indexing_shares_elements_of_basic_slices(vars3):
    f = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    view = f[1:3]
    view += f[0]
    assert value(f)[1][0] == {("x[1]", "x[1]"): 1.0, ("x[0]", "x[0]"): 1.0}
    picked = f[[0, 2]]
    picked *= 5.0
    assert value(f)[0][0] == {("x[0]", "x[0]"): 1.0}
    one = f[0]
    assert one.shape == () and one._qearr.item() is f._qearr[0]


@pytest.mark.parametrize(
    "assigned, expect",
    [
        (3.0, [({}, {}, 3.0)] * 3),
        ([1, 2, 3], [({}, {}, 1.0), ({}, {}, 2.0), ({}, {}, 3.0)]),
    ],
)
def test_assigning_linear_values_clears_quadratic_terms(vars3, assigned, expect):
    f = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    f[...] = assigned
    assert value(f) == expect


def test_assigning_quadratic_values(vars3):
    x0 = vars3[0].item()
    f = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    f[1] = 2 * x0 * x0 + x0 + 1
    assert value(f)[1] == ({("x[0]", "x[0]"): 2.0}, {"x[0]": 1.0}, 1.0)
    g = quadfun(vars3) + 4.0
    f[2] = g
    assert g._is_compact and value(f)[2] == (expected_xqx(Q3, NAMES), {}, 4.0)
    f[1:] = f[:-1]
    assert value(f)[1][0] == {("x[0]", "x[0]"): 1.0}
    assert value(f)[2][0] == {("x[0]", "x[0]"): 2.0}
    e = quadfun(vars3) + np.zeros(1)
    e[0] = 3.0
    assert not e._is_compact and value(e) == [({}, {}, 3.0)]


def test_refused_assignments(vars3):
    f = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    before = value(f)
    with pytest.raises(ValueError, match="Cannot assign <class 'dict'> to MQuadExpr"):
        f[0] = {}
    with pytest.raises(ValueError, match="Cannot assign <class 'str'> to MQuadExpr"):
        f[0] = "abc"
    with pytest.raises(ValueError):
        f[0:0] = 1.0
    assert value(f) == before


def test_repr_layout(vars3):
    e = quadfun(vars3)
    text = repr(e)
    assert text.startswith("<MQuadExpr ()  >\n") and "dtype" not in text and e._is_compact
    assert repr(MQuadExpr.zeros(())).startswith("<MQuadExpr () >\n")
    assert repr(e + e).startswith("<MQuadExpr ()  >")
    two = MQuadExpr(quadparts=[], ndle=MLinExpr.zeros(()))
    two._add_quadpart(*e._quadparts[0])
    two._add_quadpart(*e._quadparts[0])
    assert repr(two).startswith("<MQuadExpr ()   >")
    full = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    assert repr(full).startswith("<MQuadExpr (3,)>\narray([ ") and repr(full).endswith("])")


def test_clear_quad_array(vars3):
    f = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    els = list(f._qearr)
    MQuadExpr._clear_quad_array(f._qearr)
    assert [q is r for q, r in zip(f._qearr, els)] == [True] * 3 and all(q.size() == 0 for q in els)
    with pytest.raises(ValueError):
        MQuadExpr._clear_quad_array(np.empty((0,), dtype=object))


# --- addition ---------------------------------------------------------------


def test_compact_sums_stay_compact(vars3):
    e = quadfun(vars3)
    c = np.array([1.0, 2.0, 3.0])
    s = e + c @ vars3 + 5.0
    assert s._is_compact and len(s._quadparts) == 1
    assert value(s) == [(expected_xqx(Q3, NAMES), {"x[0]": 1.0, "x[1]": 2.0, "x[2]": 3.0}, 5.0)]
    assert value(e) == [(expected_xqx(Q3, NAMES), {}, 0.0)]
    d = e + e
    assert d._is_compact and len(d._quadparts) == 1
    assert value(d) == [({k: 2 * v for k, v in expected_xqx(Q3, NAMES).items()}, {}, 0.0)]


def test_compact_plus_larger_linear_operand_goes_full(vars3):
    e = quadfun(vars3) + np.zeros(1)
    s = e + vars3
    assert not s._is_compact and s.shape == (3,)
    assert len({id(q) for q in s._qearr}) == 3
    assert value(s)[2] == (expected_xqx(Q3, NAMES), {"x[2]": 1.0}, 0.0)


def test_sums_with_scalar_expressions_and_refused_operands(vars3):
    x0 = vars3[0].item()
    e = quadfun(vars3)
    assert (e + x0)._is_compact
    f = e + x0 * x0
    assert not f._is_compact
    assert value(f)[0][0][("x[0]", "x[0]")] == 2.0
    assert e.__add__(object()) is NotImplemented and e._is_compact
    assert e.__iadd__("abc") is NotImplemented and e._is_compact
    assert e.__iadd__(vars3) is NotImplemented


def test_full_sums_broadcast(model):
    A = model.addMVar((2, 3), name="A")
    b = model.addMVar(3, name="b")
    model.update()
    E = MQuadExpr._from_mvar_times_mvar(A, A)
    F = MQuadExpr._from_mvar_times_mvar(b, b)
    S = E + F
    assert S.shape == (2, 3)
    assert value(S)[4][0] == {("A[1,1]", "A[1,1]"): 1.0, ("b[1]", "b[1]"): 1.0}
    z = MQuadExpr._zeros_full(()) + MQuadExpr._zeros_full(())
    assert isinstance(z._qearr, np.ndarray) and z._qearr.shape == ()
    D = E - E
    assert all(all(c == 0 for c in v[0].values()) for v in value(D))
    assert value(3 - E)[0][2] == 3.0 and value(3 - E)[0][0] == {("A[0,0]", "A[0,0]"): -1.0}


def test_in_place_sums(vars3):
    e = quadfun(vars3)
    same = e
    e += 2.5
    assert e is same and e._is_compact and value(e)[0][2] == 2.5
    f = quadfun(vars3) + quadfun(vars3)
    e += f
    assert len(f._quadparts) == 1 and len(e._quadparts) == 2
    e += MQuadExpr.zeros(())
    assert len(e._quadparts) == 2
    full = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    els = list(full._qearr)
    full += quadfun(vars3)
    assert [a is b for a, b in zip(full._qearr, els)] == [True] * 3
    assert value(full)[0][0][("x[0]", "x[0]")] == 2.0
    with pytest.raises(ValueError):
        e += MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    g = quadfun(vars3)
    g += MQuadExpr._from_quad_expr(vars3[0].item() * vars3[1].item())
    assert not g._is_compact
    before = value(f)
    g = quadfun(vars3)
    g -= f
    assert value(f) == before


def test_in_place_sum_reads_an_aliased_operand_before_changing_it(vars3):
    f = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    f += f[0]
    assert [v[0] for v in value(f)] == [
        {("x[0]", "x[0]"): 2.0},
        {("x[1]", "x[1]"): 1.0, ("x[0]", "x[0]"): 1.0},
        {("x[2]", "x[2]"): 1.0, ("x[0]", "x[0]"): 1.0},
    ]
    g = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    g[1:] += g[:-1]
    assert value(g)[2][0] == {("x[2]", "x[2]"): 1.0, ("x[1]", "x[1]"): 1.0}


@pytest.mark.parametrize("shape", [(0,), (0, 3), (2, 0)])
def test_operations_on_empty_shapes_give_empty_results(vars3, shape):
    e = MQuadExpr.zeros(shape)
    for r in (e + 1.0, e * 2.0, e + quadfun(vars3), e - vars3[0].item(), -e, e / 2.0):
        assert r.shape == shape and r.size == 0
    e += quadfun(vars3)
    e *= 3.0
    e *= np.ones(shape)
    assert e.shape == shape and value(e) == []


def test_compact_one_element_times_empty_array_is_empty(vars3):
    e = quadfun(vars3) + np.zeros(1)
    r = e * np.ones(0)
    assert r.shape == (0,) and r._is_compact and r._quadparts == []
    assert (quadfun(vars3) + 1.0 + e[0:0]).shape == (0,)


# --- multiplication and products -----------------------------------------


def test_scaling(vars3):
    e = quadfun(vars3) + 1.0
    for r in (e * 2.0, 2.0 * e, e / 0.5, e * "2"):
        assert r._is_compact and value(r) == [
            ({k: 2 * v for k, v in expected_xqx(Q3, NAMES).items()}, {}, 2.0)
        ]
    assert value(e)[0][2] == 1.0
    with pytest.raises(ZeroDivisionError, match="float division by zero"):
        e / 0
    same = e
    e /= 4
    assert e is same and len(e._quadparts) == 1 and value(e)[0][2] == 0.25


def test_products_that_would_be_cubic_are_declined(vars3):
    e = quadfun(vars3)
    for other in (vars3, vars3[0].item(), e, e.item(), MLinExpr.zeros(())):
        assert e.__mul__(other) is NotImplemented
    with pytest.raises(TypeError):
        e * e
    with pytest.raises(TypeError):
        e @ 2.0
    with pytest.raises(TypeError):
        2.0 / e


def test_element_wise_products_with_arrays(model, vars3):
    e = quadfun(vars3) + np.zeros(1)
    assert (e * np.array([2.0]))._is_compact and (e * np.array(2.0))._is_compact
    r = e * np.array([1.0, 2.0, 3.0])
    assert r.shape == (3,) and not e._is_compact
    assert value(r)[2][0] == {k: 3 * v for k, v in expected_xqx(Q3, NAMES).items()}
    s = quadfun(vars3) * sp.csr_matrix([[2.0]])
    assert s.shape == (1, 1) and s._is_compact
    A = model.addMVar((2, 3), name="A")
    model.update()
    F = MQuadExpr._from_mvar_times_mvar(A, A)
    assert (F * np.array([1.0, 2.0, 3.0])).shape == (2, 3)
    z = MQuadExpr._zeros_full(()) * np.array(2.0)
    assert isinstance(z._qearr, np.ndarray)


def test_in_place_products_on_the_full_form(model):
    A = model.addMVar((2, 3), name="A")
    model.update()
    F = MQuadExpr._from_mvar_times_mvar(A, A) + 1.0
    els = list(F._qearr.ravel())
    F *= np.array([1.0, 2.0, 3.0])
    assert [a is b for a, b in zip(F._qearr.ravel(), els)] == [True] * 6
    assert [
        v[0][(n, n)] for v, n in zip(value(F), ["A[0,0]", "A[0,1]", "A[0,2]", "A[1,0]", "A[1,1]", "A[1,2]"])
    ] == [1.0, 2.0, 3.0, 1.0, 2.0, 3.0]
    F *= sp.csr_matrix(np.full((2, 3), 2.0))
    assert value(F)[5][2] == 6.0
    before = value(F)
    with pytest.raises(ValueError):
        F *= np.ones((3, 3))
    with pytest.raises(TypeError):
        F *= np.array([1j, 1j, 1j])
    with pytest.raises(TypeError):
        F._imul_full_scalar("2")
    assert value(F) == before
    assert F.__imul__([1.0, 2.0]) is NotImplemented


@pytest.mark.parametrize(
    "bad, full_linear, text",
    [
        (math.nan, False, "Constant is Nan"),
        (math.inf, False, "Multiplier is Nan or Inf"),
        (np.array([1.0, math.nan, 1.0]), False, "Constant is Nan"),
        (math.nan, True, "Multiplier is Nan or Inf"),
        (np.array([math.inf, 1.0, 1.0]), True, "Multiplier is Nan or Inf"),
    ],
)
def test_a_refused_multiplier_changes_nothing(vars3, bad, full_linear, text):
    F = MQuadExpr._from_mvar_times_mvar(vars3, vars3) + 1.0
    if full_linear:
        F._ndle._convert_to_full()
    before = value(F)
    with pytest.raises(ZemlorError, match=text) as info:
        F *= bad
    assert info.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    assert value(F) == before


def test_matrix_products(model, vars3):
    full = MQuadExpr._from_mvar_times_mvar(vars3[:2], vars3[:2])
    r = full @ np.array([1.0, 1.0])
    assert r.shape == () and value(r)[0][0] == {("x[0]", "x[0]"): 1.0, ("x[1]", "x[1]"): 1.0}
    assert (np.ones((3, 2)) @ full).shape == (3,)
    twice = full @ np.array([[1.0, 1.0], [1.0, 1.0]]) @ np.array([1.0, 0.0])
    assert value(twice)[0][0] == {("x[0]", "x[0]"): 1.0, ("x[1]", "x[1]"): 1.0}
    A = model.addMVar((2, 3), name="A")
    model.update()
    F = MQuadExpr._from_mvar_times_mvar(A, A)
    Z = F @ np.ones((3, 0))
    assert Z.shape == (2, 0)
    assert value(MQuadExpr._from_mvar_times_mvar(A[:, :0], A[:, :0]) @ np.ones((0, 4))) == [({}, {}, 0.0)] * 8
    with pytest.raises(ValueError, match="Mismatching inner dimensions 3 vs. 2"):
        F @ np.ones((2, 2))
    with pytest.raises(ValueError, match=r"Right operand has too many dimensions \(3\)"):
        F @ np.ones((3, 1, 1))
    with pytest.raises(ValueError, match=r"Left operand has not enough dimensions \(0\)"):
        MQuadExpr._zeros_full(()) @ np.ones(1)


def test_compact_matrix_products(vars3):
    e = quadfun(vars3) + np.zeros(1)
    r = e @ np.array([[2.0]])
    assert r._is_compact and r.shape == (1,)
    assert value(r)[0][0] == {k: 2 * v for k, v in expected_xqx(Q3, NAMES).items()}
    S = sp.csr_matrix([[2.0]])
    assert value(e @ S) == value(r) and S.toarray().item() == 2.0
    assert len(e._quadparts) == 1 and value(e)[0][0] == expected_xqx(Q3, NAMES)
    wide = e @ np.ones((1, 3))
    assert wide.shape == (3,) and not wide._is_compact and not e._is_compact


# --- sums, values, comparisons --------------------------------------------


@pytest.mark.parametrize(
    "axis, shape", [(None, ()), (0, (3,)), (1, (2,)), (-1, (2,)), ((0, 1), ()), ((), (2, 3))]
)
def test_sum_shapes(model, axis, shape):
    A = model.addMVar((2, 3), name="A")
    model.update()
    F = MQuadExpr._from_mvar_times_mvar(A, A) + 1.0
    s = F.sum(axis)
    assert s.shape == shape and not s._is_compact
    total = sum(sum(v[0].values()) for v in value(s))
    assert total == 6.0 and sum(v[2] for v in value(s)) == 6.0


def test_sum_errors_and_compact_input(vars3):
    F = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    with pytest.raises(ZemlorError, match="Invalid axis specifications: 2") as info:
        F.sum(axis=2)
    assert info.value.errno == -1
    with pytest.raises(TypeError):
        F.sum(axis="a")
    with pytest.raises(ZemlorError, match="Invalid axis specifications: 0"):
        MQuadExpr._zeros_full(()).sum(axis=0)
    e = quadfun(vars3) + np.zeros(1)
    s = e.sum()
    assert s.shape == () and not e._is_compact and value(s)[0][0] == expected_xqx(Q3, NAMES)
    z = MQuadExpr.zeros((0, 3)).sum(axis=0)
    assert value(z) == [({}, {}, 0.0)] * 3


def test_comparisons_and_sign(vars3):
    e = quadfun(vars3)
    assert (e <= 3)._sense == "<" and (e >= np.ones(1))._sense == ">" and (e == e)._sense == "="
    assert (3 <= e)._sense == ">"
    with pytest.raises(ZemlorError, match="Inequality constraints not supported"):
        e != e
    with pytest.raises(TypeError):
        hash(e)
    p = +e
    assert p is not e and value(p) == value(e)
    assert value(-e)[0][0] == {k: -v for k, v in expected_xqx(Q3, NAMES).items()}
    assert value(e)[0][0] == expected_xqx(Q3, NAMES)


def test_clear_keeps_the_form(vars3):
    e = quadfun(vars3) + 1.0
    e.clear()
    assert e._is_compact and e._quadparts == [] and value(e) == [({}, {}, 0.0)]
    F = MQuadExpr._from_mvar_times_mvar(vars3, vars3) + 1.0
    els = list(F._qearr)
    F.clear()
    assert [a is b for a, b in zip(F._qearr, els)] == [True] * 3 and value(F) == [({}, {}, 0.0)] * 3
    MQuadExpr._zeros_full((0,)).clear()


# --- quadratic objectives against referees ---------------------------------


def portfolio_data(n=6, seed=1):
    rng = np.random.default_rng(seed)
    B = rng.normal(size=(n, n))
    return B @ B.T / n + 0.1 * np.eye(n), rng.uniform(0.5, 1.5, n)


def solve_scalar_portfolio(Sigma, mu):
    m = Model("scalar")
    m.Params.OutputFlag = 0
    xs = [m.addVar(name=f"x{i}") for i in range(len(mu))]
    m.addConstr(zp.quicksum(xs) == 1)
    m.setObjective(
        zp.quicksum(Sigma[i, j] * xs[i] * xs[j] for i in range(len(mu)) for j in range(len(mu)))
        - zp.quicksum(mu[i] * xs[i] for i in range(len(mu)))
    )
    m.optimize()
    value = m.ObjVal
    m.dispose()
    return value


def assert_written_file_solves_to(model, path, reference):
    """The model written to path, read back and solved, and HiGHS on the file, reach reference."""
    model.write(str(path))
    again = zp.read(str(path))
    again.Params.OutputFlag = 0
    again.optimize()
    assert again.ObjVal == pytest.approx(reference, rel=1e-6, abs=1e-7)
    again.dispose()
    assert highs_objective(path, path.parent) == pytest.approx(reference, rel=1e-5, abs=1e-6)


def test_portfolio_in_matrix_form_solves_to_the_referee_optima(model, tmp_path):
    Sigma, mu = portfolio_data()
    x = model.addMVar(len(mu), name="x")
    model.addConstr(x.sum() == 1)
    objective = MQuadExpr._from_quadfun(x, Sigma, x) - mu @ x
    assert objective._is_compact
    model.setObjective(objective)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    reference = solve_scalar_portfolio(Sigma, mu)
    assert model.ObjVal == pytest.approx(reference, rel=1e-6, abs=1e-7)
    assert objective.getValue() == pytest.approx(model.ObjVal, rel=1e-6)
    assert_written_file_solves_to(model, tmp_path / "portfolio.lp", reference)


def test_full_form_objective_matches_the_compact_one(model):
    Sigma, mu = portfolio_data()
    x = model.addMVar(len(mu), name="x")
    model.addConstr(x.sum() == 1)
    objective = MQuadExpr._from_quadfun(x, Sigma, x) - mu @ x
    objective._convert_to_full()
    model.setObjective(objective)
    model.optimize()
    assert model.ObjVal == pytest.approx(solve_scalar_portfolio(Sigma, mu), rel=1e-6, abs=1e-7)
    value = objective.getValue()
    assert value.shape == () and value == pytest.approx(model.ObjVal, rel=1e-6)
    spread = objective + np.zeros((2, 1))
    assert spread.getValue() == pytest.approx(np.full((2, 1), model.ObjVal), rel=1e-6)
    assert MQuadExpr.zeros((0, 2)).getValue().shape == (0, 2)


def test_repeated_pairs_of_the_compact_objective_add_up(model):
    x = model.addMVar(2, name="x")
    Q = sp.coo_matrix(([1.0, 2.0, 1.0, 1.0], ([0, 0, 1, 1], [0, 0, 0, 1])), shape=(2, 2))
    model.addConstr(x.sum() == 1)
    model.setObjective(MQuadExpr._from_quadfun(x, Q, x))
    model.optimize()
    # 3 x0^2 + x0 x1 + x1^2 on x0 + x1 = 1: the minimum is at x0 = 1/6.
    assert model.ObjVal == pytest.approx(11 / 12, abs=1e-6)
    assert model.getObjective().size() <= 3


def test_portfolio_written_with_operators_solves_to_the_referee_optima(model, tmp_path):
    Sigma, mu = portfolio_data(n=8, seed=3)
    x = model.addMVar(len(mu), name="x")
    model.addConstr(x.sum() == 1)
    objective = x @ Sigma @ x - mu @ x
    assert isinstance(objective, MQuadExpr) and objective._is_compact and objective.shape == ()
    model.setObjective(objective)
    model.optimize()
    reference = solve_scalar_portfolio(Sigma, mu)
    assert model.ObjVal == pytest.approx(reference, rel=1e-6, abs=1e-7)
    assert x.X.sum() == pytest.approx(1.0, abs=1e-7)
    path = tmp_path / "portfolio.lp"
    model.write(str(path))
    assert highs_objective(path, tmp_path) == pytest.approx(reference, rel=1e-5, abs=1e-6)


def test_least_squares_written_with_operators_solves_to_the_referee_optima(model, tmp_path):
    rng = np.random.default_rng(7)
    A = rng.normal(size=(9, 4))
    b = rng.normal(size=9)
    x = model.addMVar(4, lb=-zp.ZMR.INFINITY, name="x")
    r = A @ x - b
    objective = r @ r
    assert isinstance(objective, MQuadExpr) and objective.shape == ()
    model.setObjective(objective)
    model.optimize()
    best = np.linalg.lstsq(A, b, rcond=None)[0]
    reference = float((A @ best - b) @ (A @ best - b))
    assert model.ObjVal == pytest.approx(reference, rel=1e-6, abs=1e-7)
    assert x.X == pytest.approx(best, abs=1e-5)
    assert objective.getValue() == pytest.approx(model.ObjVal, rel=1e-6)

    scalar = Model("scalar")
    scalar.Params.OutputFlag = 0
    xs = [scalar.addVar(lb=-zp.ZMR.INFINITY) for _ in range(4)]
    scalar.setObjective(
        zp.quicksum(
            (zp.quicksum(A[i, j] * xs[j] for j in range(4)) - b[i])
            * (zp.quicksum(A[i, j] * xs[j] for j in range(4)) - b[i])
            for i in range(9)
        )
    )
    scalar.optimize()
    assert scalar.ObjVal == pytest.approx(reference, rel=1e-6, abs=1e-7)
    scalar.dispose()

    assert_written_file_solves_to(model, tmp_path / "lsq.lp", reference)


@pytest.mark.parametrize("shape", [(), (3,), (1, 3), (3, 1), (2, 3), (0,), (0, 3)])
def test_operator_algebra_on_every_shape(model, shape):
    x = model.addMVar(shape, name="x")
    y = model.addMVar(shape, name="y")
    model.update()
    e = x * y
    assert isinstance(e, MQuadExpr) and e.shape == shape
    assert e._is_compact is MQuadExpr._allows_compact(shape)
    f = 2.0 * e + x - 1.0
    assert f.shape == shape
    g = f - e
    flat_x = x._vararr.ravel()
    flat_y = y._vararr.ravel()
    expect = [
        ({tuple(sorted((a.VarName, b.VarName))): 1.0}, {a.VarName: 1.0}, -1.0) for a, b in zip(flat_x, flat_y)
    ]
    assert value(g) == expect
    h = -e
    h += e
    assert all(all(c == 0 for c in v[0].values()) for v in value(h))
    assert (e * np.ones(shape)).shape == shape
    assert e.sum().shape == ()
    total = {}
    for v in value(e):
        total.update(v[0])
    assert value(e.sum()) == [(total, {}, 0.0)]
    c = e.copy()
    c.clear()
    assert c.shape == shape and all(v == ({}, {}, 0.0) for v in value(c))
    t = e <= 1.0
    assert t._sense == "<"


def test_matrix_products_of_two_dimensional_operands(model):
    X = model.addMVar((2, 3), name="X")
    model.update()
    M = np.arange(6.0).reshape(3, 2)
    full = (X * X) @ M
    assert full.shape == (2, 2) and not full._is_compact
    row = np.ones(2) @ (X * X)
    assert row.shape == (3,)
    v = model.addMVar(3, name="v")
    q = v @ np.eye(3) @ v
    with pytest.raises(ValueError, match="Mismatching inner dimensions"):
        (X * X) @ np.ones((2, 2))
    assert q.shape == () and q._is_compact


@pytest.mark.parametrize(
    "xshape, qshape, yshape, shape, compact",
    [
        ((0, 3), (3, 2), (2,), (0,), True),
        ((1, 0), (0, 3), (3,), (1,), True),
        ((0,), (0, 0), (0,), (), True),
        ((2, 0), (0, 3), (3,), (2,), False),
    ],
)
def test_quadratic_functions_over_empty_operands_are_zero(model, xshape, qshape, yshape, shape, compact):
    x = model.addMVar(xshape)
    y = model.addMVar(yshape)
    e = MQuadExpr._from_quadfun(x, np.ones(qshape), y, d=2.0)
    assert e.shape == shape and e._is_compact is compact
    assert value(e) == [({}, {}, 2.0)] * int(np.prod(shape))


def test_in_place_sum_on_an_element_adds_once(vars3):
    x0 = vars3[0].item()
    f = MQuadExpr._from_mvar_times_mvar(vars3, vars3)
    f[0] += x0 * x0
    f[1:] += 1.0
    assert value(f) == [
        ({("x[0]", "x[0]"): 2.0}, {}, 0.0),
        ({("x[1]", "x[1]"): 1.0}, {}, 1.0),
        ({("x[2]", "x[2]"): 1.0}, {}, 1.0),
    ]
    f[0] = f[0]
    assert value(f)[0] == ({("x[0]", "x[0]"): 2.0}, {}, 0.0)
