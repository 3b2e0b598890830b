"""Reads of one element through a handle's attribute (`v.X`): a name read
before is served from what the module remembers of it, and must answer
exactly as the general road (`v.getAttr(name)`) answers, errors included,
whatever was remembered for the name on another model, kind or state."""

import pytest

import zemlorpy as zp
from zemlorpy import ZMR


@pytest.fixture
def m(env):
    m = zp.Model("reads", env=env)
    yield m
    m.dispose()


def outcome(read):
    try:
        return "value", read()
    except Exception as exc:  # the exception's type and text are what is compared
        return type(exc), exc.args, getattr(exc, "errno", None)


def both_roads(handle, name):
    """The attribute read twice (the second one from memory) and getAttr's answer."""
    first = outcome(lambda: getattr(handle, name))
    second = outcome(lambda: getattr(handle, name))
    general = outcome(lambda: handle.getAttr(name))
    assert first == second == general
    return first


def solved(env, n=3):
    m = zp.Model("solved", env=env)
    x = m.addVars(n, lb=-1.0, ub=[1.0, ZMR.INFINITY, 2.5][:n], obj=[1.0, 1.0, -1.0][:n])
    m.ModelSense = ZMR.MINIMIZE
    m.update()
    m.optimize()
    return m, list(x.values())


@pytest.mark.parametrize(
    "name",
    ["X", "RC", "LB", "UB", "Obj", "VarName", "VType", "BranchPriority", "RHS", "NoSuch", "Slack", "Pi"],
)
def test_variable_reads_answer_as_getattr(env, name):
    m, xs = solved(env)
    try:
        for x in xs:
            both_roads(x, name)
    finally:
        m.dispose()


def test_a_name_remembered_on_one_model_is_checked_anew_on_another(env, m):
    s, xs = solved(env)
    try:
        assert both_roads(xs[1], "UB") == ("value", float("inf"))
        assert both_roads(xs[0], "X")[0] == "value"
        # Another model without a solution: the library's own refusal.
        v = m.addVar(ub=4.0)
        m.update()
        got = both_roads(v, "X")
        assert got[0] is AttributeError and got[1] == (zp._geterrormsg(m),)
        assert both_roads(v, "UB") == ("value", 4.0)
    finally:
        s.dispose()


def test_a_name_remembered_for_one_kind_is_refused_on_another(env):
    s, xs = solved(env, 2)
    try:
        c = s.addConstr(xs[0] + xs[1] <= 1)
        s.optimize()
        assert both_roads(xs[0], "X")[0] == "value"
        assert both_roads(c, "X") == (
            AttributeError,
            ("'zemlorpy.Constr' object has no attribute 'X'",),
            None,
        )
        assert both_roads(c, "Slack")[0] == "value"
        assert both_roads(xs[0], "Slack") == (
            AttributeError,
            ("'zemlorpy.Var' object has no attribute 'Slack'",),
            None,
        )
    finally:
        s.dispose()


def test_elements_awaiting_update_removed_and_beyond_the_model(env, m):
    a = m.addVar(ub=1.0)
    m.update()
    assert both_roads(a, "UB") == ("value", 1.0)
    b = m.addVar(ub=2.0)  # numbered, awaiting its update
    assert both_roads(b, "UB") == (AttributeError, ("The variable 1 waits for a model update",), None)
    # A pending element with a name is named by it.
    named = m.addVar(name="stock[2]")
    assert both_roads(named, "UB") == (
        AttributeError,
        ("The variable 'stock[2]' waits for a model update",),
        None,
    )
    row = m.addConstr(a <= 1, name="cap")
    assert both_roads(row, "RHS") == (
        AttributeError,
        ("The linear constraint 'cap' waits for a model update",),
        None,
    )
    got = both_roads(zp.Var(m._cmodel, -1), "UB")
    assert got[0] is zp.ZemlorError and got[1][1] == "Var has not yet been added to the model"
    far = zp.Var(m._cmodel, 7)  # a number the model never had
    got = both_roads(far, "UB")
    assert got[0] is AttributeError and got[1] == (zp._geterrormsg(m),)
    m.update()
    m.remove(a)
    m.update()
    assert both_roads(b, "UB") == ("value", 2.0)
    got = both_roads(a, "UB")
    assert got[0] is zp.ZemlorError and got[1][1] == "Var was removed from the model"


def test_a_freed_model_behind_a_kept_capsule(env):
    m = zp.Model("gone", env=env)
    v = m.addVar(ub=3.0)
    m.update()
    assert v.UB == 3.0
    kept = zp.Var(m._cmodel, 0)
    m.dispose()
    both_roads(kept, "UB")
    both_roads(v, "UB")


def test_names_that_are_equal_texts_but_other_objects(env, m):
    v = m.addVar(ub=5.0)
    m.update()
    assert v.UB == 5.0
    made = "".join(["U", "B"])  # an equal text, another object
    assert getattr(v, made) == 5.0

    class Text(str):
        pass

    assert getattr(v, Text("UB")) == 5.0
    assert both_roads(v, "U\0B")[0] is AttributeError


def test_reads_follow_the_module_names_they_consult(m, monkeypatch):
    v = m.addVar(ub=1e50)
    m.update()
    assert v.UB == 1e50

    class Limits:
        INFINITY = 1e40
        UNDEFINED = ZMR.UNDEFINED

    monkeypatch.setattr(zp, "ZMR", Limits)
    assert v.UB == float("inf")
    monkeypatch.undo()
    assert v.UB == 1e50
    # Written straight into the namespace, and taken out again.
    namespace = vars(zp)
    original = namespace["_getattr"]
    namespace["_getattr"] = lambda obj, name: ("module", name)
    try:
        assert v.UB == ("module", "UB")
    finally:
        namespace["_getattr"] = original
    assert v.UB == 1e50
    del namespace["_getattr"]
    try:
        with pytest.raises(NameError):
            v.UB
    finally:
        namespace["_getattr"] = original
    assert v.UB == 1e50


def test_writes_follow_the_set_attr_and_module_name_they_would_call(m, monkeypatch):
    """A handle's attribute write (`v.UB = 2`) goes to the library straight
    away only while the class's setAttr and the module's _setattr are the
    ones it was built with; a rebound one takes the write, before and after
    writes that went straight."""
    v = m.addVar(ub=1.0)
    m.update()
    v.UB = 2.0
    m.update()
    assert v.UB == 2.0
    seen = []
    monkeypatch.setattr(zp.Var, "setAttr", lambda self, name, value: seen.append(("class", name, value)))
    v.UB = 3.0
    monkeypatch.undo()
    m.update()
    assert seen == [("class", "UB", 3.0)] and v.UB == 2.0

    class Mine(zp.Var):
        def setAttr(self, name, value):
            seen.append(("subclass", name, value))
            super().setAttr(name, value * 2)

    mine = Mine(m._cmodel, 0)
    mine.UB = 4.0
    m.update()
    assert seen[-1] == ("subclass", "UB", 4.0) and v.UB == 8.0

    namespace = vars(zp)
    original = namespace["_setattr"]
    namespace["_setattr"] = lambda obj, name, value: seen.append(("module", name, value))
    try:
        v.UB = 5.0
    finally:
        namespace["_setattr"] = original
    m.update()
    assert seen[-1] == ("module", "UB", 5.0) and v.UB == 8.0
    del namespace["_setattr"]
    try:
        with pytest.raises(NameError):
            v.UB = 6.0
    finally:
        namespace["_setattr"] = original
    v.UB = 7.0
    m.update()
    assert v.UB == 7.0
