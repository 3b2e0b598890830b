"""The matrix constraint handles MConstr, MQConstr and MGenConstr, and the
array functions hstack, vstack and concatenate."""

import inspect

import numpy as np
import pytest

import zemlorpy as zp
from zemlorpy import MConstr, MGenConstr, Model, MQConstr, MVar, ZemlorError

import model_support as support


@pytest.fixture
def model():
    m = Model("mconstr")
    yield m
    m.dispose()


@pytest.fixture
def xs(model):
    vs = [model.addVar(name=f"v{i}") for i in range(4)]
    model.update()
    return vs


@pytest.fixture
def constrs(model, xs):
    cs = [model.addConstr(v <= i + 1, name=f"c{i}") for i, v in enumerate(xs)]
    model.update()
    return cs


@pytest.fixture
def qconstrs(model, xs):
    qs = [model.addQConstr(v * v <= 4.0, name=f"q{i}") for i, v in enumerate(xs[:2])]
    model.update()
    return qs


def elems(h, field="_constrarr"):
    return list(getattr(h, field).flat)


# ---- the classes ----


@pytest.mark.parametrize(
    "cls, members",
    [
        (
            MConstr,
            [
                "__init__",
                "__dir__",
                "__repr__",
                "__getitem__",
                "__getattr__",
                "__setattr__",
                "item",
                "_idxarr",
                "_numrows",
                "tolist",
                "fromlist",
                "getAttr",
                "setAttr",
                "prefetchAttr",
                "shape",
                "size",
                "ndim",
                "_typename",
                "_typeenum",
            ],
        ),
        (
            MQConstr,
            [
                "__init__",
                "__dir__",
                "__repr__",
                "__getitem__",
                "__getattr__",
                "__setattr__",
                "item",
                "_idxarr",
                "_numqconstrs",
                "tolist",
                "fromlist",
                "getAttr",
                "setAttr",
                "prefetchAttr",
                "shape",
                "size",
                "ndim",
                "_typename",
                "_typeenum",
            ],
        ),
        (
            MGenConstr,
            [
                "__init__",
                "__dir__",
                "__repr__",
                "shape",
                "size",
                "ndim",
                "item",
                "tolist",
                "fromlist",
                "_typename",
                "_typeenum",
                "__getitem__",
                "_idxarr",
                "getAttr",
                "setAttr",
                "__getattr__",
                "__setattr__",
            ],
        ),
    ],
)
def test_class_assembly(cls, members):
    assert cls.__mro__ == (cls, object) and cls.__module__ == "zemlorpy"
    # copy and pickle cache __slotnames__ on the class once they have run.
    names = [
        k
        for k in vars(cls)
        if k not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__slotnames__")
    ]
    assert names == members
    assert isinstance(vars(cls)["fromlist"], classmethod)
    for p in ("shape", "size", "ndim", "_typename", "_typeenum"):
        assert vars(cls)[p].fset is None
    assert list(inspect.signature(cls.__init__).parameters)[1] in ("constrarr", "qconstrarr")


def test_class_texts():
    assert MGenConstr.__doc__.startswith("Matrix general constraint handle, acting as an array of GenConstr")
    assert MConstr.__doc__ == (
        "Matrix constraint handle, acting as an array of Constr objects.\n"
        "    Usually you don't create such objects directly, but receive them as a\n"
        "    result of Model.addConstr(MLinExpr).\n    "
    )
    assert MQConstr.size.__doc__ == (
        "The number of QConstr objects encapsulated by this matrix quadratic\n        constraint"
    )
    assert MGenConstr.shape.__doc__.endswith("tuple of ints ")
    assert MConstr.item.__doc__.startswith("If this matrix constraint contains exactly one Constr")
    assert MGenConstr.item.__doc__.startswith("If this matrix")
    assert MConstr.tolist.__doc__.startswith("\n        ROUTINE:\n          tolist()\n")


@pytest.mark.parametrize(
    "cls, enum, name",
    [
        (MVar, 1, "MVar"),
        (MConstr, 2, "MConstr"),
        (MQConstr, 4, "MQConstr"),
        (MGenConstr, 5, "MGenConstr"),
    ],
)
def test_kind_properties(cls, enum, name):
    h = cls(np.empty(0, dtype=object))
    assert (h._typeenum, h._typename) == (enum, name)


# ---- construction, indexing, fromlist ----


def test_constructor_keeps_the_array(model, constrs):
    arr = np.array(constrs, dtype=object)
    mc = MConstr(arr)
    assert mc._constrarr is arr and mc._cmodel is constrs[0]._cmodel
    with pytest.raises(AssertionError):
        MConstr(constrs)
    assert hash(mc) == hash(mc) and {mc: 1}[mc] == 1


