"""Model and data files: round trips, refusals that name file and line,
atomic writes, and the data files of a model."""

import bz2
import ctypes
import gzip
import json
import os

import pytest

from conftest import (
    ERROR_DATA_NOT_AVAILABLE,
    ERROR_INVALID_ARGUMENT,
    ERROR_NULL_ARGUMENT,
    UNDEFINED,
    Model,
    dbls,
    ints,
    vp,
)
from files_support import ERROR_FILE_READ, ERROR_FILE_WRITE, bind, build_rich, dump, read_model

DATA = os.path.join(os.path.dirname(os.path.dirname(__file__)), "data")


@pytest.fixture(scope="module")
def flib(lib):
    return bind(lib)


@pytest.fixture
def rich(flib, model):
    return build_rich(flib, model)


def text_of(flib, h, path):
    assert flib.ZMRwrite(h, str(path).encode()) == 0, flib.ZMRgetmerrormsg(h)
    opener = {".gz": gzip.open, "bz2": bz2.open}.get(str(path)[-3:], open)
    with opener(path, "rt") as f:
        return f.read()


@pytest.mark.parametrize(
    "name,model_file,attr_file",
    [
        (b"m.lp", 1, 0),
        (b"m.MPS", 1, 0),
        (b"m.rlp.gz", 1, 0),
        (b"m.rew.bz2", 1, 0),
        (b"dir.lp/m.mps", 1, 0),
        (b"m.mst", 0, 1),
        (b"m.bas", 0, 1),
        (b"m.sol", 0, 1),
        (b"m.hnt", 0, 1),
        (b"m.ord", 0, 1),
        (b"m.json", 0, 1),
        (b"m.prm", 0, 0),
        (b"m.mst.gz", 0, 0),
        (b"m.txt", 0, 0),
        (b".lp", 0, 0),
        (b"lp", 0, 0),
        (b"m.lp.zip", 0, 0),
    ],
)
def test_suffix_classes(flib, name, model_file, attr_file):
    assert flib.ZMRismodelfile(name) == model_file
    if not model_file:
        assert flib.ZMRisattrfile(name) == attr_file
    assert flib.ZMRismodelfile(None) == 0 and flib.ZMRisattrfile(None) == 0


@pytest.mark.parametrize("suffix", ["lp", "mps", "lp.gz", "mps.bz2", "lp.bz2", "mps.gz"])
def test_round_trip_keeps_the_model(flib, env, rich, tmp_path, suffix):
    path = tmp_path / f"rich.{suffix}"
    first = text_of(flib, rich.h, path)
    code, h = read_model(flib, env, path)
    assert code == 0, flib.ZMRgeterrormsg(env)
    try:
        assert dump(flib, h) == dump(flib, rich.h)
        name = ctypes.c_char_p()
        assert flib.ZMRgetstrattr(h, b"ModelName", ctypes.byref(name)) == 0 and name.value == b"rich model"
        # Writing the read model again gives the same file: everything the
        # writer knows (options, objectives, PWL points) came back.
        again = text_of(flib, h, tmp_path / f"again.{suffix}")
        assert again == first
    finally:
        flib.ZMRfreemodel(h)


@pytest.mark.parametrize("suffix", ["lp", "mps"])
@pytest.mark.parametrize("name", sorted(os.listdir(DATA)))
def test_every_instance_file_round_trips(flib, env, tmp_path, name, suffix):
    code, h = read_model(flib, env, os.path.join(DATA, name))
    assert code == 0, flib.ZMRgeterrormsg(env)
    try:
        first = dump(flib, h)
        path = tmp_path / f"again.{suffix}"
        text_of(flib, h, path)
        code, again = read_model(flib, env, path)
        assert code == 0, flib.ZMRgeterrormsg(env)
        assert dump(flib, again) == first
        flib.ZMRfreemodel(again)
    finally:
        flib.ZMRfreemodel(h)


@pytest.mark.parametrize(
    "suffix,prefixes", [("rlp", ("C", "R", "QC", "GC")), ("rew.gz", ("C", "R", "QC", "GC"))]
)
def test_anonymised_formats_carry_no_user_name(flib, env, rich, tmp_path, suffix, prefixes):
    path = tmp_path / f"anon.{suffix}"
    text = text_of(flib, rich.h, path)
    for secret in ("rich model", "y z", "gmax", "c1", "first", "second", "sc_int", "@name"):
        assert secret not in text
    code, h = read_model(flib, env, path)
    assert code == 0, flib.ZMRgeterrormsg(env)
    try:
        assert dump(flib, h, names=False) == dump(flib, rich.h, names=False)
        m = Model.__new__(Model)
        m.lib, m.h = flib, h
        assert m.str_elem(b"VarName", 1)[1] == "C1"
        assert m.str_elem(b"ConstrName", 2)[1] == "R2"
        assert m.str_elem(b"QCName", 0)[1] == "QC0"
        assert m.str_elem(b"GenConstrName", 3)[1] == "GC3"
    finally:
        flib.ZMRfreemodel(h)


