"""Attribute access: names without regard to case, levels and types,
read-only attributes, data that does not exist yet."""

import ctypes

import pytest

from conftest import (
    ERROR_DATA_NOT_AVAILABLE,
    ERROR_INDEX_OUT_OF_RANGE,
    ERROR_INVALID_ARGUMENT,
    ERROR_NULL_ARGUMENT,
    ERROR_UNKNOWN_ATTRIBUTE,
    INF,
    dbls,
    ints,
)
from tables_support import row_names


def test_attrinfo_is_static_and_quiet(lib):
    t, k, s = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    for handle in (None, ctypes.c_void_p(12345)):
        assert lib.ZMRgetattrinfo(handle, b"vtype", ctypes.byref(t), ctypes.byref(k), ctypes.byref(s)) == 0
        assert (t.value, k.value, s.value) == (0, 1, 1)
    assert lib.ZMRgetattrinfo(None, b"X", None, ctypes.byref(k), None) == 0 and k.value == 1
    for probe in (b"__array_interface__", b"__deepcopy__", b"index", b"Index", b""):
        assert lib.ZMRgetattrinfo(None, probe, None, None, None) == ERROR_UNKNOWN_ATTRIBUTE


def test_attribute_list(lib, model):
    n = lib.ZMRgetnumattributes(model.h)
    assert n == len(row_names("attributes"))
    name = ctypes.c_char_p()
    assert lib.ZMRgetattrname(model.h, 0, ctypes.byref(name)) == 0 and name.value
    assert lib.ZMRgetattrname(model.h, n, ctypes.byref(name)) == ERROR_INDEX_OUT_OF_RANGE
    assert name.value is None


@pytest.mark.parametrize(
    "call,name,code",
    [
        ("ZMRgetintattr", b"NoSuchAttr", ERROR_UNKNOWN_ATTRIBUTE),
        ("ZMRgetintattr", b"LB", ERROR_INVALID_ARGUMENT),  # element attribute at model level
        ("ZMRgetintattr", b"ObjCon", ERROR_INVALID_ARGUMENT),  # double read as int
        ("ZMRgetintattr", b"SolCount", 0),
        ("ZMRgetdblattr", b"ObjVal", ERROR_DATA_NOT_AVAILABLE),  # no solve yet
        ("ZMRgetdblattr", b"runtime", ERROR_DATA_NOT_AVAILABLE),
        ("ZMRgetintattr", b"IISMinimal", ERROR_DATA_NOT_AVAILABLE),
        ("ZMRgetdblattr", b"Kappa", ERROR_DATA_NOT_AVAILABLE),
    ],
)
def test_model_level_reads(lib, model, call, name, code):
    out = (ctypes.c_double if call == "ZMRgetdblattr" else ctypes.c_int)(-3)
    assert getattr(lib, call)(model.h, name, ctypes.byref(out)) == code
    if code:
        assert out.value == -3 and model.err()


@pytest.mark.parametrize(
    "call,name,value,code",
    [
        ("ZMRsetintattr", b"NumVars", 3, ERROR_INVALID_ARGUMENT),  # read-only
        ("ZMRsetintattr", b"ModelSense", 2, ERROR_INVALID_ARGUMENT),
        ("ZMRsetintattr", b"modelsense", -1, 0),
        ("ZMRsetdblattr", b"ObjCon", float("nan"), ERROR_INVALID_ARGUMENT),
        ("ZMRsetdblattr", b"ObjCon", float("inf"), ERROR_INVALID_ARGUMENT),
        ("ZMRsetintattr", b"NumObj", 0, ERROR_INVALID_ARGUMENT),
        ("ZMRsetintattr", b"NumObj", 2000000000, ERROR_INVALID_ARGUMENT),
        ("ZMRsetintattr", b"LB", 1, ERROR_INVALID_ARGUMENT),
        ("ZMRsetintattr", b"NumScenarios", -1, ERROR_INVALID_ARGUMENT),
        ("ZMRsetintattr", b"NumScenarios", 0, 0),
        ("ZMRsetdblattr", b"ObjNRelTol", -0.5, ERROR_INVALID_ARGUMENT),
        ("ZMRsetdblattr", b"ObjNAbsTol", float("inf"), 0),
        ("ZMRsetdblattr", b"ObjNWeight", float("-inf"), ERROR_INVALID_ARGUMENT),
        ("ZMRsetstrattr", b"ModelName", b"n" * 256, ERROR_INVALID_ARGUMENT),
    ],
)
def test_model_level_writes(lib, model, call, name, value, code):
    assert getattr(lib, call)(model.h, name, value) == code
    assert lib.ZMRtest_haspending(model.h) == (0 if code else 1)


