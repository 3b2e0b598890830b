import collections
import copy
import inspect
import pickle

import pytest

import zemlorpy
from zemlorpy import tuplelist

MIX = "Cannot mix scalar and tuple values in a tuplelist"
LENGTH = "All tuples in a tuplelist must be the same length"
CACHES = ("index", "prev", "next", "prevc", "nextc")

Point = collections.namedtuple("Point", "x y")


def kind(tl):
    return tl._tuplelist__scalar, tl._tuplelist__tuplelen


def assert_clean(tl):
    assert tl._tuplelist__contents is None
    for name in CACHES:
        assert getattr(tl, "_tuplelist__" + name) == {}


@pytest.fixture
def pairs():
    return tuplelist([(1, 2), (1, 3), (2, 3), (2, 4)])


# --- storage, kinds and validation -------------------------------------------


def test_new_tuplelist_state():
    t = tuplelist()
    assert t == [] and type(t) is tuplelist
    assert kind(t) == (None, None)
    assert t._tuplelist__wild == "*"
    assert_clean(t)
    assert tuplelist([], wild=None)._tuplelist__wild is None


@pytest.mark.parametrize(
    "data, expected",
    [
        ([(1, 2), (3, 4)], (False, 2)),
        ([(), ()], (False, 0)),
        ([1, "a", 2.5], (True, None)),
        (["ab", "cd"], (True, None)),
        ([Point(1, 2), Point(3, 4)], (True, None)),
        ([[1, 2], None], (True, None)),
    ],
)
def test_kind_is_fixed_by_first_item(data, expected):
    assert kind(tuplelist(data)) == expected


@pytest.mark.parametrize(
    "data, message",
    [
        ([1, (1, 2)], MIX),
        ([(1, 2), 1], MIX),
        ([(1, 2), Point(1, 2)], MIX),
        ([(1, 2), (1, 2, 3)], LENGTH),
    ],
)
def test_constructor_refuses_mixed_items(data, message):
    with pytest.raises(ValueError) as info:
        tuplelist(data)
    assert info.value.args == (message,)


def test_constructor_takes_any_iterable_once():
    gen = (x for x in [(1, 2)])
    t = tuplelist(gen)
    assert t == [(1, 2)] and list(gen) == []
    with pytest.raises(TypeError):
        tuplelist(5)


def test_default_data_is_shared_and_never_changed():
    default = tuplelist.__init__.__defaults__[0]
    a, b = tuplelist(), tuplelist()
    a.append((1, 2))
    b.extend([3, 4])
    assert default == [] and tuplelist.__init__.__defaults__ == ([], "*")


def test_rejected_batch_leaves_kind_recorded():
    t = tuplelist()
    with pytest.raises(ValueError, match=MIX):
        t.extend([1, (1, 2)])
    assert t == [] and kind(t) == (True, None)
    with pytest.raises(ValueError, match=MIX):
        t.append((1, 2))
    t.append(1)
    assert t == [1]

    t = tuplelist()
    with pytest.raises(ValueError, match=LENGTH):
        t.extend([(1, 2), (1, 2, 3)])
    assert t == [] and kind(t) == (False, 2)
    t.append((5, 6))
    with pytest.raises(ValueError, match=LENGTH):
        t.append((5, 6, 7))
    assert t == [(5, 6)]


@pytest.mark.parametrize("empty", [lambda t: t.pop(), lambda t: t.remove((1, 2))])
def test_emptied_list_forgets_kind(empty):
    t = tuplelist([(1, 2)])
    empty(t)
    assert kind(t) == (None, None)
    t.append(7)
    assert t == [7] and kind(t) == (True, None)


def test_clean_drops_every_cache(pairs):
    pairs.select(1)
    assert (1, 2) in pairs
    pairs.next((1, 2))
    pairs.prevc((1, 2))
    old_index = pairs._tuplelist__index
    assert pairs.clean() is None
    assert_clean(pairs)
    assert old_index != {}  # earlier results stay valid, only dropped


