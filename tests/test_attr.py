"""The attribute machinery: single values, lists, prefetch, names, error texts."""

import math

import numpy as np
import pytest

import zemlorpy
from zemlorpy import ZemlorError

import model_support as support

INF = float("inf")


@pytest.fixture
def model(adopted_model):
    """Three variables, two constraints and one SOS."""
    return adopted_model(3, rows=[([0, 1], [1.0, 1.0]), ([1, 2], [1.0, -1.0], b">", 0.0)], sos=[[0, 1]])


def first_var(m):
    return m.getVars()[0]


# ---- single values ----


@pytest.mark.parametrize(
    "attrname, written, read",
    [
        ("UB", INF, INF),
        ("LB", -INF, -INF),
        ("UB", 1e100, INF),
        ("UB", 5e100, INF),
        ("UB", 9.99e99, 9.99e99),
        ("UB", 1e150, INF),
        ("LB", -1e101, -INF),
        ("Start", 1e101, 1e101),
        ("Start", 2, 2.0),
    ],
)
def test_double_values_map_the_library_infinity(model, attrname, written, read):
    x = first_var(model)
    zemlorpy._setattr(x, attrname, written)
    model.update()
    assert zemlorpy._getattr(x, attrname) == read


def test_nan_reaches_the_library(model):
    with pytest.raises(AttributeError) as info:
        zemlorpy._setattr(first_var(model), "LB", math.nan)
    assert info.value.args == (zemlorpy._geterrormsg(model),)


@pytest.mark.parametrize(
    "attrname, value, text",
    [
        ("LB", None, "takes double value"),
        ("LB", "abc", "takes double value"),
        ("BranchPriority", None, "takes integer value"),
        ("BranchPriority", 1.0, "takes integer value"),
        ("BranchPriority", np.int64(1), "takes integer value"),
        ("VarName", None, "takes string value"),
        ("VarName", b"x", "takes string value"),
        ("VType", None, "takes character value"),
        ("VType", 76, "takes character value"),
        # A character beyond one byte would reach the library as its low
        # byte: U+0142 as 'B'.
        ("VType", "\u0142", "takes character value"),
        ("VType", "\u0149", "takes character value"),
    ],
)
def test_wrong_value_types_are_refused(model, attrname, value, text):
    x = first_var(model)
    before = zemlorpy._getattr(x, attrname)
    with pytest.raises(AttributeError) as info:
        zemlorpy._setattr(x, attrname, value)
    assert str(info.value) == "Attribute '%s' %s" % (attrname, text)
    model.update()
    assert zemlorpy._getattr(x, attrname) == before


def test_integer_and_character_writes(model):
    x = first_var(model)
    zemlorpy._setattr(x, "BranchPriority", True)
    zemlorpy._setattr(x, "VType", "IN")  # only the first character counts
    model.update()
    assert zemlorpy._getattr(x, "BranchPriority") == 1
    assert zemlorpy._getattr(x, "VType") == "I"
    with pytest.raises(OverflowError, match="value too large to convert to int"):
        zemlorpy._setattr(x, "BranchPriority", 2**31)
    with pytest.raises(IndexError):
        zemlorpy._setattr(x, "VType", "")
    # A numeric text passes the scalar test but is no float.
    with pytest.raises(TypeError):
        zemlorpy._setattr(x, "LB", "2.5")


def test_model_level_values(model):
    assert zemlorpy._getattr(model, "ModelName") == "adopted"
    assert zemlorpy._getattr(model, "NumVars") == 3
    zemlorpy._setattr(model, "ModelName", "renamed")
    zemlorpy._setattr(model, "ModelSense", -1)
    zemlorpy._setattr(model, "ObjCon", 2)
    model.update()
    assert zemlorpy._getattr(model, "ModelName") == "renamed"
    assert zemlorpy._getattr(model, "ModelSense") == -1
    assert zemlorpy._getattr(model, "ObjCon") == 2.0


