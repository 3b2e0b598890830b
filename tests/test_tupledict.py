import collections.abc
import copy
import fractions
import inspect
import pickle
import warnings

import pytest

import zemlorpy
from zemlorpy import tupledict, tuplelist

LEGACY = "Python2 legacy behaviour for tupledict is deprecated."
has_quicksum = pytest.mark.skipif(
    not hasattr(zemlorpy, "quicksum"), reason="the expressions are not bound yet"
)


def order(td):
    return list(td._keys_internal())


@pytest.fixture
def no_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


@pytest.fixture
def legacy():
    tupledict._legacy_tupledict_behavior = True
    try:
        yield
    finally:
        tupledict._legacy_tupledict_behavior = False


@pytest.fixture
def terms(monkeypatch):
    """Stands in for quicksum: the terms it is handed, in order."""
    monkeypatch.setattr(zemlorpy, "quicksum", lambda items: list(items), raising=False)


@pytest.fixture
def t():
    return tupledict({(1, "a"): 10, (1, "b"): 20, (2, "a"): 30})


@pytest.fixture
def u():
    return tupledict({0: 7, 1: 8, 2: 9})


# --- key order ---------------------------------------------------------------


def test_new_tupledict_state():
    td = tupledict([("x", 1)], y=2)
    assert dict(td) == {"x": 1, "y": 2} and type(td) is tupledict
    assert td.wild == "*"
    assert td._tupledict__pos == {} and td._tupledict__keys is None
    assert "_legacy_tupledict_behavior" not in vars(td)
    with pytest.raises(TypeError):
        tupledict(5)


def test_assignment_numbers_keys():
    td = tupledict()
    for k in "abc":
        td[k] = k.upper()
    assert order(td) == ["a", "b", "c"]
    assert td._tupledict__pos == {"a": 0, "b": 1, "c": 2}
    td["a"] = 0
    assert order(td) == ["b", "c", "a"]
    td["d"] = 0
    assert td._tupledict__pos["d"] == 3 and order(td) == ["b", "c", "a", "d"]
    del td["b"]
    assert "b" in td._tupledict__pos and order(td) == ["c", "a", "d"]
    td["b"] = 1
    assert td._tupledict__pos["b"] == 4 and order(td) == ["c", "a", "d", "b"]
    # Plain iteration keeps insertion order.
    assert list(td) == ["a", "c", "d", "b"]


def test_constructed_keys_follow_numbered_ones():
    td = tupledict({"x": 1, "y": 2})
    assert order(td) == ["x", "y"]
    td["z"] = 3
    assert order(td) == ["z", "x", "y"]
    assert list(td) == ["x", "y", "z"]


def test_update_and_clear_keep_old_numbers():
    td = tupledict()
    td["a"], td["b"] = 1, 2
    td.clear()
    td.update([("b", 1), ("a", 2), ("n", 3)])
    assert order(td) == ["a", "b", "n"]
    td["m"] = 4
    assert order(td) == ["a", "b", "m", "n"]


def test_setord():
    td = tupledict({"a": 1, "b": 2, "c": 3, "d": 4})
    assert td.setord(["c", "a", "c"]) is None
    assert td._tupledict__pos == {"c": 2, "a": 1}
    assert order(td) == ["a", "c", "b", "d"]
    td.setord(("d", "zz", "b"))
    assert order(td) == ["d", "b", "a", "c"]
    before = td._tupledict__pos
    for bad in (5, ["a", []]):
        with pytest.raises(TypeError):
            td.setord(bad)
        assert td._tupledict__pos is before


def test_setord_takes_effect_on_a_built_key_list():
    td = tupledict({"a": 1, "b": 2})
    assert order(td) == ["a", "b"]
    td.setord(["b", "a"])
    assert order(td) == ["b", "a"]


def reference_order(td):
    """The key order as the sort over the order numbers defines it."""
    pos = td._tupledict__pos
    return sorted(dict.keys(td), key=lambda k: pos[k] if k in pos else len(pos) + 1)


def renumbered_in_place(td):
    # The table in the dict's own order, as the same key objects, but one
    # number moved back: the aligned walk reads the numbers as they stand.
    pos = td._tupledict__pos
    pos[(1, 1)] = 99
    return td


@pytest.mark.parametrize(
    "make",
    [
        lambda: tupledict({(i, j): i * j for i in range(3) for j in range(3)}),
        lambda: assigned([(i, j) for i in range(3) for j in range(3)]),
        # Equal keys that are other objects than the dict's own.
        lambda: with_order(
            assigned([(i, j) for i in range(3) for j in range(3)]),
            [(i, j) for j in range(3) for i in range(3)],
        ),
        lambda: renumbered_in_place(assigned([(i, j) for i in range(3) for j in range(3)])),
        # The table agrees with the dict for a while, then the dict has a key
        # that the table lacks, then a stale entry, then numbers that are not plain integers.
        lambda: with_extra(assigned(list("abcdef"))),
        lambda: with_order(assigned(list("abcd")), ["a", "b", "zz", "d", "c"]),
        lambda: with_numbers(assigned(list("abcd")), {"a": 0, "b": True, "c": 1, "d": -2}),
    ],
    ids=[
        "unnumbered",
        "assigned",
        "setord-equal-keys",
        "renumbered",
        "unnumbered-tail",
        "stale-entry",
        "odd-numbers",
    ],
)
def test_key_order_matches_the_order_numbers(make):
    td = make()
    assert order(td) == reference_order(td)