def test_repl():
    repl = tuplelist._tuplelist__repl
    x = (1, 2, 3)
    assert repl(x, 1, 9) == [1, 9, 3] and type(repl(x, 1, 9)) is list
    assert x == (1, 2, 3)
    assert repl((1, 2), -1, 0) == [1, 0]
    with pytest.raises(IndexError):
        repl((1, 2), 2, 0)


class Text(str):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [("a", True), (Text("a"), True), ("", True), (b"a", False), (1, False), (["a"], False)],
)
def test_isstr(value, expected):
    assert zemlorpy._isstr(value) is expected
    assert zemlorpy._isstr(x=value) is expected


# --- selection ---------------------------------------------------------------


@pytest.mark.parametrize(
    "vals, expected",
    [
        (("*", 3), [(1, 3), (2, 3)]),
        ((1, "*"), [(1, 2), (1, 3)]),
        ((1,), [(1, 2), (1, 3)]),
        ((2, 4), [(2, 4)]),
        ((5,), []),
        ((1, 4), []),
        (([1, 2], 3), [(1, 3), (2, 3)]),
        (([2, 1], "*"), [(2, 3), (2, 4), (1, 2), (1, 3)]),
        (((1, 2),), [(1, 2), (1, 3), (2, 3), (2, 4)]),
        (([1, 2], [3, 4]), [(1, 3), (2, 3), (2, 4)]),
        (([1, 1], 2), [(1, 2), (1, 2)]),
        (({2: "x"}, range(3, 5)), [(2, 3), (2, 4)]),
        (((v for v in [2]), 3), [(2, 3)]),
        (([[1, 2]], 3), [(1, 3), (2, 3)]),
        (([], 3), []),
        (([], 3, 4), []),
        ((1.0, True + 1), [(1, 2)]),
    ],
)
def test_select(pairs, vals, expected):
    got = pairs.select(*vals)
    assert type(got) is tuplelist
    assert got == expected
    assert got._tuplelist__wild == "*"


@pytest.mark.parametrize("vals", [("*", "*"), ("*",), ()])
def test_select_without_constraint_returns_the_list(pairs, vals):
    assert pairs.select(*vals) is pairs


@pytest.mark.parametrize("vals", [(1, 2, 3), ("*", "*", "*"), ([1, 2], 3, 4)])
def test_select_too_many_values(pairs, vals):
    with pytest.raises(IndexError) as info:
        pairs.select(*vals)
    assert info.value.args == ("Too many indices for tuplelist with 2-tuple keys",)


def test_select_is_served_from_the_index(pairs):
    first = pairs.select(1, "*")
    assert pairs.select(1) is first
    assert pairs.select(2) == [(2, 3), (2, 4)]
    assert list(pairs._tuplelist__index) == [(0,)]
    assert pairs._tuplelist__index[(0,)][1] is first
    pairs.select(2, 3)
    assert list(pairs._tuplelist__index) == [(0,), (0, 1)]

    pairs.append((1, 4))
    again = pairs.select(1, "*")
    assert again is not first and again == [(1, 2), (1, 3), (1, 4)]
    assert first == [(1, 2), (1, 3)]


def test_failed_append_keeps_the_index(pairs):
    first = pairs.select(1)
    with pytest.raises(ValueError, match=LENGTH):
        pairs.append((1, 2, 3))
    assert pairs.select(1) is first


def test_selection_result_has_default_wildcard():
    w = tuplelist([(1, 2), (3, 4)], wild=None)
    assert w.select(None, 4) == [(3, 4)]
    assert w.select("*", 4) == []
    assert w.select(None, None) is w
    assert w.select(3)._tuplelist__wild == "*"


def test_select_on_scalars():
    s = tuplelist([1, 2, 2, 3])
    assert s.select(2) == [2, 2]
    assert s.select("*") is s and s.select() is s
    assert s.select([1, 3]) == [1, 3]
    with pytest.raises(IndexError) as info:
        s.select(1, "*")
    assert info.value.args == ("Too many indices for tuplelist with scalar keys",)
    words = tuplelist(["ab", "c"])
    assert words.select("ab") == ["ab"]


