import copy

import numpy as np
import pytest

import zemlorpy
from zemlorpy import ZemlorError


class Interrupting:
    """Converting it to a number is interrupted by the user."""

    def __float__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize(
    "value, expected",
    [
        (3, True),
        (2.5, True),
        (True, True),
        ("2.5", True),
        ("inf", True),
        (b"1e3", True),
        (np.float32(1.5), True),
        (np.array(4.0), True),
        (None, False),
        ("abc", False),
        ([1.0], False),
        ({}, False),
        (10**400, False),
    ],
)
def test_isscalar(value, expected):
    assert zemlorpy._isscalar(value) is expected


def test_isscalar_lets_interrupts_through():
    with pytest.raises(KeyboardInterrupt):
        zemlorpy._isscalar(Interrupting())


@pytest.mark.parametrize(
    "left, right, expected",
    [
        ((3,), (3,), ()),
        ((2, 3), (3,), (2,)),
        ((3,), (3, 4), (4,)),
        ((2, 3), (3, 4), (2, 4)),
        ((2, 3), (4,), None),
        ((), (3,), None),
        ((1, 2, 3), (3,), None),
    ],
)
def test_matmul_shape(left, right, expected):
    assert zemlorpy._matmul_shape(left, right) == expected


@pytest.mark.parametrize(
    "left, right, message",
    [
        ((), (3,), "Left operand has not enough dimensions (0)"),
        ((1, 2, 3), (), "Left operand has too many dimensions (3)"),
        ((3,), (), "Right operand has not enough dimensions (0)"),
        ((3,), (3, 1, 1), "Right operand has too many dimensions (3)"),
        ((2, 3), (4,), "Mismatching inner dimensions 3 vs. 4"),
    ],
)
def test_matmul_shape_raises_when_asked(left, right, message):
    with pytest.raises(ValueError) as info:
        zemlorpy._matmul_shape(left, right, True)
    assert str(info.value) == message


def test_matmul_shape_needs_lengths():
    with pytest.raises(TypeError):
        zemlorpy._matmul_shape(3, (3,))


@pytest.mark.parametrize(
    "axis, ndim, expected",
    [
        (None, 3, [-1, -1, -1]),
        (None, 0, []),
        (1, 3, [0, -1, 1]),
        ((0, 2), 3, [-1, 0, -1]),
        (-1, 3, [0, 1, -1]),
        ((), 2, [0, 1]),
        ((1, 1), 2, [0, -1]),
        (np.int64(0), 2, [-1, 0]),
    ],
)
def test_axis_to_axeslist(axis, ndim, expected):
    assert zemlorpy._axis_to_axeslist(axis, ndim) == expected


@pytest.mark.parametrize("axis, error", [(3, IndexError), ([0, 1], TypeError), (0.5, TypeError)])
def test_axis_to_axeslist_refuses(axis, error):
    with pytest.raises(error):
        zemlorpy._axis_to_axeslist(axis, 3)


@pytest.mark.parametrize(
    "shapes, expected",
    [
        (((3, 1), (1, 4)), (3, 4)),
        (((), (2, 3)), (2, 3)),
        (((0,), (1,)), (0,)),
        ((5,), (5,)),
        (((100000, 100000), (100000, 1)), (100000, 100000)),
    ],
)
def test_broadcast_shapes(shapes, expected):
    # The last case would need 80 GB if the probes held elements.
    assert zemlorpy._broadcast_shapes(*shapes) == expected


@pytest.mark.parametrize("shapes", [((2,), (3,)), ((-1,),)])
def test_broadcast_shapes_refuses(shapes):
    with pytest.raises(ValueError):
        zemlorpy._broadcast_shapes(*shapes)


def test_broadcast_shapes_takes_no_keywords():
    with pytest.raises(TypeError):
        zemlorpy._broadcast_shapes(shape=(2,))


def test_all_refs_match():
    items = [object() for _ in range(6)]
    a = np.empty((2, 3), dtype=object)
    a.flat[:] = items
    assert zemlorpy._all_refs_match(a, a.copy()) is True
    assert zemlorpy._all_refs_match(a, a.T.copy().T) is True
    deep = np.empty((2, 3), dtype=object)
    deep.flat[:] = [copy.copy(o) for o in items]
    assert zemlorpy._all_refs_match(a, deep) is False
    assert zemlorpy._all_refs_match(a, a.reshape(3, 2)) is False
    other = a.copy()
    other[1, 2] = object()
    assert zemlorpy._all_refs_match(a, other) is False


def test_all_refs_match_refuses_empty_arrays():
    with pytest.raises(ValueError):
        zemlorpy._all_refs_match(np.empty((0,), dtype=object), np.empty((0,), dtype=object))


def test_all_refs_match_needs_shapes():
    with pytest.raises(AttributeError):
        zemlorpy._all_refs_match([1], [1])


@pytest.mark.parametrize("source, text", [(5, "5 is not a variable"), ("x", "x is not a variable")])
def test_extract_varlike_refuses_non_variables(source, text):
    with pytest.raises(TypeError) as info:
        zemlorpy._extract_varlike_cindex(source)
    assert str(info.value) == text


def test_extract_constrlike_refuses_non_constraints():
    with pytest.raises(TypeError) as info:
        zemlorpy._extract_constrlike_cindex(2.5)
    assert str(info.value) == "2.5 is not a constraint"