def assigned(keys):
    td = tupledict()
    for k in keys:
        td[k] = 0
    return td


def with_order(td, keys):
    td.setord(keys)
    td.clean()
    return td


def with_extra(td):
    dict.__setitem__(td, "x", 1)
    td["c"] = 2
    return td


def with_numbers(td, numbers):
    td._tupledict__pos.update(numbers)
    td.clean()
    return td


def test_item_syntax_follows_the_rules_of_the_methods(t):
    keys = t._keys_internal()
    with pytest.raises(TypeError):
        t[[1]] = 2
    with pytest.raises(KeyError):
        del t[(9, "z")]
    assert t._keys_internal() is keys and t._tupledict__pos == {}
    t[(3, "c")] = 40
    assert t._tupledict__pos == {(3, "c"): 0} and t._tupledict__keys is None
    assert order(t) == [(3, "c"), (1, "a"), (1, "b"), (2, "a")]
    del t[(1, "a")]
    assert t._tupledict__keys is None and t._tupledict__pos == {(3, "c"): 0}
    assert t[(3, "c")] == 40 and (1, "b") in t and (1, "a") not in t
    with pytest.raises(KeyError):
        t[(1, "a")]
    with pytest.raises(TypeError):
        [1] in t


class Overriding(tupledict):
    def __getitem__(self, key):
        return ("got", super().__getitem__(key))

    def __contains__(self, key):
        return key == "only"

    def __setitem__(self, key, value):
        super().__setitem__(key, value * 2)


def test_subclass_item_access_is_its_own():
    td = Overriding()
    td["a"] = 1
    assert dict(dict.items(td)) == {"a": 2} and td._tupledict__pos == {"a": 0}
    assert td["a"] == ("got", 2) and td.select() == [("got", 2)]
    assert "a" not in td and "only" in td
    del td["a"]
    assert len(td) == 0


def test_item_access_reassigned_on_the_class_is_used():
    td = tupledict({"a": 1})
    original = tupledict.__dict__["__setitem__"]
    seen = []
    try:
        tupledict.__setitem__ = lambda self, k, v: seen.append((k, v))
        tupledict.__getitem__ = lambda self, k: "mine"
        tupledict.__contains__ = lambda self, k: True
        td["b"] = 2
        assert seen == [("b", 2)] and "b" not in dict(td)
        assert td["a"] == "mine" and "zz" in td
    finally:
        tupledict.__setitem__ = original
        del tupledict.__getitem__
        del tupledict.__contains__
    td["b"] = 2
    assert td["b"] == 2 and td._tupledict__pos == {"b": 0} and "zz" not in td


def test_key_list_is_cached_until_a_change(t):
    keys = t._keys_internal()
    assert type(keys) is tuplelist and t._keys_internal() is keys
    assert t.select(1) and t._keys_internal() is keys
    for change in (
        lambda: t.__setitem__((3, "c"), 1),
        lambda: t.__delitem__((3, "c")),
        lambda: t.pop((2, "a")),
        lambda: t.popitem(),
        lambda: t.update({(5, "e"): 1}),
        lambda: t.clean(),
        lambda: t.clear(),
    ):
        keys = t._keys_internal()
        change()
        assert t._tupledict__keys is None
        assert t._keys_internal() is not keys or not keys
    empty = tupledict()
    assert empty._keys_internal() == [] and empty._keys_internal() is not empty._keys_internal()


def test_unlisted_dict_operations_bypass_the_order(t):
    t._keys_internal()
    t.setdefault((9, "z"), 0)
    assert (9, "z") not in t._keys_internal()
    assert type(t.copy()) is dict
    t.clean()
    assert t._keys_internal()[-1] == (9, "z")


def test_failed_operations_change_nothing(t):
    keys = t._keys_internal()
    pos = dict(t._tupledict__pos)
    for call, error in [
        (lambda: t.update(a=1), TypeError),
        (lambda: t.pop((1, "a"), default=0), TypeError),
        (lambda: t.pop((9, "z")), KeyError),
        (lambda: t.__delitem__((9, "z")), KeyError),
        (lambda: t.clear(1), TypeError),
        (lambda: t.__setitem__([1], 2), TypeError),
        (lambda: tupledict().popitem(), KeyError),
    ]:
        with pytest.raises(error):
            call()
    assert len(t) == 3 and t._keys_internal() is keys and t._tupledict__pos == pos
    assert t.pop((9, "z"), 5) == 5


