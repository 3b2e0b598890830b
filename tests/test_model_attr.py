"""Model attribute access: getAttr, setAttr, attribute-style access, dir."""

import numpy as np
import pytest

import zemlorpy
from zemlorpy import ZemlorError

import model_support as support


@pytest.fixture
def model(adopted_model):
    """Three variables named x0..x2 with bounds 0, 1, 2 and one constraint."""
    m = adopted_model(3, rows=[([0, 1], [1.0, 1.0])], name=b"attrs")
    m.setAttr("VarName", m.getVars(), ["x0", "x1", "x2"])
    m.setAttr("LB", m.getVars(), [0.0, 1.0, 2.0])
    m.update()
    return m


@pytest.fixture
def other(env):
    m = zemlorpy.Model("other", env)
    support.add_vars(m, 1)
    m.update()
    yield m
    m.dispose()


def no_writes(t):
    return not [c for c in t.calls if c.startswith("ZMRset")]


# ---- getAttr ----


def test_model_attributes_in_both_spellings(model):
    assert model.getAttr("NumVars") == model.NumVars == 3
    assert model.getAttr("ModelName") == "attrs"
    # Names are the library's: matched without regard to case.
    assert model.numVars == 3


def test_object_attributes_of_all_objects(model):
    assert model.getAttr("LB") == model.LB == [0.0, 1.0, 2.0]
    assert model.getAttr("RHS") == [1.0]
    with support.trace() as t:
        model.getAttr("VarName")
    assert t.count("ZMRgetstrattrlist") == 1 and not t.count("ZMRgetstrattrelement")
    # A variable whose removal awaits the update is still read by its number.
    model.getVars()[1]._colno = -3 - 1
    assert model.VarName == ["x0", "x1", "x2"]


@pytest.mark.parametrize(
    "make_objs",
    [
        lambda xs: list(xs),
        lambda xs: tuple(xs),
        lambda xs: np.array(xs, dtype=object),
        lambda xs: (x for x in xs),
        lambda xs: iter(xs),
    ],
)
def test_iterables_give_a_list(model, make_objs):
    xs = model.getVars()
    assert model.getAttr("VarName", make_objs(xs[::-1])) == ["x2", "x1", "x0"]


def test_dicts_give_a_tupledict(model):
    x0, x1, x2 = model.getVars()
    result = model.getAttr("VarName", {"b": x1, "a": x0})
    assert isinstance(result, zemlorpy.tupledict)
    assert list(result.items()) == [("b", "x1"), ("a", "x0")]
    td = zemlorpy.tupledict({(1, 2): x2, (0, 1): x0})
    assert list(model.getAttr("LB", td).items()) == list(zip(td.keys(), [2.0, 0.0]))


def test_empty_arguments_still_make_one_call(model):
    with support.trace() as t:
        assert model.getAttr("LB", []) == []
        result = model.getAttr("LB", {})
    assert isinstance(result, zemlorpy.tupledict) and len(result) == 0
    assert t.count("ZMRgetdblattrlist") == 2


@pytest.mark.parametrize("objs", [lambda m: m.getVars()[0], lambda m: 5])
def test_unrecognized_arguments(model, objs):
    arg = objs(model)
    with pytest.raises(ZemlorError) as info:
        model.getAttr("LB", arg)
    assert (info.value.errno, info.value.message) == (-1, "Unrecognized argument to getAttr")


def test_object_checks(model, other):
    x = model.getVars()[0]
    c = model.getConstrs()[0]
    with support.trace() as t:
        with pytest.raises(AttributeError, match="^'zemlorpy.Constr' object has no attribute 'LB'$"):
            model.getAttr("LB", [x, c])
        with pytest.raises(ZemlorError) as info:
            model.getAttr("LB", [x, other.getVars()[0]])
        with pytest.raises(AttributeError):
            model.getAttr("LB", [x, 5])
    assert (info.value.errno, info.value.message) == (20001, "Var not in model")
    assert not t.count("ZMRgetdblattrlist")
    # A handle still awaiting its update reports that first.
    with pytest.raises(ZemlorError, match="has not yet been added"):
        model.getAttr("RHS", [c, zemlorpy.Var(model._cmodel, -1)])


class FixedIndexVar(zemlorpy.Var):
    """A subclass that answers its own element number."""

    def __cindex__(self):
        return 2


class OwnGetAttrVar(zemlorpy.Var):
    def getAttr(self, attrname):
        return "own " + attrname


