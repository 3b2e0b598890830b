"""select answers a pattern selected again from the values it read before:
every change of the tupledict, by any road, must show in the next answer."""

import gc
import weakref

import pytest

from zemlorpy import tupledict

SIDE = 10
PATTERNS = [("*", 1), (3, "*"), ("*", (1, 2)), ()]


def current(td, pattern):
    """What select must give: the values of the matching keys, read now."""
    return [dict.__getitem__(td, k) for k in td._keys_internal().select(*pattern)]


def answer(td, pattern):
    try:
        return ("ok", td.select(*pattern))
    except KeyError as e:
        return ("KeyError", e.args)


def expected(td, pattern):
    try:
        return ("ok", current(td, pattern))
    except KeyError as e:
        return ("KeyError", e.args)


def same(got, want):
    """Equal, with the very value objects, in order."""
    assert got[0] == want[0]
    if got[0] == "ok":
        assert type(got[1]) is list
        assert len(got[1]) == len(want[1])
        assert all(a is b for a, b in zip(got[1], want[1]))
    else:
        assert got[1] == want[1]


@pytest.fixture
def td():
    return tupledict({(i, j): f"v{i}.{j}" for i in range(SIDE) for j in range(SIDE)})


K = (3, 1)  # matched by every pattern above
NEW = (SIDE, 1)  # a new key matched by ("*", 1)

ROADS = {
    "td[k] = v": lambda td: td.__setitem__(K, object()),
    "dict.__setitem__": lambda td: dict.__setitem__(td, K, object()),
    "new key": lambda td: td.__setitem__(NEW, object()),
    "new key, dict.__setitem__": lambda td: dict.__setitem__(td, NEW, object()),
    "del td[k]": lambda td: td.__delitem__(K),
    "dict.__delitem__": lambda td: dict.__delitem__(td, K),
    "update": lambda td: td.update({K: object()}),
    "dict.update": lambda td: dict.update(td, {K: object()}),
    "dict.update, pairs": lambda td: dict.update(td, [(K, object())]),
    "|=": lambda td: td.__ior__({K: object()}),
    "dict.__ior__": lambda td: dict.__ior__(td, {K: object()}),
    "dict.__init__": lambda td: dict.__init__(td, {K: object()}),
    "tupledict.__init__": lambda td: td.__init__({K: object()}),
    "setdefault, new key": lambda td: td.setdefault(NEW, object()),
    "setdefault, present key": lambda td: td.setdefault(K, object()),
    "pop": lambda td: td.pop(K),
    "dict.pop": lambda td: dict.pop(td, K),
    "popitem": lambda td: td.popitem(),
    "dict.popitem": lambda td: dict.popitem(td),
    "clear": lambda td: td.clear(),
    "dict.clear": lambda td: dict.clear(td),
    "clear and refill": lambda td: (dict.clear(td), dict.update(td, {K: object()})),
    "equal value, other object": lambda td: td.__setitem__(K, "".join(["v3", ".1"])),
    "setord, reversed": lambda td: td.setord(list(reversed(td._keys_internal()))),
    "clean": lambda td: td.clean(),
    "key list changed in place": lambda td: td._keys_internal().reverse(),
}


@pytest.mark.parametrize("pattern", PATTERNS, ids=str)
@pytest.mark.parametrize("road", ROADS.values(), ids=ROADS.keys())
def test_select_again_shows_every_change(td, road, pattern):
    first = answer(td, pattern)
    same(first, expected(td, pattern))
    same(answer(td, pattern), first)
    road(td)
    same(answer(td, pattern), expected(td, pattern))
    # and once more, now possibly from what the last answer kept
    same(answer(td, pattern), expected(td, pattern))


def test_answers_are_fresh_lists(td):
    a = td.select("*", 1)
    a.append("x")
    a[0] = None
    b = td.select("*", 1)
    assert b == current(td, ("*", 1)) and b is not a


def test_many_patterns_past_the_bound(td):
    # Triples of columns: more kept values than a small cache holds.
    triples = [(a, b, c) for a in range(SIDE) for b in range(a + 1, SIDE) for c in range(b + 1, SIDE)]
    for _ in range(2):
        for t in triples:
            assert td.select("*", t) == current(td, ("*", t))
    td[(0, 0)] = "changed"
    assert td.select("*", (0, 1, 2))[0] == "changed"


class Collider:
    """A key stored in the dict whose hash is that of a key being selected,
    and whose comparison changes the dict while the selection reads it."""

    def __init__(self, target, action):
        self.target, self.action = target, action
        self.armed = self.fired = False

    def __hash__(self):
        return hash(self.target)

    def __eq__(self, other):
        if self.armed and not self.fired:
            self.fired = True
            self.action()
        return False