def test_select_compares_as_dict_keys():
    assert tuplelist([("a", 1), ("ab", 2)]).select("ab") == [("ab", 2)]
    assert tuplelist([(1, "x"), (2, "y")]).select(1.0) == [(1, "x")]
    assert tuplelist([(1, "x"), (2, "y")]).select(True) == [(1, "x")]


def test_select_on_empty_list():
    e = tuplelist()
    assert e.select() is e
    got = e.select(1, 2, 3)
    assert got == [] and got is not e


class _Unhashable:
    # Slices served here until they became hashable in Python 3.12.
    __hash__ = None


def test_select_unhashable_values():
    t = tuplelist([(1, 2)])
    with pytest.raises(TypeError):
        t.select(_Unhashable())
    bad = tuplelist([(1, [2])])
    with pytest.raises(TypeError):
        bad.select("*", 2)
    assert bad._tuplelist__index == {}
    assert bad.select(1) == [(1, [2])]


def test_short_item_set_by_assignment(pairs):
    pairs[2] = (2,)
    assert pairs.select("*", 3) == [(1, 3)]
    assert pairs.select(1) == [(1, 2), (1, 3)]
    # A sub-list is an ordinary tuplelist and refuses the mixed lengths.
    with pytest.raises(ValueError, match=LENGTH):
        pairs.select(2)
    pairs[0] = (1,)
    with pytest.raises(IndexError, match="with 1-tuple keys"):
        pairs.select(1, 2)


def test_contains(pairs):
    assert (1, 2) in pairs
    assert (9, 9) not in pairs
    pairs.append((9, 9))
    assert (9, 9) in pairs
    with pytest.raises(TypeError):
        [1, 2] in pairs
    assert pairs.__contains__((1, 2)) is True
    assert pairs.__contains__((5, 5)) is False


@pytest.mark.parametrize(
    "change, after",
    [
        (lambda t: t.clear(), []),
        (lambda t: t.__setitem__(0, (7, 3)), [(7, 3), (1, 3), (2, 3), (2, 4)]),
        (lambda t: t.__setitem__(slice(0, 2), [(7, 3)]), [(7, 3), (2, 3), (2, 4)]),
        (lambda t: t.sort(reverse=True), [(2, 4), (2, 3), (1, 3), (1, 2)]),
        (lambda t: t.sort(key=lambda p: -p[1]), [(2, 4), (1, 3), (2, 3), (1, 2)]),
        (lambda t: t.reverse(), [(2, 4), (2, 3), (1, 3), (1, 2)]),
        (lambda t: t.__imul__(0), []),
        (lambda t: t.__imul__(2), [(1, 2), (1, 3), (2, 3), (2, 4)] * 2),
    ],
)
def test_other_changes_drop_the_caches(pairs, change, after):
    # Every query must answer from the items as they are now.
    assert pairs.select("*", 3) and (1, 2) in pairs and pairs.next((1, 2)) == (1, 3)
    change(pairs)
    assert pairs == after
    assert_clean(pairs)
    assert pairs.select("*", 3) == [p for p in after if p[1] == 3]
    assert ((1, 2) in pairs) == ((1, 2) in after)
    if after and len(set(after)) == len(after):
        assert pairs.next(after[0]) == after[1]


def test_in_place_repeat_keeps_the_object(pairs):
    same = pairs
    pairs *= 2
    assert pairs is same and len(pairs) == 8 and pairs.select(1) == [(1, 2), (1, 3)] * 2
    with pytest.raises(TypeError):
        pairs *= "x"


def test_clear_keeps_kind(pairs):
    pairs.clear()
    with pytest.raises(ValueError, match=MIX):
        pairs.append(1)


def test_makeindex(pairs):
    index = pairs._tuplelist__makeindex(lambda item: item[1])
    assert index == {2: [(1, 2)], 3: [(1, 3), (2, 3)], 4: [(2, 4)]}
    assert all(type(v) is tuplelist for v in index.values())
    assert pairs._tuplelist__index == {}

    def short(item):
        if item[0] == 2:
            raise IndexError
        return item[0]

    assert pairs._tuplelist__makeindex(short) == {1: [(1, 2), (1, 3)]}


