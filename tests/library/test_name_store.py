"""Names kept in the model store: any bytes, empty names, renames, deletions
with the renumbering at update, bulk additions and copies."""

import ctypes

import pytest

from conftest import ints


def names(model, attr, n):
    return model.elements("ZMRgetstrattrelement", ctypes.c_char_p, attr, n)


def set_name(model, attr, i, text):
    assert model.lib.ZMRsetstrattrelement(model.h, attr, i, text) == 0, model.err()


def addvars_named(model, texts):
    arr = (ctypes.c_char_p * len(texts))(*texts)
    assert model.lib.ZMRaddvars(model.h, len(texts), 0, None, None, None, None, None, None, None, arr) == 0


def by_name(model, text):
    i = ctypes.c_int(-5)
    assert model.lib.ZMRgetvarbyname(model.h, text, ctypes.byref(i)) == 0
    return i.value


ODD = [b"x", "\u00e9t\u00e9 \u65e5\u672c".encode(), b"\xff\xfe raw", b"tab\there", b" lead", b"a" * 255]


def test_names_of_any_bytes_and_empty_ones_read_back(model):
    addvars_named(model, ODD + [b"", None])
    model.update()
    assert names(model, b"VarName", len(ODD) + 2) == ODD + [b"", b""]
    assert by_name(model, ODD[1]) == 1
    assert by_name(model, b"") == -1


def test_unnamed_model_reads_empty_names_and_a_first_name_fills_the_column(model):
    model.addvars(3)
    model.update()
    assert names(model, b"VarName", 3) == [b"", b"", b""]
    set_name(model, b"VarName", 2, b"last")
    model.update()
    assert names(model, b"VarName", 3) == [b"", b"", b"last"]


def test_many_renames_keep_every_name_right(model):
    # Enough replaced text that the store rewrites its arena several times.
    n = 50
    addvars_named(model, [b"v%d" % i for i in range(n)])
    model.update()
    for rnd in range(40):
        for i in range(0, n, 3):
            set_name(model, b"VarName", i, b"r%d_%d_" % (rnd, i) + b"z" * 60)
        model.update()
    expected = [b"r39_%d_" % i + b"z" * 60 if i % 3 == 0 else b"v%d" % i for i in range(n)]
    assert names(model, b"VarName", n) == expected
    # Renamed back to empty: the name is gone, lookups too.
    set_name(model, b"VarName", 0, b"")
    model.update()
    assert names(model, b"VarName", 1) == [b""]
    assert by_name(model, expected[0]) == -1
    assert by_name(model, expected[3]) == 3


def test_deletions_renumber_names_with_their_elements(model):
    addvars_named(model, [b"a", b"", b"c", b"d", b"e"])
    for r in range(4):
        assert model.addconstr([r], [1.0], name=b"row%d" % r) == 0
    model.update()
    assert model.lib.ZMRdelvars(model.h, 2, ints(0, 3)) == 0
    assert model.lib.ZMRdelconstrs(model.h, 1, ints(1)) == 0
    # A rename queued in the same cycle applies before the removal.
    set_name(model, b"VarName", 4, b"E")
    model.update()
    assert names(model, b"VarName", 3) == [b"", b"c", b"E"]
    assert names(model, b"ConstrName", 3) == [b"row0", b"row2", b"row3"]
    assert by_name(model, b"E") == 2
    assert by_name(model, b"d") == -1


def test_pending_additions_with_names_and_a_removal_in_one_cycle(model):
    addvars_named(model, [b"keep"])
    model.update()
    addvars_named(model, [b"p0", b"p1"])
    assert model.lib.ZMRdelvars(model.h, 1, ints(0)) == 0
    model.update()
    assert names(model, b"VarName", 2) == [b"p0", b"p1"]


def test_range_rows_name_their_range_variables(model):
    model.addvars(1)
    assert model.lib.ZMRaddrangeconstr(model.h, 1, ints(0), (ctypes.c_double * 1)(1.0), 0.0, 2.0, b"rg") == 0
    assert model.lib.ZMRaddrangeconstr(model.h, 1, ints(0), (ctypes.c_double * 1)(1.0), 0.0, 2.0, None) == 0
    model.update()
    assert names(model, b"VarName", 3) == [b"", b"Rgrg", b"RgR1"]


@pytest.mark.parametrize("attr", [b"VTag", b"VarName"])
def test_copies_keep_names_and_tags(lib, model, attr):
    addvars_named(model, [b"a", b"b", b"c"])
    model.update()
    set_name(model, attr, 1, b"tagged-or-renamed")
    model.update()
    # A pending change stays with the original only.
    set_name(model, attr, 2, b"pending")
    copy = ctypes.c_void_p()
    assert lib.ZMRcopymodeltoenv(model.h, lib.ZMRgetenv(model.h), ctypes.byref(copy)) == 0
    try:
        v = ctypes.c_char_p()
        assert lib.ZMRgetstrattrelement(copy, attr, 1, ctypes.byref(v)) == 0
        assert v.value == b"tagged-or-renamed"
        assert lib.ZMRgetstrattrelement(copy, attr, 2, ctypes.byref(v)) == 0
        assert v.value == (b"c" if attr == b"VarName" else b"")
    finally:
        lib.ZMRfreemodel(copy)


def test_list_writes_queue_their_texts_until_the_update(lib, model):
    lib.ZMRsetstrattrlist.restype = ctypes.c_int
    lib.ZMRsetstrattrlist.argtypes = [
        ctypes.c_void_p,
        ctypes.c_char_p,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_char_p),
    ]
    addvars_named(model, [b"a", b"b", b"c", b"d"])
    model.update()
    # Repeated indices: the later value wins; None and b"" clear the name.
    values = (ctypes.c_char_p * 5)(b"first", None, b"", "\u00fc".encode(), b"second")
    assert lib.ZMRsetstrattrlist(model.h, b"VarName", 5, ints(0, 1, 2, 3, 0), values) == 0, model.err()
    assert names(model, b"VarName", 4) == [b"a", b"b", b"c", b"d"]
    model.update()
    out = (ctypes.c_char_p * 4)()
    assert lib.ZMRgetstrattrlist(model.h, b"VarName", 4, ints(3, 2, 1, 0), out) == 0
    assert list(out) == ["\u00fc".encode(), b"", b"", b"second"]