def test_model_writes_leave_settable_to_the_library(model):
    # The model level does not test the settable flag; the library refuses.
    with pytest.raises(AttributeError) as info:
        zemlorpy._setattr(model, "NumVars", 5)
    assert info.value.args == (zemlorpy._geterrormsg(model),)


def test_failed_read_raises_the_library_text(model):
    with pytest.raises(AttributeError) as info:
        zemlorpy._getattr(first_var(model), "X")
    assert len(info.value.args) == 1
    assert info.value.args[0] == zemlorpy._geterrormsg(model)
    assert info.value.args[0]


UNAVAILABLE = """
import zemlorpy as zp
m = zp.Model()
m.Params.OutputFlag = 0
x = m.addVar(obj=1, vtype={vtype!r})
c = m.addConstr(x >= 1)
m.update()
if {solve}:
    m.optimize()
{read}
"""


@pytest.mark.parametrize(
    "read, vtype, solve, name",
    [
        ("x.SAObjLow", "C", False, "SAObjLow"),
        ("x.SAObjLow", "I", True, "SAObjLow"),
        ("c.SARHSLow", "C", False, "SARHSLow"),
        ("c.Pi", "I", True, "Pi"),
        ("m.ObjVal", "C", False, "ObjVal"),
    ],
)
def test_an_unavailable_attribute_says_only_the_library_text(run_python, read, vtype, solve, name):
    # The interpreter's printout of the uncaught error: no hint that names
    # another attribute as if this one were misspelt.
    rc, _, err = run_python(UNAVAILABLE.format(vtype=vtype, solve=solve, read=read))
    assert rc == 1
    assert (
        err.splitlines()[-1] == f"AttributeError: Unable to retrieve attribute '{name}': data not available"
    )


def test_an_unavailable_attribute_error_names_no_attribute(model):
    with pytest.raises(AttributeError) as info:
        first_var(model).X
    assert (info.value.name, info.value.obj) == (None, None)
    # A misspelt name keeps the interpreter's hint.
    with pytest.raises(AttributeError) as info:
        first_var(model).Xx
    assert info.value.name == "Xx"


def test_checks_come_in_their_fixed_order(model):
    pending = zemlorpy.Var(model._cmodel, -1)
    removed = zemlorpy.Var(model._cmodel, -2)
    c = model.getConstrs()[0]
    x = first_var(model)

    # An unknown name fails first, whatever the handle's state.
    with pytest.raises(AttributeError, match="^'zemlorpy.Var' object has no attribute 'Bogus'$"):
        zemlorpy._getattr(pending, "Bogus")
    for getter in (zemlorpy._getattr, lambda h, n: zemlorpy._setattr(h, n, 1.0)):
        with pytest.raises(ZemlorError) as info:
            getter(pending, "LB")
        assert (info.value.errno, info.value.message) == (0, "Var has not yet been added to the model")
        with pytest.raises(ZemlorError) as info:
            getter(removed, "LB")
        assert (info.value.errno, info.value.message) == (0, "Var was removed from the model")
    # Element kind: model attributes and other kinds' attributes are not the
    # handle's.
    with pytest.raises(AttributeError, match="^'zemlorpy.Var' object has no attribute 'NumVars'$"):
        zemlorpy._getattr(x, "NumVars")
    with pytest.raises(AttributeError, match="^'zemlorpy.Constr' object has no attribute 'LB'$"):
        zemlorpy._setattr(c, "LB", 1.0)
    # Settability before the value's type.
    with pytest.raises(AttributeError, match="^Attribute 'X' cannot be set$"):
        zemlorpy._setattr(x, "X", None)


def test_a_handle_awaiting_removal_still_reads_and_writes(model):
    x = model.getVars()[1]
    x._colno = -3 - 1
    zemlorpy._setattr(x, "VarName", "kept")
    model.update()  # removes the variable only when the flag is set
    assert zemlorpy._getattr(x, "VarName") == "kept"