ACTIONS = {
    "assign a read key": lambda td: dict.__setitem__(td, (0, 1), "changed"),
    "delete a read key": lambda td: dict.__delitem__(td, (0, 1)),
    "clear": lambda td: dict.clear(td),
}


@pytest.mark.parametrize("action", ACTIONS.values(), ids=ACTIONS.keys())
def test_a_key_comparison_that_changes_the_dict(td, action):
    td._keys_internal()
    collider = Collider(K, lambda: action(td))
    # Stored past the tupledict's own operations, so the key list stays as
    # built; K goes in after the collider, which so comes first on K's probe
    # and runs when the selection reads K, after it read (0, 1).
    dict.__delitem__(td, K)
    dict.__setitem__(td, collider, "c")
    dict.__setitem__(td, K, "k")
    pattern = ("*", 1)
    collider.armed = True
    try:
        td.select(*pattern)
    except KeyError:
        pass
    assert collider.fired
    for _ in range(3):
        same(answer(td, pattern), expected(td, pattern))


def test_a_dropped_tupledict_leaves_nothing_behind():
    for round_ in range(30):
        td = tupledict({(i, j): (round_, i, j) for i in range(SIDE) for j in range(SIDE)})
        assert td.select("*", 2) == [(round_, i, 2) for i in range(SIDE)]
        assert td.select("*", 2) == [(round_, i, 2) for i in range(SIDE)]
        del td


def test_selection_keeps_no_tupledict_alive():
    class Value:
        pass

    td = tupledict()
    for i in range(SIDE):
        for j in range(SIDE):
            v = Value()
            v.owner = td  # a cycle through every value
            td[(i, j)] = v
    td.select("*", 1)
    td.select("*", 1)
    gone = weakref.ref(td)
    del td, v
    gc.collect()
    assert gone() is None


def test_state_defined_on_the_class_later_is_used(monkeypatch):
    # Item assignment reads the order state from the instance dictionary
    # only while the class defines neither state name; the class may change
    # between two assignments.
    td = tupledict()
    for i in range(20):
        td[i] = i
    reads = []
    numbers = {}

    def get_pos(self):
        reads.append(1)
        return numbers

    monkeypatch.setattr(tupledict, "_tupledict__pos", property(get_pos), raising=False)
    td[100] = 0
    assert reads and numbers == {100: 0}
    monkeypatch.undo()
    td[101] = 0
    assert td._tupledict__pos[101] == 20 and 100 not in td._tupledict__pos


class Int(int):
    """Equal to the plain int and hashed alike, but not a plain key."""

    def __eq__(self, other):
        return int(self) == other

    __hash__ = int.__hash__


def other_make(k):
    return (Int(k[0]),) + k[1:]


EARLY = (0, 0)
FILL_ROADS = {
    "dict.__delitem__ then assigned": lambda td, m: (dict.__delitem__(td, EARLY), m.assign(EARLY)),
    "dict.pop then assigned": lambda td, m: (dict.pop(td, EARLY), m.assign(EARLY)),
    "del then assigned": lambda td, m: (td.__delitem__(EARLY), m.assign(EARLY)),
    "dict.clear then refilled": lambda td, m: (dict.clear(td), m.fill()),
    "clear then refilled": lambda td, m: (td.clear(), m.fill()),
    "dict.__setitem__ then assigned": lambda td, m: (dict.__setitem__(td, (99, 0), 1), m.assign((99, 0))),
    "assigned again": lambda td, m: m.assign(EARLY),
    "key of another class": lambda td, m: m.assign(other_make((98, 0))),
    "equal key of another class": lambda td, m: m.assign(other_make(EARLY)),
    "setord": lambda td, m: m.setord(list(reversed(td._keys_internal()))),
    "key list built": lambda td, m: td._keys_internal(),
}


class NumberModel:
    """The numbering rules beside a tupledict: an assigned key takes the
    number of entries the order table has."""

    def __init__(self, td):
        self.td, self.pos = td, {}

    def assign(self, k):
        self.td[k] = object()
        self.pos[k] = len(self.pos)

    def fill(self):
        for i in range(5):
            for j in range(5):
                self.assign((i, j))

    def setord(self, keys):
        self.td.setord(keys)
        self.pos = {k: n for n, k in enumerate(keys)}


@pytest.mark.parametrize("road", FILL_ROADS.values(), ids=FILL_ROADS.keys())
def test_numbering_while_filling_after_any_change(road):
    td = tupledict()
    model = NumberModel(td)
    model.fill()
    road(td, model)
    for i in range(5, 8):  # filling goes on, earlier keys again too
        model.assign((i, 0))
        model.assign((i - 5, 1))
    want = sorted(dict.keys(td), key=lambda k: model.pos.get(k, len(model.pos) + 1))
    assert list(td._keys_internal()) == want
    assert td._tupledict__pos == model.pos