def test_wild_is_read_when_keys_are_built(t):
    assert t.select(1) == [10, 20]
    t.wild = 1
    assert t.select(1) == [10, 20]
    t.clean()
    assert t.select(1) == [10, 20, 30]


def test_mixed_keys_can_be_stored_but_not_listed():
    td = tupledict({1: "a", (1, 2): "b"})
    assert td[1] == "a" and td[(1, 2)] == "b"
    for _ in range(2):
        with pytest.raises(ValueError, match="Cannot mix scalar and tuple values in a tuplelist"):
            td._keys_internal()
        assert td._tupledict__keys is None


# --- views, iteration and legacy mode ----------------------------------------


def test_views_follow_insertion_order(no_warnings):
    td = tupledict({"b": 1, "a": 2})
    td.setord(["a", "b"])
    assert type(td.keys()) is type({}.keys())
    assert list(td.keys()) == ["b", "a"]
    assert list(td.values()) == [1, 2]
    assert list(td.items()) == [("b", 1), ("a", 2)]
    assert list(td) == ["b", "a"]
    assert list(td._iteritems_internal()) == [("a", 2), ("b", 1)]


def test_legacy_mode(legacy):
    td = tupledict({"b": 1, "a": 2})
    td.setord(["a", "b"])
    with pytest.warns(DeprecationWarning, match=LEGACY) as record:
        first = td.keys()
        assert td.keys() is first and type(first) is tuplelist and first == ["a", "b"]
        values = td.values()
        items = td.items()
        assert list(td) == ["a", "b"]
    assert len(record) == 5
    assert type(values) is list and values == [2, 1]
    assert type(items) is list and items == [("a", 2), ("b", 1)]


def test_legacy_flag_on_an_instance_changes_nothing(no_warnings):
    td = tupledict({"a": 1})
    td._legacy_tupledict_behavior = True
    assert type(td.keys()) is type({}.keys())


def test_legacy_warning_as_error_stops_before_the_result(legacy):
    td = tupledict({1: 2, (1, 2): 3})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            td.keys()


@pytest.mark.parametrize(
    "name, args, text, expected",
    [
        (
            "iteritems",
            (),
            "tupledict.iteritems() is deprecated, use .items() instead",
            [((1, "a"), 10), ((1, "b"), 20), ((2, "a"), 30)],
        ),
        (
            "iteritems",
            ("*", "a"),
            "tupledict.iteritems() is deprecated, use .items() instead",
            [((1, "a"), 10), ((2, "a"), 30)],
        ),
        (
            "iterkeys",
            (),
            "tupledict.iterkeys() is deprecated, use .keys() instead",
            [(1, "a"), (1, "b"), (2, "a")],
        ),
        ("itervalues", (), "tupledict.itervalues() is deprecated, use .values() instead", [10, 20, 30]),
    ],
)
def test_deprecated_iterators_warn_at_first_item(t, name, args, text, expected):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        gen = getattr(t, name)(*args)
        assert record == []
        got = list(gen)
    assert got == expected
    assert [(str(w.message), w.category) for w in record] == [(text, DeprecationWarning)]


@pytest.mark.parametrize("name", ["iteritems", "iterkeys", "itervalues", "__iter__", "_iteritems_internal"])
def test_generator_members_run_nothing_when_called(name):
    td = tupledict({1: "a", (1, 2): "b"})  # cannot be listed in key order
    tupledict._legacy_tupledict_behavior = True
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            gen = getattr(td, name)()
    finally:
        tupledict._legacy_tupledict_behavior = False
    assert isinstance(gen, collections.abc.Generator)
    assert gen.__name__ == name and gen.__qualname__ == "tupledict." + name
    assert iter(gen) is gen
    gen.close()
    assert list(gen) == []


def test_generator_protocol(t):
    gen = t._iteritems_internal(1)
    with pytest.raises(TypeError):
        gen.send(1)
    assert gen.send(None) == ((1, "a"), 10)
    assert next(gen) == ((1, "b"), 20)
    with pytest.raises(StopIteration):
        next(gen)
    gen = t._iteritems_internal()
    next(gen)
    with pytest.raises(KeyError):
        gen.throw(KeyError("x"))
    assert list(gen) == []


def test_pattern_errors_surface_at_first_item(t):
    gen = t._iteritems_internal(1, "a", "x")
    with pytest.raises(IndexError, match="2-tuple keys"):
        next(gen)


# --- select, subset, sum, prod -----------------------------------------------


@pytest.mark.parametrize(
    "vals, expected",
    [
        ((), [10, 20, 30]),
        (("*", "*"), [10, 20, 30]),
        ((1, "*"), [10, 20]),
        (("*", "a"), [10, 30]),
        ((3, "*"), []),
        (([2, 1], "a"), [30, 10]),
        (([1, 1], "a"), [10, 10]),
    ],
)
def test_select(t, vals, expected, terms):
    got = t.select(*vals)
    assert type(got) is list and got == expected
    assert t.sum(*vals) == expected


