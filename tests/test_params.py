import math

import pytest

from zemlorpy import Env, ParamClass, ZemlorError

from tables_support import row_names


@pytest.fixture
def env():
    e = Env()
    yield e
    e.dispose()


@pytest.fixture
def params(env):
    return ParamClass(env)


class TestLookup:
    def test_all_names_in_library_order(self, env):
        names = env._paramlist("*")
        assert sorted(names) == sorted(set(names)) == sorted(row_names("params"))
        assert names.index("Threads") == names.index("Method") - 1
        assert names[0] == "BarIterLimit"

    def test_exact_name_is_the_object_passed(self, env):
        name = "tImElImIt"
        result = env._paramlist(name)
        assert result == [name] and result[0] is name

    def test_pattern_ignores_case_and_gives_library_spelling(self, env):
        assert env._paramlist("thr*") == env._paramlist("THR*") == ["Threads"]
        assert env._paramlist("*cuts") == [n for n in env._paramlist("*") if n.upper().endswith("CUTS")]
        assert env._paramlist("[s-u]imeLimit") == ["TimeLimit"]
        assert env._paramlist("[!s-u]imeLimit") == []

    @pytest.mark.parametrize("arg", ["thr", "", 5, None, b"Threads"])
    def test_no_match_or_not_text(self, env, arg):
        assert env._paramlist(arg) == []

    def test_embedded_nul_is_refused(self, env):
        # Read up to the NUL, the name would reach a different parameter.
        with pytest.raises(ValueError):
            env._getParamInfo("Threads\0junk")
        with pytest.raises(ValueError):
            env.setParam("Threads\0junk", 2)


class TestInformation:
    def test_unknown_gives_none(self, env):
        assert env._getParamInfo("NoSuchThing") is None
        assert env._getParamInfo("Thr*") is None

    def test_int_double_string(self, env):
        name = "threads"
        info = env._getParamInfo(name)
        assert info[0] is name and info[1] is int and info[2:6] == (0, 0, 1024, 0)
        assert type(info[6]) is int
        t = env._getParamInfo(b"TimeLimit")
        assert t[0] == b"TimeLimit"
        assert t[1:6] == (float, math.inf, 0.0, math.inf, math.inf)
        assert env._getParamInfo("Cutoff")[3] == -math.inf
        s = env._getParamInfo("NodefileDir")
        assert s[1:6] == (str, ".", "", "", ".")

    def test_not_text_name(self, env):
        with pytest.raises(AttributeError):
            env._getParamInfo(5)

    @pytest.mark.parametrize("length", [0, 511, 512, 3000])
    def test_long_string_values_come_back_whole(self, env, length):
        value = ("abcdefghij" * 400)[:length]
        env.setParam("SolFiles", value)
        assert env.getParam("SolFiles") == value

    def test_get_param_takes_no_patterns(self, env):
        with pytest.raises(ZemlorError) as info:
            env.getParam("Thr*")
        assert (info.value.errno, str(info.value)) == (0, "Unknown parameter 'Thr*'")
        assert env.getParam("mipgap") == env.getParam("MIPGap")


class TestSetting:
    @pytest.mark.parametrize("keyword", ["default", "Default", "DEFAULT"])
    def test_default_keyword(self, env, keyword):
        env.setParam("TimeLimit", 5)
        env.setParam("TimeLimit", keyword)
        assert env.getParam("TimeLimit") == math.inf
        env.setParam("NodefileDir", "/tmp")
        env.setParam("NodefileDir", keyword)
        assert env.getParam("NodefileDir") == "."

    def test_int_conversions(self, env):
        env.setParam("Threads", 2.7)
        assert env.getParam("Threads") == 2
        env.setParam("Threads", True)
        assert env.getParam("Threads") == 1
        with pytest.raises(TypeError, match="^an integer is required$"):
            env.setParam("Threads", "abc")
        with pytest.raises(OverflowError, match="^value too large to convert to int$"):
            env.setParam("Threads", 2**31)
        assert env.getParam("Threads") == 1

    def test_double_and_string_conversions(self, env):
        env.setParam("TimeLimit", 7)
        assert env.getParam("TimeLimit") == 7.0
        with pytest.raises(TypeError):
            env.setParam("TimeLimit", "soon")
        with pytest.raises(TypeError, match="NodefileDir takes a str value"):
            env.setParam("NodefileDir", 5)

    def test_library_refusal(self, env):
        with pytest.raises(ZemlorError) as info:
            env.setParam("Threads", -5)
        assert info.value.errno == 10008 and info.value.message
        assert env.getParam("Threads") == 0

    def test_patterns(self, env):
        env.setParam("timel*", 9)
        assert env.getParam("TimeLimit") == 9
        with pytest.raises(ZemlorError) as info:
            env.setParam("*Limit", 1)
        assert info.value.errno == 0
        assert str(info.value).startswith("Multiple matching parameters: ['")
        assert "'TimeLimit'" in str(info.value)
        with pytest.raises(ZemlorError, match="^Unknown parameter 'Nope\\*'$"):
            env.setParam("Nope*", 1)
        assert env.getParam("TimeLimit") == 9

    def test_disposed_environment(self, env):
        env.dispose()
        for call in (lambda: env.setParam("Threads", 1), env.resetParams):
            with pytest.raises(ZemlorError) as info:
                call()
            assert (info.value.errno, str(info.value)) == (-1, "Invalid Environment")

    def test_setone_directly(self, env):
        info = env._getParamInfo("Threads")
        assert env._Env__setone(info, 3) is True
        assert env.getParam("Threads") == 3
        assert env._Env__setone(("Threads", list, 0, 0, 0, 0, 0), 1) is False

    def test_reset_logs_around_the_reset(self, env, capsys):
        env.setParam("Threads", 3)
        env.resetParams()
        assert env.getParam("Threads") == 0
        assert capsys.readouterr().out == "Reset all parameters\n"


