"""General expressions: the factories, operand splicing, text forms and the
hand-over to the model's adders."""

import pytest

import zemlorpy
from zemlorpy import GenExpr, ZemlorError, abs_, all_, and_, any_, max_, min_, norm, or_

from var_support import NamedVar

REFUSAL = "General expressions can only be the right hand side part of an assignment to a single variable"


@pytest.fixture
def xyz():
    return NamedVar("x", 0), NamedVar("y", 1), NamedVar("z", 2)


def test_names_and_shapes():
    assert all_ is and_ and any_ is or_ and all_.__name__ == "and_" and any_.__name__ == "or_"
    assert GenExpr.__doc__ == "\n  General expression class.  Used by General constraints.\n  "
    assert GenExpr.__hash__ is None
    for cls in ("GenExprAbs", "GenExprAnd", "GenExprOr", "GenExprMax", "GenExprMin", "GenExprNorm"):
        klass = getattr(zemlorpy, cls)
        assert klass.__bases__ == (GenExpr,) and klass.__doc__.startswith("General expression ")
    assert max_.__kwdefaults__ == {"constant": None} and max_.__defaults__ is None
    assert abs_.__doc__ == "Return expression for the absolute value of argvar"
    assert and_.__doc__ == "Return expression for logical 'and' "


def test_splicing(xyz):
    x, y, z = xyz
    assert max_().argvars == [] and max_().constant is None
    assert max_(x, [y, z], 3).argvars == [x, y, z, 3]
    assert max_([x, [y, z]]).argvars == [x, [y, z]]
    assert max_({x: 1, y: 2}).argvars == [x, y]
    assert max_(x, y, constant=None).constant is None and max_(x, constant=2).constant == 2
    g = and_(v for v in (x, y))
    assert g.argvars == [x, y] and g.argvars == [x, y]
    assert or_(x, "ab").argvars == [x, "a", "b"]
    e = x + 1
    assert min_(e, None, 2.5).argvars == [e, None, 2.5]
    with pytest.raises(TypeError):
        and_(x, constant=1)
    with pytest.raises(TypeError):
        max_(x, other=1)


def test_splicing_keeps_numpy_operands():
    np = pytest.importorskip("numpy")
    a = np.array([1.0, 2.0])
    g = max_(a[0], a[1])
    assert g.argvars == [1.0, 2.0] and all(type(v) is np.float64 for v in g.argvars)
    assert max_(np.array([[1, 2], [3, 4]])).argvars == [1, 2, 3, 4]
    assert max_(5, np.array([7])).argvars == [5, 7]


def test_tupledict_operands_give_values(xyz):
    td_class = getattr(zemlorpy, "tupledict", None)
    if td_class is None:
        pytest.skip("tupledict is not part of the module yet")
    x, y, _ = xyz
    assert max_(td_class({(0,): x, (1,): y})).argvars == [x, y]


def test_norm_keeps_its_list_and_counts(xyz):
    x, y, _ = xyz
    vs = [x, y]
    g = norm(vs, 2)
    assert g.argvars is vs and g.which == 2
    with pytest.raises(TypeError):
        norm(vs)
    with pytest.raises(TypeError):
        abs_(x, y)


def test_text_forms(xyz):
    x, y, _ = xyz
    assert repr(abs_("x")) == "<zemlor.GenExprAbs: (x)>"
    assert repr(max_()) == "<zemlor.GenExprMax: ([]), constant=None>"
    assert repr(min_(1, 2, constant=3)) == "<zemlor.GenExprMin: ([1, 2]), constant=3>"
    assert repr(and_(1)) == "<zemlor.GenExprAnd: ([1])>" and repr(or_(2)) == "<zemlor.GenExprOr: ([2])>"
    assert repr(norm([1], 2)) == "<zemlor.GenExprNorm-2: ([1])>"
    assert str(abs_(x)) == repr(abs_(x))


def test_comparisons_refused(xyz):
    x, y, _ = xyz
    g = max_(x, y)
    for use in (lambda: g == x, lambda: g != x, lambda: g == None):  # noqa: E711
        with pytest.raises(ZemlorError) as info:
            use()
        assert (info.value.errno, info.value.message) == (10003, REFUSAL)
    with pytest.raises(ZemlorError, match="Inequality constraints not supported"):
        x != g
    c = x == g
    assert c._rhs is g
    with pytest.raises(TypeError):
        hash(abs_(x))
    for use in (lambda: x + g, lambda: 2 * abs_(x)):
        with pytest.raises(TypeError):
            use()


class RecordingModel:
    def __getattr__(self, name):
        def adder(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return "handle"

        return adder

    def __init__(self):
        self.calls = []


@pytest.mark.parametrize(
    "make, call",
    [
        (lambda x: abs_(x), ("addGenConstrAbs", ("r", "X", "n"))),
        (lambda x: and_(x), ("addGenConstrAnd", ("r", ["X"], "n"))),
        (lambda x: or_(x), ("addGenConstrOr", ("r", ["X"], "n"))),
        (lambda x: max_(x, constant=1), ("addGenConstrMax", ("r", ["X"], 1, "n"))),
        (lambda x: min_(x), ("addGenConstrMin", ("r", ["X"], None, "n"))),
        (lambda x: norm(["X"], 1), ("addGenConstrNorm", ("r", ["X"], 1, "n"))),
    ],
)
def test_add_as_constr_calls_the_adder(make, call):
    model = RecordingModel()
    assert make("X")._addAsConstr(model, "r", name="n") == "handle"
    assert model.calls == [(call[0], call[1], {})]
