"""TempConstr: what comparisons build, the indicator join and the refusals."""

import pytest

import zemlorpy
from zemlorpy import LinExpr, TempConstr, ZemlorError

from var_support import NamedVar

NO_BOOL = 'Constraint has no bool value (are you trying "lb <= expr <= ub"?)'


@pytest.fixture
def xb():
    return NamedVar("x", 0), NamedVar("b", 1)


def test_class_shape():
    assert TempConstr.__doc__.startswith(
        "\n  Zemlor temporary constraint object.  Objects of this class are created\n"
    )
    assert "__eq__" not in TempConstr.__dict__ and "__hash__" not in TempConstr.__dict__
    assert [
        k
        for k in TempConstr.__dict__
        if not k.startswith("__")
        or k in ("__init__", "__repr__", "__rshift__", "__le__", "__ge__", "__bool__")
    ] == ["__init__", "__repr__", "__rshift__", "__le__", "__ge__", "__bool__"]


def test_constructor_stores_anything():
    c = TempConstr(1, "x", 2)
    assert (c._lhs, c._sense, c._rhs) == (1, "x", 2)
    assert repr(c) == str(c) == "<zemlor.TempConstr: 1 == 2>"
    with pytest.raises(TypeError):
        TempConstr(1, "<")


def test_text_forms(xb):
    x, _ = xb
    assert str(x <= 3) == "<zemlor.TempConstr: x <= 3>"
    assert str(x >= 3.5) == "<zemlor.TempConstr: x >= 3.5>"
    assert str(x + 1 == 2) == "<zemlor.TempConstr: 1.0 + x == 2>"


def test_indicator(xb):
    x, b = xb
    left, right = b == 1, x <= 2
    ind = left >> right
    assert (ind._lhs, ind._sense, ind._rhs) == (left, "I", right)
    assert str(ind) == "<zemlor.TempConstr: <zemlor.TempConstr: b == 1> == <zemlor.TempConstr: x <= 2>>"
    assert ((b == 1) >> 5)._rhs == 5
    with pytest.raises(TypeError):
        b >> (x <= 2)


def test_no_truth_value_and_no_comparison(xb):
    x, y = xb
    for use in (lambda: 1 <= x <= 2, lambda: bool(x <= 2), lambda: [x].index(y)):
        with pytest.raises(ZemlorError) as info:
            use()
        assert (info.value.errno, info.value.message) == (0, NO_BOOL)
    for use in (lambda: (x <= 1) <= 2, lambda: 2 >= (x <= 1)):
        with pytest.raises(ZemlorError, match="^Constraint comparison not implemented$"):
            use()
    with pytest.raises(TypeError):
        (x <= 1) < 2


def test_sides_are_kept_by_reference(xb):
    x, y = xb
    e = LinExpr(y)
    c = x <= e
    e += x
    assert c._rhs is e and c._rhs.size() == 2
    a, b = x <= 1, x <= 1
    assert (a == b) is False and len({a: 1, b: 2}) == 2


@pytest.mark.parametrize(
    "make, sense",
    [
        (lambda x, y, v: x <= y, "<"),
        (lambda x, y, v: LinExpr(v) <= x, "<"),
        (lambda x, y, v: x >= 2 * v, ">"),
        (lambda x, y, v: x == y + 1.0, "="),
    ],
)
def test_matrix_sides_become_a_difference(make, sense):
    # Either side holding a matrix operand moves everything to the left, so
    # the constraint reads (left - right) sense 0 element by element.
    m = zemlorpy.Model()
    x, y = m.addMVar(3), m.addMVar(3)
    v = m.addVar()
    m.update()
    tc = make(x, y, v)
    assert type(tc._lhs).__name__ == "MLinExpr" and tc._lhs.shape == (3,)
    assert tc._sense == sense and tc._rhs == 0.0
    m.dispose()
