"""LinExpr: construction, the continuation chain, term editing and
normalising, operators, text forms and quicksum."""

import math

import pytest

import zemlorpy
from zemlorpy import LinExpr, QuadExpr, TempConstr, Var, ZemlorError, quicksum

from var_support import NamedVar, SolvedVar, terms


@pytest.fixture
def xyz():
    return NamedVar("x", 0), NamedVar("y", 1), NamedVar("z", 2)


def invalid(message):
    """pytest.raises for ZemlorError(10003, message)."""
    return pytest.raises(ZemlorError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$")


# ---------------------------------------------------------------------------
# Construction


def test_constant_forms():
    for arg in ((), (None,), (0,), (0.0,)):
        assert terms(LinExpr(*arg)) == ([], 0.0)
    assert terms(LinExpr(3)) == ([], 3.0)
    assert LinExpr(math.inf).getConstant() == math.inf
    with invalid("Constant is Nan"):
        LinExpr(math.nan)


def test_variable_and_pair_forms(xyz):
    x, y, _ = xyz
    assert terms(LinExpr(x)) == ([(1.0, x)], 0.0)
    assert terms(LinExpr([(2, x), (3, y, "ignored")])) == ([(2.0, x), (3.0, y)], 0.0)
    assert terms(LinExpr([])) == ([], 0.0)
    assert terms(LinExpr(2, x)) == ([(2.0, x)], 0.0)
    assert math.isnan(LinExpr(math.nan, x).getCoeff(0))
    assert terms(LinExpr(arg1=[1, "2"], arg2=(x, y))) == ([(1.0, x), (2.0, y)], 0.0)
    assert terms(LinExpr([], [])) == ([], 0.0)


@pytest.mark.parametrize(
    "args, error",
    [
        (lambda x: ([(math.nan, x)],), "Coefficient is Nan or Inf"),
        (lambda x: ([(math.inf, x)],), "Coefficient is Nan or Inf"),
        (lambda x: ([(1.0, 5)],), "Second tuple member should be a Var"),
        (lambda x: ([1, 2], [x]), "Linear expression arguments of different length"),
        (lambda x: ([math.inf], [3]), "Coefficient is Nan or Inf"),
        (lambda x: ([1], [3]), "Second argument should be a list of Var"),
    ],
)
def test_construction_refusals(xyz, args, error):
    with invalid(error):
        LinExpr(*args(xyz[0]))


@pytest.mark.parametrize(
    "args, exc", [(("ab",), IndexError), ((QuadExpr(),), TypeError), (((i for i in []), []), TypeError)]
)
def test_construction_interpreter_errors(args, exc):
    with pytest.raises(exc):
        LinExpr(*args)


def test_running_the_constructor_again_drops_the_chain(xyz):
    x, y, _ = xyz
    e = LinExpr()
    for _ in range(200):
        e = e + x
    assert e._is_nested()
    e.__init__(y)
    assert not e._is_nested() and terms(e) == ([(1.0, y)], 0.0)


# ---------------------------------------------------------------------------
# The continuation chain


def test_chain_of_sums(xyz, capsys):
    x, y, _ = xyz
    e = LinExpr()
    for i in range(450):
        e = e + (x if i % 2 == 0 else y)
    e._dbgprint()
    assert capsys.readouterr().out == (
        "<DBGLinExpr len=50 const=0.000000\n"
        "  |  <DBGLinExpr 200 const=0.000000>\n"
        "  |  <DBGLinExpr 200 const=0.000000> >\n"
    )
    assert e.size() == 450 and not e._is_nested()
    assert [e.getVar(i) for i in range(4)] == [x, y, x, y]


def test_large_right_operand_ends_in_one_link(xyz):
    x, _, _ = xyz
    big = quicksum([x] * 250)
    e = LinExpr(x) + big
    assert e._is_nested() and e.size() == 251


def test_in_place_addition_never_chains(xyz):
    x, _, _ = xyz
    e = LinExpr()
    same = e
    for _ in range(500):
        e += x
    assert e is same and not e._is_nested() and e.size() == 500


def test_copies_share_the_chain_and_fold_independently(xyz):
    x, y, _ = xyz
    e = LinExpr(1.0)
    for _ in range(200):
        e = e + x
    e = e + y
    for c in (LinExpr(e), e.copy()):
        assert c._is_nested() and type(c) is LinExpr
        assert c.size() == 201 and c.getConstant() == 1.0
        assert e._is_nested()
    other = LinExpr(e)
    e.clear()
    assert terms(e) == ([], 0.0) and not e._is_nested()
    assert other.size() == 201


def test_fold_order_and_constants(xyz):
    x, y, z = xyz
    tail = LinExpr([1.0, 1.0], [x, y]) + 2.0
    head = LinExpr()
    head.__setstate__(([1.0], 3.0, tail, [z]))
    assert terms(head) == ([(1.0, x), (1.0, y), (1.0, z)], 5.0)
    assert terms(tail) == ([(1.0, x), (1.0, y)], 2.0)


def test_chain_that_returns_to_itself_is_refused():
    e = LinExpr()
    e.__setstate__(([], 0.0, e, []))
    with pytest.raises(ValueError):
        e.size()
    a, b = LinExpr(), LinExpr()
    a.__setstate__(([], 0.0, b, []))
    b.__setstate__(([], 0.0, a, []))
    with pytest.raises(ValueError):
        a._flatten()
    with pytest.raises(ValueError):
        a._dbgprint()
    b.__setstate__(([], 0.0, None, []))  # break the cycle for the collector


def test_very_long_chain_is_freed_and_folded(xyz):
    x, _, _ = xyz
    head = LinExpr()
    for _ in range(300_000):
        link = LinExpr()
        link.__setstate__(([1.0], 0.0, head, [x]))
        head = link
    assert head.size() == 300_000
    head = LinExpr()
    for _ in range(300_000):
        link = LinExpr()
        link.__setstate__(([], 0.0, head, []))
        head = link
    del head, link  # no recursion per link


def test_unequal_restored_lists_are_refused(xyz):
    x, _, _ = xyz
    e = LinExpr()
    e.__setstate__(([1.0, 2.0], 0.0, None, [x]))
    for read in (e.size, lambda: e.getCoeff(0), lambda: str(e), e._normalize):
        with pytest.raises(ValueError):
            read()
    with pytest.raises(TypeError):
        e.__setstate__(([1.0], 0.0, None, [5]))


def test_record_without_constructor():
    e = LinExpr.__new__(LinExpr)
    for read in (e.size, lambda: str(e), e._dbgprint):
        with pytest.raises(TypeError):
            read()


# ---------------------------------------------------------------------------
# Reading


def test_indexing_follows_list_rules(xyz):
    x, y, _ = xyz
    e = LinExpr([1, 2], [x, y])
    assert e.getCoeff(-1) == 2.0 and e.getVar(-1) is y
    assert e.getCoeff(slice(None)) == [1.0, 2.0] and e.getVar(slice(1, None)) == [y]
    with pytest.raises(IndexError):
        e.getCoeff(2)
    with pytest.raises(TypeError):
        e.getVar("0")


def test_value_evaluates_each_term():
    x = SolvedVar("x", 4.0)
    assert (2 * x + 3 * x + 1).getValue() == 21.0


# ---------------------------------------------------------------------------
# Editing


def test_add(xyz):
    x, y, _ = xyz
    e = LinExpr()
    e.add(x, 2)
    assert terms(e) == ([(2.0, x)], 0.0)
    f = 2 * y + 1
    e.add(f, 3)
    assert terms(e) == ([(2.0, x), (6.0, y)], 3.0) and terms(f) == ([(2.0, y)], 1.0)
    e.add(e)
    assert terms(e) == ([(2.0, x), (6.0, y), (2.0, x), (6.0, y)], 6.0)
    e.add(5, 2)
    assert e.getConstant() == 16.0


def test_add_multiplies_like_python(xyz):
    x, y, _ = xyz
    e = LinExpr(x)
    with pytest.raises(TypeError):
        e.add(2 * y, "2")  # "2" * 2.0 has no meaning
    with pytest.raises(TypeError):
        e.add(2 * y + 1, x)  # a product that is no number is never stored
    assert e.size() == 1
    np = pytest.importorskip("numpy")
    e.add(2 * y, np.float64(1.5))
    assert terms(e)[0][-1] == (3.0, y)


def test_add_a_chained_expression_leaves_it_chained(xyz):
    x, y, _ = xyz
    f = LinExpr()
    for _ in range(200):
        f = f + y
    e = LinExpr(x)
    e.add(f)
    assert f._is_nested() and e.size() == 201


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda e, x: e.add(x, math.nan), "Coefficient is Nan or Inf"),
        (lambda e, x: e.add(x, math.inf), "Coefficient is Nan or Inf"),
        (lambda e, x: e.add(math.nan), "Constant is Nan"),
        (lambda e, x: e.add(None), "Unsupported type (<class 'NoneType'>) for LinExpr addition argument"),
        (
            lambda e, x: e.add(QuadExpr()),
            "Unsupported type (<class 'zemlorpy.QuadExpr'>) for LinExpr addition argument",
        ),
        (lambda e, x: e.addConstant(math.nan), "Constant is Nan"),
        (lambda e, x: e.addTerms(math.nan, x), "Coefficient is Nan or Inf"),
        (lambda e, x: e.addTerms([1, 2], [x]), "Array lengths don't match"),
        (lambda e, x: e.addTerms([1, 2], [x, 5]), "Second argument should be a list of Var"),
        (lambda e, x: e.addTerms(["a"], [x]), "First argument should be a list of floats"),
        (lambda e, x: e.addTerms([math.nan], [x]), "Coefficient is Nan or Inf"),
        (lambda e, x: e.addTerms(3, [x]), "Unrecognized arguments"),
        (lambda e, x: e._mul(x), "Invalid argument to LinExpr multiplication"),
        (lambda e, x: e._mul(math.inf), "Multiplier is Nan or Inf"),
    ],
)
def test_editing_refusals_leave_the_expression(xyz, call, error):
    x, y, _ = xyz
    e = 2 * y + 1
    with invalid(error):
        call(e, x)
    assert terms(e) == ([(2.0, y)], 1.0)


