"""Model.addConstr's dispatch on the kind of a temporary constraint, and
constraint families from generators (addConstrs with the loop-value
readers of Model.__genexpr_key)."""

import warnings

import pytest

import zemlorpy as zp
from zemlorpy import ZMR, Model, ZemlorError


@pytest.fixture
def model():
    m = Model("constrs")
    yield m
    m.dispose()


@pytest.fixture
def xyz(model):
    return model.addVar(name="x"), model.addVar(name="y"), model.addVar(name="z")


def counts(m):
    m.update()
    return m.NumVars, m.NumConstrs, m.NumQConstrs, m.NumGenConstrs


# ---- dispatch ----


def test_linear_and_quadratic_kinds(model, xyz):
    x, y, z = xyz
    c = model.addConstr(x + y <= 1)
    q = model.addConstr(x * x + y * y <= 1)
    assert type(c).__name__ == "Constr" and type(q).__name__ == "QConstr"
    assert counts(model) == (3, 1, 1, 0)


def test_name_from_second_position(model, xyz):
    x, y, _ = xyz
    a = model.addConstr(x + y <= 1, "first")
    b = model.addConstr(x + y <= 1, name="second")
    c = model.addConstr(x + y <= 1, "wins", name="loses")
    model.update()
    assert [k.ConstrName for k in (a, b, c)] == ["first", "second", "wins"]


def test_range_path(model, xyz):
    x, y, z = xyz
    r = model.addConstr(x + y + z == [1, 2], name="r")
    ignored = model.addConstr(x + y == [0, 1], "second position")
    assert type(r).__name__ == "Constr"
    model.update()
    rv = model.getVars()[3]
    assert (rv.LB, rv.UB, model.NumVars) == (1.0, 2.0, 5)
    assert (r.ConstrName, ignored.ConstrName) == ("r", "")


@pytest.mark.parametrize(
    "rhs, message",
    [
        ((1, 2), "Range constraint requires a list [lb,ub]"),
        ([1], "Range constraint requires two values"),
        ([1, 2, 3], "Range constraint requires two values"),
        ([1, "2"], "Range constraint requires numeric values"),
    ],
)
def test_range_refusals(model, xyz, rhs, message):
    x, y, _ = xyz
    tc = zp.TempConstr(x + y, ZMR.EQUAL, rhs)
    with pytest.raises(ZemlorError) as e:
        model.addConstr(tc)
    assert (e.value.errno, e.value.message) == (10003, message)
    assert counts(model) == (3, 0, 0, 0)


def test_bool_path(model):
    t = model.addConstr(True)
    f = model.addConstr(False, "never")
    model.update()
    assert (t.RHS, t.Sense, f.RHS, f.ConstrName) == (0.0, "<", -1.0, "never")
    for args, kwargs in (((True, "a"), {"name": "b"}), ((True, None, 1), {})):
        with pytest.raises(ZemlorError) as e:
            model.addConstr(*args, **kwargs)
        assert (e.value.errno, e.value.message) == (0, "Invalid argument to Model.addConstr")
    assert counts(model)[1] == 2


def test_none_and_deprecated_forms(model, xyz):
    x, y, _ = xyz
    with pytest.raises(ZemlorError) as e:
        model.addConstr(None)
    assert (e.value.errno, e.value.message) == (
        10003,
        "Invalid None value for lhs when calling Model.addConstr",
    )
    with pytest.warns(DeprecationWarning, match="Deprecated, pass a TempConstr or use Model.addLConstr"):
        c = model.addConstr(x + y, ZMR.LESS_EQUAL, 1, "old")
    model.update()
    assert (c.ConstrName, c.RHS, c.Sense) == ("old", 1.0, "<")


