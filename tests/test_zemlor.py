import inspect

import pytest

import zemlorpy
from zemlorpy import Env, ZemlorError, zemlor

VAR = "ZEMLORPY_ALLOW_DEFAULTENV"
has_model = pytest.mark.skipif(not hasattr(zemlorpy, "Model"), reason="needs the Model class")


@pytest.fixture(autouse=True)
def fresh_default(monkeypatch):
    monkeypatch.delenv(VAR, raising=False)
    zemlor.disposeDefaultEnv()
    yield
    zemlor.disposeDefaultEnv()


class TestAssembly:
    def test_class(self):
        assert zemlor.__doc__.startswith("The module's global state") and zemlor.__mro__ == (zemlor, object)
        assert zemlor._exiting is False and zemlor._zemlor__interactive is False
        members = [
            k
            for k in vars(zemlor)
            if k not in ("__module__", "__qualname__", "__dict__", "__weakref__", "__doc__")
        ]
        assert members == [
            "_zemlor__interactive",
            "_defaultenv",
            "_exiting",
            "interactive",
            "_allow_defaultenv",
            "_getdefaultenv",
            "_getmodels",
            "_cleanup",
            "version",
            "platform",
            "_iscontainer",
            "read",
            "models",
            "disposeDefaultEnv",
        ]
        assert isinstance(vars(zemlor)["_allow_defaultenv"], staticmethod)
        assert isinstance(vars(zemlor)["read"], classmethod)
        assert type(vars(zemlor)["_cleanup"]) is type(zemlorpy.help)  # a plain function
        assert zemlor._getdefaultenv.__defaults__ == (True,)
        assert zemlor.read.__defaults__ == (None,)

    def test_module_functions(self):
        assert zemlorpy.ALLOW_DEFAULTENV_VAR == VAR
        assert zemlorpy.read is not zemlor.read and zemlorpy.models is not zemlor.models
        assert zemlorpy.disposeDefaultEnv is not zemlor.disposeDefaultEnv
        assert list(inspect.signature(zemlor.read).parameters) == ["modelname", "env"]
        assert list(inspect.signature(zemlorpy.read).parameters) == ["filename", "env"]
        assert zemlorpy.help.__doc__.startswith("Print the list of top-level commands")
        for name in ("help", "paramHelp", "read"):
            assert getattr(zemlorpy, name).__defaults__ == (None,)
        for name in ("Iterable", "fnmatch", "glob", "inspect", "sys", "logging", "atexit", "warnings"):
            assert hasattr(zemlorpy, name)

    @pytest.mark.parametrize(
        "name,routine",
        [
            ("paramHelp", "paramHelp(paramname)"),
            ("system", "system(command)"),
            ("read", "read(filename, env=None)"),
            ("models", "models()"),
            ("disposeDefaultEnv", "disposeDefaultEnv()"),
            ("getParamInfo", "getParamInfo(paramname)"),
            ("setParam", "setParam(paramname, newvalue)"),
            ("resetParams", "resetParams()"),
            ("readParams", "readParams(filename)"),
            ("writeParams", "writeParams(filename)"),
        ],
    )
    def test_help_texts(self, name, routine):
        doc = getattr(zemlorpy, name).__doc__
        assert doc.startswith(f"\n  ROUTINE:\n    {routine}\n\n  PURPOSE:\n    ")
        assert doc.endswith("\n  ")

    def test_fresh_interpreter_state(self, run_python):
        rc, out, err = run_python("""
            import atexit, zemlorpy
            z = zemlorpy.zemlor
            print(z._defaultenv, z._exiting)
            z._cleanup()
            print(z._exiting, z._defaultenv)
        """)
        assert (rc, out, err) == (0, "None False\nTrue None\n", "")


