"""Handles: index states, text forms, hashing, attribute forwarding and the
operators of Var. Handles are made directly, without a model."""

import copy

import pytest

import zemlorpy
from zemlorpy import SOS, Constr, GenConstr, LinExpr, QConstr, QuadExpr, TempConstr, Var, ZemlorError

from var_support import NamedVar, terms


@pytest.mark.parametrize("stored, decoded", [(7, 7), (-1, -1), (-2, -2), (-3, 0), (-10, 7)])
@pytest.mark.parametrize("cls", [Var, Constr, SOS, QConstr, GenConstr])
def test_index_decoding(cls, stored, decoded):
    h = cls(None, stored)
    assert h.__cindex__() == decoded
    if cls in (Var, Constr, SOS):
        assert h.index == decoded


def test_class_shapes():
    for cls, enum in [(Var, 1), (Constr, 2), (SOS, 3), (QConstr, 4), (GenConstr, 5)]:
        assert cls.__mro__ == (cls, object) and cls.__module__ == "zemlorpy"
        h = cls(None, 0)
        assert (h._typename, h._typeenum) == (cls.__name__, enum)
        for prop in ("_typename", "_typeenum"):
            p = cls.__dict__[prop]
            assert isinstance(p, property) and p.fset is None and p.fdel is None
    assert "index" not in QConstr.__dict__ and "sameAs" not in SOS.__dict__
    assert Var.__div__ is not Var.__truediv__
    assert Var.__init__.__code__.co_varnames[:3] == ("self", "cmodel", "colno")
    assert Constr.__init__.__code__.co_varnames[:3] == ("self", "cmodel", "rowno")
    assert all(
        f.__defaults__ is None for f in vars(Var).values() if callable(f) and hasattr(f, "__defaults__")
    )


def test_constructor_keywords_and_fields():
    v = Var(cmodel=None, colno=5)
    assert v.__dict__ == {"_cmodel": None, "_colno": 5}
    # A model that cannot be counted reads 0 handles.
    assert v.__numcols__() == 0 and Constr(None, 2).__numrows__() == 0


def test_underscore_attributes_stay_on_the_handle():
    v = Var(None, 1)
    v._tag = "mine"
    assert v.__dict__["_tag"] == "mine"


def test_handle_made_without_init_has_no_attributes():
    # No model field: forwarding answers AttributeError instead of recursing.
    v = Var.__new__(Var)
    assert not hasattr(v, "__setstate__")
    with pytest.raises(AttributeError):
        v.X
    c = copy.copy(Var(None, 3))
    assert c.__dict__ == {"_cmodel": None, "_colno": 3}


def test_same_as():
    v, w = Var(None, -1), Var(None, -1)
    assert v.sameAs(v) and v.sameAs(w)
    assert not v.sameAs(3) and not v.sameAs(Constr(None, -1)) and not Constr(None, -1).sameAs(v)
    assert not Var(None, -5).sameAs(Var(None, 2))
    w._extra = 1
    assert not v.sameAs(w)


@pytest.mark.parametrize(
    "handle, text",
    [
        (Var(None, -1), "<zemlor.Var *Awaiting Model Update*>"),
        (Var(None, 4), "<zemlor.Var *Awaiting Model Update*>"),  # numbered ahead of the library
        (Var(None, -2), "<zemlor.Var *Removed*>"),
        (Constr(None, -1), "<zemlor.Constr *Awaiting Model Update*>"),
        (Constr(None, -2), "<zemlor.Constr *Removed*>"),
        (QConstr(None, -1), "<zemlor.QConstr Not Yet Added>"),
        (QConstr(None, -2), "<zemlor.QConstr Deleted>"),
        (SOS(None, -1), "<zemlor.SOS *Awaiting Model Update*>"),
        (SOS(None, -2), "<zemlor.SOS *Removed*>"),
        (SOS(None, 3), "<zemlor.SOS 3>"),
        (SOS(None, -6), "<zemlor.SOS 3 (Removed)>"),
        (GenConstr(None, 0), "<zemlor.GenConstr 0>"),
        (GenConstr(None, -4), "<zemlor.GenConstr 1 (Removed)>"),
    ],
)
def test_text_forms(handle, text):
    assert repr(handle) == text and str(handle) == text


