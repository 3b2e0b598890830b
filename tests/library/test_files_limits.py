"""Model and parameter files that are cut short, hostile or written by other
tools: refused with the file and line, or read as the writer meant."""

import ctypes
import os

import pytest

from conftest import vp
from files_support import ERROR_FILE_READ, bind, dump, read_model

DATA = os.path.join(os.path.dirname(os.path.dirname(__file__)), "data")


@pytest.fixture(scope="module")
def flib(lib):
    return bind(lib)


def read_text(flib, env, tmp_path, text, suffix="lp"):
    path = tmp_path / f"m.{suffix}"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    code, h = read_model(flib, env, path)
    if code:
        return code, flib.ZMRgeterrormsg(env).decode(), None
    try:
        return 0, "", dump(flib, h)
    finally:
        flib.ZMRfreemodel(h)


LP_FILES = sorted(name for name in os.listdir(DATA) if name.endswith(".lp"))


@pytest.mark.parametrize("name", LP_FILES)
def test_every_cut_of_an_lp_file_before_its_end_is_refused(flib, env, tmp_path, name):
    with open(os.path.join(DATA, name), "rb") as f:
        whole = f.read()
    full = read_text(flib, env, tmp_path, whole)[2]
    end = whole.index(b"\nEnd") + len(b"\nEnd")
    for cut in range(1, len(whole)):
        code, text, d = read_text(flib, env, tmp_path, whole[:cut])
        if cut < end:
            # Cut inside a line or at a line end: never a model.
            assert code == ERROR_FILE_READ, cut
            assert str(tmp_path / "m.lp") in text and "line" in text
        else:
            assert code == 0 and d == full, cut
    lines = whole[: end - len(b"End")].count(b"\n")
    code, text, _ = read_text(flib, env, tmp_path, whole[: end - len(b"End")])
    assert text.endswith(f"line {lines}: the 'End' line is missing: the file may be cut short")


@pytest.mark.parametrize(
    "text,fragment",
    [
        # A statement that goes on over lines, cut at a line end.
        ("Minimize\n obj: x\nSubject To\n c: x +\n", "line 4"),
        ("Minimize\n obj: x +\n", "line 2"),
        ("Minimize\n obj: x\nBounds\n x <=\n", "line 4"),
        # A section header with nothing after it.
        ("Minimize\n obj: x\nSubject To\n c: x >= 1\nBounds\n", "line 5"),
        ("Minimize\n obj: x\nGenConstrs\n", "line 3"),
        # Whole statements without 'End', as a hand-written file may be: the
        # constraints after a cut at a line end would be gone unnoticed.
        ("Minimize\n obj: x + y\nSubject To\n c: x + y >= 10\nBinaries\n y\n", "line 6"),
        ("Minimize obj: x + y st c: x >= 1", "line 1"),
    ],
)
def test_lp_file_without_end_is_refused(flib, env, tmp_path, text, fragment):
    code, message, _ = read_text(flib, env, tmp_path, text)
    assert code == ERROR_FILE_READ
    assert message.endswith(f"{fragment}: the 'End' line is missing: the file may be cut short")


@pytest.mark.parametrize(
    "text,fragment",
    [
        (b"Minimize\n obj: x + x\x00y\nEnd\n", "line 2"),
        (b"Minimize\n obj: x\nSubject To\n c: x\x00 >= 1\nEnd\n", "line 4"),
        (b"NAME t\nROWS\n N obj\nCOLUMNS\n x\x00y obj 1\n x obj 1\nENDATA\n", "line 5"),
    ],
)
def test_nul_byte_in_a_name_is_refused(flib, env, tmp_path, text, fragment):
    code, message, _ = read_text(flib, env, tmp_path, text, "mps" if text.startswith(b"NAME") else "lp")
    assert code == ERROR_FILE_READ and fragment in message


