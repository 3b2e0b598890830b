import ctypes
import gc
import logging
import sys

import pytest

import zemlorpy
from zemlorpy import Env, ZemlorError


@pytest.fixture
def env():
    e = Env()
    yield e
    e.dispose()


@pytest.fixture
def trace():
    """The library's call records made while the test runs."""
    lib = ctypes.CDLL("libzemlor110.so")  # the copy the module already loaded
    lib.ZMRtest_trace_get.restype = ctypes.c_char_p
    lib.ZMRtest_trace_begin()
    yield lambda: lib.ZMRtest_trace_get().decode().splitlines()
    lib.ZMRtest_trace_end()


class TestAssembly:
    def test_class_namespace(self):
        assert Env.__mro__ == (Env, object)
        assert (Env.__module__, Env.__qualname__) == ("zemlorpy", "Env")
        assert Env.__doc__.startswith("\n  Zemlor environment object.  Methods on this object are:\n")
        assert Env.__doc__.endswith("'help(ZMR.param)'.\n  ")
        members = [
            k
            for k in vars(Env)
            if k not in ("__module__", "__doc__", "__qualname__", "__dict__", "__weakref__")
        ]
        assert members == [
            "__new__",
            "__init__",
            "__del__",
            "__repr__",
            "__enter__",
            "__exit__",
            "_paramlist",
            "_message",
            "_getParamInfo",
            "_getCommStats",
            "_Env__setone",
            "getParam",
            "setParam",
            "resetParams",
            "readParams",
            "writeParams",
            "start",
            "dispose",
            "close",
            "tuneModels",
            "getTuneEnv",
            "discardTuneEnvs",
        ]
        assert isinstance(Env.__dict__["__new__"], staticmethod)
        assert Env.__init__.__defaults__ == ("", False, None, None, False)
        assert Env.__init__.__kwdefaults__ is None
        assert (Env._Env__setone.__name__, Env._Env__setone.__qualname__) == ("__setone", "Env.__setone")
        assert not hasattr(Env, "__setone")

    @pytest.mark.parametrize(
        "name,layout",
        [
            ("getParam", "sections"),
            ("setParam", "sections"),
            ("dispose", "sections"),
            ("close", "sections"),
            ("getTuneEnv", "sections"),
            ("discardTuneEnvs", "sections"),
            ("start", "line"),
            ("tuneModels", "line"),
            ("_paramlist", None),
        ],
    )
    def test_method_help_layout(self, name, layout):
        doc = getattr(Env, name).__doc__
        if layout is None:
            assert doc is None
        elif layout == "line":
            assert "\n" not in doc and doc.endswith(".")
        else:
            assert doc.startswith("\n    ROUTINE:\n      ") and doc.endswith("\n    ")

    def test_new_takes_any_arguments_and_sets_cenv(self):
        e = Env.__new__(Env, 1, 2, x=3)
        assert e._cenv is None
        assert repr(e) == "<zemlorpy.Env, invalid or closed state>"
        e.dispose()  # nothing to release, and no error


