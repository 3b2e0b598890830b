"""The general-constraint adders and getters of Model: what reaches the
library (read back through the getters), the folding of numbers into the
MAX and MIN constant, the indicator entry's two forms, handle numbering,
and the refusals, each of which leaves the model unchanged."""

import math

import pytest

import zemlorpy as zp
from zemlorpy import ZMR, Model, ZemlorError

INVALID, NOT_IN_MODEL = 10003, 20001


@pytest.fixture
def xyz(model):
    v = [model.addVar(lb=-10, ub=10, name=n) for n in "xyz"]
    model.update()
    return v


def read(model, getter, handle):
    model.update()
    return getattr(model, getter)(handle)


def assert_unchanged(model, before=0):
    assert len(model._Model__genconstrs) == before
    model.update()
    assert model.NumGenConstrs == before


class Overlong:
    """Announces fewer items than its iteration yields."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        return self.length

    def __iter__(self):
        return iter(self.items)


# ---- MAX and MIN: the list and its numbers ----


@pytest.mark.parametrize(
    "adder, vars_, constant, want_constant",
    [
        ("addGenConstrMax", ["x", 3, "y", 7.5], None, 7.5),
        ("addGenConstrMax", ["x", 3, "y", 7.5], 10, 10.0),
        ("addGenConstrMax", ["x", "y"], None, -1e100),
        ("addGenConstrMax", [4, "2"], None, 4.0),  # numeric text counts as a number
        ("addGenConstrMax", [True, "x", "y"], -5, 1.0),
        ("addGenConstrMax", ["x", math.nan, "y"], 1, 1.0),  # NaN never replaces
        ("addGenConstrMin", ["x", 3, "y", 1.5], None, 1.5),
        ("addGenConstrMin", ["x", 5, "y"], 1, 1.0),
        ("addGenConstrMin", [2, 8], 3, 2.0),
        ("addGenConstrMin", ["x", math.nan, "y"], None, 1e100),
    ],
)
def test_numbers_fold_into_the_constant(model, xyz, adder, vars_, constant, want_constant):
    names = dict(zip("xyz", xyz))
    operands = [names.get(v, v) if v in ("x", "y") else v for v in vars_]
    z = xyz[2]
    g = getattr(model, adder)(z, operands, constant)
    resvar, got_vars, got_constant = read(model, adder.replace("add", "get"), g)
    assert resvar is z
    assert got_vars == [v for v in operands if isinstance(v, zp.Var)]
    assert got_constant == want_constant and type(got_constant) is float


def test_operand_lists(model, xyz):
    x, y, z = xyz
    td = zp.tupledict({(2, "b"): y, (1, "a"): x})
    gs = [
        model.addGenConstrMax(z, td),
        model.addGenConstrAnd(z, (x, x, y)),
        model.addGenConstrOr(z, {x: 1}),
        model.addGenConstrNorm(z, [y, x], 2, name=None),
    ]
    model.update()
    assert model.getGenConstrMax(gs[0])[1] == [y, x]  # the tupledict's own order
    assert model.getGenConstrAnd(gs[1]) == (z, [x, x, y])  # duplicates kept
    assert model.getGenConstrOr(gs[2]) == (z, [x])  # a dict by its keys
    assert model.getGenConstrNorm(gs[3]) == (z, [y, x], 2.0)
    assert [g.GenConstrType for g in gs] == [
        ZMR.GENCONSTR_MAX,
        ZMR.GENCONSTR_AND,
        ZMR.GENCONSTR_OR,
        ZMR.GENCONSTR_NORM,
    ]


@pytest.mark.parametrize("which, want", [(0, 0.0), (2.0, 2.0), (1e100, math.inf), (math.inf, math.inf)])
def test_norm_which_reads_back_with_infinity_mapped(model, xyz, which, want):
    x, y, z = xyz
    g = model.addGenConstrNorm(z, [x, y], which)
    assert read(model, "getGenConstrNorm", g)[2] == want


def test_max_constant_comes_back_unmapped(model, xyz):
    x, _, z = xyz
    g = model.addGenConstrMax(z, [x], constant=-1e100)
    assert read(model, "getGenConstrMax", g)[2] == -1e100


@pytest.mark.parametrize(
    "call, error, code, text",
    [
        (lambda m, x, z: m.addGenConstrMax(z, [x, None]), ZemlorError, INVALID, "Invalid data in vars array"),
        (lambda m, x, z: m.addGenConstrAnd(z, [x, 1]), ZemlorError, INVALID, "Invalid data in vars array"),
        (lambda m, x, z: m.addGenConstrOr(z, [x, "1"]), ZemlorError, INVALID, "Invalid data in vars array"),
        (
            lambda m, x, z: m.addGenConstrNorm(z, [x, 2.0], 1),
            ZemlorError,
            INVALID,
            "Invalid data in vars array",
        ),
        (
            lambda m, x, z: m.addGenConstrMin(z, Overlong([x, z, x], 2)),
            ZemlorError,
            INVALID,
            "Invalid data in vars array",
        ),
        (
            lambda m, x, z: m.addGenConstrMax(z, Overlong([x, 1, 2], 2)),
            ZemlorError,
            INVALID,
            "Invalid data in vars array",
        ),
        (lambda m, x, z: m.addGenConstrAnd(z, (v for v in [x])), TypeError, None, None),
        (lambda m, x, z: m.addGenConstrMax(z, [x], "2"), TypeError, None, None),
        (lambda m, x, z: m.addGenConstrAbs(z, 5), TypeError, None, "5 is not a variable"),
        (lambda m, x, z: m.addGenConstrMin(None, [x]), TypeError, None, "None is not a variable"),
        (lambda m, x, z: m.addGenConstrNorm(z, [x], "one"), TypeError, None, None),
        # a bad name is noticed only after the list has been walked
        (
            lambda m, x, z: m.addGenConstrOr(z, [x, None], 5),
            ZemlorError,
            INVALID,
            "Invalid data in vars array",
        ),
        (lambda m, x, z: m.addGenConstrOr(z, [x], 5), AttributeError, None, None),
    ],
)
def test_list_adders_refuse(model, xyz, call, error, code, text):
    x, _, z = xyz
    with pytest.raises(error) as e:
        call(model, x, z)
    if code is not None:
        assert (e.value.errno, e.value.message) == (code, text)
    elif text is not None:
        assert str(e.value) == text
    assert_unchanged(model)


def test_a_short_iteration_passes_what_it_yields(model, xyz):
    x, y, z = xyz
    g = model.addGenConstrAnd(z, Overlong([x], 3))
    assert read(model, "getGenConstrAnd", g) == (z, [x])


# ---- ownership ----


def test_variables_without_a_live_number_are_refused(model):
    model.Params.UpdateMode = 0
    x, z = model.addVar(), model.addVar()
    other = Model("other")
    w = other.addVar()
    other.update()
    calls = [
        lambda: model.addGenConstrMax(z, [x]),
        lambda: model.addGenConstrAbs(z, x),
        lambda: model.addGenConstrExp(x, z),
        lambda: model.addGenConstrPow(x, z, 2),
        lambda: model.addGenConstrPWL(x, z, [0, 1], [0, 1]),
        lambda: model.addGenConstrIndicator(z, 1, x, "<", 1),
    ]
    for call in calls:
        with pytest.raises(ZemlorError) as e:
            call()
        assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "Variable not in model")
    model.update()
    for call in calls[:2]:
        call()
    for bad in (
        lambda: model.addGenConstrMax(z, [x, w]),
        lambda: model.addGenConstrTan(w, x),
        lambda: model.addGenConstrIndicator(x, 1, w, ">", 0),
    ):
        with pytest.raises(ZemlorError) as e:
            bad()
        assert e.value.errno == NOT_IN_MODEL
    assert_unchanged(model, 2)
    other.dispose()


def test_pending_removal_still_counts(model, xyz):
    x, y, z = xyz
    model.remove(y)
    g = model.addGenConstrMax(z, [x, y])
    assert model._Model__genconstrs == [g]


# ---- PWL and POLY ----


def test_pwl_and_poly_read_back(model, xyz):
    x, y, _ = xyz
    p = model.addGenConstrPWL(x, y, (1, 1, 3), [0.5, -1, 2], name=b"pw")
    q = model.addGenConstrPoly(y, x, [2, 1.5, 0, 1], None, None)
    model.update()
    assert model.getGenConstrPWL(p) == (x, y, [1.0, 1.0, 3.0], [0.5, -1.0, 2.0])
    assert model.getGenConstrPoly(genconstr=q) == (y, x, [2.0, 1.5, 0.0, 1.0])
    assert (p.GenConstrName, q.GenConstrName) == ("pw", "")


@pytest.mark.parametrize(
    "call, code, text",
    [
        (lambda m, x, y: m.addGenConstrPWL(x, y, None, None), INVALID, "xpts is None"),
        (lambda m, x, y: m.addGenConstrPWL(x, y, [0, 1], None), INVALID, "ypts is None"),
        (
            lambda m, x, y: m.addGenConstrPWL(x, y, [0, 1, 2], [0, 1]),
            -1,
            "Arguments xpts and ypts must have the same length",
        ),
        (lambda m, x, y: m.addGenConstrPWL(x, y, [0], [1]), INVALID, "Less than 2 points for PWL constraint"),
        (lambda m, x, y: m.addGenConstrPoly(x, y, []), -1, "Error: empty polynomial function"),
    ],
)
def test_pwl_and_poly_refuse(model, xyz, call, code, text):
    x, y, _ = xyz
    with pytest.raises(ZemlorError) as e:
        call(model, x, y)
    assert (e.value.errno, e.value.message) == (code, text)
    assert_unchanged(model)


@pytest.mark.parametrize(
    "call",
    [
        lambda m, x, y: m.addGenConstrPWL(x, y, [0, "1"], [0, 1]),
        lambda m, x, y: m.addGenConstrPoly(x, y, [1, None]),
        lambda m, x, y: m.addGenConstrPoly(x, y, [1], options=3),
        lambda m, x, y: m.addGenConstrExpA(x, y, "2"),
    ],
)
def test_conversion_errors_add_nothing(model, xyz, call):
    x, y, _ = xyz
    with pytest.raises((TypeError, AttributeError)):
        call(model, x, y)
    assert_unchanged(model)


# ---- function constraints ----

FUNCTIONS = ["Exp", "Logistic", "Log", "Sin", "Cos", "Tan"]
WITH_PARAMETER = ["ExpA", "LogA", "Pow"]


@pytest.mark.parametrize("kind", FUNCTIONS + WITH_PARAMETER)
def test_function_constraints(model, xyz, kind):
    x, y, z = xyz
    extra = (2,) if kind in WITH_PARAMETER else ()
    add = getattr(model, "addGenConstr" + kind)
    a = add(x, y, *extra)
    b = add(y, z, *extra, name=None, options=None)
    with pytest.raises(ValueError, match="embedded null byte"):
        add(z, x, *extra, "f\0cut", b"")  # the library would cut the name at the NUL
    c = add(z, x, *extra, "f", b"")
    assert [h._genconstrno for h in (a, b, c)] == [-1, -1, -1]
    got = read(model, "getGenConstr" + kind, a)
    assert got == (x, y, *(2.0 for _ in extra))
    assert all(type(v) is float for v in got[2:])
    assert read(model, "getGenConstr" + kind, c)[:2] == (z, x)
    assert [h.GenConstrName for h in (a, b, c)] == ["", "", "f"]
    assert a.GenConstrType == getattr(ZMR, "GENCONSTR_" + kind.upper())


# ---- handles and getters ----


def test_handles_await_the_update_in_every_mode(model, xyz):
    x, y, z = xyz
    assert model.Params.UpdateMode == 1
    g = model.addGenConstrAbs(z, x)
    h = model.addGenConstrExp(x, y)
    assert model._Model__genconstrs == [g, h] and (g._genconstrno, h._genconstrno) == (-1, -1)
    with pytest.raises(ZemlorError) as e:
        model.getGenConstrAbs(g)
    assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "general constraint not in model")
    model.update()
    assert (g._genconstrno, h._genconstrno) == (0, 1)
    resvar, argvar = model.getGenConstrAbs(g)
    assert resvar is model.getVars()[2] and argvar is x
    model.remove(g)
    assert model.getGenConstrAbs(g) == (z, x)  # removal pending: still read
    model.update()
    with pytest.raises(ZemlorError) as e:
        model.getGenConstrAbs(g)
    assert e.value.errno == NOT_IN_MODEL
    assert model.getGenConstrExp(h) == (x, y) and h._genconstrno == 0


def test_getters_leave_kind_judgement_to_the_library(model, xyz):
    x, y, z = xyz
    g = model.addGenConstrMax(z, [x, y])
    model.update()
    for getter in (
        "getGenConstrMin",
        "getGenConstrAbs",
        "getGenConstrPWL",
        "getGenConstrIndicator",
        "getGenConstrPow",
    ):
        with pytest.raises(ZemlorError) as e:
            getattr(model, getter)(g)
        assert e.value.errno not in (0, NOT_IN_MODEL)
    # a handle of another model is asked of this model by its number
    other = Model("other")
    a, b = other.addVar(), other.addVar()
    foreign = other.addGenConstrAbs(a, b)
    other.update()
    with pytest.raises(ZemlorError):
        model.getGenConstrAbs(foreign)
    assert model.getGenConstrMax(foreign) == (z, [x, y], -1e100)
    other.dispose()


@pytest.mark.parametrize("arg, error", [(None, AttributeError), (3, AttributeError)])
def test_getters_need_a_handle(model, arg, error):
    with pytest.raises(error):
        model.getGenConstrMax(arg)
    with pytest.raises(TypeError):
        model.getGenConstrMax()


def test_max_without_operands(model, xyz):
    g = model.addGenConstrMax(xyz[0], [], 3)
    assert read(model, "getGenConstrMax", g) == (xyz[0], [], 3.0)


@pytest.mark.parametrize(
    "call, text",
    [
        (
            lambda m, x, y, z: m.addGenConstrPoly(x, z, [1.0, math.nan]),
            "Invalid polynomial coefficient (NaN or infinite)",
        ),
        (
            lambda m, x, y, z: m.addGenConstrPWL(x, y, [2, 1], [0, 1]),
            "The x values of a piecewise-linear constraint must be non-decreasing",
        ),
        (lambda m, x, y, z: m.addGenConstrIndicator(z, 2, x, "<", 1), "The indicator value must be 0 or 1"),
        (
            lambda m, x, y, z: m._addSingleGenConstrIndicator(z, 1, [x], [1.0], "?", 1.0, ""),
            "Invalid sense (expected <, > or =)",
        ),
        (lambda m, x, y, z: m.addGenConstrMax(z, [x], math.nan), "NaN constant"),
        (lambda m, x, y, z: m.addGenConstrMin(z, []), "MIN constraint without operands or constant"),
        (lambda m, x, y, z: m.addGenConstrSin(x, x), "x and y must be different variables"),
        (lambda m, x, y, z: m.addGenConstrLogA(x, y, math.nan), "The parameter a must be finite"),
        (lambda m, x, y, z: m.addGenConstrNorm(z, [x], 3), "Invalid norm (expected 0, 1, 2 or infinity)"),
        (lambda m, x, y, z: m.addGenConstrExp(x, y, "", "nonsense=1"), "Unknown function-constraint option"),
    ],
)
def test_library_refusal_adds_nothing(model, xyz, call, text):
    # Values the module passes on unchecked reach the library, whose code
    # and text come back.
    with pytest.raises(ZemlorError) as e:
        call(model, *xyz)
    assert e.value.errno == INVALID and e.value.message.startswith(text)
    assert_unchanged(model)


# ---- indicators ----


def indicator_data(model, g):
    binvar, binval, expr, sense, rhs = read(model, "getGenConstrIndicator", g)
    terms = [(expr.getVar(i), expr.getCoeff(i)) for i in range(expr.size())]
    return binvar, binval, terms, sense, rhs, expr.getConstant()


@pytest.fixture
def bxy(model):
    b = model.addVar(vtype="B", name="b")
    x, y = model.addVar(ub=10, name="x"), model.addVar(ub=10, name="y")
    model.update()
    return b, x, y


def test_indicator_forms(model, bxy):
    b, x, y = bxy
    cases = [
        # form 2: the difference of the two sides, the constant moved across
        (model.addGenConstrIndicator(b, True, x + 2 * y == 4.5), (1, [(x, 1.0), (y, 2.0)], "=", 4.5)),
        (model.addGenConstrIndicator(b, 0, 3 <= x + 1, name="n"), (0, [(x, 1.0)], ">", 2.0)),
        # form 1: left side, sense and right side
        (model.addGenConstrIndicator(b, 1.0, 2 * x + 1, "<", 5), (1, [(x, 2.0)], "<", 4.0)),
        (model.addGenConstrIndicator(b, 1, x, ZMR.GREATER_EQUAL, 2), (1, [(x, 1.0)], ">", 2.0)),
        (model.addGenConstrIndicator(b, 1, 3, "=", 5), (1, [], "=", 2.0)),
        # repeated terms are merged by the library's cleaning
        (model.addGenConstrIndicator(b, 1, x + y + x - y, "<", 1), (1, [(x, 2.0)], "<", 1.0)),
        # through addConstr
        (model.addConstr((b == 0) >> (y - x >= -1), name="arrow"), (0, [(y, 1.0), (x, -1.0)], ">", -1.0)),
    ]
    for g, (binval, terms, sense, rhs) in cases:
        got = indicator_data(model, g)
        assert got[0] is b and type(got[1]) is int
        assert got[1:] == (binval, terms, sense, rhs, 0.0)
    assert model.getGenConstrs()[1].GenConstrName == "n"
    assert model.getGenConstrs()[-1].GenConstrName == "arrow"


def test_indicator_leaves_its_arguments_alone(model, bxy):
    b, x, y = bxy
    e = 2 * x + 1
    tc = x + y <= 3
    before = str(e), str(tc)
    model.addGenConstrIndicator(b, 1, e, "<", 4)
    model.addGenConstrIndicator(b, 1, tc)
    assert (str(e), str(tc)) == before


@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        (
            (1, "x <= 1", "<"),
            {},
            ZemlorError,
            "Additional sense argument provided for general constraint of indicator type",
        ),
        (
            (1, "x <= 1", "<", 3),
            {},
            ZemlorError,
            "Additional sense argument provided for general constraint of indicator type",
        ),
        (
            (1, "x <= 1"),
            {"rhs": 3},
            ZemlorError,
            "Additional rhs argument provided for general constraint of indicator type",
        ),
        (
            (1, "x", "<=", 1),
            {},
            ZemlorError,
            "Invalid sense argument for general constraint of indicator type",
        ),
        (
            (1, "x", None, 1),
            {},
            ZemlorError,
            "Invalid sense argument for general constraint of indicator type",
        ),
        (
            (1, "x", "<", None),
            {},
            ZemlorError,
            "Invalid rhs argument for general constraint of indicator type",
        ),
        (
            (1, "x", "<", [1, 2]),
            {},
            ZemlorError,
            "Invalid rhs argument for general constraint of indicator type",
        ),
        (
            (1, "x*x", "<", 1),
            {},
            ZemlorError,
            "Invalid lhs argument for general constraint of indicator type",
        ),
        ((1, None, "<", 1), {}, ZemlorError, "Invalid lhs argument for general constraint of indicator type"),
        ((1, "x", "<", "3"), {}, TypeError, None),  # numeric text passes the test, then fails
        ((1, "x*x <= 1"), {}, TypeError, None),  # a quadratic temporary constraint
        ((1, "b >> x"), {}, TypeError, None),  # an indicator as the triggered constraint
        ((1, "x", "<", 1), {"name": None}, AttributeError, None),  # None is no name here
        ((None, "x", "<", 1), {}, TypeError, None),  # binval that is no integer
    ],
)
def test_indicator_refusals(model, bxy, args, kwargs, error, text):
    b, x, y = bxy
    values = {"x": x, "x*x": x * x, "x <= 1": x <= 1, "x*x <= 1": x * x <= 1, "b >> x": (b == 1) >> (x <= 1)}
    binval, lhs, *rest = args
    lhs = values.get(lhs, lhs) if isinstance(lhs, str) else lhs
    with pytest.raises(error) as e:
        model.addGenConstrIndicator(b, binval, lhs, *rest, **kwargs)
    if text is not None:
        assert (e.value.errno, e.value.message) == (INVALID, text)
    assert_unchanged(model)


def test_single_indicator_adder(model, bxy):
    b, x, y = bxy
    add = model._addSingleGenConstrIndicator
    gs = [
        add(b, True, [], [], "<", 1, ""),
        add(b, 1.0, (x,), [2.0, 99.0], ">=", 0.5, "long"),  # coefficients read up to len(myvars)
        add(binvar=b, binval=0, myvars=[x, y, x], mycoeffs=[1, 1, 1], sense="=", rhs=2, name=b"kw"),
    ]
    assert [indicator_data(model, g)[1:5] for g in gs] == [
        (1, [], "<", 1.0),
        (1, [(x, 2.0)], ">", 0.5),
        (0, [(x, 2.0), (y, 1.0)], "=", 2.0),
    ]
    assert model.getGenConstrIndicator(genconstr=gs[2])[0] is b
    with pytest.raises(TypeError):
        add(b, 1, [x], [1.0], "<", 1)
    other = Model("other")
    w = other.addVar()
    other.update()
    with pytest.raises(TypeError):  # the coefficient is converted before its variable is tested
        add(b, 1, [w], ["c"], "<", 1, "")
    with pytest.raises(ZemlorError, match="Variable not in model"):
        add(b, 1, [w], [1.0], "<", 1, "")
    other.dispose()
    with pytest.raises(AttributeError):
        add(b, 1, [None], [1.0], "<", 1, "")
    with pytest.raises(IndexError):
        add(b, 1, [x], [1.0], "", 1, "")
    assert len(model._Model__genconstrs) == 3


class FakeMVar:
    """Stands in for a matrix variable, which the dispatch tells by class."""

    def __init__(self, items, ndim=1):
        self.items, self.ndim = items, ndim

    def item(self):
        if len(self.items) != 1:
            raise ValueError("can only convert an array of size 1 to a Python scalar")
        return self.items[0]

    def tolist(self):
        return list(self.items)

    def __sub__(self, other):  # a temporary constraint moves its right side over
        return self


def test_matrix_operands(model, bxy, monkeypatch):
    b, x, y = bxy
    z = model.addVar()
    model.update()
    monkeypatch.setattr(zp, "MVar", FakeMVar, raising=False)
    one = FakeMVar([x])
    g = model.addGenConstrNorm(FakeMVar([z]), FakeMVar([x, y]), 1)
    h = model.addGenConstrMax(y, [one, 4])
    assert read(model, "getGenConstrNorm", g) == (z, [x, y], 1.0)
    assert model.getGenConstrMax(h) == (y, [x], 4.0)
    with pytest.raises(TypeError, match="^Applicable only to 1-dim MVar$"):
        model.addGenConstrNorm(x, FakeMVar([x, y], ndim=2), 1)
    with pytest.raises(ValueError):
        model.addGenConstrMin(x, [FakeMVar([x, y])])
    with pytest.raises(TypeError):  # no length
        model.addGenConstrMin(x, FakeMVar([y]))
    with pytest.raises(ZemlorError, match="Invalid sense"):
        model.addGenConstrIndicator(b, 1, FakeMVar([x]), "<=", 1)
    assert len(model._Model__genconstrs) == 2

    calls = []

    class Recorder(Model):
        def _addNDGenConstrIndicator(self, *args):
            calls.append(args)
            return "nd"

    rec = Recorder("rec")
    rb, rx = rec.addVar(vtype="B"), rec.addVar()
    rec.update()
    mv = FakeMVar([rx])
    assert rec.addGenConstrIndicator(rb, 1, zp.TempConstr(mv, "<", 2), name="n") == "nd"
    assert rec.addGenConstrIndicator(mv, [0], rx, ">", 1) == "nd"
    assert calls == [(rb, 1, mv, "<", 0.0, "n"), (mv, [0], rx, ">", 1, "")]
    rec.dispose()


def test_matrix_class_test_follows_a_rebinding_after_it_has_run(monkeypatch):
    # The class the test looks for is kept between calls: a rebinding of the
    # module name must still reach the next call, and so must the undoing.
    class Recorder(Model):
        def _addNDGenConstrIndicator(self, *args):
            return "nd"

    rec = Recorder("rec")
    x = rec.addVar()
    v = rec.addMVar(1, vtype="B")
    rec.update()
    assert rec.addGenConstrIndicator(v, 1, x, ">", 1) == "nd"
    monkeypatch.setattr(zp, "MVar", FakeMVar)
    assert rec.addGenConstrIndicator(FakeMVar([x]), 1, x, ">", 1) == "nd"
    monkeypatch.undo()
    assert rec.addGenConstrIndicator(v, 1, x, ">", 1) == "nd"
    rec.dispose()


def test_indicator_getter_unwraps_a_one_element_matrix(model, bxy, monkeypatch):
    b, x, y = bxy
    g = model.addGenConstrIndicator(b, 1, x, "<", 2)
    model.update()

    class FakeMGenConstr(FakeMVar):
        pass

    monkeypatch.setattr(zp, "MGenConstr", FakeMGenConstr, raising=False)
    assert indicator_data(model, g) == (b, 1, [(x, 1.0)], "<", 2.0, 0.0)
    assert str(model.getGenConstrIndicator(FakeMGenConstr([g]))) == str(model.getGenConstrIndicator(g))
    with pytest.raises(ValueError):
        model.getGenConstrIndicator(FakeMGenConstr([g, g]))
    with pytest.raises(AttributeError):  # only the indicator getter unwraps
        model.getGenConstrMax(FakeMGenConstr([g]))


ADDERS = [
    "addSOS",
    "addGenConstrMax",
    "addGenConstrMin",
    "addGenConstrAbs",
    "addGenConstrAnd",
    "addGenConstrOr",
    "addGenConstrNorm",
    "addGenConstrIndicator",
    "addGenConstrPWL",
    "addGenConstrPoly",
] + ["addGenConstr" + k for k in FUNCTIONS + WITH_PARAMETER]


@pytest.mark.parametrize("name", ADDERS + [a.replace("add", "get") for a in ADDERS[1:]])
def test_help_texts(name):
    doc = getattr(Model, name).__doc__
    routine = doc.split("ROUTINE:\n      ")[1].split("(")[0]
    assert doc.startswith("\n    ROUTINE:\n") and doc.endswith("\n    ") and routine == name
    kind = name[len("addGenConstr") :].upper()
    if name.startswith("addGenConstr"):
        assert f"Add a general constraint of type {kind} to the model." in doc
        assert "RETURN VALUE:\n      The created general constraint object.\n" in doc
    elif name.startswith("getGenConstr"):
        assert f"Obtain all data associated with a general constraint of type {kind}." in doc
    assert Model._addSingleGenConstrIndicator.__doc__ is None


class Disposer:
    """A number whose conversion disposes of the model in the middle of a call."""

    def __init__(self, model):
        self.model = model

    def __float__(self):
        self.model.dispose()
        return 1.0


@pytest.mark.parametrize(
    "call",
    [
        lambda m, b, x: m.addSOS(1, [b, x], [1.0, Disposer(m)]),
        lambda m, b, x: m.addGenConstrPWL(b, x, [0, 1], [0, Disposer(m)]),
        lambda m, b, x: m.addGenConstrPow(b, x, Disposer(m)),
        lambda m, b, x: m._addSingleGenConstrIndicator(b, 1, [x], [Disposer(m)], "<", 1, ""),
    ],
)
def test_a_model_disposed_during_the_call_is_not_reached(call):
    m = Model("gone")
    b, x = m.addVar(vtype="B"), m.addVar(ub=1)
    m.update()
    with pytest.raises(ZemlorError) as e:
        call(m, b, x)
    assert e.value.errno == 10002  # the library is handed no model
    assert m._cmodel is None and m._Model__genconstrs is None and m._Model__sos is None