def test_safename_without_library():
    assert Var(None, -1)._safename() == ("*Awaiting Model Update*", True, False)
    assert Var(None, -2)._safename() == ("*Removed*", False, True)


@pytest.mark.parametrize(
    "stored, message",
    [
        (-1, "Variable has not yet been added to the model"),
        (3, "Variable has not yet been added to the model"),
        (-2, "Variable was removed from the model"),
        (-5, "Variable was removed from the model"),
    ],
)
def test_hash_refused_without_live_index(stored, message):
    with pytest.raises(ZemlorError) as info:
        hash(Var(None, stored))
    assert (info.value.errno, info.value.message) == (0, message)


def test_constraint_handles_hash_by_identity():
    c, d = Constr(None, 1), Constr(None, 1)
    assert c != d and len({c, d}) == 2


# ---------------------------------------------------------------------------
# Operators


@pytest.fixture
def xy():
    return NamedVar("x", 0), NamedVar("y", 1)


def test_addition_and_subtraction(xy):
    x, y = xy
    assert terms(x + x) == ([(1.0, x), (1.0, x)], 0.0)
    assert terms(x - x) == ([(1.0, x), (-1.0, x)], 0.0)
    for e in (x + 2, 2 + x):
        assert terms(e) == ([(1.0, x)], 2.0)
    e = x
    e += 2
    assert terms(e) == ([(1.0, x)], 2.0) and isinstance(x, Var)
    assert terms(x - 3) == ([(1.0, x)], -3.0)
    assert terms(5 - x) == ([(-1.0, x)], 5.0)
    assert terms(x + (y + 1)) == ([(1.0, x), (1.0, y)], 1.0)
    assert terms(x - (2 * y + 1)) == ([(1.0, x), (-2.0, y)], -1.0)


@pytest.mark.parametrize("factor, coeff", [(0, 0.0), (True, 1.0), ("3", 3.0), (2.5, 2.5)])
def test_scalar_products(xy, factor, coeff):
    x, _ = xy
    for e in (x * factor, factor * x):
        assert type(e) is LinExpr and terms(e) == ([(coeff, x)], 0.0)


def test_nan_product_is_stored(xy):
    x, _ = xy
    c = (x * float("nan")).getCoeff(0)
    assert c != c


def test_products_of_variables(xy):
    x, y = xy
    q = x * y
    assert type(q) is QuadExpr and (q.getVar1(0), q.getVar2(0), q.getCoeff(0)) == (x, y, 1.0)
    for sq in (x**2, x**2.0):
        assert type(sq) is QuadExpr and (sq.getVar1(0), sq.getVar2(0)) == (x, x)
    e = x
    e *= y
    assert type(e) is QuadExpr and isinstance(x, Var)


@pytest.mark.parametrize("divisor", [0, 0.0, "a", None])
def test_division_refusals(xy, divisor):
    x, y = xy
    for d in (divisor, y, y + 1):
        with pytest.raises(ZemlorError) as info:
            x / d
        assert (info.value.errno, info.value.message) == (10003, "Divisor must be a constant")


def test_division_and_negation(xy):
    x, _ = xy
    assert terms(x / 4) == ([(0.25, x)], 0.0)
    assert terms(x / 3)[0][0][0] == 1 / 3
    assert terms(x.__div__(2)) == ([(0.5, x)], 0.0)
    assert terms(-x) == ([(-1.0, x)], 0.0)


@pytest.mark.parametrize(
    "expr", ["x ** 3", "x ** 1", "2 ** x", "x < 1", "abs(x)", "+x", "x @ x", "x + max_(x)"]
)
def test_missing_operators_raise_type_error(xy, expr):
    x, _ = xy
    with pytest.raises(TypeError):
        eval(expr, {"x": x, "max_": zemlorpy.max_})


def test_power_with_three_arguments_refused(xy):
    x, _ = xy
    with pytest.raises(TypeError):
        pow(x, 2, 5)


def test_comparisons(xy):
    x, y = xy
    assert (x == None) is False and (x != None) is True  # noqa: E711
    for other in (1, y):
        with pytest.raises(ZemlorError) as info:
            x != other
        assert (info.value.errno, info.value.message) == (0, "Inequality constraints not supported")
    c = x == y
    assert type(c) is TempConstr and c._sense == "=" and c._rhs is y
    assert terms(c._lhs) == ([(1.0, x)], 0.0)
    a, b = 3 <= x, x >= 3
    assert (a._sense, a._rhs, b._sense, b._rhs) == (">", 3, ">", 3)
    assert (x <= y)._rhs is y
    g = zemlorpy.max_(x, y)
    assert (x == g)._rhs is g
    with pytest.raises(ZemlorError):
        bool(x == y)
    with pytest.raises(ZemlorError):
        x**y