class TestLifecycle:
    def test_started_environment(self, env):
        assert (env._user, env._empty, env._default) == (True, False, False)
        assert repr(env) == "<zemlorpy.Env, No parameter changes>"

    def test_empty_then_start(self, capsys):
        e = Env(empty=True, isDefault=True)
        try:
            assert e._empty is True and e._default is False
            e._message("before start")
            assert capsys.readouterr().out == "before start\n"
            assert e.start() is e
            assert e._empty is False
            e._message("after start")
            assert capsys.readouterr().out == "after start\n"
        finally:
            e.dispose()

    def test_unstarted_silent_when_output_off(self, capsys):
        e = Env(empty=True, params={"OutputFlag": 0})
        try:
            e._message("hidden")
            assert capsys.readouterr().out == ""
        finally:
            e.dispose()

    def test_dispose_twice_and_text_form(self):
        e = Env()
        e.dispose()
        e.dispose()
        assert e._cenv is None
        assert repr(e) == "<zemlorpy.Env, invalid or closed state>"

    def test_with_block_disposes_also_on_error(self):
        with Env() as e:
            assert isinstance(e, Env)
        assert e._cenv is None
        with pytest.raises(KeyError):
            with Env() as e2:
                raise KeyError("boom")
        assert e2._cenv is None

    def test_params_set_before_start(self):
        e = Env(params={"Threads": 2, "Method": 1})
        try:
            assert e.getParam("Threads") == 2
            assert repr(e) == "<zemlorpy.Env, Parameter changes: Threads=2, Method=1>"
        finally:
            e.dispose()

    def test_creation_sequence(self, trace):
        e = Env(params={"Threads": 2})
        e.dispose()
        steps = (
            "ZMRemptyenvadvinternal",
            "ZMRsetstrparam",
            "ZMRsetlogcallbackfuncenv",
            "ZMRsetintparam",
            "ZMRstartenv",
            "ZMRfreeenv",
        )
        assert [r for r in trace() if r.startswith(steps)] == [
            "ZMRemptyenvadvinternal(0,11,0,3)",
            "ZMRsetstrparam(LogFile)",
            "ZMRsetlogcallbackfuncenv",
            "ZMRsetintparam(Threads,2)",
            "ZMRstartenv",
            "ZMRfreeenv",
        ]

    def test_unknown_param_in_mapping_raises_and_releases(self, trace):
        with pytest.raises(ZemlorError) as info:
            Env(params={"NoSuchParameter": 1})
        assert (info.value.errno, info.value.message) == (0, "Unknown parameter 'NoSuchParameter'")
        gc.collect()
        assert trace().count("ZMRfreeenv") == 1
        assert "ZMRstartenv" not in trace()

    def test_refused_creation_keeps_the_library_text(self, monkeypatch, trace):
        monkeypatch.setattr(zemlorpy.ZMR, "VERSION_MAJOR", 12)
        with pytest.raises(ZemlorError) as info:
            Env()
        assert info.value.errno == 10003 and "12.0.3" in info.value.message
        # The exception keeps the code and the text, not the half-made Env.
        assert info.value.args == (10003, info.value.message)
        del info
        gc.collect()
        assert trace().count("ZMRfreeenv") == 1

    def test_logfile_must_be_text(self):
        with pytest.raises(AttributeError):
            Env(logfilename=5)

    def test_logfile_receives_log(self, tmp_path):
        path = tmp_path / "env.log"
        e = Env(str(path))
        e._message("to the file")
        e.dispose()
        assert "to the file\n" in path.read_text()

    def test_finaliser_releases(self, run_python):
        rc, out, err = run_python("""
            import gc, zemlorpy
            e = zemlorpy.Env()
            cenv = e._cenv
            del e
            gc.collect()
            print("ok")
        """)
        assert (rc, out, err) == (0, "ok\n", "")


class TestTextForm:
    def test_changed_parameters_in_library_order(self, env):
        env.setParam("Method", 1)
        env.setParam("Threads", 2)
        assert repr(env) == "<zemlorpy.Env, Parameter changes: Threads=2, Method=1>"

    def test_secret_shown_as_user_defined(self, env):
        env.setParam("WorkerPassword", "s3cret")
        assert repr(env) == "<zemlorpy.Env, Parameter changes: WorkerPassword=(user-defined)>"
        assert "s3cret" not in repr(env)

    def test_never_listed_flag(self, env):
        assert env._getParamInfo("ServiceHost")[6] & 0x10
        env.setParam("ServiceHost", "somewhere")
        assert repr(env) == "<zemlorpy.Env, No parameter changes>"


def test_comm_stats(env):
    stats = env._getCommStats()
    assert list(stats) == ["recvtime", "recvbytes", "recvmsgs", "sendtime", "sendbytes", "sendmsgs"]
    assert all(v == -1.0 for v in stats.values())


