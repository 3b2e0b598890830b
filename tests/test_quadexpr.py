"""QuadExpr: construction, the chain, term editing, normalising, products,
operators and text forms."""

import copy
import math

import pytest

from zemlorpy import LinExpr, QuadExpr, TempConstr, Var, ZemlorError

from var_support import NamedVar, SolvedVar, qterms


@pytest.fixture
def xyz():
    return NamedVar("x", 0), NamedVar("y", 1), NamedVar("z", 2)


def invalid(message):
    return pytest.raises(ZemlorError, match="^" + message + "$")


def test_construction(xyz):
    x, y, _ = xyz
    for q in (QuadExpr(), QuadExpr(None), QuadExpr(expr=None)):
        assert qterms(q) == ([], [], 0.0)
    q = QuadExpr(x)
    assert q.size() == 0 and qterms(q) == ([], [(1.0, x)], 0.0)
    assert qterms(QuadExpr(2 * y + 1)) == ([], [(2.0, y)], 1.0)
    with invalid("Constant is Nan"):
        QuadExpr(math.nan)


def test_copies(xyz):
    x, y, _ = xyz

    class Sub(QuadExpr):
        pass

    s = Sub(x)
    s.addTerms(2.0, x, y)
    c = s.copy()
    assert type(c) is QuadExpr and qterms(c) == qterms(s)
    c.addTerms(1.0, y, y)
    assert s.size() == 1


def test_chain(xyz):
    x, y, _ = xyz
    q = QuadExpr()
    for i in range(450):
        q = q + x * (y if i % 2 else x)
    assert q.size() == 450
    assert [(q.getVar1(i), q.getVar2(i)) for i in range(2)] == [(x, x), (x, y)]
    q = QuadExpr()
    for _ in range(200):
        q = q + x
    # Linear terms alone start a link too; a copy shares it and folds apart.
    copied = QuadExpr(q)
    assert copied.getLinExpr().size() == 200 and q.getLinExpr().size() == 200
    p = QuadExpr()
    same = p
    for _ in range(500):
        p += x * y
    assert p is same and p.size() == 500


def test_shallow_copy_of_a_chain_keeps_the_original_value(xyz):
    x, y, _ = xyz
    q = QuadExpr(LinExpr(1.0))
    for _ in range(200):
        q = q + 2 * x
    q = q + 3 * y
    twin = copy.copy(q)
    assert twin.getLinExpr().size() == 201
    assert q.getLinExpr().size() == 201 and q.getLinExpr().getConstant() == 1.0


def test_indexing_and_linear_part(xyz):
    x, y, _ = xyz
    q = x * y + 2 * x * x
    assert q.getCoeff(-1) == 2.0 and q.getVar2(slice(None)) == [y, x]
    with pytest.raises(IndexError):
        q.getCoeff(2)
    lin = q.getLinExpr()
    assert lin is q.getLinExpr()
    lin.addTerms(1.0, y)
    assert qterms(q)[1] == [(1.0, y)]
    q.clear()
    assert q.size() == 0 and lin.size() == 0


def test_value():
    x, y = SolvedVar("x", 2.0), SolvedVar("y", 3.0)
    assert (2 * x * y + x + 1).getValue() == 15.0


def test_add(xyz):
    x, y, z = xyz
    q = x * y
    q.add(None)
    q.add(z, 2)
    q.add(z * z, 0.0)
    assert qterms(q) == ([(1.0, x, y), (0.0, z, z)], [(2.0, z)], 0.0)
    q.add(q)
    assert qterms(q)[0] == [(1.0, x, y), (0.0, z, z)] * 2 and qterms(q)[1] == [(2.0, z), (2.0, z)]
    with invalid("Invalid argument to QuadExpr addition"):
        q.add("text")


def test_add_chained_operand(xyz):
    x, y, _ = xyz
    r = QuadExpr()
    for i in range(201):
        r = r + (x * x if i == 0 else x * y)
    q = QuadExpr()
    q.add(r)
    assert q.size() == 201 and (q.getVar1(0), q.getVar2(0)) == (x, x)