def test_names_written_under_generated_names_keep_identity(flib, env, model, tmp_path):
    # Variable 2 is literally called "C0", variable 0 has an unsafe name and
    # variable 1 none: generated names must not capture another variable.
    for name in (b"a b", None, b"C0", b"C0"):
        model.addvar(name=name, obj=1.0)
    model.update()
    model.addconstr([0, 1, 2, 3], [1.0, 2.0, 3.0, 4.0], b">", 1.0, b"obj")
    model.update()
    for suffix in ("lp", "mps"):
        path = tmp_path / f"n.{suffix}"
        text_of(flib, model.h, path)
        code, h = read_model(flib, env, path)
        assert code == 0, flib.ZMRgeterrormsg(env)
        got = dump(flib, h)
        flib.ZMRfreemodel(h)
        assert got == dump(flib, model.h)


def test_write_applies_pending_changes_first(flib, env, model, tmp_path):
    model.addvar(name=b"x", obj=1.0)
    model.addvar(name=b"y")
    code, before = model.int_attr(b"NumVars")
    assert before == 0
    path = tmp_path / "p.lp"
    assert "y" in text_of(flib, model.h, path)
    assert model.count(b"NumVars") == 2


@pytest.mark.parametrize(
    "suffix,content,fragment",
    [
        ("lp", "Subject To\n c: x >= 1\nEnd\n", "line 1"),
        ("lp", "Minimize\n obj: x +\n y\nSubject To\n c: x + y >= 1 2\nEnd\n", "line 5"),
        ("lp", "Minimize\n obj: x\nSubject To\n c: x >=\nEnd\n", "line 4"),
        ("lp", "Minimize\n obj: x\nSubject To\n c: x + [ x ^ 3 ] <= 1\nEnd\n", "line 4"),
        ("lp", "Minimize\n obj: x\nBounds\n x <= nan\nEnd\n", "line 4"),
        ("lp", "Minimize\n obj: 1e999 x\nEnd\n", "line 2"),
        ("lp", "Minimize\n obj: x\nSOS\n s: S3:: x:1\nEnd\n", "line 4"),
        ("lp", "Minimize\n obj: x + y\nSOS\n s: S1:: x:1 x:2\nEnd\n", "line 4"),
        ("lp", "Minimize\n obj: x + y\nGenConstrs\n g: x = FOO ( y )\nEnd\n", "line 4"),
        ("lp", "Minimize\n obj: x + y\nGenConstrs\n g: x = MAX ( y , x )\nEnd\n", "line 4"),
        ("lp", "Minimize\n obj: x + y\nGenConstrs\n g: x = EXP ( y ) { rm -rf }\nEnd\n", "line 4"),
        ("lp", '\\@name V x "unterminated\nMinimize\n obj: x\nEnd\n', "line 1"),
        (
            "lp",
            "Minimize\n obj: x\nMultiObj\n 0 priority 1 weight 1 abstol 0 reltol 0\n 999999 priority 0 weight 1"
            " abstol 0 reltol 0 constant 0 : + x\nEnd\n",
            "line 5",
        ),
        (
            "mps",
            "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x c 1\nRHS\n rhs d 2\nENDATA\n",
            "line 8: unknown row 'd'",
        ),
        ("mps", "NAME t\nROWS\n N obj\n X c\nENDATA\n", "line 4"),
        ("mps", "NAME t\nROWS\n N obj\nCOLUMNS\n x obj one\nENDATA\n", "line 5"),
        ("mps", "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n UP BND y 1\nENDATA\n", "line 7"),
        ("mps", "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\n", "line 5: missing ENDATA"),
        ("lp", "\\ q\nMinimize\n obj: [ 1e300 x ^ 2 ] / 1e-300\nEnd\n", "line 2"),
        ("mps", "NAME t\nROWS\n N obj\nFOO\nENDATA\n", "line 4"),
        ("mps", "NAME t\nROWS\n N obj\n L c\n L c\nENDATA\n", "line 5"),
        ("mps", "NAME t\n x obj 1\nROWS\n N obj\nENDATA\n", "line 2: data before the ROWS section"),
        ("mps", "NAME t\nOBJSENSE LEAST\nROWS\n N obj\nENDATA\n", "line 2: unknown objective sense 'LEAST'"),
        ("mps", "NAME t\nOBJSENSE\n    UP\nROWS\n N obj\nENDATA\n", "line 3: unknown objective sense 'UP'"),
        ("mps", "NAME t\nROWS\n N obj\nCOLUMNS\n M 'MARKER' 'INTMID'\nENDATA\n", "line 5: unknown marker"),
        ("mps", "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\nRANGES\n RNG obj 2\nENDATA\n", "line 7: no range"),
        (
            "mps",
            "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n XX BND x 1\nENDATA\n",
            "line 7: unknown bound",
        ),
        (
            "mps",
            "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n UP x\nENDATA\n",
            "line 7: malformed bound",
        ),
        ("mps", "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\nSOS\n x 1\nENDATA\n", "line 7: SOS member before"),
        (
            "mps",
            "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\nQUADOBJ\n x y 1\nENDATA\n",
            "line 7: quadratic term",
        ),
        (
            "mps",
            "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\nQSECTION c\n x x 1\nENDATA\n",
            "line 7: QSECTION is read for the objective only",
        ),
        (
            "mps",
            "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\nQCMATRIX nope\n x x 1\nENDATA\n",
            "line 6: QCMATRIX of an unknown row 'nope'",
        ),
    ],
)
def test_malformed_files_are_refused_with_file_and_line(flib, env, tmp_path, suffix, content, fragment):
    path = tmp_path / f"bad.{suffix}"
    path.write_text(content)
    code, h = read_model(flib, env, path)
    assert code == ERROR_FILE_READ and h is None
    text = flib.ZMRgeterrormsg(env).decode()
    assert str(path) in text and fragment in text


