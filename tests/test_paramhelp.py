import math
import re

import pytest

import zemlorpy
from zemlorpy import ZemlorError, zemlor


@pytest.fixture(autouse=True)
def fresh_default(monkeypatch):
    monkeypatch.delenv("ZEMLORPY_ALLOW_DEFAULTENV", raising=False)
    zemlor.disposeDefaultEnv()
    yield
    zemlor.disposeDefaultEnv()


def help_of(capsys, name):
    zemlorpy.paramHelp(name)
    out = capsys.readouterr().out
    assert out.endswith("\n")
    return out[:-1]


def sections(text):
    """The help text split into {heading: [content lines]}, checking the layout."""
    assert text.startswith("\n") and text.endswith("\n  ")
    result = {}
    for block in text[1:-3].split("\n\n"):
        lines = block.split("\n")
        assert re.fullmatch(r"  [A-Z ]+:", lines[0]), lines[0]
        assert all(line == "" or line.startswith("    ") for line in lines[1:])
        result[lines[0].strip()] = [line[4:] for line in lines[1:]]
    return result


def _rows():
    env = zemlorpy.Env()
    try:
        return [n for n in env._paramlist("*") if n not in ("DistributedMIPJobs", "ServiceHost", "JobID")]
    finally:
        env.dispose()


ALL_ROWS = _rows()


def test_rows_given_in_full(capsys):
    assert help_of(capsys, "TimeLimit") == (
        "\n  PARAMETER NAME:\n    TimeLimit\n\n  TYPE:\n    Double\n\n  PURPOSE:\n"
        "    Terminate after the specified time has been expended optimizing a model.\n\n"
        "  VALUES:\n    Minimum : 0\n    Maximum : 1e100\n    Default : 1e100\n  "
    )
    cuts = sections(help_of(capsys, "Cuts"))
    assert cuts["VALUES:"] == ["Minimum : -1", "Maximum :  3", "Default : -1"]
    assert cuts["NOTES:"][0] == ("Value 0 disables all cuts.  Level 1 applies cuts conservatively,")
    assert len(cuts["NOTES:"]) == 5
    assert sections(help_of(capsys, "NodefileDir"))["VALUES:"] == ['Default : "."']


@pytest.mark.parametrize("name", ALL_ROWS)
def test_every_row_agrees_with_the_library(capsys, name):
    rows = sections(help_of(capsys, name))
    assert list(rows)[:4] == ["PARAMETER NAME:", "TYPE:", "PURPOSE:", "VALUES:"]
    assert rows["PARAMETER NAME:"] == [name]
    info = zemlorpy.getParamInfo(name)
    values = rows["VALUES:"]
    if info[1] is str:
        assert rows["TYPE:"] == ["String"]
        assert values == [f'Default : "{info[5]}"']
        return
    assert rows["TYPE:"] == ["Integer" if info[1] is int else "Double"]
    labels = [v.split(" : ")[0] for v in values]
    assert labels == ["Minimum", "Maximum", "Default"]
    shown = [float(v.split(" : ")[1]) for v in values]
    shown = [math.inf if v >= 1e100 else -math.inf if v <= -1e100 else v for v in shown]
    assert shown == [info[3], info[4], info[5]]


def test_notes_rows(capsys):
    for name in ALL_ROWS:
        has_notes = "NOTES:" in sections(help_of(capsys, name))
        expected = name.endswith("Cuts") or name in (
            "CutAggPasses",
            "CutPasses",
            "GomoryPasses",
            "NetworkAlg",
            "OBBT",
        )
        assert has_notes == expected, name


def test_patterns(capsys):
    out = help_of(capsys, "Tune*")
    assert out.startswith("Matching parameters: ['TuneCriterion', ")
    assert help_of(capsys, "timelim*") == help_of(capsys, "TimeLimit")


@pytest.mark.parametrize("name", ["timelimit", "ServiceHost", "NoMatch*", ""])
def test_no_help(name):
    with pytest.raises(ZemlorError) as info:
        zemlorpy.paramHelp(name)
    assert (info.value.errno, str(info.value)) == (0, "No help found for parameter " + name)


def test_overview_and_default_env(capsys, monkeypatch):
    if not hasattr(zemlorpy, "ParamConstClass"):
        pytest.skip("needs the parameter-name namespace")
    zemlorpy.paramHelp()
    assert capsys.readouterr().out == zemlorpy.ParamConstClass.__doc__ + "\n"
    assert zemlor._defaultenv is not None


def test_refused_default_env(monkeypatch, capsys):
    monkeypatch.setenv("ZEMLORPY_ALLOW_DEFAULTENV", "0")
    with pytest.raises(ZemlorError, match="ZEMLORPY_ALLOW_DEFAULTENV=0 is set"):
        zemlorpy.paramHelp("TimeLimit")
    assert capsys.readouterr().out == ""
