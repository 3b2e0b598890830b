"""Model and data files: round trips, refusals that name file and line,
atomic writes, and the data files of a model."""

import bz2
import ctypes
import gzip
import json
import os

import pytest

from conftest import (ERROR_DATA_NOT_AVAILABLE, ERROR_INVALID_ARGUMENT, ERROR_NULL_ARGUMENT,
                      UNDEFINED, Model, dbls, ints, vp)
from test_files_support import (ERROR_FILE_READ, ERROR_FILE_WRITE, bind, build_rich, dump,
                                read_model)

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


@pytest.mark.parametrize("name,model_file,attr_file", [
    (b"m.lp", 1, 0), (b"m.MPS", 1, 0), (b"m.rlp.gz", 1, 0), (b"m.rew.bz2", 1, 0), (b"dir.lp/m.mps", 1, 0),
    (b"m.mst", 0, 1), (b"m.bas", 0, 1), (b"m.sol", 0, 1), (b"m.hnt", 0, 1), (b"m.ord", 0, 1),
    (b"m.json", 0, 1), (b"m.prm", 0, 0), (b"m.mst.gz", 0, 0), (b"m.txt", 0, 0), (b".lp", 0, 0),
    (b"lp", 0, 0), (b"m.lp.zip", 0, 0),
])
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


@pytest.mark.parametrize("suffix,prefixes", [("rlp", ("C", "R", "QC", "GC")), ("rew.gz", ("C", "R", "QC", "GC"))])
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


@pytest.mark.parametrize("suffix,content,fragment", [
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
    ("lp", "\\@name V x \"unterminated\nMinimize\n obj: x\nEnd\n", "line 1"),
    ("mps", "NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x c 1\n x d 2\nRHS\nENDATA\n", "line 7"),
    ("mps", "NAME t\nROWS\n N obj\n X c\nENDATA\n", "line 4"),
    ("mps", "NAME t\nROWS\n N obj\nCOLUMNS\n x obj one\nENDATA\n", "line 5"),
    ("mps", "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\nBOUNDS\n UP BND y 1\nENDATA\n", "line 7"),
    ("mps", "NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1\n", "ENDATA"),
    ("mps", "NAME t\nROWS\n N obj\nFOO\nENDATA\n", "line 4"),
    ("mps", "NAME t\nROWS\n N obj\n L c\n L c\nENDATA\n", "line 5"),
])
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
    assert flib.ZMRreadmodel(env, str(tmp_path / "m.txt").encode(), ctypes.byref(out)) == ERROR_INVALID_ARGUMENT
    assert flib.ZMRreadmodel(None, b"x.lp", ctypes.byref(out)) == ERROR_NULL_ARGUMENT
    assert flib.ZMRreadmodel(env, None, ctypes.byref(out)) == ERROR_NULL_ARGUMENT
    (tmp_path / "d.lp").mkdir()
    assert flib.ZMRreadmodel(env, str(tmp_path / "d.lp").encode(), ctypes.byref(out)) == ERROR_FILE_READ
    (tmp_path / "bad.lp.gz").write_bytes(b"\x1f\x8b\x08\x00garbage")
    assert flib.ZMRreadmodel(env, str(tmp_path / "bad.lp.gz").encode(), ctypes.byref(out)) == ERROR_FILE_READ
    (tmp_path / "cut.mps.bz2").write_bytes(b"BZh91AY&SY")
    assert flib.ZMRreadmodel(env, str(tmp_path / "cut.mps.bz2").encode(), ctypes.byref(out)) == ERROR_FILE_READ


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
    path.write_text("\\ comment\nMaximize\n obj: 2 x + y\nSubject To\n -1 <= x + y <= 3\nBounds\n y free\nEnd\n")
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
            [-5.0, 5.0], [-1e100, 4.0], [3.0, 3.0], [2.0, 8.0], [2.0, 5.0], [-1.0, 1.0]]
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
        for name in (b"C2", b"y z", b"x", b"extra"):   # C2 is a real name here
            other.addvar(name=name)
        other.update()
        assert flib.ZMRread(other.h, str(path).encode()) == 0
        assert other.dbl(b"Start", 2)[1] == UNDEFINED          # waits for the update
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
    for suffix in ("bas", "hnt", "ord"):
        assert lib.ZMRwrite(h, str(tmp_path / f"d.{suffix}").encode()) == 0, solved.err()
    assert (tmp_path / "d.bas").read_text().splitlines()[1:] == [
        "V x basic", 'V "y z" upper', "V C2 lower", "C cap superbasic"]
    assert (tmp_path / "d.hnt").read_text().splitlines()[1:] == ['"y z" 0.25 7']
    assert (tmp_path / "d.ord").read_text().splitlines()[1:] == ["C2 -4"]
    lib.ZMRreset(h, 1)
    for suffix in ("bas", "hnt", "ord"):
        assert lib.ZMRread(h, str(tmp_path / f"d.{suffix}").encode()) == 0, solved.err()
    solved.update()
    vb = ctypes.c_int()
    assert [lib.ZMRgetintattrelement(h, b"VBasis", j, ctypes.byref(vb)) or vb.value for j in range(3)] == [0, -2, -1]
    assert solved.dbl(b"VarHintVal", 1)[1] == 0.25 and solved.dbl(b"VarHintVal", 0)[1] == UNDEFINED
    pri = ctypes.c_int()
    lib.ZMRgetintattrelement(h, b"BranchPriority", 2, ctypes.byref(pri))
    assert pri.value == -4


@pytest.mark.parametrize("suffix,content,fragment", [
    ("mst", "x 1\ny\n", "line 2"),
    ("mst", "# c\nx one\n", "line 2"),
    ("mst", '"x 1\n', "line 1"),
    ("bas", "V x nowhere\n", "line 1"),
    ("bas", "Q x basic\n", "line 1"),
    ("ord", "x 1.5\n", "line 1"),
    ("hnt", "x 1 2 3\n", "line 1"),
])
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
    assert doc["LinConstrs"] == [{"ConstrName": "cap", "Slack": 1.5}] or doc["LinConstrs"][0]["ConstrName"] == "cap"
    lib.ZMRreset(h, 0)
    assert lib.ZMRgetjsonsolution(h, ctypes.byref(buf)) == ERROR_DATA_NOT_AVAILABLE
    assert lib.ZMRgetjsonsolution(h, None) == ERROR_NULL_ARGUMENT