def test_select_follows_key_order():
    td = tupledict()
    for key, value in [((1, "a"), 10), ((1, "b"), 20), ((2, "a"), 30)]:
        td[key] = value
    td[(1, "a")] = 11
    assert td.select() == [20, 30, 11]
    assert td.select(1) == [20, 11]
    assert list(td.values()) == [11, 20, 30]


def test_pattern_errors(t, terms):
    for op in (t.select, t.sum, t.subset):
        with pytest.raises(IndexError) as info:
            op(1, "a", "x")
        assert info.value.args == ("Too many indices for tuplelist with 2-tuple keys",)
    with pytest.raises(IndexError, match="scalar keys"):
        tupledict({1: 2}).select(1, 2)
    with pytest.raises(TypeError):
        t.select(vals=1)


@pytest.mark.parametrize(
    "vals, keys",
    [
        ((1, "*"), [(1, "a"), (1, "b")]),
        ((), [(1, "a"), (1, "b"), (2, "a")]),
        (([2, 1], "a"), [(2, "a"), (1, "a")]),
        (([1, 1], "a"), [(1, "a")]),
        ((7,), []),
    ],
)
def test_subset(t, vals, keys):
    t.wild = "?"
    t.clean()
    s = t.subset(*[("?" if v == "*" else v) for v in vals])
    assert type(s) is tupledict and s is not t
    assert s == {k: t[k] for k in keys}
    assert order(s) == keys
    assert s.wild == "?"


def test_prod_terms(t, u, terms):
    # Fewer coefficients than entries: the coefficient dict is walked.
    assert t.prod({(1, "a"): 2, (2, "a"): 3}) == [20, 90]
    assert t.prod({(2, "a"): 3, (9, "z"): 5}) == [90]
    # Otherwise the keys, in key order.
    assert t.prod({(2, "a"): 3, (1, "a"): 2, (1, "b"): 1, (9, "z"): 5}) == [20, 20, 90]
    assert t.prod({(1, "a"): 2}, 1, "*") == [20]
    assert t.prod({(2, "a"): 2, (1, "a"): 1}, "*", "*") == [10, 60]
    assert t.prod(d={(1, "a"): 2}) == [20]
    assert t.prod(tupledict({(2, "a"): 1, (1, "b"): 2})) == [30, 40]
    assert u.prod([5, 6]) == [35, 48]
    assert u.prod([5, 6, 1, 1]) == [35, 48, 9]
    assert t.prod([5, 6]) == []


def test_prod_coefficient_is_the_left_operand(u, terms):
    class Coeff:
        def __mul__(self, other):
            return ("coeff", other)

    assert u.prod({0: Coeff()}) == [("coeff", 7)]
    assert u.prod([Coeff()]) == [("coeff", 7)]


@pytest.mark.parametrize("args", [([5, 6], "*"), ((5, 6),), (None,), (5,)])
def test_prod_requires_a_dictionary(u, args):
    with pytest.raises(TypeError) as info:
        u.prod(*args)
    assert info.value.args == ("tupledict.prod requires a dictionary",)


def test_prod_failures(u, terms):
    with pytest.raises(TypeError) as info:
        u.prod([None])
    assert info.value.args == ("Invalid tupledict.prod argument",)
    with pytest.raises(TypeError) as info:
        u.prod({0: None})
    assert info.value.args != ("Invalid tupledict.prod argument",)


@has_quicksum
def test_sum_and_prod_build_expressions(t, u):
    empty = t.sum(3, "*")
    assert type(empty) is zemlorpy.LinExpr and empty.size() == 0
    assert empty.getConstant() == 0.0
    assert t.sum([1, 1], "a").getConstant() == 20.0
    assert t.sum().getConstant() == 60.0
    assert type(t.prod([5, 6])) is zemlorpy.LinExpr
    assert u.prod([5, 6]).getConstant() == 83.0
    assert t.prod({(1, "a"): 2}, 1, "*").getConstant() == 20.0


def test_pattern_operations_reuse_the_index(t, terms):
    keys = t._keys_internal()
    t.sum(1, "*")
    built = keys._tuplelist__index[(0,)]
    t.select(2)
    t.subset(1)
    t.prod({(1, "a"): 1}, 1)
    assert t._keys_internal() is keys and keys._tuplelist__index[(0,)] is built


# --- sums built straight into term arrays ------------------------------------


def expression(e):
    """Type, constant and terms (coefficient text, variable identity) of a sum."""
    if not isinstance(e, zemlorpy.LinExpr):
        return type(e), e
    return (type(e), e.getConstant(), [(repr(e.getCoeff(i)), id(e.getVar(i))) for i in range(e.size())])


def outcome(f, *args):
    try:
        return expression(f(*args))
    except Exception as e:  # the same failure either way
        return type(e), str(e)


class TenfoldVar(zemlorpy.Var):
    def __rmul__(self, c):
        return zemlorpy.LinExpr([10 * c], [self])