class TestFiles:
    def test_round_trip(self, env, tmp_path, capsys):
        path = tmp_path / "changed.prm"
        env.setParam("Threads", 3)
        env.setParam("TimeLimit", 12.5)
        env.writeParams(str(path))
        assert capsys.readouterr().out == (f"Wrote non-default parameter settings to file {path}\n")
        other = Env()
        try:
            other.readParams(str(path))
            assert (other.getParam("Threads"), other.getParam("TimeLimit")) == (3, 12.5)
        finally:
            other.dispose()

    def test_secret_not_written(self, env, tmp_path):
        path = tmp_path / "secret.prm"
        env.setParam("ServerPassword", "hunter2")
        env.writeParams(str(path))
        assert "hunter2" not in path.read_text()

    def test_bytes_name_is_reported_as_success(self, env, tmp_path, capsys):
        path = tmp_path / "b\xe9.prm"
        env.writeParams(bytes(path))
        assert path.exists()
        assert capsys.readouterr().out.endswith("b\xe9.prm\n")

    def test_errors(self, env, tmp_path):
        with pytest.raises(ZemlorError) as info:
            env.readParams(str(tmp_path / "missing.prm"))
        assert info.value.errno == 10012
        with pytest.raises(ZemlorError) as info:
            env.writeParams(str(tmp_path / "no" / "dir.prm"))
        assert info.value.errno == 10013
        bad = tmp_path / "bad.prm"
        bad.write_text("Threads 2\nNoSuchParam 1\n")
        with pytest.raises(ZemlorError):
            env.readParams(str(bad))
        assert env.getParam("Threads") == 0  # all or nothing

    def test_nul_in_file_name(self, env, tmp_path):
        with pytest.raises(ValueError):
            env.writeParams(str(tmp_path / "a.prm") + "\0.txt")
        assert not (tmp_path / "a.prm").exists()


class TestParamClass:
    def test_assembly(self):
        assert ParamClass.__module__ == "zemlorpy"
        members = [
            k
            for k in vars(ParamClass)
            if k not in ("__module__", "__doc__", "__qualname__", "__dict__", "__weakref__")
        ]
        assert members == ["__init__", "__repr__", "__dir__", "__getattr__", "__setattr__", "_getChangeList"]

    def test_doc_is_proxy_variant(self):
        doc = ParamClass.__doc__
        if doc is None:
            pytest.skip("the parameter help text lands with the parameter-name namespace")
        assert doc.startswith("\n") and doc.endswith("\n  ")
        assert "model.Params.MIPGap = 0.0" in doc
        assert "Parameters fall into the following categories:" in doc

    def test_read_and_change_list(self, params):
        assert repr(params) == "<zemlorpy.ParamClass: No parameter changes>"
        params.Threads = 4
        assert params.Threads == 4 and params.threads == 4
        assert repr(params) == "<zemlorpy.ParamClass: Parameter changes: Threads=4>"
        params.Threads = "default"
        assert params._getChangeList() == "No parameter changes"
        params.TimeLimit = 100
        assert params.TimeLimit == 100.0 and params.Cutoff == math.inf

    def test_flags(self, params):
        params.WorkerPassword = "pw"
        params.JobID = "job"
        assert params._getChangeList() == "Parameter changes: WorkerPassword=(user-defined)"
        assert params.WorkerPassword == "pw"

    def test_writes_use_set_param(self, params):
        params.threads = 2
        assert params.Threads == 2
        with pytest.raises(ZemlorError, match="^Unknown parameter 'Thr'$"):
            params.Thr = 2
        with pytest.raises(TypeError):
            params.Threads = "many"

    def test_unknown_read(self, params):
        with pytest.raises(AttributeError, match="^No parameter named 'Foo'$"):
            params.Foo
        assert getattr(params, "Foo", None) is None
        assert not hasattr(params, "Thr*")

    def test_private_names_stay_on_the_proxy(self, params):
        params._note = 1
        assert params._note == 1 and params.__dict__["_note"] == 1
        with pytest.raises(IndexError):
            setattr(params, "", 1)

    def test_dir(self, params):
        listing = dir(params)
        assert listing == sorted(set(listing))
        assert {"Threads", "TimeLimit", "_ParamClass__env", "_getChangeList"} <= set(listing)
        assert [n for n in listing if n[0].isupper()] == sorted(row_names("params"))

    def test_disposed_environment(self, env, params):
        env.dispose()
        assert params._getChangeList() == "No parameter changes"
        with pytest.raises(ZemlorError, match="^Invalid Environment$"):
            params.Threads = 1

    def test_proxy_without_environment_does_not_recurse(self):
        proxy = ParamClass.__new__(ParamClass)
        with pytest.raises(AttributeError):
            proxy.Threads