def test_handles_of_other_classes_answer_for_themselves(model):
    x0 = model.getVars()[0]
    odd = FixedIndexVar(model._cmodel, 0)
    assert model.getAttr("VarName", [x0, odd]) == ["x0", "x2"]
    assert list(model.getAttr("VarName", {"a": odd}).values()) == ["x2"]
    assert OwnGetAttrVar(model._cmodel, 0).LB == "own LB"


@pytest.mark.parametrize(
    "rebind",
    [
        lambda m, mp: mp.setattr(zemlorpy, "_getattr", lambda obj, name: "module " + name),
        lambda m, mp: mp.setattr(zemlorpy.Var, "getAttr", lambda self, name: "class " + name),
    ],
)
def test_attribute_reads_follow_a_rebound_reader(model, monkeypatch, rebind):
    x0 = model.getVars()[0]
    assert x0.LB == 0.0
    rebind(model, monkeypatch)
    assert x0.LB in ("module LB", "class LB")
    monkeypatch.undo()
    assert x0.LB == 0.0


def outcome(read):
    try:
        return "value", read()
    except Exception as exc:  # the exception's type and text are what is compared
        return type(exc), str(exc)


class OwnGetAttrModel(zemlorpy.Model):
    def getAttr(self, attrname, objs=None):
        return "subclass " + attrname


@pytest.mark.parametrize(
    "name", ["NumVars", "ModelName", "numvars", "LB", "VarName", "NoSuchAttribute", "ObjVal"]
)
def test_model_reads_answer_as_get_attr_does(model, name):
    assert outcome(lambda: getattr(model, name)) == outcome(lambda: model.getAttr(name))


def test_model_reads_follow_a_rebound_get_attr(model, env, monkeypatch):
    assert model.NumVars == 3
    monkeypatch.setattr(zemlorpy.Model, "getAttr", lambda self, name, objs=None: "class " + name)
    assert model.NumVars == "class NumVars"
    monkeypatch.undo()
    assert model.NumVars == 3
    # One in the instance's dictionary is the one its reads find.
    vars(model)["getAttr"] = lambda name, objs=None: "instance " + name
    assert model.NumVars == "instance NumVars"
    del vars(model)["getAttr"]
    assert model.NumVars == 3
    own = OwnGetAttrModel("own", env)
    try:
        assert own.NumVars == "subclass NumVars"
    finally:
        own.dispose()


class HookModel(zemlorpy.Model):
    def __getattr__(self, name):
        return "hook " + name


class GetattributeModel(zemlorpy.Model):
    def __getattribute__(self, name):
        if name == "NumVars":
            return "getattribute NumVars"
        return super().__getattribute__(name)


class FailingPropertyModel(zemlorpy.Model):
    @property
    def NumVars(self):
        raise AttributeError("from the property")


@pytest.mark.parametrize(
    "cls, name, expected",
    [
        # A class's own __getattr__ answers what the generic lookup misses.
        (HookModel, "NumVars", "hook NumVars"),
        (HookModel, "NoSuchAttribute", "hook NoSuchAttribute"),
        (GetattributeModel, "NumVars", "getattribute NumVars"),
        (GetattributeModel, "NumConstrs", 0),
        # An AttributeError from a descriptor falls through to __getattr__,
        # the library read, as the interpreter's own lookup does.
        (FailingPropertyModel, "NumVars", 1),
        (FailingPropertyModel, "ModelName", "sub"),
    ],
)
def test_model_reads_of_subclasses_follow_their_lookup(env, cls, name, expected):
    m = cls("sub", env)
    try:
        support.add_vars(m, 1)
        m.update()
        assert getattr(m, name) == expected
    finally:
        m.dispose()


def test_model_reads_follow_a_hook_rebound_on_the_class(env):
    # Plain fields and methods are the generic lookup's; a miss goes to the
    # __getattr__ the class has at the time. (A subclass, so that the
    # built class keeps its lookup for the tests after this one.)
    class Plain(zemlorpy.Model):
        pass

    m = Plain("plain", env)
    try:
        support.add_vars(m, 3)
        m.update()
        assert m.NumVars == 3
        Plain.__getattr__ = lambda self, name: "rebound " + name
        assert m.NumVars == "rebound NumVars"
        assert callable(m.optimize)
        del Plain.__getattr__
        assert m.NumVars == 3
        vars(m)["NumVars"] = "shadowed"
        assert m.NumVars == "shadowed"
        del vars(m)["NumVars"]
        with pytest.raises(AttributeError, match="NoSuchAttribute"):
            m.NoSuchAttribute
    finally:
        m.dispose()