class TestDefaultEnvironment:
    def test_created_once_and_marked(self):
        assert zemlor._getdefaultenv(create=False) is None
        env = zemlor._getdefaultenv()
        assert isinstance(env, Env) and env._default is True and env._user is True
        assert zemlor._getdefaultenv() is env and zemlor._getdefaultenv(False) is env

    @pytest.mark.parametrize("value,allowed", [("1", True), (" 1 \n", True), ("0", False)])
    def test_permission(self, monkeypatch, value, allowed):
        monkeypatch.setenv(VAR, value)
        assert zemlor._allow_defaultenv() is allowed
        if allowed:
            assert isinstance(zemlor._getdefaultenv(), Env)
        else:
            with pytest.raises(ZemlorError) as info:
                zemlor._getdefaultenv()
            assert (info.value.errno, str(info.value)) == (
                0,
                "Tried to start the default environment, but ZEMLORPY_ALLOW_DEFAULTENV=0 is set",
            )
            assert zemlor._defaultenv is None

    @pytest.mark.parametrize("value", ["", "yes", "2", "1.0", " 3 "])
    def test_invalid_values(self, monkeypatch, value):
        monkeypatch.setenv(VAR, value)
        assert zemlor._getdefaultenv(create=False) is None
        with pytest.raises(ZemlorError) as info:
            zemlorpy.setParam("Threads", 1)
        assert info.value.errno == 0
        assert str(info.value) == (
            "Tried to start the default environment, but ZEMLORPY_ALLOW_DEFAULTENV is set "
            f"to an invalid value '{value}'. It must be either 0 or 1."
        )
        assert info.value.__context__ is None

    def test_existing_default_survives_refusal(self, monkeypatch):
        env = zemlor._getdefaultenv()
        monkeypatch.setenv(VAR, "0")
        assert zemlor._getdefaultenv() is env

    def test_dispose_and_recreate(self, capsys):
        zemlor.disposeDefaultEnv()  # nothing there: nothing happens
        first = zemlor._getdefaultenv()
        zemlorpy.disposeDefaultEnv()
        assert first._cenv is None and zemlor._defaultenv is None
        assert capsys.readouterr().out == "Freeing default Zemlor environment\n"
        assert zemlor._getdefaultenv() is not first

    def test_interactive_log_file(self, run_python, tmp_path):
        rc, out, err = run_python(f"""
            import os, zemlorpy
            os.chdir({str(tmp_path)!r})
            z = zemlorpy.zemlor
            before = z._getdefaultenv()
            z.interactive()
            print(repr(before.getParam("LogFile")))
            z.disposeDefaultEnv()
            after = z._getdefaultenv()
            print(after.getParam("LogFile"))
            after.setParam("Threads", 2)
            after.resetParams()
            print(after.getParam("LogFile"), after.getParam("Threads"))
        """)
        assert rc == 0, err
        lines = [l for l in out.splitlines() if not l.startswith("Freeing")]
        assert lines[:2] == ["''", "zemlor.log"]
        assert "zemlor.log 0" in out
        assert "Reset all parameters to their default values" in (tmp_path / "zemlor.log").read_text()

    def test_exit_handler_frees_default_quietly(self, run_python):
        rc, out, err = run_python("""
            import zemlorpy
            zemlorpy.setParam("Threads", 2)
            print("end")
        """)
        assert (rc, out, err) == (0, "end\n", "")


class TestParameterFunctions:
    def test_set_and_info(self):
        zemlorpy.setParam("Threads", 3)
        info = zemlorpy.getParamInfo("Threads")
        assert info == ("Threads", int, 3, 0, 1024, 0)
        assert zemlorpy.getParamInfo("Thr*") is None
        assert zemlorpy.getParamInfo("Nope") is None
        zemlorpy.resetParams()
        assert zemlorpy.getParamInfo("Threads")[2] == 0

    def test_files(self, tmp_path, capsys):
        path = str(tmp_path / "p.prm")
        zemlorpy.setParam("TimeLimit", 30)
        zemlorpy.writeParams(path)
        zemlorpy.resetParams()
        zemlorpy.readParams(path)
        assert zemlorpy.getParamInfo("TimeLimit")[2] == 30.0
        out = capsys.readouterr().out
        assert f"Wrote non-default parameter settings to file {path}\n" in out
        assert "Reset all parameters\nReset all parameters to their default values\n" in out

    def test_refused(self, monkeypatch):
        monkeypatch.setenv(VAR, "0")
        for call in (
            lambda: zemlorpy.getParamInfo("Threads"),
            zemlorpy.resetParams,
            lambda: zemlorpy.readParams("x.prm"),
            lambda: zemlorpy.paramHelp(),
        ):
            with pytest.raises(ZemlorError, match="ZEMLORPY_ALLOW_DEFAULTENV=0 is set"):
                call()

    def test_main_program_models_with_a_stand_in(self, run_python):
        # A stand-in for Model: what the default environment needs of a model
        # is its class, its _cmodel, its own _env and close().
        rc, out, err = run_python("""
            import warnings, zemlorpy
            class Model:
                def __init__(self, name):
                    self.name, self._cmodel, self._env = name, object(), zemlorpy.Env()
                def close(self):
                    print("close", self.name)
                    self._cmodel = None
                def __repr__(self):
                    return "<model " + self.name + ">"
            zemlorpy.Model = Model
            b = Model("b")
            a = Model("a")
            alias = a
            closed = Model("c")
            closed._cmodel = None
            kept = [Model("k")]
            print([n for n, _ in zemlorpy.zemlor._getmodels()])
            warnings.simplefilter("ignore")
            zemlorpy.models()
            zemlorpy.setParam("Threads", 3)
            print(a._env.getParam("Threads"), b._env.getParam("Threads"),
                  kept[0]._env.getParam("Threads"))
            zemlorpy.resetParams()
            print(a._env.getParam("Threads"))
            zemlorpy.setParam("Threads", 2)
            zemlorpy.zemlor._cleanup()
            print(zemlorpy.zemlor._defaultenv)
        """)
        assert (rc, err) == (0, "")
        assert out.splitlines() == [
            "['a', 'alias', 'b']",
            "Currently loaded models:",
            "a : <model a>",
            "alias : <model a>",
            "b : <model b>",
            "3 3 0",
            "Reset all parameters",
            "Reset all parameters to their default values",
            "0",
            "close a",
            "close a",
            "close b",
            "None",
        ]

    @has_model
    def test_default_settings_reach_main_models(self, run_python):
        rc, out, err = run_python("""
            import zemlorpy
            a = zemlorpy.Model("a")
            b = zemlorpy.Model("b")
            def local():
                c = zemlorpy.Model("c")
                zemlorpy.setParam("Threads", 3)
                return c.Params.Threads
            print(local(), a.Params.Threads, b.Params.Threads)
            other = zemlorpy.Env()
            other.setParam("Threads", 5)
            print(a.Params.Threads)
        """)
        assert (rc, err) == (0, "")
        assert out.splitlines()[-2:] == ["0 3 3", "3"]

    @has_model
    def test_exit_closes_main_models(self, run_python):
        rc, out, err = run_python("""
            import zemlorpy
            m = zemlorpy.Model("m")
            alias = m
            kept = [zemlorpy.Model("k")]
            zemlorpy.zemlor._cleanup()
            print(m._cmodel, kept[0]._cmodel is not None)
        """)
        assert rc == 0, err
        assert out.splitlines()[-1] == "None True"