# --- list operations ---------------------------------------------------------


def test_adding_operations_clean_after_check(pairs):
    pairs.select(1)
    pairs.extend([])
    assert_clean(pairs)
    e = tuplelist()
    e.extend([])
    assert e == [] and kind(e) == (None, None)
    assert_clean(e)

    pairs.insert(0, (0, 0))
    assert pairs[0] == (0, 0)
    pairs.insert(i=1, x=(0, 1))
    assert pairs[:2] == [(0, 0), (0, 1)]
    pairs.select(0)
    with pytest.raises(TypeError):
        pairs.insert("a", (3, 3))
    assert_clean(pairs)
    assert len(pairs) == 6


def test_pop_and_remove():
    t = tuplelist([(1, 2), (3, 4), (5, 6)])
    assert t.pop() == (5, 6)
    assert t.pop(0) == (1, 2)
    assert t == [(3, 4)]
    with pytest.raises(IndexError):
        t.pop(5)
    t.remove((3, 4))
    with pytest.raises(IndexError):
        t.pop()


def test_failed_removal_keeps_caches():
    t = tuplelist([1, 2, 3])
    assert t.next(1) == 2
    built = t._tuplelist__next
    with pytest.raises(ValueError):
        t.remove(9)
    assert t._tuplelist__next is built
    assert t.next(2) == 3


@pytest.mark.parametrize(
    "delete, left",
    [
        (lambda t: t.__delitem__(0), [(3, 4)]),
        (lambda t: t.__delitem__(slice(None)), []),
        (lambda t: t.__delitem__(slice(5, 9)), [(1, 2), (3, 4)]),
        (lambda t: t.__delslice__(0, 2), []),
        (lambda t: t.__delslice__(-1, 9), [(1, 2)]),
        (lambda t: t.__delslice__(1, 1), [(1, 2), (3, 4)]),
    ],
)
def test_deletions(delete, left):
    t = tuplelist([(1, 2), (3, 4)])
    t.select(1)
    delete(t)
    assert t == left
    assert_clean(t)
    assert kind(t) == ((None, None) if not left else (False, 2))


def test_del_statement():
    t = tuplelist([(1, 2), (3, 4)])
    del t[:]
    assert kind(t) == (None, None)
    t.append(1)
    with pytest.raises(TypeError):
        del t["a"]
    with pytest.raises(IndexError):
        del t[4]


def test_concatenation():
    a = tuplelist([(1, 2)], wild="?")
    b = tuplelist([(3, 4)], wild="!")
    s = a + b
    assert type(s) is tuplelist and s == [(1, 2), (3, 4)]
    assert s._tuplelist__wild == "?"
    assert a == [(1, 2)] and b == [(3, 4)]
    assert a + ((5, 6),) == [(1, 2), (5, 6)]
    plain = [(0, 0)] + a
    assert type(plain) is list
    with pytest.raises(ValueError, match=MIX):
        a + [1]
    with pytest.raises(TypeError):
        a + 5


def test_in_place_addition():
    t = tuplelist([(1, 2), (3, 4)])
    same = t
    t += t
    assert t is same and t == [(1, 2), (3, 4)] * 2
    t += (x for x in [(5, 6)])
    assert t[-1] == (5, 6)
    with pytest.raises(TypeError):
        t += 5


def test_slices():
    t = tuplelist([(1, 2), (3, 4), (5, 6)], wild=0)
    assert type(t[0:2]) is list
    s = t.__getslice__(0, 2)
    assert type(s) is tuplelist and s == [(1, 2), (3, 4)] and s._tuplelist__wild == 0
    assert t.__getslice__(-2, 99) == [(3, 4), (5, 6)]
    assert t.__getslice__(2, 1) == []
    assert t == [(1, 2), (3, 4), (5, 6)]


