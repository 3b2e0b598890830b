"""The module's read of one double element by attribute number: the name is
resolved once, each read then answers exactly as ZMRgetdblattrelement would
answer for that name (value, code and error text)."""

import ctypes
import threading

import pytest

from conftest import (
    ERROR_DATA_NOT_AVAILABLE,
    ERROR_INDEX_OUT_OF_RANGE,
    ERROR_INVALID_ARGUMENT,
    ERROR_NULL_ARGUMENT,
    ERROR_OPTIMIZATION_IN_PROGRESS,
    ERROR_UNKNOWN_ATTRIBUTE,
    INF,
    Model,
    vp,
    waits_for_held_call,
)


@pytest.fixture
def number(lib):
    fn = lib.ZMRmodule_dblattrnumber
    fn.restype = ctypes.c_int
    fn.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]

    def call(model, name):
        out = ctypes.c_int(-5)
        return fn(model.h, name, ctypes.byref(out)), out.value

    return call


@pytest.fixture
def read(lib):
    fn = lib.ZMRmodule_getdblattrelement
    fn.restype = ctypes.c_int
    fn.argtypes = [vp, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_double)]

    def call(model, num, element):
        out = ctypes.c_double(-12345.0)
        return fn(model.h, num, element, ctypes.byref(out)), out.value

    return call


@pytest.fixture
def solved(lib, model):
    lib.ZMRsetintparam(lib.ZMRgetenv(model.h), b"OutputFlag", 0)
    for lb, ub in [(-INF, INF), (-3.0, 2.0), (1.0, 1.0)]:
        assert model.addvar(lb=lb, ub=ub, obj=1.0) == 0
    model.update()
    lib.ZMRoptimize.argtypes = [ctypes.c_void_p]
    assert lib.ZMRoptimize(model.h) == 0, model.err()
    return model


def by_name(model, name, element):
    """ZMRgetdblattrelement's answer: (code, value, error text)."""
    code, value = model.dbl(name, element)
    return code, value, model.err() if code else None


def by_number(model, number, read, name, element):
    code, num = number(model, name)
    assert code == 0, model.err()
    code, value = read(model, num, element)
    return code, value, model.err() if code else None


@pytest.mark.parametrize("name", [b"LB", b"UB", b"Obj", b"X", b"RC", b"Start"])
@pytest.mark.parametrize("element", [0, 1, 2, 3, -1])
def test_reads_answer_as_the_read_by_name(solved, number, read, name, element):
    expected = by_name(solved, name, element)
    assert by_number(solved, number, read, name, element) == expected


def test_numbers_are_the_same_for_every_model(lib, env, solved, number):
    from conftest import Model

    other = Model(lib, env, b"other")
    try:
        assert number(other, b"X") == number(solved, b"X")
        assert number(solved, b"X") != number(solved, b"LB")
    finally:
        other.free()


def test_results_missing_and_elements_awaiting_update(lib, model, number, read):
    model.addvars(2)
    model.update()
    model.addvar()
    for name, element, code in [
        (b"X", 0, ERROR_DATA_NOT_AVAILABLE),
        (b"LB", 2, ERROR_DATA_NOT_AVAILABLE),
        (b"LB", 3, ERROR_INDEX_OUT_OF_RANGE),
    ]:
        expected = by_name(model, name, element)
        assert expected[0] == code
        assert by_number(model, number, read, name, element) == expected


@pytest.mark.parametrize(
    "name,code",
    [
        (b"NoSuchAttr", ERROR_UNKNOWN_ATTRIBUTE),
        (b"NumVars", ERROR_INVALID_ARGUMENT),
        (b"VType", ERROR_INVALID_ARGUMENT),
        (b"VarName", ERROR_INVALID_ARGUMENT),
        (None, ERROR_NULL_ARGUMENT),
    ],
)
def test_names_refused_as_the_read_by_name_refuses_them(solved, number, name, code):
    expected = by_name(solved, name, 0)
    assert expected[0] == code
    got, num = number(solved, name)
    assert (got, num, solved.err()) == (code, -5, expected[2])


def table_number(lib, model, name):
    """The position of an attribute in the library's table, as ZMRgetattrname counts."""
    text = ctypes.c_char_p()
    for k in range(1000):
        if lib.ZMRgetattrname(model.h, k, ctypes.byref(text)) != 0:
            break
        if text.value == name:
            return k
    raise AssertionError(name)


