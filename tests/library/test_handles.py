"""Handles: NULL and stale handles get codes and texts, never a crash;
environments and models outlive each other safely."""

import ctypes

import pytest

from conftest import ERROR_INVALID_ARGUMENT, ERROR_NULL_ARGUMENT, Model, vp


def dead_env(lib):
    e = vp()
    assert lib.ZMRemptyenvadvinternal(ctypes.byref(e), 0, 11, 0, 3, *([None] * 7)) == 0
    assert lib.ZMRfreeenv(e) == 0
    return e


# (call, arguments after the handle)
ENV_CALLS = [
    ("ZMRstartenv", ()),
    ("ZMRfreeenv", ()),
    ("ZMRmsg", (b"hello\n",)),
    ("ZMRsetintparam", (b"OutputFlag", 0)),
    ("ZMRsetstrparam", (b"LogFile", b"")),
    ("ZMRresetparams", ()),
    ("ZMRdiscardtuneenvs", ()),
]

MODEL_CALLS = [
    ("ZMRupdatemodel", ()),
    ("ZMRreset", (0,)),
    ("ZMRaddvars", (1, 0, None, None, None, None, None, None, None, None)),
    ("ZMRsetintattr", (b"ModelSense", -1)),
    ("ZMRprefetchattr", (b"NumVars",)),
]


@pytest.mark.parametrize("name,args", ENV_CALLS)
@pytest.mark.parametrize("which", ["null", "stale"])
def test_bad_env_handle_gets_null_argument(lib, name, args, which):
    handle = None if which == "null" else dead_env(lib)
    assert getattr(lib, name)(handle, *args) == ERROR_NULL_ARGUMENT
    assert lib.ZMRgeterrormsg(handle)  # a static text, never NULL


@pytest.mark.parametrize("name,args", MODEL_CALLS)
@pytest.mark.parametrize("which", ["null", "stale"])
def test_bad_model_handle_gets_null_argument(lib, env, name, args, which):
    handle = None
    if which == "stale":
        m = Model(lib, env)
        handle = vp(m.h.value)
        m.free()
    assert getattr(lib, name)(handle, *args) == ERROR_NULL_ARGUMENT
    assert lib.ZMRgetmerrormsg(handle)
    v = ctypes.c_int(7)
    assert lib.ZMRgetintattr(handle, b"NumVars", ctypes.byref(v)) == ERROR_NULL_ARGUMENT
    assert v.value == 7  # untouched on failure


def test_foreign_pointer_is_refused_without_dereference(lib):
    junk = ctypes.create_string_buffer(64)
    p = ctypes.cast(junk, vp)
    assert lib.ZMRupdatemodel(p) == ERROR_NULL_ARGUMENT
    assert lib.ZMRstartenv(p) == ERROR_NULL_ARGUMENT
    assert lib.ZMRgetenv(p) is None


def test_pointer_returning_and_counting_calls_on_null(lib):
    assert lib.ZMRgetenv(None) is None
    assert lib.ZMRgettuneenv(None, 0) is None
    assert lib.ZMRgetconcurrentenv(None, 0) is None
    assert lib.ZMRgetnumparams(None) == 0
    assert lib.ZMRgetnumattributes(None) == 0
    assert lib.ZMRgetparamtype(None, b"OutputFlag") == -1
    name = ctypes.c_char_p(b"x")
    assert lib.ZMRgetattrname(None, 0, ctypes.byref(name)) != 0
    assert name.value is None


def test_model_outlives_its_creating_environment(lib):
    e = vp()
    lib.ZMRemptyenvadvinternal(ctypes.byref(e), 0, 11, 0, 3, *([None] * 7))
    lib.ZMRstartenv(e)
    m = Model(lib, e)
    own = lib.ZMRgetenv(m.h)
    assert lib.ZMRfreeenv(e) == 0
    assert m.addvar() == 0
    m.update()
    assert m.count(b"NumVars") == 1
    # The model's own environment is still usable and still the same pointer.
    assert lib.ZMRgetenv(m.h) == own
    assert lib.ZMRsetintparam(own, b"OutputFlag", 0) == 0
    m.free()
    # Freeing the model retires its environment.
    assert lib.ZMRsetintparam(own, b"OutputFlag", 1) == ERROR_NULL_ARGUMENT
    assert lib.ZMRgetenv(m.h) is None


