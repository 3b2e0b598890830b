"""Model.addVars with its keys, per-key keyword values and element names,
and the two helpers behind them, Model.__indexname and Model.__listify."""

import pytest

import zemlorpy as zp
from zemlorpy import Model, ZemlorError


@pytest.fixture
def model():
    m = Model("vars")
    yield m
    m.dispose()


def listify(*args, **kwargs):
    return Model._Model__listify(*args, **kwargs)


def read(m, td, attr):
    m.update()
    return [getattr(v, attr) for v in td.values()]


# ---- __indexname ----


@pytest.mark.parametrize(
    "name, key, text",
    [
        ("", 0, ""),
        (None, (1, 2), ""),
        ("x", 0, "x[0]"),
        ("x", ("a", "b"), "x[a,b]"),
        ("x", "ab", "x[ab]"),
        ("x", ((1, 2), 3), "x[(1, 2),3]"),
        ("x", (), "x[]"),
        ("x", b"ab", "x[97,98]"),
        (7, 1.5, "7[1.5]"),
    ],
)
def test_indexname(name, key, text):
    assert Model._Model__indexname(name, key) == text


# ---- __listify ----


@pytest.mark.parametrize(
    "args, keys",
    [
        ((3,), [0, 1, 2]),
        ((0,), []),
        ((2, 2), [(0, 0), (0, 1), (1, 0), (1, 1)]),
        ((["a", "b"], 2), [("a", 0), ("a", 1), ("b", 0), ("b", 1)]),
        (([(1, 2), (3, 4)],), [(1, 2), (3, 4)]),
        (([(1, 2)], [5]), [(1, 2, 5)]),
        ((range(2), [("a", 1), ("b", 2)]), [(0, "a", 1), (0, "b", 2), (1, "a", 1), (1, "b", 2)]),
        (("ab",), ["a", "b"]),
        ((3, []), []),
    ],
)
def test_listify_keys(args, keys):
    lf = listify(*args, lb=1)
    assert lf.index == keys and lf.len == len(keys) and lf.kwargs == {"lb": 1}


@pytest.mark.parametrize(
    "args, exc", [((True,), TypeError), ((), IndexError), ((2.0,), TypeError), ((-2,), ValueError)]
)
def test_listify_bad_keys(args, exc):
    with pytest.raises(exc):
        listify(*args)


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, [None] * 4),
        ({(0, 1): 5}, [0.0, 5, 0.0, 0.0]),
        ([[1, 2], [3, 4]], [1, 2, 3, 4]),
        ([1, 2], [1, 2]),
        ([[1, 2], 3], [[1, 2], 3]),
        ("B", ["B"] * 4),
        ([["a", "b"], ["c", "d"]], ["a", "b", "c", "d"]),
    ],
)
def test_listify_values(value, expected):
    lf = listify(2, 2, v=value)
    assert lf.listify("v", 0.0) == expected


def test_listify_default_when_absent():
    assert listify(2, 2).listify("lb", 0.0) == [0.0] * 4


# ---- addVars ----


def test_addvars_keys_order_and_columns(model):
    x = model.addVars(2, 3, name="x")
    keys = [(i, j) for i in range(2) for j in range(3)]
    assert list(x.keys()) == keys
    assert [v.index for v in x.values()] == list(range(6))
    assert read(model, x, "VarName") == ["x[%d,%d]" % k for k in keys]
    y = model.addVars(2)
    assert [v.index for v in y.values()] == [6, 7]
    assert model.getVars()[:6] == list(x.values())


@pytest.mark.parametrize("args", [(0,), ([],), (3, [])])
def test_addvars_without_keys_touches_nothing(model, args):
    td = model.addVars(*args, lb="never looked at")
    assert isinstance(td, zp.tupledict) and len(td) == 0
    model.update()
    assert model.NumVars == 0