def test_add_constant_and_terms(xyz):
    x, y, _ = xyz
    e = LinExpr()
    e.addConstant(math.inf)
    assert e.getConstant() == math.inf
    e = LinExpr()
    e.addTerms(3, x)
    e.addTerms((c for c in [1, 2]), (v for v in [x, y]))
    e.addTerms([], [])
    e.addTerms([5], {y: 0})
    assert terms(e) == ([(3.0, x), (1.0, x), (2.0, y), (5.0, y)], 0.0)


def test_adders_keep_the_chain(xyz):
    x, y, _ = xyz
    e = LinExpr()
    for _ in range(200):
        e = e + x
    e.add(y)
    e.addTerms([1.0], [y])
    assert e._is_nested() and e.size() == 202


def test_remove(xyz):
    x, y, _ = xyz
    e = x + 2 * y + 3 * x
    e.remove(x)
    assert terms(e) == ([(2.0, y)], 0.0)
    e = x + 2 * y + 3
    e.remove(0)
    assert terms(e) == ([(2.0, y)], 3.0)
    e = x + 2 * y
    e.remove(-1)
    assert terms(e) == ([(1.0, x)], 0.0)
    with pytest.raises(IndexError):
        e.remove(1)
    for other in ("x", 1.0, Var(None, 9)):
        e.remove(other)
    assert terms(e) == ([(1.0, x)], 0.0)