def test_getattrinfo(model):
    assert zemlorpy._getattrinfo(model, "LB") == (2, 1, 1)
    assert zemlorpy._getattrinfo(model, "VType") == (0, 1, 1)
    assert zemlorpy._getattrinfo(model, "NumVars") == (1, 0, 0)
    with pytest.raises(AttributeError, match="^'zemlorpy.Model' object has no attribute 'nothing'$"):
        zemlorpy._getattrinfo(model, "nothing")
    with pytest.raises(AttributeError):
        zemlorpy._getattrinfo(model, 5)


# ---- lists ----


def test_list_reads(model):
    x, y, z = model.getVars()
    zemlorpy._settypedattrlist(model, "UB", 2, [0, 1, 2], [INF, 1e100, 9.9e99])
    zemlorpy._settypedattrlist(model, "Start", 2, [0, 1, 2], [1e101, -INF, 2.0])
    zemlorpy._settypedattrlist(model, "VarName", 3, [0, 1, 2], ["a", "b", "c"])
    model.update()
    assert zemlorpy._gettypedattrlist(model, "UB", 2, [0, 1, 2]) == [INF, INF, 9.9e99]
    assert zemlorpy._gettypedattrlist(model, "Start", 2, [2, 1, 0]) == [2.0, -INF, 1e101]
    assert zemlorpy._gettypedattrlist(model, "VarName", 3, [2, 0]) == ["c", "a"]
    # Element numbers as NumPy integers and truncated floats; duplicates.
    assert zemlorpy._gettypedattrlist(model, "VType", 0, np.array([1, 1])) == ["C", "C"]
    assert zemlorpy._gettypedattrlist(model, "VarName", 3, [2.7]) == ["c"]
    assert zemlorpy._gettypedattrlist(model, "LB", 2, []) == []


def test_list_read_failure_is_a_zemlor_error(model):
    with pytest.raises(ZemlorError) as info:
        zemlorpy._gettypedattrlist(model, "LB", 2, [0, 99])
    assert info.value.errno == 10006
    assert info.value.message == zemlorpy._geterrormsg(model)
    with pytest.raises(ZemlorError):
        zemlorpy._gettypedattrlist(model, "LB", 2, [-1])


@pytest.mark.parametrize(
    "indices, error, text",
    [
        (["a"], TypeError, "an integer is required"),
        ([2**31], OverflowError, "value too large to convert to int"),
    ],
)
def test_list_index_conversion(model, indices, error, text):
    with pytest.raises(error, match=text):
        zemlorpy._gettypedattrlist(model, "LB", 2, indices)


def test_list_writes(model):
    zemlorpy._settypedattrlist(model, "VType", 0, [0, 1, 2], ["B", b"I", bytearray(b"N")])
    zemlorpy._settypedattrlist(model, "BranchPriority", 1, (0, 2), [3, 4.9])
    # A text given for names is taken character by character.
    zemlorpy._settypedattrlist(model, "VarName", 3, [0, 1], "ab")
    model.update()
    assert zemlorpy._gettypedattrlist(model, "VType", 0, [0, 1, 2]) == ["B", "I", "N"]
    assert zemlorpy._gettypedattrlist(model, "BranchPriority", 1, [0, 2]) == [3, 4]
    assert zemlorpy._gettypedattrlist(model, "VarName", 3, [0, 1]) == ["a", "b"]


@pytest.mark.parametrize(
    "attrname, attrtype, values, error",
    [
        ("VType", 0, ["BC"], ValueError),
        ("VType", 0, ["\u0142"], ValueError),
        ("VType", 0, [b"BC"], TypeError),
        ("VType", 0, [66], TypeError),
        ("BranchPriority", 1, [None], TypeError),
        ("LB", 2, ["x"], TypeError),
        ("VarName", 3, [1], AttributeError),
        ("VarName", 3, 5, TypeError),
        ("LB", 2, [], IndexError),
        ("VarName", 3, [], IndexError),
        ("LB", 2, 1.0, TypeError),
    ],
)
def test_list_write_conversion_errors_write_nothing(model, attrname, attrtype, values, error):
    before = zemlorpy._gettypedattrlist(model, attrname, attrtype, [0])
    with support.trace() as t:
        with pytest.raises(error):
            zemlorpy._settypedattrlist(model, attrname, attrtype, [0], values)
    assert not [call for call in t.calls if call.startswith("ZMRset")]
    model.update()
    assert zemlorpy._gettypedattrlist(model, attrname, attrtype, [0]) == before