def test_read_refusals_without_a_parse(flib, env, tmp_path):
    out = vp(12345)
    assert flib.ZMRreadmodel(env, str(tmp_path / "missing.lp").encode(), ctypes.byref(out)) == ERROR_FILE_READ
    assert out.value is None
    assert "missing.lp" in flib.ZMRgeterrormsg(env).decode()
    (tmp_path / "m.txt").write_text("Minimize\n obj: x\nEnd\n")
    assert (
        flib.ZMRreadmodel(env, str(tmp_path / "m.txt").encode(), ctypes.byref(out)) == ERROR_INVALID_ARGUMENT
    )
    assert flib.ZMRreadmodel(None, b"x.lp", ctypes.byref(out)) == ERROR_NULL_ARGUMENT
    assert flib.ZMRreadmodel(env, None, ctypes.byref(out)) == ERROR_NULL_ARGUMENT
    (tmp_path / "d.lp").mkdir()
    assert flib.ZMRreadmodel(env, str(tmp_path / "d.lp").encode(), ctypes.byref(out)) == ERROR_FILE_READ
    (tmp_path / "bad.lp.gz").write_bytes(b"\x1f\x8b\x08\x00garbage")
    assert flib.ZMRreadmodel(env, str(tmp_path / "bad.lp.gz").encode(), ctypes.byref(out)) == ERROR_FILE_READ
    (tmp_path / "cut.mps.bz2").write_bytes(b"BZh91AY&SY")
    assert (
        flib.ZMRreadmodel(env, str(tmp_path / "cut.mps.bz2").encode(), ctypes.byref(out)) == ERROR_FILE_READ
    )


def test_read_is_one_traced_call(flib, env, tmp_path):
    path = tmp_path / "t.lp"
    path.write_text("Maximize\n obj: x + y\nSubject To\n c: x + y <= 1\nEnd\n")
    flib.ZMRtest_trace_begin()
    code, h = read_model(flib, env, path)
    flib.ZMRtest_trace_end()
    assert code == 0
    flib.ZMRfreemodel(h)
    assert flib.ZMRtest_trace_get().decode().splitlines() == [f"ZMRreadmodel({path})"]


def test_read_model_is_updated_with_its_own_environment(flib, env, tmp_path):
    path = tmp_path / "t.lp"
    path.write_text(
        "\\ comment\nMaximize\n obj: 2 x + y\nSubject To\n -1 <= x + y <= 3\nBounds\n y free\nEnd\n"
    )
    code, h = read_model(flib, env, path)
    assert code == 0
    try:
        assert flib.ZMRtest_haspending(h) == 0
        assert flib.ZMRgetenv(h) not in (None, env.value)
        m = Model.__new__(Model)
        m.lib, m.h = flib, h
        # The range row gets its range variable, as from ZMRaddrangeconstr.
        assert m.count(b"NumVars") == 3 and m.count(b"ModelSense") == -1
        assert m.dbl(b"LB", 1)[1] == -1e100 and (m.dbl(b"LB", 2)[1], m.dbl(b"UB", 2)[1]) == (-1.0, 3.0)
    finally:
        flib.ZMRfreemodel(h)