def test_remove_uses_same_as():
    # Awaiting handles are all "the same" (kept oddity).
    a, b = Var(None, -1), Var(None, -1)
    e = a + 2 * b
    e.remove(a)
    assert e.size() == 0


def test_scaling(xyz):
    x, y, _ = xyz
    e = LinExpr()
    for _ in range(200):
        e = e + x
    e._mul(1)
    assert e._is_nested()
    e = 2 * x - y + 3
    e._mul(0)
    assert terms(e) == ([(0.0, x), (-0.0, y)], 0.0)
    e = 2 * x - y + 3
    e._mul(-1)
    assert terms(e) == ([(-2.0, x), (1.0, y)], -3.0)


def test_normalize(xyz):
    x, y, z = xyz
    e = LinExpr([1, 2, 3, -2, 0], [x, y, x, y, z]) + 1
    e._normalize()
    assert terms(e) == ([(4.0, x)], 1.0)
    model = object()
    a, b = Var(model, 5), Var(model, 5)
    e = a + 2 * b
    e._normalize()
    assert terms(e) == ([(3.0, a)], 0.0)


def test_normalize_keeps_variables_of_other_models_and_without_number():
    a, b = Var(object(), 0), Var(object(), 0)
    e = a - b
    e._normalize()
    assert e.size() == 2
    p, q = Var(None, -1), Var(None, -1)
    e = p - q
    e._normalize()
    assert e.size() == 2