def test_add_terms(xyz):
    x, y, _ = xyz
    q = QuadExpr()
    q.addTerms(2, x, y)
    q.addTerms([1, 2], [x, y], [y, x])
    q.addTerms([], [], [])
    q.addTerms(1.0, x)
    assert qterms(q) == ([(2.0, x, y), (1.0, x, y), (2.0, y, x)], [(1.0, x)], 0.0)
    for call, error in [
        (lambda: q.addTerms([1.0], [x, y], [x, y]), "Array lengths don't match"),
        (lambda: q.addTerms([1.0, math.nan], [x, y], [x, y]), "Coefficient is Nan or Inf"),
        (lambda: q.addTerms(math.inf, x, y), "Coefficient is Nan or Inf"),
        (lambda: q.addTerms([1.0], [3], [x]), "Second argument should be a list of Var"),
        (lambda: q.addTerms([1.0], [x], [3]), "Third argument should be a list of Var"),
    ]:
        with invalid(error):
            call()
    with pytest.raises(TypeError):
        q.addTerms([1.0], x, [y])
    assert q.size() == 3


def test_remove(xyz):
    x, y, z = xyz
    q = x * y + y * x + x * x + z * z + 3 * x + y
    q.remove(x)
    assert qterms(q) == ([(1.0, z, z)], [(1.0, y)], 0.0)
    with pytest.raises(IndexError):
        QuadExpr(x).remove(0)
    q = x * y + z * z
    q.remove(-1)
    assert qterms(q)[0] == [(1.0, x, y)]
    for other in ("x", 1.0):
        q.remove(other)
    assert q.size() == 1


def test_normalize():
    model = object()
    a, b, c = Var(model, 0), Var(model, 1), Var(model, 2)
    q = 1 * b * a + 2 * a * b + 3 * c * c + a * c - a * c + 2 * a + a
    q._normalize()
    assert qterms(q) == ([(3.0, a, b), (3.0, c, c)], [(3.0, a)], 0.0)


def test_normalize_refuses_to_cancel_variables_without_number():
    p, r = Var(None, -1), Var(None, -1)
    q = p * p - r * r
    q._normalize()
    assert q.size() == 2


def test_mul(xyz):
    x, y, _ = xyz
    q = QuadExpr(x + 1)
    q._mul(y)
    assert qterms(q) == ([(1.0, x, y)], [(1.0, y)], 0.0)
    q = QuadExpr(x + 1)
    q._mul(y + 2)
    assert qterms(q) == ([(1.0, x, y)], [(2.0, x), (1.0, y)], 2.0)
    q = QuadExpr(x + 1)
    q._mul(q.getLinExpr())
    assert qterms(q) == ([(1.0, x, x)], [(1.0, x), (1.0, x)], 1.0)
    q = 2 * x * y + x
    q._mul(2)
    assert qterms(q) == ([(4.0, x, y)], [(2.0, x)], 0.0)


@pytest.mark.parametrize(
    "factor, error",
    [
        (math.nan, "Constant is Nan"),
        (math.inf, "Multiplier is Nan or Inf"),
        ("2", None),
        ("x", None),
        ("q", None),
    ],
)
def test_refused_products_leave_the_value(xyz, factor, error):
    x, y, _ = xyz
    q = 2 * x * y + 3 * x + 1
    before = qterms(q)
    if factor == "2":
        with pytest.raises(TypeError):  # "2" * coefficient: refused before anything scales
            q *= "2"
        assert qterms(q) == before
        return
    factor = {"x": x, "q": q}.get(factor, factor)
    with invalid(error or "Invalid argument to QuadExpr multiplication"):
        q *= factor
    assert qterms(q) == before