def test_fixed_mps_with_blanks_in_names(flib, env):
    code, h = read_model(flib, env, os.path.join(DATA, "wyndor_fixed.mps"))
    assert code == 0, flib.ZMRgeterrormsg(env)
    try:
        m = Model.__new__(Model)
        m.lib, m.h = flib, h
        assert [m.str_elem(b"ConstrName", r)[1] for r in range(3)] == ["PLANT 1", "PLANT 2", "PLANT 3"]
        assert m.row(2) == [(0, 3.0), (1, 2.0)] and m.dbl(b"Obj", 1)[1] == -5.0
    finally:
        flib.ZMRfreemodel(h)


def test_mps_ranges_bounds_and_constant(flib, env):
    code, h = read_model(flib, env, os.path.join(DATA, "ranges.mps"))
    assert code == 0, flib.ZMRgeterrormsg(env)
    try:
        d = dump(flib, h)
        # lim <= 8 with range 6: [2, 8]; need >= 2 with 3: [2, 5]; bal = 1
        # with -2: [-1, 1]. Each range row carries its range variable.
        assert d[b"NumVars"] == 6 and d["ObjCon"] == 10.0
        assert [d[("var", j)][:2] for j in range(6)] == [
            [-5.0, 5.0],
            [-1e100, 4.0],
            [3.0, 3.0],
            [2.0, 8.0],
            [2.0, 5.0],
            [-1.0, 1.0],
        ]
        assert d[("row", 0)][0] == [(0, 1.0), (1, 1.0), (2, 1.0), (3, -1.0)]
    finally:
        flib.ZMRfreemodel(h)


def test_failed_write_leaves_the_old_file(flib, model, tmp_path):
    model.addvar(name=b"x")
    model.addvar(name=b"y")
    model.update()
    path = tmp_path / "keep.lp"
    path.write_text("precious\n")
    os.chmod(path, 0o640)
    # A general constraint whose variable was deleted cannot be written.
    flib.ZMRaddgenconstrAbs(model.h, b"g", 0, 1)
    model.update()
    assert flib.ZMRdelvars(model.h, 1, ints(1)) == 0
    assert flib.ZMRwrite(model.h, str(path).encode()) != 0
    assert path.read_text() == "precious\n"
    flib.ZMRdelgenconstrs(model.h, 1, ints(0))
    assert flib.ZMRwrite(model.h, str(path).encode()) == 0
    assert "x" in path.read_text() and (os.stat(path).st_mode & 0o777) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["keep.lp"]  # no temporary file left
    assert flib.ZMRwrite(model.h, str(tmp_path / "no" / "dir.lp").encode()) == ERROR_FILE_WRITE
    assert "dir.lp" in model.err()
    (tmp_path / "isdir.mps").mkdir()
    assert flib.ZMRwrite(model.h, str(tmp_path / "isdir.mps").encode()) == ERROR_FILE_WRITE
    assert flib.ZMRwrite(model.h, str(tmp_path / "m.xyz").encode()) == ERROR_INVALID_ARGUMENT


# ---- data files ----


@pytest.fixture
def solved(flib, model):
    for name in (b"x", b"y z", None):
        model.addvar(name=name, ub=10.0)
    model.update()
    model.addconstr([0, 1], [1.0, 1.0], b"<", 5.0, b"cap")
    model.update()
    assert flib.ZMRtest_setsolution(model.h, 3, dbls(1.5, 2.0, 0.0), 3.5) == 0
    return model


def test_mip_start_round_trip_and_pending_read(flib, env, solved, tmp_path):
    path = tmp_path / "s.mst"
    assert flib.ZMRwrite(solved.h, str(path).encode()) == 0
    assert path.read_text().splitlines() == ["# MIP start", "x 1.5", '"y z" 2', "C2 0"]
    other = Model(flib, env)
    try:
        for name in (b"C2", b"y z", b"x", b"extra"):  # C2 is a real name here
            other.addvar(name=name)
        other.update()
        assert flib.ZMRread(other.h, str(path).encode()) == 0
        assert other.dbl(b"Start", 2)[1] == UNDEFINED  # waits for the update
        other.update()
        assert [other.dbl(b"Start", j)[1] for j in range(4)] == [0.0, 2.0, 1.5, UNDEFINED]
    finally:
        other.free()


def test_data_files_need_their_data(flib, model, tmp_path):
    model.addvar(name=b"x")
    model.update()
    for suffix in ("mst", "sol", "bas", "json"):
        assert flib.ZMRwrite(model.h, str(tmp_path / f"n.{suffix}").encode()) == ERROR_DATA_NOT_AVAILABLE
        assert not (tmp_path / f"n.{suffix}").exists()