def var(i):
    return zemlorpy.Var(None, i)


VALUES = {
    "variables": lambda: [var(i) for i in range(6)],
    "expression in the middle": lambda: [var(0), var(1), 2 * var(2) + 1, var(3), 5, var(5)],
    "number first": lambda: [4, var(1), var(2), var(3), var(4), var(5)],
    "variable subclasses": lambda: [var(0), TenfoldVar(None, 1), var(2), var(3), TenfoldVar(None, 4), var(5)],
}
COEFFS = {
    "floats and ints": [2.5, 3, -1.0, 0, 7, 0.5],
    "nan and infinity": [float("nan"), 1, float("inf"), 2, -0.0, 3],
    "bool and fraction": [True, fractions.Fraction(1, 3), 2, 3, 4, 5],
    "huge int": [1, 2, 10**400, 3, 4, 5],
    "none": [1, 2, None, 3, 4, 5],
}


@has_quicksum
@pytest.mark.parametrize("values", VALUES.values(), ids=VALUES.keys())
def test_sum_equals_quicksum_of_the_values(values):
    keys = [(i // 3, i % 3) for i in range(6)]
    td = tupledict(zip(keys, values()))
    td.setord(keys[::-1])
    for vals in [(), (1, "*"), ("*", [2, 0]), (5,)]:
        matching = td._keys_internal().select(*vals)
        assert outcome(td.sum, *vals) == outcome(zemlorpy.quicksum, [td[k] for k in matching])


@has_quicksum
@pytest.mark.parametrize("coeffs", COEFFS.values(), ids=COEFFS.keys())
@pytest.mark.parametrize("values", VALUES.values(), ids=VALUES.keys())
def test_prod_equals_quicksum_of_the_products(values, coeffs):
    keys = [(i // 3, i % 3) for i in range(6)]
    td = tupledict(zip(keys, values()))
    td.setord(keys[::-1])
    d = dict(zip(keys, coeffs))
    d[(9, 9)] = 1
    del d[keys[4]]

    def products(pairs):
        pairs = list(pairs)
        return outcome(lambda: zemlorpy.quicksum([c * v for c, v in pairs]))

    for vals in [(), (1, "*"), ("*", [2, 0])]:
        matching = td._keys_internal().select(*vals)
        expected = products((d[k], td[k]) for k in matching if k in d)
        assert outcome(td.prod, d, *vals) == expected
    # Fewer coefficients than entries: the coefficients in their own order.
    few = {keys[5]: coeffs[5], keys[0]: coeffs[0], (9, 9): 1}
    assert outcome(td.prod, few) == products((c, td[k]) for k, c in few.items() if k in td)
    listed = tupledict(enumerate(values()))
    expected = products(zip(coeffs, listed.values()))
    if issubclass(expected[0], Exception):
        expected = TypeError, "Invalid tupledict.prod argument"
    assert outcome(listed.prod, coeffs) == expected


def test_a_bound_quicksum_sees_every_term(terms):
    x = [var(i) for i in range(3)]
    td = tupledict(enumerate(x))
    assert td.sum() == x
    products = td.prod({0: 2.0, 2: 3})
    assert [expression(p) for p in products] == [expression(2.0 * x[0]), expression(3 * x[2])]


# --- pickling and copying ----------------------------------------------------

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


class Sub(tupledict):
    pass


def reordered(td):
    for key, value in [("a", 1), ("b", 2), ("c", 3), ("a", 4)]:
        td[key] = value
    del td["b"]
    td.update({"d": 5})
    td["b"] = 6
    return td


def with_index(td):
    td.sum(1, "*")
    td.select("*", "a")
    return td


def setord(td, keys):
    td.setord(keys)
    return td


def with_wild(td, wild):
    td.wild = wild
    return td


def pairs():
    return tupledict({(1, "a"): 10, (1, "b"): 20, (2, "a"): 30})


STATES = {
    "empty": lambda: tupledict(),
    "scalar keys": lambda: tupledict({1: "x", 2: "y"}),
    "tuple keys": pairs,
    "reordered by assignment": lambda: reordered(tupledict()),
    "setord": lambda: setord(pairs(), [(2, "a"), (1, "b")]),
    "indexed": lambda: with_index(setord(pairs(), [(2, "a"), (1, "b"), (1, "a")])),
    "own wildcard": lambda: with_wild(tupledict({(1, "*"): 1, (2, "a"): 2}), None),
    "assigned": lambda: assigned([(2, "a"), (1, "b"), (1, "a")]),
    "setord own keys": lambda: setord(pairs(), list(pairs())),
}


def roundtrips():
    for protocol in PROTOCOLS:
        yield f"pickle-{protocol}", lambda x, p=protocol: pickle.loads(pickle.dumps(x, p))
        yield f"pickle.py-{protocol}", lambda x, p=protocol: pickle._loads(pickle._dumps(x, p))


PICKLES = dict(roundtrips())
ROUNDTRIPS = {**PICKLES, "copy": copy.copy, "deepcopy": copy.deepcopy}


def assert_same_tupledict(got, original):
    assert type(got) is type(original) and got is not original
    if type(original) is tupledict:
        assert got._tupledict__keys is None  # the key list is rebuilt on demand
    assert dict(got) == dict(original) and list(dict.keys(got)) == list(dict.keys(original))
    assert order(got) == order(original)
    assert got.wild == original.wild
    assert got._tupledict__pos == original._tupledict__pos
    assert got._tupledict__pos is not original._tupledict__pos
    for vals in [(), ("*", "a"), (1,), ([2, 1], "*"), (9,), ("x",), (None, "*")]:
        try:
            expected = original.select(*vals)
        except IndexError:
            continue
        assert got.select(*vals) == expected
        assert got.sum(*vals) == original.sum(*vals)


@pytest.mark.parametrize("roundtrip", ROUNDTRIPS.values(), ids=ROUNDTRIPS.keys())
@pytest.mark.parametrize("state", STATES.values(), ids=STATES.keys())
def test_pickle_and_copy_keep_contents_and_key_order(state, roundtrip, terms):
    original = state()
    before = order(original)
    got = roundtrip(original)
    assert_same_tupledict(got, original)
    # Copying leaves the original's order alone, and the copy numbers a
    # new key as the original does.
    original.clean()
    assert order(original) == before
    key = (3, "z") if original and isinstance(next(iter(dict.keys(original))), tuple) else "z"
    for td in (original, got):
        td[key] = 0
        if len(td) > 1:
            td[next(iter(dict.keys(td)))] = 1
    assert order(got) == order(original)


@pytest.mark.parametrize("roundtrip", PICKLES.values(), ids=PICKLES.keys())
def test_pickle_restores_a_subclass(roundtrip, terms):
    original = with_index(setord(Sub(pairs()), [(2, "a"), (1, "b")]))
    original.extra = "kept"
    got = roundtrip(original)
    assert_same_tupledict(got, original)
    assert got.extra == "kept"


def test_operations_on_an_instance_without_attributes():
    # What an unpickler makes before it restores the attributes.
    td = tupledict.__new__(tupledict)
    td[(2, "b")] = 1
    td[(1, "a")] = 2
    dict.__setitem__(td, (0, "c"), 3)
    assert td._tupledict__pos == {(2, "b"): 0, (1, "a"): 1}
    bare = tupledict.__new__(tupledict)
    dict.update(bare, {(2, "b"): 1, (1, "a"): 2})
    assert bare.select("*", "a") == [2] and order(bare) == [(2, "b"), (1, "a")]
    assert bare.subset(2).wild == "*"


def test_copied_tupledict_of_variables():
    m = zemlorpy.Model()
    try:
        x = m.addVars(2, 3, name="x")
        got = copy.copy(x)
        assert type(got) is tupledict and order(got) == order(x)
        assert all(got[k] is x[k] for k in x)
        row = got.sum(1, "*")
        assert [row.getVar(i) for i in range(row.size())] == [x[1, j] for j in range(3)]
    finally:
        m.dispose()


# --- class assembly ----------------------------------------------------------

MEMBERS = [
    ("__init__", "self, *args, **kwargs"),
    ("clean", "self"),
    ("setord", "self, ord"),
    ("iteritems", "self, *vals"),
    ("iterkeys", "self"),
    ("itervalues", "self"),
    ("keys", "self"),
    ("values", "self"),
    ("items", "self"),
    ("__iter__", "self"),
    ("_keys_internal", "self"),
    ("_iteritems_internal", "self, *vals"),
    ("subset", "self, *vals"),
    ("select", "self, *vals"),
    ("sum", "self, *vals"),
    ("prod", "self, d, *vals"),
    ("__delitem__", "self, *args, **kwargs"),
    ("__setitem__", "self, *args, **kwargs"),
    ("clear", "self, *args, **kwargs"),
    ("pop", "self, *args"),
    ("popitem", "self, *args"),
    ("update", "self, *args"),
]


def test_member_table():
    ns = vars(tupledict)
    assert list(ns)[:4] == ["__module__", "__doc__", "_legacy_tupledict_behavior", "__init__"]
    members = [
        k
        for k in ns
        if k
        not in (
            "__module__",
            "__qualname__",
            "__doc__",
            "_legacy_tupledict_behavior",
            "__dict__",
            "__weakref__",
        )
    ]
    assert members == [name for name, _ in MEMBERS]
    for name, params in MEMBERS:
        f = ns[name]
        assert str(inspect.signature(f)) == f"({params})"
        assert f.__qualname__ == "tupledict." + name
        assert (f.__doc__ is None) == name.startswith("_"), name
    assert tupledict.__doc__ == (
        "\n  Custom Zemlor class: tupledict is a subclass of dict where\n  the keys are a tuplelist.\n  "
    )
    assert tupledict.__bases__ == (dict,) and tupledict._legacy_tupledict_behavior is False
    names = list(vars(zemlorpy))
    assert names.index("warnings") + 1 == names.index("tupledict")
    assert names.index("tupledict") < names.index("tuplelist")


# --- referee: key order against the numbering rules ---------------------------


def random_setord(rng, td, plain, pos):
    """Numbers a random selection of the keys (and one missing key) on both sides."""
    ks = list(plain) + [(9, 9)]
    rng.shuffle(ks)
    ks = ks[: rng.randrange(len(ks) + 1)]
    td.setord(ks)
    pos.clear()
    pos.update({k: i for i, k in enumerate(ks)})


@pytest.mark.parametrize("seed", range(4))
def test_key_order_agrees_with_the_rules(seed, terms):
    import random

    rng = random.Random(seed)
    td, plain, pos = tupledict(), {}, {}

    def assign():
        k = (rng.randrange(3), rng.randrange(4))
        td[k] = plain[k] = rng.random()
        pos[k] = len(pos)

    def delete():
        if plain:
            k = rng.choice(list(plain))
            del td[k], plain[k]

    def update():
        new = {(rng.randrange(3), rng.randrange(4)): 1.0 for _ in range(3)}
        td.update(new)
        plain.update(new)

    def setord():
        random_setord(rng, td, plain, pos)

    for _ in range(300):
        rng.choice([assign, assign, assign, delete, update, setord])()
        expected = sorted(plain, key=lambda k: pos.get(k, len(pos) + 1))
        assert td._keys_internal() == expected
        assert list(td) == list(plain)
        i = rng.randrange(3)
        assert td.select(i) == [plain[k] for k in expected if k[0] == i]
        assert td.sum("*", [1, 2]) == [plain[k] for j in (1, 2) for k in expected if k[1] == j]


# --- the order table in every state it can be in -----------------------------


class Int(int):
    """Equal to the plain int, and hashed alike: a key that holds one is
    the same dict key as the plain one, but of another make."""


def other_make(k):
    return (Int(k[0]),) + tuple(k[1:])


@pytest.mark.parametrize("seed", range(8))
def test_order_numbers_follow_every_mutation(seed, terms):
    """The order numbers, the cached key list and the selections against a
    model of the rules, through the overridden mutations, the dict's own
    operations that bypass them, reads of the order table in between, and
    keys that are equal tuples of another class."""
    import random

    rng = random.Random(seed)
    keyspace = [(i, j) for i in range(3) for j in range(4)]
    td, plain, pos = tupledict(), {}, {}
    cached = [None]

    def key():
        k = rng.choice(keyspace)
        return other_make(k) if rng.random() < 0.1 else k

    def changed():
        cached[0] = None

    def assign():
        k, v = key(), rng.random()
        td[k] = plain[k] = v
        pos[k] = len(pos)
        changed()

    def delete():
        if plain:
            k = rng.choice(list(plain))
            how = rng.choice(["del", "pop", "popitem"])
            if how == "del":
                del td[k], plain[k]
            elif how == "pop":
                assert td.pop(k) == plain.pop(k)
            else:
                assert td.popitem() == plain.popitem()
            changed()

    def update():
        new = {key(): 1.0 for _ in range(3)}
        td.update(new)
        plain.update(new)
        changed()

    def clear():
        if rng.random() < 0.3:
            td.clear()
            plain.clear()
            changed()

    def setord():
        random_setord(rng, td, plain, pos)
        changed()

    def setord_own_keys():
        ks = list(dict.keys(td))
        td.setord(ks if rng.random() < 0.5 else tuple(ks))
        pos.clear()
        pos.update({k: i for i, k in enumerate(ks)})
        changed()

    def bypass():
        k, v = key(), rng.random()
        how = rng.choice(["set", "del", "setdefault", "ior"])
        if how == "set":
            dict.__setitem__(td, k, v)
            plain[k] = v
        elif how == "del" and plain:
            k = rng.choice(list(plain))
            dict.__delitem__(td, k)
            del plain[k]
        elif how == "setdefault":
            assert td.setdefault(k, v) == plain.setdefault(k, v)
        else:
            td.__ior__({k: v})
            plain[k] = v

    def read_table():
        table = td._tupledict__pos
        assert type(table) is dict and table == pos

    def clean():
        td.clean()
        changed()

    steps = [assign] * 6 + [delete, update, clear, setord, setord_own_keys, bypass, read_table, clean]
    for _ in range(400):
        rng.choice(steps)()
        if not cached[0]:
            cached[0] = sorted(plain, key=lambda k: pos.get(k, len(pos) + 1))
        assert td._keys_internal() == cached[0]
        assert list(td) == list(plain)
        i = rng.randrange(3)
        matching = [k for k in cached[0] if k[0] == i]
        if all(k in plain for k in matching):
            assert td.select(i) == [plain[k] for k in matching]
        else:  # a key deleted past the overridden operations
            with pytest.raises(KeyError):
                td.select(i)
        matching = [k for j in (1, 2) for k in cached[0] if k[1] == j]
        if all(k in plain for k in matching):
            assert td.sum("*", [1, 2]) == [plain[k] for k in matching]
    read_table()


def own_keys_ordered(td):
    td.setord(list(dict.keys(td)))
    return td


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: tupledict(), {}),
        (lambda: assigned([(1, "a"), (2, "b"), (3, 4.5)]), {(1, "a"): 0, (2, "b"): 1, (3, 4.5): 2}),
        (
            lambda: own_keys_ordered(tupledict({(1, "a"): 1, (2, None): 2, ("x", (1, 2)): 3})),
            {(1, "a"): 0, (2, None): 1, ("x", (1, 2)): 2},
        ),
        (lambda: own_keys_ordered(tupledict({other_make((1, 2)): 1, (2, 3): 2})), {(1, 2): 0, (2, 3): 1}),
        (lambda: assigned([(1, "a"), (2, "b"), (1, "a")]), {(1, "a"): 2, (2, "b"): 1}),
    ],
    ids=["empty", "assigned", "setord-own-keys", "setord-own-keys-not-plain", "renumbered"],
)
def test_order_table_reads_as_a_plain_dict(make, expected):
    td = make()
    # Every way of reading the attribute shows the dict, the instance
    # dictionary included, and then the same object each time.
    attrs = vars(td)
    assert type(attrs["_tupledict__pos"]) is dict and attrs["_tupledict__pos"] == expected
    assert td.__dict__["_tupledict__pos"] is td._tupledict__pos
    assert getattr(td, "_tupledict_" + "_pos") is td._tupledict__pos
    td = make()
    assert td._tupledict__pos == expected and type(td._tupledict__pos) is dict
    td = make()
    td.__class__ = Sub
    assert type(td._tupledict__pos) is dict and td._tupledict__pos == expected
    td.__class__ = tupledict
    td[(7, 7)] = 0
    assert order(td)[-1] == (7, 7)


def test_order_table_assigned_over_or_deleted(t):
    t[(3, "c")] = 1
    t._tupledict__pos = {(2, "a"): 0}
    assert order(t) == [(2, "a"), (1, "a"), (1, "b"), (3, "c")]
    del t._tupledict__pos
    t.clean()
    assert order(t) == [(1, "a"), (1, "b"), (2, "a"), (3, "c")]
    t[(0, "z")] = 1
    assert t._tupledict__pos == {(0, "z"): 0}


def test_order_table_releases_its_keys():
    import sys

    k = "".join(["key", str(12345)])
    before = sys.getrefcount(k)
    for materialized in (False, True):
        td = tupledict()
        td[(k, 1)] = 1
        td.setord(list(dict.keys(td)))
        td[k] = 2
        if materialized:
            td._tupledict__pos
        del td
        assert sys.getrefcount(k) == before


def test_order_of_indexed_builder_results():
    m = zemlorpy.Model()
    try:
        x = m.addVars(2, 3, name="x")
        keys = [(i, j) for i in range(2) for j in range(3)]
        assert order(x) == keys and x.select("*", 1) == [x[0, 1], x[1, 1]]
        x[(5, 5)] = 1
        x[(0, 0)] = 2
        assert order(x) == keys[1:] + [(5, 5), (0, 0)]
        assert x._tupledict__pos == {**{k: i for i, k in enumerate(keys)}, (5, 5): 6, (0, 0): 7}
    finally:
        m.dispose()


KEY_SETS = {
    "small ints": lambda n: [(i,) for i in range(n)],
    "high bits only": lambda n: [(i << 40,) for i in range(n)],
    # i and i + 2**61 - 1 hash alike, and so do -1 and -2.
    "equal hashes": lambda n: [(i + m,) for i in range(-2, n // 2 - 2) for m in (0, 2**61 - 1)],
    "mixed scalars": lambda n: [
        (v,) for i in range(n // 4) for v in (i, f"s{i}", i + 0.5, None if i == 0 else -i)
    ],
}


@pytest.mark.parametrize("make", KEY_SETS.values(), ids=KEY_SETS.keys())
def test_large_order_tables(make):
    keys = make(2000)
    td = tupledict()
    for k in keys:
        td[k] = 0
    assert order(td) == keys
    # Numbered by setord with the dict's own keys, then one key deleted and
    # one added: every other key is looked up by its number.
    other = tupledict(zip(keys, keys))
    other.setord(list(keys))
    del other[keys[0]]
    other.update({("new",): 1})
    assert order(other) == keys[1:] + [("new",)]
    # An equal key of another object is the key numbered before: the table
    # does not grow, and the next new key gets the same number.
    td[tuple(list(keys[10]))] = 1
    td[("after",)] = 2
    n = len(keys)
    assert td._tupledict__pos == {**{k: i for i, k in enumerate(keys)}, keys[10]: n, ("after",): n}
    assert order(td) == keys[:10] + keys[11:] + [keys[10], ("after",)]
