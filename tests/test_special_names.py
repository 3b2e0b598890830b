"""Special names (__name__) that protocols probe for on handles: NumPy asks
every operand of a NumPy scalar for its array interfaces. A name nothing
defines is refused with the same AttributeError as before; a class that
rebinds its lookup members still decides."""

import numpy as np
import pytest

import zemlorpy as zp

PROBES = ["__array_priority__", "__array_struct__", "__array_interface__", "__array__"]


@pytest.fixture
def handles(model):
    x = model.addVars(3)
    model.update()
    c = model.addConstr(x[0] + x[1] <= 1)
    q = model.addQConstr(x[0] * x[0] <= 1)
    s = model.addSOS(zp.ZMR.SOS_TYPE1, [x[0], x[1]], [1, 2])
    g = model.addGenConstrMax(x[2], [x[0], x[1]])
    mv = model.addMVar(2)
    model.update()
    mc = model.addMConstr(np.eye(2), mv, "<", np.ones(2))
    model.update()
    return {"Var": x[0], "Constr": c, "QConstr": q, "SOS": s, "GenConstr": g, "MVar": mv, "MConstr": mc}


@pytest.mark.parametrize("name", PROBES + ["__foo__"])
@pytest.mark.parametrize("kind", ["Var", "Constr", "QConstr", "SOS", "GenConstr"])
def test_scalar_handle_refuses_special_name_as_the_library_does(handles, kind, name):
    h = handles[kind]
    with pytest.raises(AttributeError) as info:
        getattr(h, name)
    assert info.value.args == (f"'zemlorpy.{kind}' object has no attribute '{name}'",)
    assert not hasattr(h, name)
    # Asked again (the refusal text is kept between probes) it is the same.
    with pytest.raises(AttributeError, match=f"'zemlorpy.{kind}' object has no attribute '{name}'"):
        getattr(h, name)


@pytest.mark.parametrize("state", ["awaiting", "removed", "no model"])
def test_var_in_other_states_refuses_special_name_the_same(model, state):
    if state == "no model":
        v = zp.Var(None, 3)
    else:
        v = model.addVar()
        if state == "removed":
            model.update()
            model.remove(v)
            model.update()
    with pytest.raises(AttributeError, match="'zemlorpy.Var' object has no attribute '__array__'"):
        v.__array__


@pytest.mark.parametrize("kind", ["MVar", "MConstr"])
def test_matrix_handle_refuses_special_name_with_the_name(handles, kind):
    with pytest.raises(AttributeError) as info:
        handles[kind].__array_interface__
    assert info.value.args == ("__array_interface__",)


def test_special_name_stored_on_the_instance_is_found(handles):
    v = handles["Var"]
    v.__marker__ = 5
    assert v.__marker__ == 5


@pytest.mark.parametrize("member", ["__getattr__", "getAttr"])
def test_rebound_lookup_member_still_answers_special_names(handles, monkeypatch, member):
    v = handles["Var"]
    if member == "__getattr__":
        monkeypatch.setattr(zp.Var, "__getattr__", lambda self, name: ("hook", name))
    else:
        monkeypatch.setattr(zp.Var, "getAttr", lambda self, name: ("getAttr", name))
    assert getattr(v, "__array_struct__")[1] == "__array_struct__"
    monkeypatch.undo()
    with pytest.raises(AttributeError):
        v.__array_struct__


def test_rebound_typename_shows_in_the_refusal(handles, monkeypatch):
    monkeypatch.setattr(zp.Constr, "_typename", property(lambda self: "Other"))
    with pytest.raises(AttributeError, match="'zemlorpy.Other' object has no attribute '__array__'"):
        handles["Constr"].__array__


def test_matrix_rebound_getattr_answers_special_names(handles, monkeypatch):
    monkeypatch.setattr(zp.MVar, "__getattr__", lambda self, name: name.upper())
    assert handles["MVar"].__array_struct__ == "__ARRAY_STRUCT__"


def test_numpy_scalar_products_build_the_terms(model):
    x = model.addVars(10)
    model.update()
    a = np.array([1.5, -2.0, 3.0, 0.5, 4.0])
    e = np.float64(2.5) * x[0]
    assert isinstance(e, zp.LinExpr)
    assert (e.size(), e.getCoeff(0), e.getVar(0).sameAs(x[0])) == (1, 2.5, True)
    s = zp.quicksum(a[i % 5] * x[i] for i in range(10))
    assert [s.getCoeff(i) for i in range(s.size())] == [a[i % 5] for i in range(10)]
    assert all(s.getVar(i).sameAs(x[i]) for i in range(10))