def test_operators(xyz):
    x, y, _ = xyz
    q = x * y
    e = 2 * x + 1
    assert qterms(e + q) == ([(1.0, x, y)], [(2.0, x)], 1.0)
    assert qterms(q + e) == qterms(e + q)
    assert qterms(e - q) == ([(-1.0, x, y)], [(2.0, x)], 1.0)
    old = e
    e += q
    assert type(e) is QuadExpr and type(old) is LinExpr and old.size() == 1
    for r in (q * 2, 2 * q):
        assert qterms(r) == ([(2.0, x, y)], [], 0.0)
    for bad in (lambda: q * x, lambda: x * q, lambda: q * q):
        with invalid("Invalid argument to QuadExpr multiplication"):
            bad()
    assert qterms(QuadExpr(e.getLinExpr()) * x)[0] == [(2.0, x, x)]
    one = q * 1
    assert one is not q and qterms(one) == qterms(q)
    with invalid("Constant is Nan"):
        q * math.nan
    with invalid("Multiplier is Nan or Inf"):
        q * math.inf
    with pytest.raises(ZeroDivisionError):
        q / 0
    assert qterms(q / math.inf) == ([(0.0, x, y)], [], 0.0)
    p = QuadExpr(x + 1)
    same = p
    p *= y
    assert p is same and p.size() == 1
    assert qterms(-q) == ([(-1.0, x, y)], [], -0.0) and q.getCoeff(0) == 1.0
    for expr in ("q ** 2", "2 / q", "q + 'abc'"):
        with pytest.raises(TypeError):
            eval(expr, {"q": q})
    with pytest.raises(TypeError):
        hash(q)


def test_comparisons(xyz):
    x, y, _ = xyz
    q = x * y
    assert (q == None) is False  # noqa: E711
    with pytest.raises(ZemlorError):
        q != 0
    with pytest.raises(NotImplementedError):
        q < 1
    c = 1 >= q
    assert type(c) is TempConstr and (c._lhs, c._sense, c._rhs) == (q, "<", 1)
    e = x + 1
    assert (e <= q)._lhs is e and (q <= e)._lhs is q


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda x, y: x * x, "0.0 + [ x ^ 2 ]"),
        (lambda x, y: 1.0 + 3.0 * x + 2.0 * x * y, "1.0 + 3.0 x + [ 2.0 x * y ]"),
        (lambda x, y: y * x + x * y, "0.0 + [ y * x + x * y ]"),
        (lambda x, y: QuadExpr(x + 1.0), "1.0 + x"),
    ],
)
def test_text(xyz, build, text):
    x, y, _ = xyz
    q = build(x, y)
    assert str(q) == text and repr(q) == f"<zemlor.QuadExpr: {text}>"


def test_record_without_constructor():
    q = QuadExpr.__new__(QuadExpr)
    with pytest.raises((TypeError, AttributeError)):
        str(q)


def test_random_expressions_keep_their_value():
    # A referee: every expression is built twice, once with the module's
    # operators over variables and once as plain floats over their values;
    # the two must agree after chaining, folding, copying and normalising.
    import random

    rng = random.Random(20261216)
    model = object()
    values = [rng.uniform(-3, 3) for _ in range(6)]
    xs = []
    for i, v in enumerate(values):
        var = SolvedVar(f"v{i}", v, colno=i)
        var._cmodel = model
        xs.append(var)

    def random_linear(depth):
        expr, ref = LinExpr(), 0.0
        for _ in range(rng.randint(1, 260)):
            i = rng.randrange(len(xs))
            c = rng.choice([1, -1, 2.5, 0, rng.uniform(-2, 2)])
            step = rng.randrange(5)
            if step == 0:
                expr, ref = expr + c * xs[i], ref + c * values[i]
            elif step == 1:
                expr, ref = expr - xs[i], ref - values[i]
            elif step == 2:
                expr += c
                ref += c
            elif step == 3:
                expr, ref = c + expr, ref + c
            else:
                expr.add(xs[i], c)
                ref += c * values[i]
        return expr, ref

    for _ in range(12):
        a, ra = random_linear(0)
        b, rb = random_linear(0)
        for e, r in ((a, ra), (a * 2 - b / 4, ra * 2 - rb / 4), (-a, -ra), (a.copy(), ra)):
            assert e.getValue() == pytest.approx(r, abs=1e-9)
        q, rq = a * b, ra * rb
        q2 = q + x_times(xs, values, rng)[0]
        for expr, ref in ((q, rq), (q * 3, rq * 3), (q2 - q2, 0.0)):
            assert expr.getValue() == pytest.approx(ref, rel=1e-9, abs=1e-6)
        n = q.copy()
        n._normalize()
        assert n.getValue() == pytest.approx(rq, rel=1e-9, abs=1e-6)
        assert all(n.getVar1(k)._colno <= n.getVar2(k)._colno for k in range(n.size()))


def x_times(xs, values, rng):
    i, j = rng.randrange(len(xs)), rng.randrange(len(xs))
    return xs[i] * xs[j], values[i] * values[j]