def test_basis_hints_and_priorities_round_trip(flib, solved, tmp_path):
    lib, h = flib, solved.h
    lib.ZMRsetintattrelement(h, b"VBasis", 0, 0)
    lib.ZMRsetintattrelement(h, b"VBasis", 1, -2)
    lib.ZMRsetintattrelement(h, b"VBasis", 2, -1)
    lib.ZMRsetintattrelement(h, b"CBasis", 0, -3)
    lib.ZMRsetdblattrelement(h, b"VarHintVal", 1, 0.25)
    lib.ZMRsetintattrelement(h, b"VarHintPri", 1, 7)
    lib.ZMRsetintattrelement(h, b"BranchPriority", 2, -4)
    solved.update()
    # The solution stored made no basis: the basis set is a start, not the
    # solve's, until the results are discarded.
    assert lib.ZMRwrite(h, str(tmp_path / "d.bas").encode()) == ERROR_DATA_NOT_AVAILABLE
    lib.ZMRreset(h, 0)
    for suffix in ("bas", "hnt", "ord"):
        assert lib.ZMRwrite(h, str(tmp_path / f"d.{suffix}").encode()) == 0, solved.err()
    assert (tmp_path / "d.bas").read_text().splitlines()[1:] == [
        "V x basic",
        'V "y z" upper',
        "V C2 lower",
        "C cap superbasic",
    ]
    assert (tmp_path / "d.hnt").read_text().splitlines()[1:] == ['"y z" 0.25 7']
    assert (tmp_path / "d.ord").read_text().splitlines()[1:] == ["C2 -4"]
    lib.ZMRreset(h, 1)
    for suffix in ("bas", "hnt", "ord"):
        assert lib.ZMRread(h, str(tmp_path / f"d.{suffix}").encode()) == 0, solved.err()
    solved.update()
    vb = ctypes.c_int()
    assert [lib.ZMRgetintattrelement(h, b"VBasis", j, ctypes.byref(vb)) or vb.value for j in range(3)] == [
        0,
        -2,
        -1,
    ]
    assert solved.dbl(b"VarHintVal", 1)[1] == 0.25 and solved.dbl(b"VarHintVal", 0)[1] == UNDEFINED
    pri = ctypes.c_int()
    lib.ZMRgetintattrelement(h, b"BranchPriority", 2, ctypes.byref(pri))
    assert pri.value == -4


def test_basis_status_may_be_given_as_its_code(flib, solved, tmp_path):
    path = tmp_path / "codes.bas"
    path.write_text('V x -2\nV "y z" 0\nV C2 -1\nC cap -3\n')
    # Without a solution standing, the basis read reads as given.
    flib.ZMRreset(solved.h, 0)
    assert flib.ZMRread(solved.h, str(path).encode()) == 0, solved.err()
    solved.update()
    got = ctypes.c_int()
    assert [
        flib.ZMRgetintattrelement(solved.h, b"VBasis", j, ctypes.byref(got)) or got.value for j in range(3)
    ] == [-2, 0, -1]
    assert flib.ZMRgetintattrelement(solved.h, b"CBasis", 0, ctypes.byref(got)) == 0 and got.value == -3


@pytest.mark.parametrize(
    "suffix,content,fragment",
    [
        ("mst", "x 1\ny\n", "line 2"),
        ("mst", "# c\nx one\n", "line 2"),
        ("mst", '"x 1\n', "line 1"),
        ("bas", "V x nowhere\n", "line 1"),
        ("bas", "Q x basic\n", "line 1"),
        ("bas", "V x 1\n", "line 1"),
        ("bas", "V x lower\nC cap -1.5\n", "line 2"),
        ("ord", "x 1.5\n", "line 1"),
        ("hnt", "x 1 2 3\n", "line 1"),
    ],
)
def test_malformed_data_files_change_nothing(flib, solved, tmp_path, suffix, content, fragment):
    path = tmp_path / f"bad.{suffix}"
    path.write_text(content)
    assert flib.ZMRread(solved.h, str(path).encode()) == ERROR_FILE_READ
    assert fragment in solved.err() and str(path) in solved.err()
    assert flib.ZMRtest_haspending(solved.h) == 0


def test_read_refusals(flib, solved, tmp_path):
    assert flib.ZMRread(solved.h, str(tmp_path / "none.mst").encode()) == ERROR_FILE_READ
    for name in (b"m.lp", b"m.json", b"m.txt"):
        assert flib.ZMRread(solved.h, name) == ERROR_INVALID_ARGUMENT
    assert flib.ZMRread(None, b"m.mst") == ERROR_NULL_ARGUMENT
    assert flib.ZMRwrite(None, b"m.lp") == ERROR_NULL_ARGUMENT


