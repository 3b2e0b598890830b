"""Pickled state of LinExpr and QuadExpr, and the copy module."""

import copy
import pickle

import pytest

import zemlorpy
from zemlorpy import LinExpr, QuadExpr, Var

from var_support import qterms, terms


def chain_lengths(e):
    lengths = []
    while e is not None:
        state = e.__reduce__()[2]
        lengths.append(len(state[0]))
        e = state[2]
    return lengths


def test_reduce_shape():
    x = Var(None, 0)
    e = 2 * x + 3
    fn, args, state = e.__reduce__()
    assert fn is zemlorpy.__pyx_unpickle_LinExpr and args == (LinExpr, 0xDFD0361, None)
    assert state == ([2.0], 3.0, None, [x])
    fn, args, state = (x * x).__reduce__()
    assert fn is zemlorpy.__pyx_unpickle_QuadExpr and args == (QuadExpr, 0x26687D3, None)
    assert state[1:] == ([1.0], None, [x], [x]) and type(state[0]) is LinExpr
    assert "__reduce__" in LinExpr.__dict__ and "__setstate__" in QuadExpr.__dict__
    assert zemlorpy.__pyx_unpickle_LinExpr.__qualname__ == "__pyx_unpickle_LinExpr"
    assert LinExpr.__new__(LinExpr).__reduce__()[1][2] == (None, 0.0, None, None)


def test_round_trips():
    x, y = Var(None, 0), Var(None, 1)
    e = pickle.loads(pickle.dumps(LinExpr(3.0)))
    assert terms(e) == ([], 0.0 + 3.0) and str(e) == "3.0"
    chained = LinExpr(1.0)
    for _ in range(450):
        chained = chained + x
    back = pickle.loads(pickle.dumps(chained))
    assert chain_lengths(back) == chain_lengths(chained) == [50, 200, 200]
    assert back.size() == 450 and back.getConstant() == 1.0
    q = pickle.loads(pickle.dumps(2 * x * y + x + 1))
    assert [(c, a._colno, b._colno) for c, a, b in qterms(q)[0]] == [(2.0, 0, 1)]
    assert q.getLinExpr().getConstant() == 1.0
    # One variable in many terms comes back as one object.
    e = pickle.loads(pickle.dumps(x + 2 * x))
    assert e.getVar(0) is e.getVar(1)


def test_subclass_with_attributes():
    x = Var(None, 0)
    s = Sub(x)
    s.tag = "kept"
    back = pickle.loads(pickle.dumps(s))
    assert type(back) is Sub and back.tag == "kept" and back.size() == 1


class Sub(LinExpr):
    pass


@pytest.mark.parametrize(
    "fn, good",
    [
        ("__pyx_unpickle_LinExpr", (0xDFD0361, 0xB50EC08, 0x48E5078)),
        ("__pyx_unpickle_QuadExpr", (0x26687D3, 0x11B4970, 0xE61E4AF)),
    ],
)
def test_reconstructor_checksums(fn, good):
    f = getattr(zemlorpy, fn)
    cls = LinExpr if "Lin" in fn else QuadExpr
    for checksum in good:
        assert type(f(cls, checksum, None)) is cls
    with pytest.raises(pickle.PickleError, match=r"^Incompatible checksums \(0x123 vs \(0x"):
        f(cls, 0x123, None)
    with pytest.raises(TypeError, match="an integer is required"):
        f(cls, "x", None)
    with pytest.raises(TypeError):
        f(int, good[0], None)
    with pytest.raises(TypeError, match="Expected tuple, got list"):
        f(cls, good[0], [])


def test_set_state_refusals():
    e = LinExpr()
    with pytest.raises(TypeError, match="Expected tuple, got list"):
        e.__setstate__([])
    with pytest.raises(TypeError, match="'NoneType' object is not subscriptable"):
        e.__setstate__(None)
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        e.__setstate__(((), 0.0, None, []))
    with pytest.raises(TypeError, match="Cannot convert int to zemlorpy.LinExpr"):
        e.__setstate__(([1.0], 2.0, 5, []))
    assert e.__reduce__()[2][:2] == ([1.0], 2.0)  # assigned before the failing item
    with pytest.raises(IndexError):
        e.__setstate__(([], 0.0))
    with pytest.raises(TypeError, match="Cannot convert int to zemlorpy.QuadExpr"):
        QuadExpr().__setstate__((None, [], 5, [], []))


def test_copy_module():
    x, y = Var(None, 0), Var(None, 1)
    e = 2 * x + 1
    twin = copy.copy(e)
    e.addTerms(1.0, y)
    assert twin.size() == 2  # the shallow copy shares the lists
    deep = copy.deepcopy(e)
    e.addTerms(1.0, y)
    assert deep.size() == 2 and e.size() == 3
    q = x * y
    qt = copy.copy(q)
    q.addTerms(1.0, x, x)
    assert qt.size() == 2