# ---- setAttr ----


def test_set_model_attributes(model):
    model.setAttr("ModelSense", -1)
    model.ModelName = "renamed"
    model.update()
    assert (model.ModelSense, model.ModelName) == (-1, "renamed")


def test_set_forms(model):
    x0, x1, x2 = model.getVars()
    model.setAttr("LB", x0, 5)  # one object without a length
    model.setAttr("VType", [x1, x2], "B")  # a text is one value, never split
    model.setAttr("UB", {"a": x0, "b": x1}, {"b": 20, "a": 10})
    model.setAttr("Obj", {"k": x2}, 3.5)
    model.setAttr("BranchPriority", np.array([x0, x1], dtype=object), (7, 8))
    model.update()
    assert model.getAttr("LB", [x0]) == [5.0]
    assert model.getAttr("VType", [x1, x2]) == ["B", "B"]
    assert model.getAttr("UB", [x0, x1]) == [10.0, 20.0]
    assert model.getAttr("Obj", [x2]) == [3.5]
    assert model.getAttr("BranchPriority", [x0, x1]) == [7, 8]


@pytest.mark.parametrize(
    "make_args, text",
    [
        (lambda xs: ("LB", 0), "^Attribute 'LB' is not a Model attribute$"),
        (lambda xs: ("NumVars", 1), "^Attribute 'NumVars' cannot be set$"),
        (lambda xs: ("X", [xs[0]], [1.0]), "^Attribute 'X' cannot be set$"),
        (lambda xs: ("X", [5], [1.0]), "^Attribute 'X' cannot be set$"),
        (lambda xs: ("LB", xs[0], [0, 1]), "^Attribute 'LB' inconsistent lengths of both arguments$"),
        (lambda xs: ("LB", xs, [0, 1]), "^Attribute 'LB' inconsistent lengths of both arguments$"),
        (lambda xs: ("LB", {"a": xs[0]}, object()), "^Attribute 'LB' argument types do not match$"),
        (lambda xs: ("Bogus", 1), "^'zemlorpy.Model' object has no attribute 'Bogus'$"),
    ],
)
def test_set_refusals(model, make_args, text):
    args = make_args(model.getVars())
    with support.trace() as t:
        with pytest.raises(AttributeError, match=text):
            model.setAttr(*args)
    assert no_writes(t)


def test_set_object_checks_write_nothing(model, other):
    x = model.getVars()[0]
    c = model.getConstrs()[0]
    with support.trace() as t:
        with pytest.raises(AttributeError, match="^'zemlorpy.Constr' object has no attribute 'LB'$"):
            model.setAttr("LB", [c], [0])
        with pytest.raises(ZemlorError) as info:
            model.setAttr("LB", [x, other.getVars()[0]], 1.0)
        with pytest.raises(TypeError):
            model.setAttr("LB", {"a": x}, [1.0])  # looked up as [1.0]["a"]
        with pytest.raises(KeyError):
            model.setAttr("LB", {"a": x}, {"b": 1.0})
    assert info.value.errno == 20001 and info.value.message == "Var not in model"
    assert no_writes(t)


def test_attribute_style_assignment(model):
    model._note = 1
    assert vars(model)["_note"] == 1
    with pytest.raises(AttributeError, match="^'zemlorpy.Model' object has no attribute 'note'$"):
        model.note = 1
    assert "note" not in vars(model)
    assert not hasattr(model, "note")
    assert getattr(model, "note", "fallback") == "fallback"
    with pytest.raises(IndexError):
        setattr(model, "", 1)


# ---- dir, prefetch, availability ----


def test_dir(model):
    names = dir(model)
    assert names == sorted(set(names))
    for name in ("getVars", "update", "_cmodel", "_Model__vars", "Params", "NumVars", "ModelSense"):
        assert name in names
    assert "LB" not in names
    model.dispose()
    freed = dir(model)
    assert "getVars" in freed and "_cmodel" in freed and "NumVars" not in freed


def test_prefetch_and_availability(model):
    assert model.prefetchAttr("X") is None
    with pytest.raises(AttributeError):
        model.prefetchAttr("Bogus")
    assert model._Model__isAttrAvailable("NumVars") == 1
    assert isinstance(model._Model__isAttrAvailable("X"), int)