# An expression, a variable or a number given where a comparison belongs is
# refused in the module's words, not with an error about subtracting None.
@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m, x, y: m.addConstr(x + y), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstr(x), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstr(3), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstr(x * y), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstr(zp.max_(x, y)), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstr(x + y, None), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstr(x + y, "c1"), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstr(x + y, name="c1"), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstr(x + y, ZMR.LESS_EQUAL), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstr(x + y, None, 1), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addConstrs(x + y for _ in range(2)), "Invalid argument to Model.addConstr"),
        (lambda m, x, y: m.addQConstr(x * x + y), "Invalid argument to Model.addQConstr"),
        (lambda m, x, y: m.addQConstr(x * x, ZMR.LESS_EQUAL), "Invalid argument to Model.addQConstr"),
        (lambda m, x, y: m.addQConstr(x * x, None, 1), "Invalid argument to Model.addQConstr"),
        (lambda m, x, y: m.addLConstr(x + y), "Invalid argument to Model.addLConstr"),
        (lambda m, x, y: m.addLConstr(x + y, ZMR.LESS_EQUAL), "Invalid argument to Model.addLConstr"),
    ],
)
def test_expression_without_comparison_is_refused(model, xyz, call, message):
    x, y, _ = xyz
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # refused before any deprecation notice
        with pytest.raises(ZemlorError) as e:
            call(model, x, y)
    assert (e.value.errno, e.value.message) == (0, message)
    assert counts(model) == (3, 0, 0, 0)


@pytest.mark.parametrize(
    "make, message",
    [
        (
            lambda x, y, z: zp.TempConstr(zp.max_(x, y), ZMR.EQUAL, z),
            "General expressions can only appear on the right hand side of a constraint",
        ),
        (lambda x, y, z: 2 * z == zp.max_(x, y), "General expressions can only be equal to a single var"),
        (lambda x, y, z: z <= zp.max_(x, y), "General expressions can only be equal to a single var"),
        (lambda x, y, z: z + y == zp.max_(x, y), "General expressions can only be equal to a single var"),
        (
            lambda x, y, z: 1.00001 * z == zp.max_(x, y),
            "General expressions can only be equal to a single var",
        ),
        (
            lambda x, y, z: (2 * x == 1) >> (y + z <= 1),
            "Indicator constraints can only be triggered by a single binary variable at a given value",
        ),
        (
            lambda x, y, z: (x <= 1) >> (y + z <= 1),
            "Indicator constraints can only be triggered by a single binary variable at a given value",
        ),
    ],
)
def test_general_and_indicator_refusals(model, xyz, make, message):
    with pytest.raises(ZemlorError) as e:
        model.addConstr(make(*xyz))
    assert (e.value.errno, e.value.message) == (10003, message)
    assert counts(model) == (3, 0, 0, 0)


def test_general_and_indicator_paths_reach_their_builders(model, xyz):
    x, y, z = xyz
    calls = []

    class Recorder(Model):
        def addGenConstrIndicator(self, *args, **kwargs):
            calls.append(("indicator", args, kwargs))
            return "ind"

    rec = Recorder("rec")
    a, b, c = rec.addVar(), rec.addVar(), rec.addVar()
    tc = (a == 1) >> (b + c <= 1)
    assert rec.addConstr(tc, name="i") == "ind"
    assert calls[0][0] == "indicator" and calls[0][1][0] is a and calls[0][1][1] == 1
    assert calls[0][1][2] is tc._rhs and calls[0][2] == {"name": "i"}
    rec.dispose()
    try:
        g = model.addConstr(1.0000005 * z == zp.max_(x, y), name="g")
    except NotImplementedError:
        pytest.skip("general-constraint adders are not in this build")
    assert type(g).__name__ == "GenConstr"


# ---- addConstrs ----


def test_addconstrs_keys_and_names(model):
    x = model.addVars(3, name="x")
    single = model.addConstrs((x[i] <= 1 for i in range(3)), name="c")
    assert list(single.keys()) == [0, 1, 2]
    model.update()
    assert [c.ConstrName for c in single.values()] == ["c[0]", "c[1]", "c[2]"]
    unnamed = model.addConstrs(x[i] >= 0 for i in range(3))
    model.update()
    assert [c.ConstrName for c in unnamed.values()] == ["", "", ""]