def test_constraint_indexing_shares_basic_views(constrs):
    mc = MConstr.fromlist([constrs[:2], constrs[2:]])
    assert mc.shape == (2, 2) and mc._constrarr[0, 1] is constrs[1]
    row = mc[0, :]
    assert type(row) is MConstr and np.shares_memory(row._constrarr, mc._constrarr)
    one = mc[1, 0]
    assert one.shape == () and one.item() is constrs[2]
    assert mc[:, [1]].shape == (2, 1) and mc[0:0]._cmodel is None
    assert mc.tolist() == [constrs[:2], constrs[2:]]


@pytest.mark.parametrize(
    "cls, good, message",
    [
        (MConstr, "constrs", "MConstr.fromlist expects a list of Constrs, '"),
        (MQConstr, "qconstrs", "MQConstr.fromlist expects a list of QConstrs, '"),
    ],
)
def test_fromlist(request, xs, cls, good, message):
    items = request.getfixturevalue(good)
    h = cls.fromlist(items)
    assert type(h) is cls and h.shape == (len(items),)

    class Sub(cls):
        pass

    assert type(Sub.fromlist(items)) is Sub
    with pytest.raises(ValueError) as info:
        cls.fromlist([items[0], xs[0]])
    assert str(info.value) == f"{message}{xs[0]}' is not valid input"


def test_genconstr_fromlist(model):
    g = [zp.GenConstr(model._cmodel, -1), zp.GenConstr(model._cmodel, -1)]
    assert MGenConstr.fromlist([g]).shape == (1, 2)
    with pytest.raises(ValueError, match="MGenConstr.fromlist expects a list of GenConstrs, '3' is not"):
        MGenConstr.fromlist([g[0], 3])


# ---- attributes ----


def test_constraint_attributes(model, constrs):
    mc = MConstr.fromlist(constrs)
    with support.trace() as t:
        rhs = mc.RHS
    assert len(t.calls) == 2 and rhs.tolist() == [1, 2, 3, 4]
    mc.RHS = np.array([5.0, 6.0, 7.0, 8.0])
    mc[0:2].ConstrName = "a"
    model.update()
    assert mc.RHS.tolist() == [5, 6, 7, 8]
    assert mc.Sense.tolist() == ["<"] * 4 and mc.Sense.dtype == np.dtype("U1")
    assert mc.ConstrName.tolist() == ["a", "a", "c2", "c3"]
    with pytest.raises(AttributeError, match="^'zemlorpy.Constr' object has no attribute 'LB'$"):
        mc.LB
    with pytest.raises(AttributeError, match="^'zemlorpy.MConstr' object has no attribute 'Nope'$"):
        mc.Nope
    assert mc.prefetchAttr("RHS") is None
    assert "RHS" in dir(mc) and "LB" not in dir(mc)


def test_qconstr_attributes(model, qconstrs):
    mq = MQConstr.fromlist(qconstrs)
    assert mq.QCRHS.tolist() == [4.0, 4.0]
    mq.QCRHS = 9
    model.update()
    assert mq.QCRHS.tolist() == [9.0, 9.0]
    for name in ("Nope", "LB"):
        with pytest.raises(AttributeError, match=f"^'zemlorpy.MQConstr' object has no attribute '{name}'$"):
            mq.getAttr(name)
        with pytest.raises(AttributeError, match=f"^'zemlorpy.MQConstr' object has no attribute '{name}'$"):
            mq.setAttr(name, 1)


@pytest.mark.parametrize(
    "states, text",
    [
        ([0, -1], "GenConstr has not yet been added to the model"),
        ([-1, -2], "GenConstr has not yet been added to the model"),
        ([0, -2], "GenConstr was removed from the model"),
        ([-5], "GenConstr was removed from the model"),
    ],
)
def test_genconstr_index_states_are_refused(model, states, text):
    mg = MGenConstr.fromlist([zp.GenConstr(model._cmodel, s) for s in states])
    for call in (lambda: mg.getAttr("IISGenConstr"), lambda: mg.setAttr("IISGenConstrForce", 1)):
        with support.trace() as t:
            with pytest.raises(ZemlorError) as info:
                call()
        assert (info.value.errno, info.value.message) == (20001, text)
        assert not [c for c in t.calls if "list" in c]


