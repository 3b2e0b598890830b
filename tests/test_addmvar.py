"""Model.addMVar, the element names of n-dimensional shapes and
Model._createX."""

import numpy as np
import pytest

from zemlorpy import ZMR, Model, MVar, ZemlorError

import model_support as support

INF = float("inf")


@pytest.fixture
def model():
    m = Model("addmvar")
    yield m
    m.dispose()


def cache(m):
    return m._Model__vars


# ---- element names ----


@pytest.mark.parametrize(
    "shape, names",
    [
        ((), ["x"]),
        ((3,), ["x[0]", "x[1]", "x[2]"]),
        ((1, 3), ["x[0,0]", "x[0,1]", "x[0,2]"]),
        ((3, 1), ["x[0,0]", "x[1,0]", "x[2,0]"]),
        ((1, 1), ["x[0,0]"]),
        ((1, 1, 2), ["x[0,0,0]", "x[0,0,1]"]),
        ((2, 3), ["x[0,0]", "x[0,1]", "x[0,2]", "x[1,0]", "x[1,1]", "x[1,2]"]),
        ((2, 1, 2), ["x[0,0,0]", "x[0,0,1]", "x[1,0,0]", "x[1,0,1]"]),
        ((0,), []),
        ((2, 0), []),
        ((0, 3), []),
    ],
)
def test_nd_indexed_names(shape, names):
    assert Model._nd_indexed_names("x", shape) == names


def test_nd_indexed_names_prefix_and_refusals(model):
    assert model._nd_indexed_names(prefix="", shape=(3,)) == ["[0]", "[1]", "[2]"]
    assert Model._nd_indexed_names("é", (12,))[11] == "é[11]"
    with pytest.raises(TypeError):
        Model._nd_indexed_names("x", (2.0, 3))


# ---- addMVar ----


def test_addmvar_makes_named_variables_in_one_call(model):
    with support.trace() as t:
        x = model.addMVar((3, 4), lb=-1.0, ub=np.arange(4.0), obj=2.0, vtype=ZMR.INTEGER, name="x")
    assert t.count("ZMRaddvars") == 1
    assert type(x) is MVar and x.shape == (3, 4)
    assert cache(model) == x.tolist()[0] + x.tolist()[1] + x.tolist()[2]
    model.update()
    assert x.VarName[1, 2] == "x[1,2]"
    assert x.LB.tolist() == [[-1.0] * 4] * 3
    assert x.UB.tolist() == [[0.0, 1.0, 2.0, 3.0]] * 3
    assert (x.Obj == 2.0).all() and (x.VType == "I").all()


def test_addmvar_defaults_and_shapes(model):
    x = model.addMVar(3)
    assert x.shape == (3,)
    model.update()
    assert x.LB.tolist() == [0.0] * 3 and x.UB.tolist() == [INF] * 3
    assert x.VType.tolist() == ["C"] * 3
    one = model.addMVar((), name="solo")
    model.update()
    assert one.shape == () and one.VarName.item() == "solo"


def test_addmvar_names_and_types(model):
    x = model.addMVar(3, vtype=[ZMR.BINARY, ZMR.INTEGER, ZMR.CONTINUOUS], name=["a", "b", "c"])
    y = model.addMVar((4, 2), lb=[-1, -2], vtype="BINARY")
    z = model.addMVar(2, name="")
    model.update()
    assert x.VType.tolist() == ["B", "I", "C"] and x.VarName.tolist() == ["a", "b", "c"]
    assert y.LB.tolist() == [[-1.0, -2.0]] * 4 and (y.VType == "B").all()
    assert z.VarName.tolist() == ["[0]", "[1]"]


@pytest.mark.parametrize("shape", [(2, 0), 0, (0,)])
def test_addmvar_without_elements_calls_nothing(model, shape):
    before = len(cache(model) or [])
    with support.trace() as t:
        x = model.addMVar(shape, lb="not a number", name=["wrong"])
    assert not t.calls and x.size == 0 and x._cmodel is None
    assert len(cache(model) or []) == before


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"shape": [2, 3]}, TypeError, None),
        ({"shape": (4, 2), "lb": [1, 2, 3, 4]}, ValueError, None),
        ({"shape": (2, 1), "name": ["a", "b"]}, ValueError, "name argument has incompatible shape"),
        ({"shape": 2, "name": "\ud800"}, UnicodeEncodeError, None),
        ({"shape": (70000, 70000)}, OverflowError, None),
        ({"shape": 2, "vtype": [None, None, None]}, ValueError, None),
    ],
)
def test_addmvar_refusals_add_nothing(model, kwargs, error, text):
    model.addVar()
    model.update()
    with pytest.raises(error) as info:
        model.addMVar(**kwargs)
    if text is not None:
        assert str(info.value) == text
    model.update()
    assert model.NumVars == 1 and len(cache(model)) == 1


def test_addmvar_library_refusal(model):
    model.addVar()
    model.update()
    with pytest.raises(ZemlorError):
        model.addMVar(2, vtype="Q")
    assert len(cache(model)) == 1


def test_addmvar_update_modes(model):
    model.addVar()
    x = model.addMVar((2, 2))
    assert x._idxarr().tolist() == [[1, 2], [3, 4]]
    model.setParam("UpdateMode", 0)
    model.update()
    y = model.addMVar(3)
    assert y._idxarr().tolist() == [-1, -1, -1]
    assert repr(y).startswith("<MVar (3,) *awaiting update*>")
    model.update()
    assert y._idxarr().tolist() == [5, 6, 7]


def test_addmvar_on_a_freed_model(model):
    model.dispose()
    for shape in ((2,), (0,)):
        with pytest.raises(ZemlorError, match="Model has already been freed"):
            model.addMVar(shape)


# ---- _createX ----


def test_createx(model):
    assert model._createX(None).shape == (0,)
    x = model.addMVar((2, 3))
    assert model._createX(x) is x
    all_vars = model._createX(None)
    assert all_vars.shape == (6,) and all_vars.tolist() == x.reshape(-1).tolist()
    assert model._createX(np.array(x.tolist(), dtype=object)).shape == (2, 3)
    assert model._createX([]).shape == (0,)
    with pytest.raises(ValueError, match="MVar.fromlist expects a list of Vars"):
        model._createX([1.0])