def test_parameter_files_through_the_model_environment(flib, solved, tmp_path):
    menv = flib.ZMRgetenv(solved.h)
    assert flib.ZMRsetdblparam(menv, b"TimeLimit", 100.0) == 0
    assert flib.ZMRsetstrparam(menv, b"WorkerPassword", b"hunter2") == 0
    path = tmp_path / "p.prm"
    assert flib.ZMRwrite(solved.h, str(path).encode()) == 0
    text = path.read_text()
    assert "TimeLimit" in text and "hunter2" not in text and "WorkerPassword" not in text
    path.write_text("# changed\nIterationLimit 1000\nMethod 9\n")
    assert flib.ZMRread(solved.h, str(path).encode()) == 10008
    assert "line 3" in solved.err()
    path.write_text("iterationlimit   1000\n")
    assert flib.ZMRread(solved.h, str(path).encode()) == 0
    v = ctypes.c_double()
    flib.ZMRgetdblparaminfo.argtypes = [vp, ctypes.c_char_p] + [ctypes.POINTER(ctypes.c_double)] * 4
    flib.ZMRgetdblparaminfo(menv, b"IterationLimit", ctypes.byref(v), None, None, None)
    assert v.value == 1000.0


def test_json_solution(flib, solved, tmp_path):
    lib, h = flib, solved.h
    lib.ZMRsetstrattrelement(h, b"VarName", 0, b'q"uote\\ \xff\n')
    solved.update()
    lib.ZMRtest_setsolution(h, 3, dbls(1.5, 2.0, 0.0), 3.5)
    buf = ctypes.c_void_p()
    assert lib.ZMRgetjsonsolution(h, ctypes.byref(buf)) == 0
    text = ctypes.string_at(buf.value)
    lib.ZMRfree(buf)
    doc = json.loads(text.decode("utf-8"))
    assert doc["SolutionInfo"]["Status"] == 2 and doc["SolutionInfo"]["SolCount"] == 1
    assert doc["SolutionInfo"]["ObjVal"] == 3.5
    # Detail 0: the non-zero values only; invalid UTF-8 becomes U+FFFD.
    assert doc["Vars"] == [{"VarName": 'q"uote\\ \ufffd\n', "X": 1.5}, {"VarName": "y z", "X": 2.0}]
    lib.ZMRsetintparam(lib.ZMRgetenv(h), b"JSONSolDetail", 1)
    path = tmp_path / "s.json"
    assert lib.ZMRwrite(h, str(path).encode()) == 0
    doc = json.loads(path.read_text())
    assert [v["VarName"] for v in doc["Vars"]][1:] == ["y z", "C2"]
    assert (
        doc["LinConstrs"] == [{"ConstrName": "cap", "Slack": 1.5}]
        or doc["LinConstrs"][0]["ConstrName"] == "cap"
    )
    lib.ZMRreset(h, 0)
    assert lib.ZMRgetjsonsolution(h, ctypes.byref(buf)) == ERROR_DATA_NOT_AVAILABLE
    assert lib.ZMRgetjsonsolution(h, None) == ERROR_NULL_ARGUMENT


@pytest.mark.parametrize(
    "text,check",
    [
        # The dialect another LP writer uses: short headers, signed numbers,
        # empty sections, a constant in the objective.
        (
            "\\Problem name: other\nmin\n obj: -10 a +13 b  +7\nst\n w: +3 a +4 b <= +7\nbounds\n a <= 1\n"
            "bin\n b\ngen\nsemi\nend\n",
            lambda d: (
                d[("var", 0)][:4] == [0.0, 1.0, -10.0, b"C"]
                and d[("var", 1)][:4] == [0.0, 1.0, 13.0, b"B"]
                and d["ObjCon"] == 7.0
                and d["ModelName"] == b"other"
            ),
        ),
        # Constraints over several lines, a constant on the left, ranges both ways.
        (
            "Maximize\n x + y\nSubject To\n c: 2 x\n + 3 y - 4\n >= 1\n r: 5 >= x + y >= -2\nEnd\n",
            lambda d: (
                d[("row", 0)] == [[(0, 2.0), (1, 3.0)], b">", 5.0, "c"]
                and d[b"ModelSense"] == -1
                and d[("var", 2)][:2] == [-2.0, 5.0]
            ),
        ),
        # Indicator in the constraint section, SOS with negative weights, no labels.
        (
            "Minimize\n obj: x + y + b\nSubject To\n b = 1 -> x + y <= 3\nSOS\n S1:: x:-1 y:2\n s2: S2:: x:1 y:3\n"
            "Binaries\n b\nEnd\n",
            lambda d: (
                d[b"NumGenConstrs"] == 1 and d[("sos", 0)] == [1, [0, 1], [-1.0, 2.0]] and d[b"NumSOS"] == 2
            ),
        ),
        # Quadratic terms with a factor and a square of a sum's terms.
        (
            "Minimize\n obj: [ x * y + 3 x ^ 2 ] / 2\nSubject To\n q: x + 2 [ y ^ 2 ] >= 1\nEnd\n",
            lambda d: d["Q"] == [(0, 0, 1.5), (0, 1, 0.5)] and d[("qc", 0)][1] == [(1, 1, 2.0)],
        ),
    ],
)
def test_lp_dialects_read(flib, env, tmp_path, text, check):
    path = tmp_path / "d.lp"
    path.write_text(text)
    code, h = read_model(flib, env, path)
    assert code == 0, flib.ZMRgeterrormsg(env)
    try:
        assert check(dump(flib, h))
    finally:
        flib.ZMRfreemodel(h)