class TestTuning:
    def test_negative_number(self, env):
        with pytest.raises(ZemlorError) as info:
            env.getTuneEnv(-1)
        assert (info.value.errno, str(info.value)) == (-1, "Environment number must be non-negative")

    def test_borrowed_tune_envs(self, env, trace):
        a, b = env.getTuneEnv(0), env.getTuneEnv(0)
        assert isinstance(a, Env) and a is not b
        assert a._user is False
        capsule = a._cenv
        a.dispose()
        assert a._cenv is capsule and "ZMRfreeenv" not in trace()
        a.setParam("Method", 0)
        assert b.getParam("Method") == 0  # the same library environment, still alive

    def test_number_without_tune_env_gives_none(self, env):
        assert env.getTuneEnv(10**6) is None

    @pytest.mark.parametrize(
        "num,exc,text",
        [
            ("a", TypeError, None),
            (2**31, OverflowError, "value too large to convert to int"),
        ],
    )
    def test_number_conversion(self, env, num, exc, text):
        with pytest.raises(exc) as info:
            env.getTuneEnv(num)
        if text:
            assert str(info.value) == text

    def test_float_number_is_cut(self, env):
        env.getTuneEnv(1).setParam("Method", 2)
        assert env.getTuneEnv(1.9).getParam("Method") == 2

    def test_discard_then_stale_borrowed_env_is_safe(self, env):
        tune = env.getTuneEnv(0)
        tune.setParam("Method", 1)
        env.discardTuneEnvs()
        with pytest.raises(ZemlorError):
            tune.setParam("Method", 2)
        assert env.getTuneEnv(0).getParam("Method") == -1

    def test_empty_and_null_model_lists_reach_the_library(self, env, trace):
        class Holder:
            _cmodel = None

        for models in ([], [Holder()]):
            with pytest.raises(ZemlorError) as info:
                env.tuneModels(models)
            assert info.value.errno in (10002, 10003) and info.value.message
        assert [r for r in trace() if r.startswith("ZMRtunemodels")] == [
            "ZMRtunemodels(0)",
            "ZMRtunemodels(1)",
        ]

    def test_models_without_cmodel(self, env):
        with pytest.raises(AttributeError):
            env.tuneModels([object()])
        with pytest.raises(TypeError):
            env.tuneModels(iter([]))

    def test_sequence_that_lies_about_its_length(self, env):
        class Liar(list):
            def __len__(self):
                return 3

        class Holder:
            _cmodel = None

        with pytest.raises(RuntimeError):
            env.tuneModels(Liar([Holder()]))


class TestLogOutput:
    def test_message_reaches_stdout_and_logger(self, env, capsys, caplog):
        with caplog.at_level(logging.INFO, logger="zemlorpy"):
            env._message("hello log")
        assert capsys.readouterr().out == "hello log\n"
        assert [r.getMessage() for r in caplog.records if r.name == "zemlorpy"] == ["hello log"]

    def test_output_flag_silences(self, env, capsys):
        env.setParam("OutputFlag", 0)
        env._message("quiet")
        assert capsys.readouterr().out == ""


def _trampoline():
    capsule = zemlorpy.__pyx_capi__["logcallbackstub"]
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    address = get(capsule, b"int (__stdcall )(char *, void *)")
    return ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)(address)


class TestTrampoline:
    @pytest.mark.parametrize(
        "text,logged",
        [
            (b"one\n", "one"),
            (b"two\n\n", "two\n"),
            (b"no newline", "no newline"),
            (b"", ""),
        ],
    )
    def test_newline_handling(self, capsys, caplog, text, logged):
        with caplog.at_level(logging.INFO, logger="zemlorpy"):
            assert _trampoline()(text, None) == 0
        assert capsys.readouterr().out == text.decode()
        assert [r.getMessage() for r in caplog.records if r.name == "zemlorpy"] == [logged]

    @pytest.mark.parametrize("case", ["bad utf8", "no stdout", "no flush"])
    def test_failures_are_reported_not_raised(self, monkeypatch, caplog, capsys, case):
        seen = []
        monkeypatch.setattr(sys, "unraisablehook", seen.append)
        text = b"\xff\n" if case == "bad utf8" else b"fine\n"
        if case == "no stdout":
            monkeypatch.setattr(sys, "stdout", None)
        elif case == "no flush":

            class NoFlush:
                def write(self, s):
                    pass

            monkeypatch.setattr(sys, "stdout", NoFlush())
        with caplog.at_level(logging.INFO, logger="zemlorpy"):
            assert _trampoline()(text, None) == 0
        assert len(seen) == 1 and seen[0].object == "zemlorpy.logcallbackstub"
        assert not [r for r in caplog.records if r.name == "zemlorpy"]
        # Printed to standard error as well as handed to the hook.
        assert seen[0].exc_type.__name__ in capsys.readouterr().err
