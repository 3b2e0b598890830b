"""Column: the forms of its constructor and of addTerms, editing,
normalising and its text form."""

import pytest

from zemlorpy import Column, ZemlorError

from var_support import NamedConstr, NamedVar


@pytest.fixture
def cs():
    return NamedConstr("c0"), NamedConstr("c1"), NamedConstr("c2")


def content(col):
    return list(zip(col._coeffs, col._constrs))


def invalid(message):
    return pytest.raises(ZemlorError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$")


def test_constructor_forms(cs):
    np = pytest.importorskip("numpy")
    c0, c1, _ = cs
    for col in (Column(), Column(None, None), Column([], [])):
        assert col.size() == 0 and repr(col) == "<zemlor.Column: >"
    assert content(Column(2, c0)) == [(2.0, c0)] and type(Column(2, c0).getCoeff(0)) is float
    assert content(Column([1, 2], (c0, c1))) == [(1.0, c0), (2.0, c1)]
    assert content(Column(np.array([1.0, 2.0]), [c0, c1])) == [(1.0, c0), (2.0, c1)]
    assert Column.__init__.__defaults__ == (None, None)


def test_constructor_refusals(cs):
    c0, c1, _ = cs
    with invalid("Array lengths don't match"):
        Column([1.0], [c0, c1])
    with invalid("Only linear constraints allowed"):
        Column([1.0, 2.0], [c0, NamedVar("x")])
    with invalid("No constructor available for Column(<class 'float'>, <class 'list'>)"):
        Column(1.0, [c0])
    with invalid("No constructor available for Column(<class 'float'>, <class 'NoneType'>)"):
        Column(1.0)
    with pytest.raises(TypeError):
        Column([1.0], c0)
    with pytest.raises(TypeError):
        Column([1.0], (c for c in [c0]))


def test_add_terms(cs):
    c0, c1, _ = cs
    col = Column()
    col.addTerms(3.0, c1)
    col.addTerms([], [])
    col.addTerms([1.0, 2.0], [c0, c0])
    assert content(col) == [(3.0, c1), (1.0, c0), (2.0, c0)]
    with invalid("Unsupported data type (<class 'list'>) for constraint argument"):
        col.addTerms(1.0, [c0])
    with invalid("Second argument should be a list of Constr"):
        col.addTerms([1.0], [NamedVar("x")])
    with invalid("Array lengths don't match"):
        col.addTerms([1.0], [c0, c1])
    assert col.size() == 3


def test_normalize(cs):
    c0, c1, c2 = cs
    col = Column([1.0, 2.0, 3.0, 0.0, -2.0], [c0, c1, c0, c2, c1])
    col._normalize()
    assert content(col) == [(4.0, c0)]
    col = Column([1.0, 2.0, 5.0], [c1, c0, c1])
    col._normalize()
    assert content(col) == [(6.0, c1), (2.0, c0)]


def test_normalize_refuses_reassigned_lists_of_different_lengths(cs):
    c0, c1, _ = cs
    col = Column([1.0, 2.0], [c0, c1])
    col._constrs = [c0]
    with pytest.raises(ValueError):
        col._normalize()


def test_normalize_survives_coefficients_that_empty_the_lists(cs):
    # Coefficient arithmetic is user code: it may change the column's lists
    # while they are being merged, which must raise, never read past them.
    c0, c1, _ = cs
    col = Column()

    class Emptying(float):
        def __ne__(self, other):
            col._coeffs.clear()
            col._constrs.clear()
            return True

        def __add__(self, other):
            return Emptying(2.0)

    col._coeffs = [Emptying(1.0), Emptying(1.0), Emptying(3.0)]
    col._constrs = [c0, c0, c1]
    with pytest.raises(IndexError):
        col._normalize()


def test_remove_and_indexing(cs):
    c0, c1, c2 = cs
    col = Column([1.0, 2.0, 3.0], [c0, c1, c0])
    assert col.getCoeff(-1) == 3.0 and col.getConstr(1) is c1
    with pytest.raises(IndexError):
        col.getConstr(3)
    col.remove(c0)
    assert content(col) == [(2.0, c1)]
    for other in (c2, "c0", 1.5):
        col.remove(other)
    with pytest.raises(IndexError):
        col.remove(5)
    col.remove(-1)
    assert col.size() == 0


def test_copy_clear_and_text(cs):
    c0, c1, _ = cs
    col = Column([1.0, 2.5], [c0, c1])
    dup = col.copy()
    assert dup is not col and dup._coeffs is not col._coeffs and dup.getConstr(0) is c0
    dup.clear()
    assert dup.size() == 0 and col.size() == 2
    assert repr(col) == "<zemlor.Column: 1.0 c0 2.5 c1 >"