class TestLibraryFacts:
    def test_facts(self):
        assert zemlor.version() == (11, 0, 3)
        assert type(zemlor._iscontainer()) is int
        assert isinstance(zemlor.platform(), str) and zemlor.platform()


class TestRead:
    @pytest.mark.parametrize("reader", [zemlorpy.read, zemlor.read])
    def test_pattern_without_match(self, reader, tmp_path, capsys):
        pattern = str(tmp_path / "*.mps")
        with pytest.raises(ZemlorError) as info:
            reader(pattern)
        assert (info.value.errno, str(info.value)) == (0, "Unable to read model")
        assert capsys.readouterr().out == f"No file matching '{pattern}' found\n"

    def test_unreadable_file_gives_code_zero(self, tmp_path, capsys):
        name = str(tmp_path / "[missing].mps")  # a bracket starts no expansion
        with pytest.raises(ZemlorError) as info:
            zemlorpy.read(name)
        assert info.value.errno == 0
        assert capsys.readouterr().out == ""

    @has_model
    def test_pattern_reads_first_match(self, tmp_path):
        (tmp_path / "one.lp").write_text("Minimize\n obj: x\nSubject To\n c: x >= 1\nEnd\n")
        model = zemlorpy.read(str(tmp_path / "o?e.*"))
        assert model is not None


class TestHelpAndShell:
    def test_overview(self, capsys):
        zemlorpy.help()
        out = capsys.readouterr().out
        lines = out.split("\n")
        assert lines[0] == "" and lines[1] == "  Zemlor shell.  Available top-level commands are:"
        assert lines[3] == "            typically followed by m.optimize())"
        assert lines[13] == '  "help(command)" (e.g., help(setParam)).'
        assert lines[23] == "    help(ZMR.param) : Zemlor parameters"
        assert lines[24:] == ["  ", ""]

    def test_help_of_objects(self, capsys):
        zemlorpy.help(zemlorpy.setParam)
        assert capsys.readouterr().out == zemlorpy.setParam.__doc__ + "\n"
        zemlorpy.help("setParam")
        assert capsys.readouterr().out == str.__doc__ + "\n"
        zemlorpy.help(zemlorpy._isstr)  # a private function, without a help text
        assert capsys.readouterr().out == "None\n"

    def test_system(self, tmp_path):
        marker = tmp_path / "ran"
        with pytest.warns(DeprecationWarning, match="use os.system"):
            assert zemlorpy.system(f"touch {marker}; exit 3") is None
        assert marker.exists()

    def test_models_listing(self, capsys):
        with pytest.warns(DeprecationWarning, match="^The models\\(\\) function is deprecated$"):
            assert zemlorpy.models() is None
        assert capsys.readouterr().out == "No models currently loaded\n"