# --- neighbours and text form -----------------------------------------------


def test_neighbours():
    t = tuplelist([1, 2, 3])
    assert (t.next(1), t.prev(3), t.nextc(3), t.prevc(1)) == (2, 2, 1, 3)
    for query, v in [(t.next, 3), (t.prev, 1)]:
        with pytest.raises(KeyError) as info:
            query(v)
        assert info.value.args == (v,)
    t.append(4)
    assert t.next(3) == 4


def test_neighbours_with_repeats():
    t = tuplelist(["a", "b", "a"])
    for query in (t.prevc, t.nextc):
        with pytest.raises(KeyError) as info:
            query("a")
        assert info.value.args == ("Duplicate values in tupledict",)
        assert t._tuplelist__prevc == {} and t._tuplelist__nextc == {}
    assert t.prev("a") == "b" and t.next("a") == "b"


def test_neighbours_of_short_lists():
    one = tuplelist(["a"])
    assert one.nextc("a") == "a" and one.prevc("a") == "a"
    with pytest.raises(KeyError) as info:
        one.next("a")
    assert info.value.args == ("a",)
    empty = tuplelist()
    for query in (empty.prev, empty.next, empty.prevc, empty.nextc):
        with pytest.raises(KeyError):
            query(1)
    pairs = tuplelist([(1, 2), (3, 4)])
    with pytest.raises(KeyError) as info:
        pairs.next((3, 4))
    assert info.value.args == ((3, 4),)
    assert pairs.prev((3, 4)) is pairs[0]


@pytest.mark.parametrize(
    "data, text",
    [
        ([], "[]"),
        ([1, 2], "[1, 2]"),
        (["a"], "['a']"),
        (
            [(1, "a"), (22, "bb")],
            "<zemlor.tuplelist (2 tuples, 2 values each):\n ( 1  , a  )\n ( 22 , bb )\n>",
        ),
        ([(1.5,)], "<zemlor.tuplelist (1 tuples, 1 values each):\n ( 1.5 )\n>"),
        ([(), ()], "<zemlor.tuplelist (2 tuples, 0 values each):\n ( )\n ( )\n>"),
        ([("é", None)], "<zemlor.tuplelist (1 tuples, 2 values each):\n ( é , None )\n>"),
    ],
)
def test_repr(data, text):
    t = tuplelist(data)
    assert repr(t) == text and str(t) == text


# --- pickling and copying ----------------------------------------------------

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


class Sub(tuplelist):
    pass


def with_index(t):
    t.select(1, "*")
    t.select("*", 3)
    assert (1, 2) in t and t.next((1, 2)) == (1, 3)
    return t


def rejected_pair_batch(t):
    with pytest.raises(ValueError):
        t.extend([(1, 2), (1, 2, 3)])
    return t


def short_item():
    t = tuplelist([(1, 2), (1, 3), (2, 3), (2, 4)])
    t[1] = (2,)
    return t


STATES = {
    "empty": lambda: tuplelist(),
    "scalars": lambda: tuplelist([3, "a", 2.5, None]),
    "pairs": lambda: tuplelist([(1, 2), (1, 3), (2, 3), (2, 4)]),
    "indexed": lambda: with_index(tuplelist([(1, 2), (1, 3), (2, 3), (2, 4)])),
    "kind of a rejected batch": lambda: rejected_pair_batch(tuplelist()),
    "own wildcard": lambda: tuplelist([(1, None), (None, 2)], wild=None),
    "short item set by assignment": lambda: short_item(),
    "subclass": lambda: with_index(Sub([(1, 2), (1, 3), (2, 3), (2, 4)])),
}


def roundtrips():
    for protocol in PROTOCOLS:
        # Under the default reduction (the subclass), the C unpickler hands
        # the items to extend, the Python one to append.
        yield f"pickle-{protocol}", lambda x, p=protocol: pickle.loads(pickle.dumps(x, p))
        yield f"pickle.py-{protocol}", lambda x, p=protocol: pickle._loads(pickle._dumps(x, p))
    yield "copy", copy.copy
    yield "deepcopy", copy.deepcopy