# ---------------------------------------------------------------------------
# Operators


def test_sums_and_differences(xyz):
    x, y, _ = xyz
    e = 2 * x + y
    assert terms(e + 1) == ([(2.0, x), (1.0, y)], 1.0) and terms(e) == ([(2.0, x), (1.0, y)], 0.0)
    assert terms(1 + e) == terms(e + 1)
    assert terms(e - x) == ([(2.0, x), (1.0, y), (-1.0, x)], 0.0)
    assert terms(5 - (e + 1)) == ([(-2.0, x), (-1.0, y)], 4.0)
    f = e
    f -= y
    assert f is e and terms(e) == ([(2.0, x), (1.0, y), (-1.0, y)], 0.0)


def test_products(xyz):
    x, y, _ = xyz
    e = x + 1
    assert type(e * 2) is LinExpr and terms(e * 2) == ([(2.0, x)], 2.0)
    assert terms(LinExpr(3) * x) == ([(3.0, x)], 0.0)
    assert terms(e * LinExpr(2)) == ([(2.0, x)], 2.0)
    q = e * (y + 2)
    assert type(q) is QuadExpr and q.size() == 1
    assert type(e * QuadExpr(y)) is QuadExpr
    with invalid("Invalid argument to QuadExpr multiplication"):
        e * (x * y)
    with invalid("Multiplier is Nan or Inf"):
        e * math.nan
    same = e
    e *= 2
    assert e is same
    e *= x
    assert type(e) is QuadExpr and terms(same) == ([(2.0, x)], 2.0)
    with pytest.raises(ZemlorError):
        same *= math.nan


def test_division_power_negation(xyz):
    x, _, _ = xyz
    e = 2 * x + 4
    for zero in (0, 0.0, -0.0):
        with pytest.raises(ZeroDivisionError, match="float division"):
            e / zero
    with invalid("Divisor must be a constant") as info:
        e / x
    # The failed conversion stays visible as the context, as an except block shows it.
    assert isinstance(info.value.__context__, TypeError)
    assert terms(e / math.inf) == ([(0.0, x)], 0.0)
    with invalid("Multiplier is Nan or Inf"):
        e / math.nan
    assert terms(e / "4") == ([(0.5, x)], 1.0)
    with pytest.raises(TypeError):
        2 / e
    assert type(e**2) is QuadExpr and type(e**2.0) is QuadExpr
    for bad in (3, True, None):
        with pytest.raises(TypeError):
            e**bad
    with pytest.raises(TypeError):
        pow(e, 2, 7)
    with pytest.raises(ZemlorError):
        e**x
    assert terms(LinExpr(3) ** 2) == ([], 9.0)
    assert terms(-e) == ([(-2.0, x)], -4.0) and terms(e) == ([(2.0, x)], 4.0)


def test_refused_operands(xyz):
    x, _, _ = xyz
    e = x + 1
    for expr in ("e + 'abc'", "e * [1]", "e + max_(x)", "e + None"):
        with pytest.raises(TypeError):
            eval(expr, {"e": e, "x": x, "max_": zemlorpy.max_})
    assert bool(LinExpr()) is True
    with pytest.raises(TypeError):
        hash(e)


def test_comparisons(xyz):
    x, _, _ = xyz
    e = x + 1
    assert (e == None) is False  # noqa: E711
    for other in (None, 3):
        with pytest.raises(ZemlorError) as info:
            e != other
        assert info.value.errno == 0
    for expr in ("e < 3", "e > 3"):
        with pytest.raises(NotImplementedError):
            eval(expr, {"e": e})
    c = 3 <= e
    assert type(c) is TempConstr and (c._lhs, c._sense, c._rhs) == (e, ">", 3)
    assert (e <= None)._rhs is None


def test_subclass_results_are_exact(xyz):
    x, _, _ = xyz

    class Sub(LinExpr):
        pass

    s = Sub(x)
    for r in (s + 1, 1 + s, s * 2, s.copy()):
        assert type(r) is LinExpr