def test_quadratic_operand_goes_to_the_quadratic_side(xy):
    x, y = xy
    q = x * y
    r = x + q
    assert type(r) is QuadExpr and r.size() == 1 and r.getLinExpr().size() == 1


# ---------------------------------------------------------------------------
# Handles of a real model (read from a file, so numbered by position)

LP_TEXT = """Maximize
 obj: x + y
Subject To
 c0: x + 2 y <= 3
Bounds
 0 <= y <= 4
End
"""


@pytest.fixture
def lp_model(tmp_path):
    path = tmp_path / "small.lp"
    path.write_text(LP_TEXT)
    try:
        m = zemlorpy.read(str(path))
    except (AttributeError, NotImplementedError) as exc:
        pytest.skip(f"reading a model is not available: {exc}")
    yield m
    m.dispose()


def test_live_handles(lp_model):
    x, y = lp_model.getVars()
    (c,) = lp_model.getConstrs()
    assert (repr(x), repr(c)) == ("<zemlor.Var x>", "<zemlor.Constr c0>")
    assert x._safename() == ("x", False, False) and (hash(x), hash(y)) == (0, 1)
    assert str(x + 2 * y + 1) == "1.0 + x + 2.0 y"
    assert str(x * y + x * x) == "0.0 + [ x * y + x ^ 2 ]"
    assert y.UB == 4.0 and x.getAttr("VarName") == "x"
    names = dir(x)
    assert names == sorted(set(names)) and {"getAttr", "sameAs", "_cmodel", "_colno", "VarName"} <= set(names)
    assert x.sameAs(lp_model.getVars()[0]) and not x.sameAs(y)
    with pytest.raises(AttributeError, match="'zemlorpy.Var' object has no attribute 'Nonsense'"):
        x.Nonsense
    # A handle's number: the index of its variable; another model's variable
    # with that number is kept apart by the normaliser.
    e = x + Var(object(), 0)
    e._normalize()
    assert e.size() == 2


def test_disposed_model_detaches_its_handles(lp_model):
    x, _ = lp_model.getVars()
    (c,) = lp_model.getConstrs()
    lp_model.dispose()
    assert (x._cmodel, x.__cindex__(), x.index, x.__numcols__()) == (None, -1, -1, 0)
    assert repr(x) == "<zemlor.Var *Awaiting Model Update*>"
    assert repr(c) == "<zemlor.Constr *Awaiting Model Update*>"


@pytest.fixture
def built_model():
    m = zemlorpy.Model("built")
    try:
        x = m.addVar(name="x")
    except NotImplementedError as exc:
        m.dispose()
        pytest.skip(f"building a model is not available: {exc}")
    y = m.addVar(ub=4, name="y")
    yield m, x, y
    m.dispose()


def test_index_states_through_a_model(built_model, capsys):
    m, x, y = built_model
    assert repr(x) == "<zemlor.Var *Awaiting Model Update*>"
    with pytest.raises(ZemlorError, match="Variable has not yet been added to the model"):
        hash(x)
    m.update()
    assert (repr(x), hash(x), hash(y)) == ("<zemlor.Var x>", 0, 1)
    c = m.addConstr(x + 2 * y <= 3, name="c0")
    m.setObjective(x + y, zemlorpy.ZMR.MAXIMIZE)
    m.optimize()
    capsys.readouterr()
    assert repr(x) == "<zemlor.Var x (value 3.0)>" and repr(c) == "<zemlor.Constr c0>"
    assert (x + 2 * y + 1).getValue() == 4.0 and (x * x).getValue() == 9.0
    m.remove(x)
    assert repr(x) == "<zemlor.Var x (Removed)>" and x._safename() == ("x", True, True)
    with pytest.raises(ZemlorError, match="Variable was removed from the model"):
        hash(x)
    m.update()
    assert (repr(x), x.index, hash(y)) == ("<zemlor.Var *Removed*>", -2, 0)
