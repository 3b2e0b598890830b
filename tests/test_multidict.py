import inspect
import warnings

import pytest

import zemlorpy
from zemlorpy import multidict, tupledict, tuplelist


@pytest.mark.parametrize(
    "data, keys, parts",
    [
        ({"a": [1, 2], "b": [3, 4]}, ["a", "b"], [{"a": 1, "b": 3}, {"a": 2, "b": 4}]),
        ({"a": 1, "b": 2}, ["a", "b"], [{"a": 1, "b": 2}]),
        ({"a": [1, 2], "b": 3}, ["a", "b"], [{"a": [1, 2], "b": 3}]),
        ({"a": [1, 2, 3], "b": [4, 5]}, ["a", "b"], [{"a": 1, "b": 4}, {"a": 2, "b": 5}]),
        ({}, [], []),
        ({"a": [], "b": []}, ["a", "b"], []),
        ({"a": "xy", "b": "zw"}, ["a", "b"], [{"a": "x", "b": "z"}, {"a": "y", "b": "w"}]),
        (
            {(1, 2): [5, 6], (3, 4): [7, 8]},
            [(1, 2), (3, 4)],
            [{(1, 2): 5, (3, 4): 7}, {(1, 2): 6, (3, 4): 8}],
        ),
        ({"k": (1, 2, 3)}, ["k"], [{"k": 1}, {"k": 2}, {"k": 3}]),
        ([("a", [1, 2]), ("b", [3, 4])], ["a", "b"], [{"a": 1, "b": 3}, {"a": 2, "b": 4}]),
    ],
)
def test_multidict(data, keys, parts):
    result = multidict(data)
    assert type(result) is list
    assert type(result[0]) is tuplelist and result[0] == keys
    assert result[1:] == parts
    assert all(type(p) is tupledict for p in result[1:])


def test_result_is_new_and_selects():
    data = {("x", 1): [10, 2.5], ("x", 2): [20, 3.5], ("y", 1): [30, 4.5]}
    keys, cost, cap = multidict(data)
    assert data[("x", 1)] == [10, 2.5]
    assert keys.select("x") == [("x", 1), ("x", 2)]
    assert cost.select("*", 1) == [10, 30]
    assert cap.select("y") == [4.5]
    whole = multidict({"a": 1})[1]
    assert whole._tupledict__keys is None and whole.wild == "*"


def test_keys_that_cannot_form_a_tuplelist():
    with pytest.raises(ValueError, match="Cannot mix scalar and tuple values in a tuplelist"):
        multidict({1: [5, 6], (1, 2): [7, 8]})
    with pytest.raises(ValueError, match="All tuples in a tuplelist must be the same length"):
        multidict({(1,): [5], (1, 2): [7]})


@pytest.mark.parametrize("data", [5, [1, 2]])
def test_arguments_a_tupledict_refuses(data):
    with pytest.raises(TypeError):
        multidict(data)


def test_other_errors_pass_through():
    class Broken:
        def __iter__(self):
            raise RuntimeError("broken")

    with pytest.raises(RuntimeError, match="broken"):
        multidict({"a": Broken()})


def test_legacy_mode_orders_by_key_order():
    data = tupledict()
    data["b"] = [1, 2]
    data["a"] = [3, 4]
    data.setord(["a", "b"])
    tupledict._legacy_tupledict_behavior = True
    try:
        with warnings.catch_warnings(record=True) as record:
            warnings.simplefilter("always")
            keys, first, second = multidict(data)
    finally:
        tupledict._legacy_tupledict_behavior = False
    # Copying a tupledict reads its keys(), which give key order here.
    assert keys == ["a", "b"] and list(first.items()) == [("a", 3), ("b", 1)]
    assert record and all(w.category is DeprecationWarning for w in record)


def test_function_assembly():
    assert str(inspect.signature(multidict)) == "(data)"
    assert multidict.__module__ == "zemlorpy" and multidict.__qualname__ == "multidict"
    assert multidict(data={"a": [1]}) == [["a"], {"a": 1}]
    doc = multidict.__doc__
    lines = doc.split("\n")
    assert lines[:5] == [
        "",
        "  ROUTINE:",
        "    multidict(data)",
        "  PURPOSE:",
        "    Split a single dictionary into multiple dictionaries.",
    ]
    heads = [line.strip() for line in lines if line.startswith("  ") and not line.startswith("   ")]
    assert heads == ["ROUTINE:", "PURPOSE:", "ARGUMENTS:", "RETURN VALUE:", "EXAMPLE:", ""]
    assert "" not in lines[1:-1]
    assert "    data: A dictionary that maps each key to a list of 'n' values." in lines
    assert "    A list of the shared keys, followed by individual tupledicts." in lines
    names = list(vars(zemlorpy))
    assert names.index("multidict") < names.index("tupledict")


def spelled_out(data):
    """multidict as its steps describe it, for comparison."""
    whole = tupledict(data)
    keys = whole.keys()
    result = [tuplelist(keys)]
    try:
        columns = [tupledict(zip(keys, column)) for column in zip(*whole.values())]
    except TypeError:
        columns = [whole]
    return result + columns


class Shrinking:
    """A key whose hashing shortens a value list once the columns are made."""

    def __init__(self, victim):
        self.victim = victim
        self.armed = False

    def __hash__(self):
        if self.armed and self.victim:
            self.victim.pop()
        return 1


def shrinking_data():
    victim = [1, 2, 3]
    key = Shrinking(victim)
    data = {"a": victim, key: (4, 5, 6)}
    key.armed = True
    return data


@pytest.mark.parametrize(
    "data",
    [
        {"a": [1, 2], "b": (3, 4, 5), "c": [6, 7]},
        {"a": [1, 2], "b": range(3)},
        {"a": (1,), "b": [[2, 3]]},
        {(i, j): [i, j, i * j] for i in range(5) for j in range(4)},
        {"a": [1, 2], "b": 3},
    ],
)
def test_multidict_agrees_with_its_steps(data):
    got, expected = multidict(data), spelled_out(data)
    assert got == expected
    assert [list(p) for p in got] == [list(p) for p in expected]
    assert all(type(p) is type(q) for p, q in zip(got, expected))


def test_a_value_that_shrinks_meanwhile():
    data = shrinking_data()
    got = multidict(data)
    assert [dict(p) for p in got[1:]] == [{"a": 1, k: 4} for k in list(data)[1:]]
