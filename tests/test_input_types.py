"""Arguments of the wrong kind get a clear TypeError or ValueError; file
names may be os.PathLike."""

import pathlib

import pytest

import zemlorpy


@pytest.fixture
def model(env):
    m = zemlorpy.Model(env=env)
    yield m
    m.dispose()


def test_file_names_may_be_path_objects(env, model, tmp_path):
    x = model.addVar(name="x", obj=2.0)
    model.update()
    lp = tmp_path / "m.lp"
    model.write(lp)
    prm = tmp_path / "p.prm"
    env.setParam("Threads", 3)
    env.writeParams(prm)
    env.setParam("Threads", 0)
    env.readParams(pathlib.PurePath(prm))
    assert env.getParam("Threads") == 3
    again = zemlorpy.read(lp, env)
    try:
        assert [v.VarName for v in again.getVars()] == ["x"]
        again.Params.Threads = 1
        again.read(prm)
        assert again.Params.Threads == 3
    finally:
        again.dispose()
    assert x.VarName == "x"


@pytest.mark.parametrize(
    "call",
    [
        lambda env, m: m.write(5),
        lambda env, m: m.read(None),
        lambda env, m: zemlorpy.read(3.5, env),
        lambda env, m: env.readParams(object()),
        lambda env, m: env.writeParams(["p.prm"]),
    ],
)
def test_file_names_of_another_kind_are_a_type_error(env, model, call):
    with pytest.raises(TypeError, match="os.PathLike"):
        call(env, model)


@pytest.mark.parametrize("value", [5, 2.5, pathlib.Path("a.log"), ["x"]])
def test_string_parameter_takes_text_only(env, model, value):
    with pytest.raises(TypeError, match="^Parameter LogFile takes a str value, not '"):
        env.setParam("LogFile", value)
    with pytest.raises(TypeError, match="LogFile"):
        model.Params.LogFile = value
    assert env.getParam("LogFile") == ""


@pytest.mark.parametrize("args", [(-5,), (2, -1), (-1, 3)])
def test_add_vars_refuses_a_negative_count(model, args):
    with pytest.raises(ValueError, match="Negative count -"):
        model.addVars(*args)
    model.update()
    assert model.NumVars == 0