ROUNDTRIPS = dict(roundtrips())


def outcome(f, *args):
    try:
        return f(*args)
    except (IndexError, ValueError) as e:
        return type(e), e.args


def assert_same_tuplelist(got, original):
    assert type(got) is type(original) and got is not original
    assert list(got) == list(original)
    assert kind(got) == kind(original)
    assert got._tuplelist__wild == original._tuplelist__wild
    items = list(original)
    if type(original) is tuplelist:
        assert_clean(got)  # the caches are not carried along
    for vals in [(), (1,), ("*", 3), ([2, 1], "*"), (9, 9), (3,), ("a",)]:
        assert outcome(got.select, *vals) == outcome(original.select, *vals)
    for item in items[:3] + [(9, 9)]:
        assert (item in got) == (item in original)


@pytest.mark.parametrize("roundtrip", ROUNDTRIPS.values(), ids=ROUNDTRIPS.keys())
@pytest.mark.parametrize("state", STATES.values(), ids=STATES.keys())
def test_pickle_and_copy_restore_the_list(state, roundtrip):
    original = state()
    got = roundtrip(original)
    assert_same_tuplelist(got, original)
    # The restored kind record still guards additions, and changes drop
    # the restored caches.
    if kind(got)[0] is False:
        with pytest.raises(ValueError, match=LENGTH):
            got.append((1, 2, 3))
        got.append((7, 8))
        assert got.select(7) == [(7, 8)] and (7, 8) in got
        assert (7, 8) not in original
    elif kind(got)[0]:
        with pytest.raises(ValueError, match=MIX):
            got.append((1, 2))


@pytest.mark.parametrize("roundtrip", ROUNDTRIPS.values(), ids=ROUNDTRIPS.keys())
def test_selection_results_survive_pickling(roundtrip, pairs):
    sub = pairs.select(1)
    got = roundtrip([pairs, sub])
    assert type(got[1]) is tuplelist and got[1] == [(1, 2), (1, 3)]
    assert got[0].select(2) == [(2, 3), (2, 4)]


def test_operations_on_an_instance_without_attributes():
    # What an unpickler makes before it restores the attributes.
    t = tuplelist.__new__(tuplelist)
    t.extend([(1, 2)])
    t.append((3, 4))
    assert kind(t) == (False, 2)
    bare = tuplelist.__new__(tuplelist)
    list.extend(bare, [(1, 2), (3, 4)])
    assert bare.select(3) == [(3, 4)] and (1, 2) in bare
    assert bare.nextc((3, 4)) == (1, 2)
    assert repr(bare) == "[(1, 2), (3, 4)]"
    assert bare + [(5, 6)] == [(1, 2), (3, 4), (5, 6)]


# --- class assembly ----------------------------------------------------------

MEMBERS = [
    ("_tuplelist__repl", "x, k, v"),
    ("__init__", "self, data=[], wild='*'"),
    ("prev", "self, v"),
    ("prevc", "self, v"),
    ("next", "self, v"),
    ("nextc", "self, v"),
    ("_tuplelist__scalardelcheck", "self"),
    ("_tuplelist__scalaraddcheck", "self, x"),
    ("__repr__", "self"),
    ("clean", "self"),
    ("select", "self, *vals"),
    ("__contains__", "self, val"),
    ("_tuplelist__makeindex", "self, getkey"),
    ("append", "self, x"),
    ("extend", "self, L"),
    ("insert", "self, i, x"),
    ("pop", "self, i=-1"),
    ("remove", "self, x"),
    ("__delitem__", "self, i"),
    ("__delslice__", "self, i, j"),
    ("__add__", "self, other"),
    ("__iadd__", "self, other"),
    ("__getslice__", "self, b, c"),
    # Kept in step with the items: these change the list without the add
    # check and must drop the caches.
    ("__setitem__", "self, i, x"),
    ("sort", "self, *, key=None, reverse=False"),
    ("reverse", "self"),
    ("clear", "self"),
    ("__imul__", "self, n"),
]


