"""Shared helpers of the handle and expression tests (no tests here)."""

from zemlorpy import Constr, Var


class NamedVar(Var):
    """A variable that shows a fixed name, as a live variable of a model does."""

    def __init__(self, name, colno=0, cmodel=None):
        super().__init__(cmodel, colno)
        self._name = name

    def _safename(self):
        return (self._name, False, False)

    # Live variables hash by their index; these stand-ins have no library
    # count, so they hash by identity instead.
    __hash__ = object.__hash__


class SolvedVar(NamedVar):
    """A named variable with a value in the current solution."""

    def __init__(self, name, value, colno=0):
        super().__init__(name, colno)
        self._value = value

    @property
    def x(self):
        return self._value


class NamedConstr(Constr):
    """A constraint whose name attribute is readable without a model."""

    def __init__(self, name, rowno=0):
        super().__init__(None, rowno)
        self._name = name

    def getAttr(self, attrname):
        assert attrname == "ConstrName"
        return self._name


def terms(e):
    """(list of (coefficient, variable), constant) of a LinExpr."""
    return [(e.getCoeff(i), e.getVar(i)) for i in range(e.size())], e.getConstant()


def qterms(q):
    """(quadratic terms, linear terms, constant) of a QuadExpr."""
    quad = [(q.getCoeff(i), q.getVar1(i), q.getVar2(i)) for i in range(q.size())]
    lin, const = terms(q.getLinExpr())
    return quad, lin, const