@pytest.mark.parametrize(
    "kwargs, attr, values",
    [
        ({"lb": {0: 1.0}}, "LB", [1.0, 0.0, 0.0]),
        ({"ub": {}}, "UB", [float("inf")] * 3),
        ({"lb": 0}, "LB", [0.0] * 3),
        ({"obj": [1, 2, 3]}, "Obj", [1.0, 2.0, 3.0]),
        ({"vtype": "B"}, "VType", ["B"] * 3),
        ({"vtype": ["B", "I", "C"]}, "VType", ["B", "I", "C"]),
        ({"vtype": [b"I", bytearray(b"B"), "C"]}, "VType", ["I", "B", "C"]),
        ({"name": ["x", "y", "x"]}, "VarName", ["x[0]", "x[1]", "x[2]"]),
        ({"name": ["a", "b", "c"]}, "VarName", ["a", "b", "c"]),
        ({"name": {0: "a"}}, "VarName", ["a", "", ""]),
        ({"name": ["", "", ""]}, "VarName", ["", "", ""]),
        ({"name": None}, "VarName", ["", "", ""]),
    ],
)
def test_addvars_keyword_values(model, kwargs, attr, values):
    x = model.addVars(3, **kwargs)
    assert read(model, x, attr) == values


def test_addvars_names_of_keys(model):
    assert read(model, model.addVars(["a", "b"], name="x"), "VarName") == ["x[a]", "x[b]"]
    assert read(model, model.addVars([(1, "a")], name="x"), "VarName") == ["x[1,a]"]
    assert read(model, model.addVars([5], name=["v"]), "VarName") == ["v[5]"]
    nested = model.addVars(2, 2, lb=[[1, 2], [3, 4]])
    assert read(model, nested, "LB") == [1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        ({"lbs": 1}, TypeError, "addVars() got unexpected keyword argument(s) ['lbs']"),
        ({"lb": [1, 2]}, AssertionError, None),
        ({"lb": None}, TypeError, None),
        (
            {"vtype": "BI"},
            ValueError,
            "only single character unicode strings can be converted to Py_UCS4, got length 2",
        ),
        ({"vtype": [1, "B", "C"]}, TypeError, "ord() expected string of length 1, but int found"),
        ({"vtype": [b"BI", "B", "C"]}, TypeError, "ord() expected a character, but string of length 2 found"),
        ({"name": "é"}, OverflowError, None),
        ({"name": [1, 2, 3]}, TypeError, None),
    ],
)
def test_addvars_refusals_add_nothing(model, kwargs, exc, text):
    with pytest.raises(exc) as e:
        model.addVars(3, **kwargs)
    if text is not None:
        assert str(e.value) == text
    model.update()
    assert model.NumVars == 0 and model.getVars() == []


def test_addvars_ascii_error_argument(model):
    with pytest.raises(OverflowError) as e:
        model.addVars(2, name="né")
    assert e.value.args == (("Cannot convert ", "né[0]", "to ASCII characters"),)


def test_addvars_duplicate_keys_keep_the_variables(model):
    with pytest.raises(KeyError) as e:
        model.addVars([1, 1])
    assert e.value.args == ("Duplicate keys in Model.addVars()",)
    assert len(model._Model__vars) == 2
    model.update()
    assert model.NumVars == 2


def test_addvars_lazy_mode_and_freed_model(model):
    model.setParam("UpdateMode", 0)
    model.update()
    x = model.addVars(2)
    assert [v._colno for v in x.values()] == [-1, -1]
    model.update()
    assert [v.index for v in x.values()] == [0, 1]
    model.dispose()
    with pytest.raises(ZemlorError) as e:
        model.addVars(2)
    assert (e.value.errno, e.value.message) == (0, "Model has already been freed")


def test_addvars_over_tuplelist_with_dict_data(model):
    arcs = zp.tuplelist([("a", 1), ("a", 2), ("b", 1)])
    cost = {("a", 1): 4, ("a", 2): 5, ("b", 1): 6}
    x = model.addVars(arcs, obj=cost, ub=zp.tupledict({("b", 1): 2.0}), name="x")
    assert list(x.keys()) == list(arcs)
    assert read(model, x, "Obj") == [4.0, 5.0, 6.0]
    assert read(model, x, "UB") == [float("inf"), float("inf"), 2.0]
    assert x.select("a", "*") == [x["a", 1], x["a", 2]]