def test_writes_through_links_and_into_devices(flib, model, tmp_path):
    model.addvar(name=b"x", obj=1.0)
    model.update()
    real = tmp_path / "real.lp"
    real.write_text("old\n")
    link = tmp_path / "link.lp"
    link.symlink_to(real)
    assert flib.ZMRwrite(model.h, str(link).encode()) == 0
    assert link.is_symlink() and "obj:" in real.read_text()
    # A device is written in place, never replaced by a regular file.
    dev = tmp_path / "null.mps"
    dev.symlink_to("/dev/null")
    assert flib.ZMRwrite(model.h, str(dev).encode()) == 0
    assert os.path.exists("/dev/null") and not os.path.isfile("/dev/null")


@pytest.mark.parametrize(
    "text,check",
    [
        # QMATRIX lists both triangles of Q in 1/2 x'Qx; OBJSENSE on one line.
        (
            "NAME q\nOBJSENSE MAX\nROWS\n N o\nCOLUMNS\n x o 1\n y o 1\nQMATRIX\n x x 2\n x y 1\n y x 1\nENDATA\n",
            lambda d: d["Q"] == [(0, 0, 1.0), (0, 1, 1.0)] and d[b"ModelSense"] == -1,
        ),
        # QCMATRIX: the whole matrix, no 1/2; the row's linear part in COLUMNS.
        (
            "NAME q\nROWS\n N o\n L qc\nCOLUMNS\n x qc 2\n y o 1\nRHS\n rhs qc 4\nQCMATRIX qc\n x x 1\n x y 1.5\n y x 1.5\n"
            "ENDATA\n",
            lambda d: (
                d[("qc", 0)] == [[(0, 2.0)], [(0, 0, 1.0), (0, 1, 3.0)], b"<", 4.0, "qc"]
                and d[b"NumConstrs"] == 0
            ),
        ),
        # Every bound kind, integer markers, a second free row that is ignored.
        (
            "NAME b\nROWS\n N o\n N other\n G c\nCOLUMNS\n M 'MARKER' 'INTORG'\n i o 1 c 1\n s other 5 c 1\n"
            " M 'MARKER' 'INTEND'\n b o 1\n sc o 1\n u c 1\n l c 1\nRHS\n RHS c 1 other 9\nBOUNDS\n UP BND i 9\n"
            " SC BND s 4\n BV BND b\n SC BND sc 3\n LO BND sc 1\n UI BND u 7\n LI BND l -2\n PL BND l\nENDATA\n",
            lambda d: (
                [d[("var", j)][:2] + [d[("var", j)][3]] for j in range(6)]
                == [
                    [0.0, 9.0, b"I"],
                    [0.0, 4.0, b"N"],
                    [0.0, 1.0, b"B"],
                    [1.0, 3.0, b"S"],
                    [0.0, 7.0, b"I"],
                    [-2.0, 1e100, b"I"],
                ]
                and d[b"NumConstrs"] == 1
            ),
        ),
        # A negative upper bound alone frees the lower bound; SOS sets.
        (
            "NAME s\nROWS\n N o\nCOLUMNS\n x o 1\n y o 1\nBOUNDS\n UP BND x -1\nSOS\n S2 SOS s1 1\n x 1\n y 2\n"
            " S1 SOS s2\n set2 y 4\nENDATA\n",
            lambda d: (
                d[("var", 0)][:2] == [-1e100, -1.0]
                and d[("sos", 0)] == [2, [0, 1], [1.0, 2.0]]
                and d[("sos", 1)] == [1, [1], [4.0]]
            ),
        ),
    ],
)
def test_mps_dialects_read(flib, env, tmp_path, text, check):
    path = tmp_path / "d.mps"
    path.write_text(text)
    code, h = read_model(flib, env, path)
    assert code == 0, flib.ZMRgeterrormsg(env)
    try:
        assert check(dump(flib, h))
    finally:
        flib.ZMRfreemodel(h)