def test_library_owned_environments_are_not_freed_by_freeenv(lib, env, model):
    own = lib.ZMRgetenv(model.h)
    assert lib.ZMRfreeenv(own) == ERROR_INVALID_ARGUMENT
    assert lib.ZMRgeterrormsg(own)
    assert lib.ZMRsetintparam(own, b"OutputFlag", 0) == 0
    tune = lib.ZMRgettuneenv(env, 3)
    assert tune and lib.ZMRgettuneenv(env, 3) == tune
    assert lib.ZMRgettuneenv(env, 64) is None and lib.ZMRgettuneenv(env, -1) is None
    assert lib.ZMRfreeenv(tune) == ERROR_INVALID_ARGUMENT
    assert lib.ZMRdiscardtuneenvs(env) == 0
    assert lib.ZMRsetintparam(tune, b"OutputFlag", 0) == ERROR_NULL_ARGUMENT


def test_addresses_are_never_reused(lib, env):
    seen = set()
    for _ in range(50):
        m = Model(lib, env)
        seen.add(m.h.value)
        seen.add(lib.ZMRgetenv(m.h))
        m.free()
    assert len(seen) == 100


def test_parameter_change_on_model_env_stays_in_that_model(lib, env):
    a, b = Model(lib, env), Model(lib, env)
    assert lib.ZMRsetintparam(lib.ZMRgetenv(a.h), b"UpdateMode", 0) == 0
    vals = []
    for handle in (env, lib.ZMRgetenv(a.h), lib.ZMRgetenv(b.h)):
        v = ctypes.c_int()
        lib.ZMRgetintparaminfo(handle, b"updatemode", ctypes.byref(v), None, None, None)
        vals.append(v.value)
    assert vals == [1, 0, 1]
    a.free()
    b.free()


def read_param(lib, handle, kind, name):
    if kind == "int":
        v = ctypes.c_int()
        assert lib.ZMRgetintparaminfo(handle, name, ctypes.byref(v), None, None, None) == 0
        return v.value
    if kind == "dbl":
        f = lib.ZMRgetdblparaminfo
        f.restype, f.argtypes = ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p] + [ctypes.c_void_p] * 4
        v = ctypes.c_double()
        assert f(handle, name, ctypes.byref(v), None, None, None) == 0
        return v.value
    f = lib.ZMRgetstrparaminfo
    f.restype, f.argtypes = ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    buf = ctypes.create_string_buffer(600)
    assert f(handle, name, buf, None) == 0
    return buf.value


def write_param(lib, handle, kind, name, value):
    setter = {"int": lib.ZMRsetintparam, "dbl": lib.ZMRsetdblparam, "str": lib.ZMRsetstrparam}[kind]
    assert setter(handle, name, value) == 0


@pytest.mark.parametrize(
    "kind, name, default, first, second",
    [
        ("int", b"BarIterLimit", 1000, 5, 7),
        ("dbl", b"Cutoff", 1e100, 5.5, -3.25),
        ("str", b"SolFiles", b"", b"first", b"second"),
    ],
)
def test_model_parameters_are_a_copy_in_both_directions(
    lib, env, tmp_path, kind, name, default, first, second
):
    # Models copied from one environment share its values until one side
    # writes: whichever side writes first, and however often, the others
    # keep what they had.
    early = Model(lib, env)
    write_param(lib, env, kind, name, first)
    late = Model(lib, env)
    write_param(lib, lib.ZMRgetenv(late.h), kind, name, second)
    handles = (env, lib.ZMRgetenv(early.h), lib.ZMRgetenv(late.h))
    assert [read_param(lib, h, kind, name) for h in handles] == [first, default, second]
    assert lib.ZMRresetparams(env) == 0
    assert [read_param(lib, h, kind, name) for h in handles] == [default, default, second]
    # A parameter file read into a model's copy stays there too.
    text = second.decode() if kind == "str" else repr(second)
    path = tmp_path / "one.prm"
    path.write_text(f"{name.decode()} {text}\n")
    assert lib.ZMRreadparams(lib.ZMRgetenv(early.h), str(path).encode()) == 0
    fresh = Model(lib, env)
    handles += (lib.ZMRgetenv(fresh.h),)
    assert [read_param(lib, h, kind, name) for h in handles] == [default, second, second, default]
    for m in (early, late, fresh):
        m.free()