def test_list_write_failure_raises_the_library_text(model):
    with pytest.raises(AttributeError) as info:
        zemlorpy._settypedattrlist(model, "LB", 2, [0, 99], [1.0, 2.0])
    assert info.value.args == (zemlorpy._geterrormsg(model),)


def test_list_write_infinities(model):
    zemlorpy._settypedattrlist(model, "LB", 2, [0, 1], [-INF, -1e100])
    zemlorpy._settypedattrlist(model, "UB", 2, [0, 1], [INF, 1e101])
    model.update()
    assert zemlorpy._gettypedattrlist(model, "LB", 2, [0, 1]) == [-INF, -INF]
    assert zemlorpy._gettypedattrlist(model, "UB", 2, [0, 1]) == [INF, 1e101]


def test_empty_lists_still_make_one_call(model):
    with support.trace() as t:
        assert zemlorpy._gettypedattrlist(model, "LB", 2, []) == []
        assert zemlorpy._settypedattrlist(model, "LB", 2, [], []) is None
    assert t.count("ZMRgetdblattrlist") == 1 and t.count("ZMRsetdblattrlist") == 1


def test_list_writer_skips_unknown_type_codes(model):
    with support.trace() as t:
        assert zemlorpy._settypedattrlist(model, "LB", 7, [0], [1.0]) is None
    assert not t.calls


# ---- prefetch, names and error texts ----


def test_prefetchattr(model):
    x = first_var(model)
    assert zemlorpy._prefetchattr(model, "X") is None
    assert zemlorpy._prefetchattr(x, "LB") is None
    # No index test: the request is for the whole model.
    assert zemlorpy._prefetchattr(zemlorpy.Var(model._cmodel, -1), "LB") is None
    with pytest.raises(AttributeError, match="^'zemlorpy.Var' object has no attribute 'RHS'$"):
        zemlorpy._prefetchattr(x, "RHS")
    with pytest.raises(AttributeError, match="no attribute 'Bogus'"):
        zemlorpy._prefetchattr(model, "Bogus")


def test_attrlist(model):
    attrlist = getattr(zemlorpy, "_attrlist", None)
    if attrlist is None:
        pytest.skip("_attrlist is bound by the constants topic")
    model_names = attrlist(model._cmodel, 0)
    var_names = attrlist(model._cmodel, 1)
    assert "NumVars" in model_names and "LB" not in model_names
    assert "LB" in var_names and "VarName" in var_names
    assert attrlist(model._cmodel, True) == var_names
    assert attrlist(model._cmodel, 6) == [] and attrlist(model._cmodel, "1") == []
    assert attrlist(None, 0) == []


def test_geterrormsg():
    class Plain:
        pass

    class Interrupting:
        @property
        def _cmodel(self):
            raise KeyboardInterrupt

    class Failing:
        @property
        def _cmodel(self):
            raise RuntimeError("no capsule")

    assert zemlorpy._geterrormsg(Plain()) == ""
    assert zemlorpy._geterrormsg(Failing()) == ""
    with pytest.raises(KeyboardInterrupt):
        zemlorpy._geterrormsg(Interrupting())


def test_signatures():
    import inspect

    assert str(inspect.signature(zemlorpy._getattr)) == "(obj, attrname)"
    assert str(inspect.signature(zemlorpy._settypedattrlist)) == "(obj, attrname, attrtype, indlist, newval)"