@pytest.mark.parametrize("suffix", ["lp", "mps", "rlp", "rew"])
def test_small_models_round_trip(flib, env, model, tmp_path, suffix):
    shapes = []
    shapes.append(dump(flib, model.h, names=False))  # empty model
    path = tmp_path / f"e.{suffix}"
    text_of(flib, model.h, path)
    code, h = read_model(flib, env, path)
    assert code == 0, flib.ZMRgeterrormsg(env)
    assert dump(flib, h, names=False) == shapes[0]
    flib.ZMRfreemodel(h)
    # Variables only, no rows; an empty row on a model with no variable
    # is written with a constant left-hand side.
    model.addconstr([], [], b">", -1.0, None)
    model.update()
    text_of(flib, model.h, path)
    code, h = read_model(flib, env, path)
    assert code == 0, flib.ZMRgeterrormsg(env)
    assert dump(flib, h, names=False) == dump(flib, model.h, names=False)
    flib.ZMRfreemodel(h)


NAME_POOL = [
    b"x",
    b"y z",
    b"",
    b"free",
    b"C1",
    b"R0",
    "ü".encode(),
    b"a:b",
    b"[q]",
    b"e1",
    b"inf",
    b"x",
    b"-neg",
    b"1st",
    b"tab\tbed",
    b'quote"d',
    b"back\\slash",
    b"obj",
    b"MARKER",
    b"'INTORG'",
]
VALUE_POOL = [0.0, 1.0, -1.0, 0.1, 1 / 3, 1e-300, 5e40, 9.9e99, -2.5e-7, 123456789.125, 2.0**-40]


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("suffix", ["lp", "mps"])
def test_random_models_round_trip(flib, env, model, tmp_path, seed, suffix):
    import random

    rng = random.Random(seed)
    nv = rng.randint(1, 25)
    for _ in range(nv):
        t = rng.choice(b"CCCIBSN")
        lb = rng.choice([0.0, -1e100, -3.0, rng.choice(VALUE_POOL)])
        ub = rng.choice([1e100, 4.0, lb, abs(rng.choice(VALUE_POOL)) + max(lb, 0.0)])
        flib.ZMRaddvar(
            model.h, 0, None, None, rng.choice(VALUE_POOL), lb, ub, bytes([t]), rng.choice(NAME_POOL) or None
        )
    model.update()
    for _ in range(rng.randint(0, 20)):
        k = rng.randint(0, min(nv, 6))
        cols = rng.sample(range(nv), k)
        model.addconstr(
            cols,
            [rng.choice(VALUE_POOL[1:]) for _ in cols],
            rng.choice([b"<", b">", b"="]),
            rng.choice(VALUE_POOL + [1e100, -1e100]),
            rng.choice(NAME_POOL) or None,
        )
    if rng.random() < 0.5:
        flib.ZMRaddrangeconstr(model.h, 1, ints(0), dbls(2.0), rng.choice([-1e100, -2.0]), 7.0, b"r")
    q = [(rng.randrange(nv), rng.randrange(nv), rng.choice(VALUE_POOL[1:])) for _ in range(rng.randint(0, 4))]
    if q:
        flib.ZMRsetobjective(
            model.h,
            rng.choice([1, -1]),
            rng.choice(VALUE_POOL),
            0,
            None,
            None,
            len(q),
            ints(*[a for a, _, _ in q]),
            ints(*[b for _, b, _ in q]),
            dbls(*[v for _, _, v in q]),
        )
    model.update()
    path = tmp_path / f"r.{suffix}"
    first = text_of(flib, model.h, path)
    code, h = read_model(flib, env, path)
    assert code == 0, (flib.ZMRgeterrormsg(env), first)
    try:
        assert dump(flib, h) == dump(flib, model.h)
    finally:
        flib.ZMRfreemodel(h)


def test_objective_count_is_bounded_by_the_file(flib, env, tmp_path):
    # Each further objective holds one coefficient per variable: many short
    # objective lines over many variables must not claim memory the file's
    # size cannot justify.
    nv, nobj = 2000, 8000
    lines = [
        "Minimize",
        " obj: " + " + ".join(f"x{j}" for j in range(nv)),
        "MultiObj",
        " 0 priority 0 weight 1 abstol 0 reltol 0",
    ]
    lines += [f" {k} priority 0 weight 1 abstol 0 reltol 0 constant 0 : + x0" for k in range(1, nobj)]
    path = tmp_path / "many.lp"
    path.write_text("\n".join(lines + ["End", ""]))
    code, h = read_model(flib, env, path)
    assert code == ERROR_FILE_READ and "too many objectives" in flib.ZMRgeterrormsg(env).decode()