def test_member_table():
    ns = vars(tuplelist)
    members = [k for k in ns if k not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__")]
    assert members == [name for name, _ in MEMBERS]
    for name, params in MEMBERS:
        f = getattr(tuplelist, name)
        assert str(inspect.signature(f)) == f"({params})"
        assert f.__module__ == "zemlorpy"
    assert isinstance(ns["_tuplelist__repl"], staticmethod)
    assert tuplelist._tuplelist__repl.__qualname__ == "tuplelist.__repl"
    assert "__repl" not in ns
    assert tuplelist.__bases__ == (list,) and type(tuplelist) is type
    assert tuplelist.pop.__defaults__ == (-1,)
    with pytest.raises(TypeError):
        tuplelist().select(vals=1)


def test_texts():
    assert tuplelist.__doc__.startswith("\n  Custom Zemlor class: tuplelist is a subclass of list that is\n")
    assert tuplelist.__doc__.endswith("\n  ")
    for name, routine in [
        ("clean", "clean()"),
        ("select", "select(value1, value2, ...)"),
        ("__contains__", "__contains__(val)"),
    ]:
        doc = getattr(tuplelist, name).__doc__
        assert doc.startswith(f"\n    ROUTINE:\n      {routine}\n\n    PURPOSE:\n")
        heads = [
            line.strip()
            for line in doc.splitlines()
            if line.startswith("    ") and not line.startswith("      ")
        ]
        assert [h for h in heads if h] == ["ROUTINE:", "PURPOSE:", "ARGUMENTS:", "RETURN VALUE:", "EXAMPLE:"]
    assert (
        tuplelist.prev.__doc__.startswith("Return the item just before v")
        and "\n" not in tuplelist.prev.__doc__
    )
    # operator may have been bound earlier by another topic; its place
    # then stays where that binding put it.
    names = list(vars(zemlorpy))
    assert names.index("operator") < names.index("_isstr")
    assert names.index("tupledict") < names.index("_isstr")
    assert names.index("_isstr") + 1 == names.index("tuplelist")
    import operator

    assert zemlorpy.operator is operator


# --- referee: selections against a plain scan --------------------------------


def scan(items, vals):
    """What select must return, found by scanning (alternatives in turn)."""
    for k, v in enumerate(vals):
        if not isinstance(v, (list, tuple)):
            continue
        out = []
        for choice in v:
            out += scan(items, vals[:k] + (choice,) + vals[k + 1 :])
        return out
    return [t for t in items if all(v == "*" or t[i] == v for i, v in enumerate(vals))]


@pytest.mark.parametrize("seed", range(4))
def test_select_agrees_with_a_scan_through_changes(seed):
    import random

    rng = random.Random(seed)
    values = [0, 1, 2, "a", "b"]

    def item():
        return (rng.choice(values), rng.choice(values), rng.randrange(3))

    def value():
        roll = rng.random()
        if roll < 0.3:
            return "*"
        if roll < 0.45:
            return [rng.choice(values) for _ in range(rng.randrange(3))]
        return rng.choice(values)

    t = tuplelist(item() for _ in range(60))
    changes = [
        lambda: t.append(item()),
        lambda: t.extend([item() for _ in range(3)]),
        lambda: t.insert(rng.randrange(len(t) + 1), item()),
        lambda: t.pop(rng.randrange(len(t))) if t else None,
        lambda: t.__setitem__(rng.randrange(len(t)), item()) if t else None,
        lambda: t.__delitem__(slice(0, 2)),
        lambda: t.sort(key=repr),
        lambda: t.reverse(),
        lambda: t.remove(t[0]) if t else None,
    ]
    for round_ in range(40):
        for _ in range(15):
            vals = tuple(value() for _ in range(rng.randrange(4)))
            got = t.select(*vals)
            assert got == scan(list(t), vals), (round_, vals)
            probe = item()
            assert (probe in t) == (probe in list(t))
        rng.choice(changes)()
