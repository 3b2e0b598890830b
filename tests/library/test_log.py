"""The log channel: file and callback, gating, one line per callback call."""

import ctypes

from conftest import ERROR_FILE_WRITE, ERROR_NULL_ARGUMENT, LOGCB, Model


def capture(lib, setter, handle):
    lines = []
    cb = LOGCB(lambda msg, _: lines.append(msg.decode()) or 0)
    assert setter(handle, cb, None) == 0
    return lines, cb


def test_messages_reach_callback_and_file(lib, env, tmp_path):
    log = tmp_path / "run.log"
    lines, cb = capture(lib, lib.ZMRsetlogcallbackfuncenv, env)
    assert lib.ZMRsetstrparam(env, b"LogFile", str(log).encode()) == 0
    assert lib.ZMRmsg(env, b"first\nsecond\n") == 0
    assert lines == ["first\n", "second\n"]
    assert log.read_text() == "first\nsecond\n"
    # LogToConsole 0 stops the callback only; OutputFlag 0 silences everything.
    lib.ZMRsetintparam(env, b"LogToConsole", 0)
    lib.ZMRmsg(env, b"file only\n")
    lib.ZMRsetintparam(env, b"LogToConsole", 1)
    lib.ZMRsetintparam(env, b"OutputFlag", 0)
    lib.ZMRmsg(env, b"nowhere\n")
    assert lines == ["first\n", "second\n"]
    assert log.read_text().endswith("file only\n")
    assert lib.ZMRmsg(None, b"x\n") == ERROR_NULL_ARGUMENT


def test_parameter_sets_are_quiet_and_bad_logfile_keeps_the_old(lib, env, tmp_path):
    lines, cb = capture(lib, lib.ZMRsetlogcallbackfuncenv, env)
    good = tmp_path / "good.log"
    assert lib.ZMRsetstrparam(env, b"LogFile", str(good).encode()) == 0
    bad = str(tmp_path / "missing" / "dir" / "x.log").encode()
    assert lib.ZMRsetstrparam(env, b"LogFile", bad) == ERROR_FILE_WRITE
    buf, n = ctypes.create_string_buffer(600), ctypes.c_int()
    lib_get = lib.ZMRgetlongstrparam
    lib_get.argtypes = [
        ctypes.c_void_p,
        ctypes.c_char_p,
        ctypes.c_char_p,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_int),
    ]
    assert lib_get(env, b"LogFile", buf, 600, ctypes.byref(n)) == 0
    assert buf.value == str(good).encode()
    lib.ZMRsetintparam(env, b"Threads", 2)
    lib.ZMRsetstrparam(env, b"ServerPassword", b"hunter2")
    assert lines == []
    lib.ZMRmsg(env, b"still here\n")
    assert good.read_text() == "still here\n"


def test_model_env_copies_the_callback_and_has_its_own_slot(lib, env):
    lines, cb = capture(lib, lib.ZMRsetlogcallbackfuncenv, env)
    m = Model(lib, env)
    own = lib.ZMRgetenv(m.h)
    lib.ZMRmsg(own, b"from model\n")
    assert lines == ["from model\n"]
    model_lines, cb2 = capture(lib, lib.ZMRsetlogcallbackfunc, m.h)
    lib.ZMRmsg(own, b"to model slot\n")
    lib.ZMRmsg(env, b"to env\n")
    assert model_lines == ["to model slot\n"]
    assert lines == ["from model\n", "to env\n"]
    m.free()


def test_readparams_is_all_or_nothing(lib, env, tmp_path):
    good = tmp_path / "ok.prm"
    good.write_text("Threads 3\nMethod 1\n")
    bad = tmp_path / "bad.prm"
    bad.write_text("Threads 5\nNoSuchParam 1\n")
    assert lib.ZMRreadparams(env, str(bad).encode()) != 0
    assert b"bad.prm" in lib.ZMRgeterrormsg(env)
    v = ctypes.c_int()
    lib.ZMRgetintparaminfo(env, b"Threads", ctypes.byref(v), None, None, None)
    assert v.value == 0
    assert lib.ZMRreadparams(env, str(good).encode()) == 0
    lib.ZMRgetintparaminfo(env, b"Threads", ctypes.byref(v), None, None, None)
    assert v.value == 3