def test_genconstr_checks_value_and_kind_first(model):
    mg = MGenConstr.fromlist([zp.GenConstr(model._cmodel, -1)] * 2)
    with pytest.raises(AttributeError, match="Shape mismatch"):
        mg.setAttr("IISGenConstrForce", [1, 2, 3])
    with pytest.raises(AttributeError, match="^'zemlorpy.MGenConstr' object has no attribute 'Nope'$"):
        mg.Nope
    with pytest.raises(AttributeError, match="^'zemlorpy.GenConstr' object has no attribute 'LB'$"):
        mg.LB
    with pytest.raises(AttributeError, match="^'zemlorpy.MGenConstr' object has no attribute 'LB'$"):
        mg.LB = 1.0
    with pytest.raises(AttributeError, match="'zemlorpy.MGenConstr' object has no attribute 'prefetchAttr'"):
        mg.prefetchAttr


# ---- text forms ----


def test_constraint_text_forms(model, xs, constrs, qconstrs):
    mc = MConstr.fromlist(constrs)
    assert repr(mc) == "<MConstr (4,)>"
    fresh = [model.addConstr(xs[0] >= 0) for _ in range(2)]
    waiting = MConstr.fromlist(fresh)
    assert waiting._idxarr().tolist() == [4, 5] and waiting._numrows() == 4
    assert repr(waiting) == "<MConstr (2,) *awaiting model update*>"
    model.remove(constrs[0])
    assert repr(mc) == "<MConstr (4,) (some removed)>"
    model.update()
    assert repr(waiting) == "<MConstr (2,)>" and repr(mc) == "<MConstr (4,) (some removed)>"
    assert repr(MQConstr.fromlist(qconstrs)) == "<MQConstr (2,)>"
    assert MQConstr.fromlist(qconstrs)._numqconstrs() == 2
    empty = MConstr(np.empty(0, dtype=object))
    with support.trace() as t:
        assert repr(empty) == "<MConstr (0,)>" and empty._numrows() is None
    assert not t.calls
    assert (
        repr(MGenConstr.fromlist([zp.GenConstr(model._cmodel, -1)]))
        == "<MGenConstr (1,) *awaiting model update*>"
    )


def test_constraint_text_after_dispose(model, constrs):
    mc = MConstr.fromlist(constrs)
    model.dispose()
    with support.trace() as t:
        assert repr(mc) == "<MConstr (4,) *awaiting model update*>"
        assert mc._numrows() is None
    assert not t.calls


# ---- stacking ----


@pytest.fixture
def grid(model):
    return model.addMVar((2, 3), name="a"), model.addMVar((2, 2), name="b")


def test_stacking_mvars(grid):
    a, b = grid
    ab = zp.hstack((a, b))
    assert type(ab) is MVar and ab.shape == (2, 5)
    assert list(ab._vararr[0]) == list(a._vararr[0]) + list(b._vararr[0])
    assert zp.concatenate((a, b), axis=1)._vararr.tolist() == ab._vararr.tolist()
    assert zp.vstack([a.T, b.T]).shape == (5, 2) and zp.concatenate([a, a]).shape == (4, 3)
    assert zp.hstack([a[0, 0], b[0, 0]]).shape == (2,)
    with pytest.raises(ValueError):
        zp.concatenate([a[0, 0], b[0, 0]])
    with pytest.raises(ValueError):
        zp.hstack([])
    with pytest.raises(ValueError):
        zp.vstack((a, b))


def test_stacking_constraint_handles(constrs, qconstrs, grid):
    mc = MConstr.fromlist(constrs)
    joined = zp.hstack((mc[:2], mc[2:]))
    assert type(joined) is MConstr and elems(joined) == constrs
    mq = MQConstr.fromlist(qconstrs)
    assert type(zp.vstack((mq, mq))) is MQConstr
    for bad in ((mc, mq), (mc, grid[0]), (grid[0], [1]), (grid[0], 3), (mc, constrs[0])):
        with pytest.raises(ValueError, match="^Invalid types for array manipulation routine$"):
            zp.hstack(bad)


def test_stacking_with_numbers_gives_an_expression(grid):
    joined = zp.hstack((grid[0], np.zeros((2, 1))))
    assert type(joined) is zp.MLinExpr and joined.shape == (2, 4)


def test_array_function_texts():
    assert zp.concatenate.__defaults__ == (0,) and zp.hstack.__defaults__ is None
    assert str(inspect.signature(zp.concatenate)) == "(tup, axis=0)"
    doc = zp.hstack.__doc__
    assert doc.startswith("\n    ROUTINE:\n      hstack(tup)\n\n    PURPOSE:\n")
    assert "      X =\u00a0model.addMVar((k, n))\n" in doc and doc.endswith("(k, n+m) MVar\n    ")
    assert "    EXAMPLE\n" in zp.vstack.__doc__