# ---------------------------------------------------------------------------
# Text forms


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda x, y: LinExpr(), "0.0"),
        (lambda x, y: LinExpr(2.5), "2.5"),
        (lambda x, y: LinExpr(-0.0), "0.0"),
        (lambda x, y: x + 2.0 * y, "x + 2.0 y"),
        (lambda x, y: 5.0 + x - y, "5.0 + x + -1.0 y"),
        (lambda x, y: 0.0 * x, "0.0 x"),
        (lambda x, y: x + x, "x + x"),
        (lambda x, y: LinExpr(1e100), "1e+100"),
    ],
)
def test_text(xyz, build, text):
    x, y, _ = xyz
    e = build(x, y)
    assert str(e) == text and repr(e) == f"<zemlor.LinExpr: {text}>"


def test_text_of_special_variables_and_chains(xyz):
    x, _, _ = xyz
    e = LinExpr()
    e.__setstate__(([1.0], math.nan, None, [x]))
    assert str(e) == "nan + x"
    assert str(LinExpr(Var(None, -1))) == "<zemlor.Var *Awaiting Model Update*>"
    e = LinExpr()
    for _ in range(500):
        e = e + x
    assert str(e) == " + ".join(["x"] * 500) and not e._is_nested()


# ---------------------------------------------------------------------------
# quicksum


def test_quicksum(xyz):
    x, y, z = xyz
    assert terms(quicksum([])) == ([], 0.0) and type(quicksum(())) is LinExpr
    assert terms(quicksum([x, y, x])) == ([(1.0, x), (1.0, y), (1.0, x)], 0.0)
    assert terms(quicksum((1, 2, 3))) == ([], 6.0)
    assert quicksum(v for v in (x, y, z)).size() == 3
    q = quicksum([1.0, 2 * y, 3 * z * z])
    assert type(q) is QuadExpr and str(q) == "1.0 + 2.0 y + [ 3.0 z ^ 2 ]"
    e = x + 1
    r = quicksum([e])
    assert r is not e and terms(r) == terms(e)
    r += y
    assert terms(e) == ([(1.0, x)], 1.0)
    assert quicksum({x: 1, y: 2}).size() == 2
    for bad in (x, 3, [x, None]):
        with pytest.raises(TypeError):
            quicksum(bad)
    assert quicksum.__code__.co_varnames[:1] == ("list",)


def test_quicksum_terms_around_a_quadratic_item(xyz):
    x, y, z = xyz
    q = quicksum([x, y * z, 2 * z])
    assert str(q) == "x + 2.0 z + [ y * z ]"


def test_quicksum_of_a_tupledict_warns(xyz):
    td_class = getattr(zemlorpy, "tupledict", None)
    if td_class is None:
        pytest.skip("tupledict is not part of the module yet")
    x, y, _ = xyz
    td = td_class({(0,): x, (1,): y})
    with pytest.warns(DeprecationWarning, match="Calling quicksum on a tupledict is deprecated"):
        r = quicksum(td)
    assert terms(r) == ([(1.0, x), (1.0, y)], 0.0)


def test_python_code_that_changes_the_expression_while_it_is_read():
    # A variable whose name lookup or value clears the expression being read
    # must not pull the terms from under the reader.
    holder = {}

    class Meddling(NamedVar):
        def _safename(self):
            holder["e"].clear()
            return ("m", False, False)

        @property
        def x(self):
            holder["e"].clear()
            return 1.0

    m = Meddling("m")
    holder["e"] = e = LinExpr([1.0, 2.0, 3.0], [m, m, m])
    assert str(e) == "m + 2.0 m + 3.0 m"
    holder["e"] = e = LinExpr([1.0, 2.0], [m, m])
    assert e.getValue() == 3.0
    holder["e"] = q = m * m + 2 * m * m
    assert str(q) == "0.0 + [ m ^ 2 + 2.0 m ^ 2 ]"


def test_cycles_through_expressions_are_collected():
    import gc
    import weakref

    x = NamedVar("x")
    x._expr = 2 * x + x * x  # the handle refers to expressions that refer to it
    probe = weakref.ref(x)
    del x
    gc.collect()
    assert probe() is None