@pytest.mark.parametrize(
    "call,name,value,code",
    [
        ("ZMRsetcharattrelement", b"VType", b"Z", ERROR_INVALID_ARGUMENT),
        ("ZMRsetcharattrelement", b"VType", b"\xc3", ERROR_INVALID_ARGUMENT),
        ("ZMRsetcharattrelement", b"vtype", b"N", 0),
        ("ZMRsetintattrelement", b"VBasis", 1, ERROR_INVALID_ARGUMENT),
        ("ZMRsetintattrelement", b"VBasis", -3, 0),
        ("ZMRsetintattrelement", b"IISLBForce", 2, ERROR_INVALID_ARGUMENT),
        ("ZMRsetintattrelement", b"IISLB", 1, ERROR_INVALID_ARGUMENT),  # read-only
        ("ZMRsetdblattrelement", b"X", 1.0, ERROR_INVALID_ARGUMENT),  # read-only
        ("ZMRsetdblattrelement", b"Obj", float("inf"), ERROR_INVALID_ARGUMENT),
        ("ZMRsetdblattrelement", b"UB", float("nan"), ERROR_INVALID_ARGUMENT),
        ("ZMRsetdblattrelement", b"UB", float("inf"), 0),
        ("ZMRsetdblattrelement", b"LB", 1.0, 0),
        ("ZMRsetintattrelement", b"LB", 1, ERROR_INVALID_ARGUMENT),  # wrong type
        ("ZMRsetstrattrelement", b"VarName", b"n" * 256, ERROR_INVALID_ARGUMENT),
        ("ZMRsetstrattrelement", b"VTag", b"t" * 10240, 0),
        ("ZMRsetstrattrelement", b"VarName", None, 0),  # no name
        ("ZMRsetdblattrelement", b"Obj", 1e101, ERROR_INVALID_ARGUMENT),  # undefined is not finite
        ("ZMRsetdblattrelement", b"Start", 1e101, 0),
        ("ZMRsetintattrelement", b"IISUBForce", -2, ERROR_INVALID_ARGUMENT),
        ("ZMRsetintattrelement", b"IISUBForce", -1, 0),
        ("ZMRsetintattrelement", b"PoolIgnore", 7, 0),
    ],
)
def test_element_writes(lib, model, call, name, value, code):
    model.addvars(1)
    model.update()
    assert getattr(lib, call)(model.h, name, 0, value) == code
    assert lib.ZMRtest_haspending(model.h) == (0 if code else 1)


def test_element_reads_of_every_kind(lib, model):
    model.addvars(2)
    model.update()
    model.addconstr([0, 1], [1.0, 1.0], b">", 2.0, b"row")
    assert lib.ZMRaddqconstr(model.h, 0, None, None, 1, ints(0), ints(0), dbls(1.0), b"<", 4.0, b"q") == 0
    model.update()
    c = ctypes.c_char()
    assert lib.ZMRgetcharattrelement(model.h, b"sense", 0, ctypes.byref(c)) == 0 and c.value == b">"
    assert lib.ZMRgetcharattrelement(model.h, b"QCSense", 0, ctypes.byref(c)) == 0 and c.value == b"<"
    assert model.dbl(b"QCRHS", 0) == (0, 4.0)
    assert model.str_elem(b"constrname", 0) == (0, "row")
    assert model.str_elem(b"QCName", 0) == (0, "q")
    assert model.dbl(b"Pi", 0)[0] == ERROR_DATA_NOT_AVAILABLE
    assert model.dbl(b"X", 0)[0] == ERROR_DATA_NOT_AVAILABLE
    v = ctypes.c_int()
    assert lib.ZMRgetintattrelement(model.h, b"IISConstrForce", 0, ctypes.byref(v)) == 0 and v.value == -1
    assert lib.ZMRgetintattrelement(model.h, b"VBasis", 0, ctypes.byref(v)) == ERROR_DATA_NOT_AVAILABLE
    assert model.dbl(b"LB", 5)[0] == ERROR_INDEX_OUT_OF_RANGE
    names = (ctypes.c_char_p * 2)()
    assert lib.ZMRgetstrattrlist(model.h, b"VarName", 2, ints(0, 1), names) == 0
    assert list(names) == [b"", b""]