@pytest.mark.parametrize(
    "suffix,text,check",
    [
        (
            "lp",
            "Minimize\n obj: 1.5D1 x + 2d-1 y\nSubject To\n c: x + y >= 1.0D3\nInteger\n x\nEnd\n",
            lambda d: (
                d[("var", 0)][2:4] == [15.0, b"I"]
                and d[("var", 1)][2:4] == [0.2, b"C"]
                and d[("row", 0)][2] == 1000.0
            ),
        ),
        (
            "mps",
            "NAME t\nROWS\n N obj\n G c\nCOLUMNS\n x obj 1.0D0 c 1\n s obj 1 c 1\nRHS\n RHS c 2.5D1\n"
            "BOUNDS\n SI BND s 7\nENDATA\n",
            lambda d: d[("row", 0)][2] == 25.0 and d[("var", 1)][1] == 7.0 and d[("var", 1)][3] == b"N",
        ),
        # Reversed comparison signs, numbers without a leading digit, and an
        # exponent mark without digits, which ends the number before the name
        # it starts ("2ey" is 2 ey).
        (
            "lp",
            "Minimize\n obj: .5 x + 2ey\nSubject To\n c: x + y =< 4\n d: x => .25\nEnd\n",
            lambda d: (
                d[("var", 0)][2] == 0.5
                and d[("var", 1)][2] == 2.0
                and d[("var", 2)][2] == 0.0
                and d[("row", 0)][1:3] == [b"<", 4.0]
                and d[("row", 1)][1:3] == [b">", 0.25]
            ),
        ),
    ],
)
def test_dialects_of_other_writers(flib, env, tmp_path, suffix, text, check):
    code, message, d = read_text(flib, env, tmp_path, text, suffix)
    assert code == 0, message
    assert check(d)


@pytest.mark.parametrize("lb,ub", [(0.0, 0.0), (1.0, 1.0)])
def test_fixed_binary_is_written_as_fx(flib, env, model, tmp_path, lb, ub):
    model.addvar(lb=lb, ub=ub, obj=1.0, vtype=b"B", name=b"b")
    model.update()
    path = tmp_path / "fixed.mps"
    assert flib.ZMRwrite(model.h, str(path).encode()) == 0
    bounds = path.read_text().split("BOUNDS\n")[1].split("ENDATA")[0].split()
    # Never "UP 0", which readers take for different bounds.
    assert "UP" not in bounds and bounds[bounds.index("FX") + 3] == repr(lb).rstrip("0").rstrip(".")
    code, h = read_model(flib, env, path)
    assert code == 0
    try:
        assert dump(flib, h)[("var", 0)][:4] == [lb, ub, 1.0, b"B"]
    finally:
        flib.ZMRfreemodel(h)


def test_devices_are_read_up_to_a_limit(flib, env, tmp_path):
    link = tmp_path / "zero.lp"
    link.symlink_to("/dev/zero")
    out = vp()
    assert flib.ZMRreadmodel(env, str(link).encode(), ctypes.byref(out)) == ERROR_FILE_READ
    assert out.value is None and "device or pipe" in flib.ZMRgeterrormsg(env).decode()
    prm = tmp_path / "zero.prm"
    prm.symlink_to("/dev/zero")
    assert flib.ZMRreadparams(env, str(prm).encode()) == ERROR_FILE_READ


@pytest.mark.parametrize(
    "content",
    [b"LogFile caf\xe9.log\n", b"Threads 1\nLogFile \xed\xa0\x80\n", b"Threads 1\n# \xff\nLogFile x\xc3\n"],
)
def test_parameter_file_that_is_not_utf8_is_refused(flib, env, tmp_path, content):
    path = tmp_path / "bad.prm"
    path.write_bytes(content)
    assert flib.ZMRreadparams(env, str(path).encode()) == ERROR_FILE_READ
    line = content.count(b"\n")
    assert f"line {line}" in flib.ZMRgeterrormsg(env).decode()
    value, default = ctypes.create_string_buffer(600), ctypes.create_string_buffer(600)
    assert flib.ZMRgetstrparaminfo(env, b"LogFile", value, default) == 0 and value.value == b""