def test_the_number_is_the_table_position(lib, solved, number):
    assert number(solved, b"X") == (0, table_number(lib, solved, b"X"))


@pytest.mark.parametrize("name", [b"NumVars", b"VType", b"VarName", b"BranchPriority", None, 10**6, -1])
def test_numbers_that_name_no_double_element_attribute_are_refused(lib, solved, read, name):
    num = name if isinstance(name, int) else table_number(lib, solved, name) if name else 10**7
    assert read(solved, num, 0) == (ERROR_INVALID_ARGUMENT, -12345.0)
    assert solved.err() == f"No double element attribute numbered {num}"


def test_freed_and_null_models(lib, env, number, read):
    from conftest import Model

    m = Model(lib, env, b"gone")
    m.addvars(1)
    m.update()
    code, num = number(m, b"LB")
    assert code == 0
    handle = m.h
    m.free()
    gone = type("Gone", (), {"h": handle})()
    assert read(gone, num, 0)[0] == ERROR_NULL_ARGUMENT == lib.ZMRgetdblattrelement(handle, b"LB", 0, None)
    assert number(gone, b"LB")[0] == ERROR_NULL_ARGUMENT
    none = type("Null", (), {"h": vp()})()
    assert read(none, num, 0)[0] == ERROR_NULL_ARGUMENT


# Reads take the model's call lock for their whole body (without the list
# that long calls give up), and find the model through a per-thread memo of
# the last lookup that any freed model drops.
READS = {
    "element by name": lambda m, read, num: m.dbl(b"UB", 0)[0],
    "element by number": lambda m, read, num: read(m, num, 0)[0],
    "model attribute": lambda m, read, num: m.int_attr(b"NumVars")[0],
}


@pytest.mark.parametrize("which", list(READS))
def test_a_read_waits_for_a_call_under_way_on_another_thread(lib, model, read, number, which):
    assert model.addvar(ub=2.0) == 0
    model.update()
    num = number(model, b"UB")[1]
    assert waits_for_held_call(lib, model, lambda: READS[which](model, read, num)) == (0, 0)
    # The lock was given back.
    assert READS[which](model, read, num) == 0


@pytest.mark.parametrize("which", list(READS))
def test_a_read_after_a_free_is_refused(lib, env, read, number, which):
    m, other = Model(lib, env), Model(lib, env)
    assert m.addvar(ub=2.0) == 0 and other.addvar(ub=3.0) == 0
    m.update()
    other.update()
    num = number(m, b"UB")[1]
    assert READS[which](m, read, num) == 0
    # Freeing another model drops the memo too; the live one is found again.
    other.free()
    assert READS[which](m, read, num) == 0
    handle = m.h
    assert lib.ZMRfreemodel(handle) == 0
    assert READS[which](m, read, num) == ERROR_NULL_ARGUMENT
    m.h = vp()


def test_reads_racing_updates_and_solves_on_another_thread(lib, model, read, number):
    # ctypes lets both threads run in the library at once: every read either
    # sees the model between two calls of the other thread or is refused
    # while a solve runs there.
    lib.ZMRsetintparam(lib.ZMRgetenv(model.h), b"OutputFlag", 0)
    lib.ZMRoptimize.argtypes = [ctypes.c_void_p]
    for _ in range(50):
        assert model.addvar(ub=2.0, obj=-1.0) == 0
    model.update()
    num_ub, num_x = number(model, b"UB")[1], number(model, b"X")[1]
    stop = threading.Event()
    codes = set()

    def reader():
        while not stop.is_set():
            for k in range(50):
                codes.add(read(model, num_ub, k)[0])
                codes.add(read(model, num_x, k)[0])
                codes.add(model.int_attr(b"NumVars")[0])

    threads = [threading.Thread(target=reader, daemon=True) for _ in range(2)]
    for t in threads:
        t.start()
    try:
        for _ in range(30):
            assert model.addvar(ub=1.0) == 0
            assert lib.ZMRupdatemodel(model.h) == 0
            assert lib.ZMRoptimize(model.h) == 0
    finally:
        stop.set()
        for t in threads:
            t.join(30)
    assert codes <= {0, ERROR_DATA_NOT_AVAILABLE, ERROR_OPTIMIZATION_IN_PROGRESS}
    assert read(model, num_ub, 0) == (0, 2.0)