def test_environment_creation(lib):
    e = vp()
    assert lib.ZMRemptyenvadvinternal(None, 0, 11, 0, 3, *([None] * 7)) == ERROR_NULL_ARGUMENT
    # A wrong version is refused, but the environment is stored to read the text from.
    assert lib.ZMRemptyenvadvinternal(ctypes.byref(e), 0, 10, 0, 0, *([None] * 7)) == ERROR_INVALID_ARGUMENT
    assert e.value and b"11.0.3" in lib.ZMRgeterrormsg(e)
    lib.ZMRfreeenv(e)
    # Unstarted environments make no models; starting twice is fine.
    lib.ZMRemptyenvadvinternal(ctypes.byref(e), 0, 11, 0, 3, *([None] * 7))
    m = vp(1)
    assert lib.ZMRnewmodel(e, ctypes.byref(m), b"", 0, None, None, None, None, None) == ERROR_INVALID_ARGUMENT
    assert m.value is None
    assert lib.ZMRstartenv(e) == 0 and lib.ZMRstartenv(e) == 0
    lib.ZMRfreeenv(e)
    assert lib.ZMRnewmodel(e, ctypes.byref(m), b"", 0, None, None, None, None, None) == ERROR_NULL_ARGUMENT


def test_version_and_platform(lib):
    a, b, c = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    lib.ZMRversion(ctypes.byref(a), ctypes.byref(b), ctypes.byref(c))
    assert (a.value, b.value, c.value) == (11, 0, 3)
    assert lib.ZMRplatform() == b"linux64"


def test_process_exit_with_live_objects(lib):
    # Exit handlers and static destructors run with models, their own
    # environments and tune environments still alive.
    import subprocess
    import sys
    import textwrap

    from conftest import library_path

    code = textwrap.dedent(f"""
        import ctypes
        lib = ctypes.CDLL({library_path()!r})
        vp = ctypes.c_void_p
        e = vp()
        lib.ZMRemptyenvadvinternal(ctypes.byref(e), 0, 11, 0, 3, *([None] * 7))
        lib.ZMRstartenv(e)
        for _ in range(3):
            m = vp()
            lib.ZMRnewmodel(e, ctypes.byref(m), b"m", 0, None, None, None, None, None)
            lib.ZMRaddvars(m, 5, 0, None, None, None, None, None, None, None, None)
        lib.ZMRgettuneenv(e, 1)
        print("done")
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "done"


def test_calls_from_another_thread_during_a_solve(lib, env):
    # While a solve runs, other threads get 10017, except the calls that are
    # safe at any time; the solve's own callback may read the model.
    import threading

    m = Model(lib, env)
    m.addvar(obj=1.0, lb=1.0)
    m.update()
    proto = ctypes.CFUNCTYPE(ctypes.c_int, vp, vp, ctypes.c_int, vp)
    in_solve, release = threading.Event(), threading.Event()
    inside = []

    def callback(h, cbdata, where, usrdata):
        if not in_solve.is_set():
            n = ctypes.c_int(-1)
            inside.append(lib.ZMRgetintattr(h, b"NumVars", ctypes.byref(n)))
            in_solve.set()
            release.wait(10)
        return 0

    cb = proto(callback)
    lib.ZMRsetcallbackfunc.argtypes = [vp, proto, vp]
    assert lib.ZMRsetcallbackfunc(m.h, cb, None) == 0
    lib.ZMRoptimize.argtypes = [vp]
    result = []
    worker = threading.Thread(target=lambda: result.append(lib.ZMRoptimize(m.h)))
    worker.start()
    try:
        assert in_solve.wait(10)
        assert m.addvar() == 10017
        assert lib.ZMRupdatemodel(m.h) == 10017
        assert b"optimized" in lib.ZMRgetmerrormsg(m.h)
        assert lib.ZMRgetenv(m.h)
        assert lib.ZMRmsg(lib.ZMRgetenv(m.h), b"from another thread\n") == 0
    finally:
        release.set()
        worker.join(30)
    assert result == [0] and inside == [0]
    assert m.addvar() == 0
    m.free()