def test_model_statistics(lib, model):
    model.addvar(lb=-2.0, ub=INF, obj=0.5, vtype=b"I")
    model.addvar(lb=0.0, ub=8.0, obj=-4.0, vtype=b"B")
    model.addconstr([0, 1], [3.0, -0.25], b"<", 6.0)
    model.update()
    d = ctypes.c_double()
    expected = {
        b"MaxCoeff": 3.0,
        b"MinCoeff": 0.25,
        b"MaxBound": 8.0,
        b"MinBound": 2.0,
        b"MaxObjCoeff": 4.0,
        b"MinObjCoeff": 0.5,
        b"MaxRHS": 6.0,
        b"DNumNZs": 2.0,
    }
    for name, value in expected.items():
        assert lib.ZMRgetdblattr(model.h, name, ctypes.byref(d)) == 0 and d.value == value, name
    assert model.count(b"IsMIP") == 1 and model.count(b"IsQP") == 0
    assert model.count(b"NumIntVars") == 2 and model.count(b"NumBinVars") == 1
    fp = model.count(b"Fingerprint")
    assert lib.ZMRsetdblattrelement(model.h, b"UB", 0, 3.0) == 0
    model.update()
    assert model.count(b"Fingerprint") != fp


def test_isattravailable_and_prefetch(lib, model):
    model.addvars(1)
    model.update()
    assert lib.ZMRisattravailable(model.h, b"LB") == 1
    assert lib.ZMRisattravailable(model.h, b"X") == 0
    assert lib.ZMRisattravailable(model.h, b"nope") == 0
    assert lib.ZMRprefetchattr(model.h, b"X") == 0
    assert lib.ZMRprefetchattr(model.h, b"nope") == ERROR_UNKNOWN_ATTRIBUTE
    assert lib.ZMRprefetchattr(None, b"X") == ERROR_NULL_ARGUMENT


def test_selected_scenario_attributes(lib, model):
    model.addvars(1)
    model.update()
    env = lib.ZMRgetenv(model.h)
    assert model.dbl(b"ScenNLB", 0)[0] == ERROR_INDEX_OUT_OF_RANGE  # no scenarios
    assert lib.ZMRsetintattr(model.h, b"NumScenarios", 2) == 0
    lib.ZMRsetintparam(env, b"ScenarioNumber", 1)
    assert lib.ZMRsetdblattrelement(model.h, b"ScenNUB", 0, 4.0) == 0
    assert lib.ZMRsetstrattr(model.h, b"ScenNName", b"high") == 0
    model.update()
    assert model.dbl(b"ScenNUB", 0) == (0, 4.0)
    assert model.dbl(b"ScenNLB", 0) == (0, 1e101)
    lib.ZMRsetintparam(env, b"ScenarioNumber", 0)
    assert model.dbl(b"ScenNUB", 0) == (0, 1e101)


# Elements nobody wrote read as their table default: undefined for starts and
# fixings, -1 (left to the solver) for IIS forces and function pieces.
@pytest.mark.parametrize(
    "call,name,default",
    [
        ("ZMRgetdblattrelement", b"Start", 1e101),
        ("ZMRgetdblattrelement", b"PreFixVal", 1e101),
        ("ZMRgetdblattrelement", b"DStart", 1e101),
        ("ZMRgetintattrelement", b"IISUBForce", -1),
        ("ZMRgetintattrelement", b"IISGenConstrForce", -1),
        ("ZMRgetdblattrelement", b"FuncPieceError", -1.0),
        ("ZMRgetintattrelement", b"FuncNonlinear", -1),
        ("ZMRgetintattrelement", b"VarHintPri", 0),
        ("ZMRgetintattrelement", b"Lazy", 0),
        ("ZMRgetstrattrelement", b"CTag", b""),
    ],
)
def test_unwritten_elements_read_as_their_default(lib, model, call, name, default):
    model.addvars(2)
    model.addconstr([0], [1.0])
    assert lib.ZMRaddgenconstrAnd(model.h, b"g", 0, 1, ints(1)) == 0
    model.update()
    out = {
        "ZMRgetdblattrelement": ctypes.c_double,
        "ZMRgetintattrelement": ctypes.c_int,
        "ZMRgetstrattrelement": ctypes.c_char_p,
    }[call]()
    assert getattr(lib, call)(model.h, name, 0, ctypes.byref(out)) == 0
    assert out.value == default


def test_only_scenario_objectives_take_undefined(lib, model):
    model.addvars(1)
    model.update()
    assert lib.ZMRsetintattr(model.h, b"NumScenarios", 1) == 0
    assert lib.ZMRsetdblattrelement(model.h, b"ScenNObj", 0, 1e101) == 0
    assert lib.ZMRsetdblattrelement(model.h, b"ScenNObj", 0, 1e100) == ERROR_INVALID_ARGUMENT
    assert lib.ZMRsetdblattrelement(model.h, b"ObjN", 0, 1e101) == ERROR_INVALID_ARGUMENT
