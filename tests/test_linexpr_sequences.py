"""LinExpr(coeffs, vars) over lists and tuples of plain numbers and Var
handles of the class itself: the result and every refusal match those of
the same elements handed over in other collections."""

import collections
import math
import struct
import sys

import pytest

from zemlorpy import LinExpr, Var, ZemlorError

from var_support import NamedVar


@pytest.fixture
def handles():
    return [Var(None, i) for i in range(4)]


def outcome(build):
    """(coefficient bits, variables) of the built expression, or the refusal."""
    try:
        e = build()
    except Exception as exc:  # the refusal itself is what is compared
        return type(exc), str(exc)
    bits = [struct.pack("<d", e.getCoeff(i)) for i in range(e.size())]
    return bits, [e.getVar(i) for i in range(e.size())], e.getConstant()


# Elements of the coefficient and variable arguments; "v0".."v3" stand for
# the handles, "sub" for a Var of a subclass.
CASES = [
    ([1.5, -2.0, 0.25, 4.0], ["v0", "v1", "v2", "v3"]),
    ([1, -3, 0, 2**60 + 1], ["v0", "v1", "v2", "v3"]),  # ints stored as their float
    ([-0.0, 0.0, True, 7], ["v3", "v3", "v0", "v3"]),  # sign of zero, a bool, duplicates kept
    ([], []),
    ([1.0, 2.0], ["v0"]),
    ([1.0, 2**1024], ["v0", "v1"]),  # OverflowError of the float conversion
    ([1.0, math.nan, 3.0], ["v0", "v1", "v2"]),
    ([math.inf, 2.0], ["v0", "v1"]),
    ([-math.inf, 2.0], ["v0", 5]),  # the coefficient is refused before the variable
    ([1.0, "x"], ["v0", "v1"]),
    ([1.0, "2.5"], ["v0", "v1"]),
    ([1.0, 2.0, 3.0], ["v0", None, "v2"]),
    ([1.0, 2.0], ["v0", "sub"]),
    ([1.0, 2.0, None], ["v0", 3, "v1"]),
]


@pytest.mark.parametrize("coeffs, names", CASES)
@pytest.mark.parametrize("kind", [list, tuple])
def test_lists_and_tuples_read_as_any_collection(handles, coeffs, names, kind):
    sub = NamedVar("s", 9)
    lookup = {f"v{i}": h for i, h in enumerate(handles)} | {"sub": sub}
    vs = [lookup.get(n, n) if isinstance(n, str) else n for n in names]
    before = [sys.getrefcount(h) for h in handles]
    got = outcome(lambda: LinExpr(kind(coeffs), kind(vs)))
    # A deque is read through the general road of any collection.
    want = outcome(lambda: LinExpr(collections.deque(coeffs), collections.deque(vs)))
    assert got == want
    del got, want
    # Nothing is kept of a refused call or of a freed expression.
    assert [sys.getrefcount(h) for h in handles] == before


def test_refusals_name_the_fault(handles):
    x = handles[0]
    with pytest.raises(ZemlorError, match="^Coefficient is Nan or Inf$"):
        LinExpr([1.0, math.nan], [x, 5])
    with pytest.raises(ZemlorError, match="^Second argument should be a list of Var$"):
        LinExpr([1.0, 2], [x, 5])
    with pytest.raises(OverflowError):
        LinExpr([1.0, 10**400], [x, x])


def test_expression_owns_its_handles_and_rebuilds_in_place(handles):
    coeffs = [float(i) for i in range(len(handles))]
    before = [sys.getrefcount(h) for h in handles]
    e = LinExpr(coeffs, handles)
    assert [sys.getrefcount(h) for h in handles] == [b + 1 for b in before]
    coeffs[0] = 99.0
    handles_copy = list(handles)
    handles.clear()
    assert [e.getVar(i) for i in range(e.size())] == handles_copy
    assert e.getCoeff(0) == 0.0
    # Running the constructor again replaces the terms and their references.
    e.__init__((2.0,), (handles_copy[1],))
    assert (e.size(), e.getCoeff(0), e.getVar(0)) == (1, 2.0, handles_copy[1])
    after = [sys.getrefcount(h) for h in handles_copy]
    assert after == [before[0], before[1] + 1, before[2], before[3]]