@pytest.mark.parametrize(
    "make, keys",
    [
        (lambda x: (x[i] + x[j] <= 1 for i in range(2) for j in range(2)), [(0, 0), (0, 1), (1, 0), (1, 1)]),
        (
            lambda x: (x[i] + 2 * x[j] <= 1 for j in range(2) for i in range(3)),
            [(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (1, 2)],
        ),
        (lambda x: (x[i] <= j for i, j in [(0, 5), (1, 6)]), [(0, 5), (1, 6)]),
        (lambda x: (x[t[0]] <= 1 for t in [(1, 2), (0, 4)]), [(1, 2), (0, 4)]),
        (lambda x: (x[i] <= 1 for i in range(4) if i % 2), [1, 3]),
        (lambda x: (x[i] <= 1 for i in []), []),
        # The assignment expression binds in the enclosing scope, never a key.
        (lambda x: (x[i] <= (k := j) for i in range(2) for j in range(2) if i == j), [(0, 0), (1, 1)]),  # noqa: F841
    ],
)
def test_addconstrs_key_forms(model, make, keys):
    x = model.addVars(4)
    result = model.addConstrs(make(x))
    assert list(result.keys()) == keys
    model.update()
    assert model.NumConstrs == len(keys)


def _renamed_stores(code):
    import dis

    for ins in dis.get_instructions(code):
        if ins.opname.startswith("STORE_FAST") or ins.opname == "STORE_DEREF":
            ins = ins._replace(opname="STORE_FAST_OF_A_LATER_RELEASE")
        yield ins


def _no_stores(code):
    import dis

    return [ins for ins in dis.get_instructions(code) if not ins.opname.startswith("STORE_")]


@pytest.mark.parametrize(
    "instructions, text",
    [
        (_renamed_stores, "instruction STORE_FAST_OF_A_LATER_RELEASE is not known"),
        (_no_stores, "no store of a loop variable was found"),
    ],
)
def test_addconstrs_unreadable_bytecode_fails_loudly(model, monkeypatch, instructions, text):
    # Bytecode the reader does not know (a newer interpreter) must stop
    # addConstrs: guessing would key constraints wrongly or by empty keys.
    import types

    monkeypatch.setattr(zp, "dis", types.SimpleNamespace(get_instructions=instructions))
    x = model.addVars(2, 2)
    with pytest.raises(RuntimeError, match=text):
        model.addConstrs(x[i, j] <= 1 for i in range(2) for j in range(2))
    assert counts(model)[1] == 0


def test_addconstrs_closure_variables_keep_order(model):
    x = model.addVars(2, 2)
    scale = 2
    # i is captured by the inner lambda, so it lives in a cell.
    result = model.addConstrs(
        (x[i, j] <= (lambda: i * scale)() for i in range(2) for j in range(2)), name="c"
    )
    assert list(result.keys()) == [(0, 0), (0, 1), (1, 0), (1, 1)]
    model.update()
    assert result[1, 1].RHS == 2.0 and result[0, 1].ConstrName == "c[0,1]"


def test_addconstrs_name_forms(model):
    x = model.addVars(["a", "b"])
    by_key = model.addConstrs((x[k] <= 1 for k in ["a", "b"]), name="_")
    by_dict = model.addConstrs((x[k] <= 2 for k in ["a", "b"]), name={"a": "first"})
    model.update()
    assert [c.ConstrName for c in by_key.values()] == ["a", "b"]
    assert [c.ConstrName for c in by_dict.values()] == ["first", ""]


def test_addconstrs_repeated_key_keeps_later(model):
    x = model.addVars(2)
    result = model.addConstrs(x[i] <= 1 for i in [0, 0])
    model.update()
    assert len(result) == 1 and result[0].index == 1 and model.NumConstrs == 2


@pytest.mark.parametrize(
    "make",
    [
        lambda x: [x[i] <= 1 for i in range(2)],
        lambda x: x[0] <= 1,
    ],
)
def test_addconstrs_needs_a_running_generator(model, make):
    x = model.addVars(2)
    with pytest.raises(KeyError) as e:
        model.addConstrs(make(x))
    assert e.value.args == ("Missing constraint index",)


def test_addconstrs_finished_generator(model):
    x = model.addVars(2)
    gen = (x[i] <= 1 for i in range(2))
    list(gen)
    with pytest.raises(KeyError, match="Missing constraint index"):
        model.addConstrs(gen)


def test_addconstrs_generator_functions(model):
    x = model.addVars(3)

    def with_parameter(n):
        for i in range(n):
            yield x[i] <= 1

    def without_parameter():
        for i in range(2):
            yield x[i] <= 1

    # The first local of a generator function is skipped like the hidden
    # iterator of a generator expression.
    result = model.addConstrs(with_parameter(3))
    assert list(result.keys()) == [0, 1, 2]
    with pytest.raises(IndexError):
        model.addConstrs(without_parameter())
    assert counts(model)[1] == 3


def test_addconstrs_error_keeps_earlier_constraints(model):
    x = model.addVars(3)
    with pytest.raises(ZeroDivisionError):
        model.addConstrs(x[i] <= 1 / (1 - i) for i in range(3))
    assert counts(model)[1] == 1


def test_genexpr_key_reader_follows_the_generator(model):
    x = model.addVars(3)
    gen = (x[i] <= 1 for i in range(3))
    read = Model._Model__genexpr_key(gen)
    next(gen)
    next(gen)
    assert read() == read() == 1
    next(gen)
    assert read() == 2
    pairs = ((i, j) for i in "ab" for j in (1, 2))
    read_pairs = Model._Model__genexpr_key(pairs)
    next(pairs)
    next(pairs)
    assert read_pairs() == ("a", 2)


def test_facility_location_builds(model):
    facilities = range(3)
    customers = range(4)
    fixed = [10, 12, 9]
    cost = zp.tupledict({(f, c): 1 + (f + 2 * c) % 5 for f in facilities for c in customers})
    open_ = model.addVars(facilities, vtype=ZMR.BINARY, name="open")
    serve = model.addVars(zp.tuplelist(cost.keys()), ub=1.0, name="serve")
    demand = model.addConstrs((serve.sum("*", c) == 1 for c in customers), name="demand")
    link = model.addConstrs((serve[f, c] <= open_[f] for f, c in cost.keys()), name="link")
    model.setObjective(zp.quicksum(fixed[f] * open_[f] for f in facilities) + serve.prod(cost))
    model.update()
    assert (model.NumVars, model.NumConstrs, model.NumNZs) == (15, 16, 12 + 24)
    assert link[2, 3].ConstrName == "link[2,3]" and demand[0].RHS == 1.0
    assert [open_[f].Obj for f in facilities] == fixed
    assert all(open_[f].VType == "B" for f in facilities)
    try:
        model.optimize()
    except NotImplementedError:
        return
    # Uncapacitated: each customer goes to its cheapest open facility.
    best = min(
        sum(fixed[f] for f in opened) + sum(min(cost[f, c] for f in opened) for c in customers)
        for opened in ([0], [1], [2], [0, 1], [0, 2], [1, 2], [0, 1, 2])
    )
    assert model.ObjVal == pytest.approx(best)


def test_addconstrs_goes_through_an_overridden_addconstr():
    seen = []

    class Recorder(Model):
        def addConstr(self, lhs, sense=None, rhs=None, name=""):
            seen.append(name)
            return Model.addConstr(self, lhs, sense, rhs, name)

    m = Recorder("rec")
    x = m.addVars(2)
    result = m.addConstrs((x[i] <= 1 for i in range(2)), name="c")
    assert seen == ["c[0]", "c[1]"] and len(result) == 2
    m.dispose()