def test_utility_signatures():
    import inspect

    assert str(inspect.signature(zemlorpy._matmul_shape)) == "(shape_left, shape_right, do_raise=False)"
    assert str(inspect.signature(zemlorpy._extract_varlike_cindex)) == "(source, model=None)"
    assert str(inspect.signature(zemlorpy._broadcast_shapes)) == "(*args)"


# ---- expression coercion ----


def test_simpleexpr_refuses_other_objects():
    for arg in (None, "abc", [1.0], object()):
        with pytest.raises(ZemlorError) as info:
            zemlorpy._simpleexpr(arg)
        assert info.value.errno == -1
        assert info.value.message == "Unable to convert argument to an expression"


def test_simpleexpr_of_a_constant():
    e = zemlorpy._simpleexpr(2.5)
    assert isinstance(e, zemlorpy.LinExpr)
    assert e.getConstant() == 2.5
    assert e.size() == 0


# ---- indicator condition conversion, on stand-in expressions ----


class Term:
    """One element of a matrix linear expression: coefficients and variables."""

    def __init__(self, coeffs, variables=None):
        self.coeffs = coeffs
        self.variables = variables or [object() for _ in coeffs]

    def size(self):
        return len(self.coeffs)

    def getCoeff(self, i):
        return self.coeffs[i]

    def getVar(self, i):
        return self.variables[i]


class Expr:
    def __init__(self, terms, constant, compact=False):
        self._learr = np.empty(len(terms), dtype=object)
        self._learr[:] = terms
        self.constant = np.asarray(constant, dtype=float)
        self.compact = compact
        self.expanded = 0

    @property
    def _is_compact(self):
        return self.compact

    def _to_full(self):
        self.expanded += 1
        return Expr(list(self._learr), self.constant)

    def getConstant(self):
        return self.constant


@pytest.mark.parametrize(
    "terms",
    [
        [Term([1.0]), Term([2.0])],
        [Term([1.0, 1.0])],
        [Term([])],
        [Term([1.0]), Term([1.0 + 2e-6])],
    ],
)
def test_convert_mle_rejects_non_indicator_forms(terms):
    mle = Expr(terms, [0.0] * len(terms))
    assert zemlorpy._convert_mle_to_predvar_predval(mle) == (None, None)


def test_convert_mle_expands_a_compact_expression_without_changing_it():
    mle = Expr([Term([3.0])], [0.0], compact=True)
    assert zemlorpy._convert_mle_to_predvar_predval(mle) == (None, None)
    assert mle.expanded == 1 and mle.compact


def test_convert_mle_stops_at_the_first_failing_element():
    class Exploding(Term):
        def size(self):
            raise AssertionError("looked at an element after the first failure")

    mle = Expr([Term([2.0]), Exploding([1.0])], [0.0, 0.0])
    assert zemlorpy._convert_mle_to_predvar_predval(mle) == (None, None)


# ---- with real handles ----


@pytest.fixture
def model(adopted_model):
    return adopted_model(6, rows=[([0], [1.0]), ([1], [1.0])])


def terms(e):
    return [(e.getCoeff(i), e.getVar(i)) for i in range(e.size())]


def test_simpleexpr_copies_and_normalises(model):
    x, y = model.getVars()[:2]
    e = zemlorpy._simpleexpr(x)
    assert isinstance(e, zemlorpy.LinExpr) and terms(e) == [(1.0, x)]
    original = x + x - x
    e = zemlorpy._simpleexpr(original)
    assert e is not original and terms(e) == [(1.0, x)]
    assert original.size() == 3
    q = zemlorpy.QuadExpr(x + 2)
    e = zemlorpy._simpleexpr(q)
    assert type(e) is zemlorpy.LinExpr and e.getConstant() == 2.0
    q = x * y + x * y
    e = zemlorpy._simpleexpr(q)
    assert type(e) is zemlorpy.QuadExpr and e is not q and e.size() == 1 and q.size() == 2


def test_extract_cindex(env, model):
    xs = model.getVars()
    c0, c1 = model.getConstrs()
    assert zemlorpy._extract_varlike_cindex(xs[5]) == 5
    assert zemlorpy._extract_varlike_cindex(xs[5], model) == 5
    c1._rowno = -3 - 1  # removal pending: still its number
    assert zemlorpy._extract_constrlike_cindex(c1, model) == 1
    other = zemlorpy.Model("other", env)
    try:
        assert zemlorpy._extract_varlike_cindex(xs[2]) == 2
        for source, model_arg in ((xs[2], other), (zemlorpy.Var(model._cmodel, -1), None)):
            with pytest.raises(ZemlorError) as info:
                zemlorpy._extract_varlike_cindex(source, model_arg)
            assert (info.value.errno, info.value.message) == (20001, "Variable not in model")
        with pytest.raises(ZemlorError) as info:
            zemlorpy._extract_constrlike_cindex(c0, other)
        assert (info.value.errno, info.value.message) == (20001, "Constraint not in model")
    finally:
        other.dispose()
    with pytest.raises(TypeError) as info:
        zemlorpy._extract_varlike_cindex(c0)
    assert str(info.value) == str(c0) + " is not a variable"
    assert zemlorpy._extract_constrlike_cindex(zemlorpy.QConstr(model._cmodel, 0)) == 0
    for source in (zemlorpy.SOS(model._cmodel, 0), zemlorpy.GenConstr(model._cmodel, 0), xs[0]):
        with pytest.raises(TypeError, match="is not a constraint$"):
            zemlorpy._extract_constrlike_cindex(source)
