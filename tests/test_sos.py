"""Model.addSOS: the members and weights that reach the library (read back
from the model written as an LP file), the optimum of SOS1 and SOS2 models,
and the refusals that leave the model unchanged."""

import re

import numpy as np
import pytest

import zemlorpy as zp
from zemlorpy import ZMR, Model, ZemlorError


def sos_lines(m, tmp_path):
    path = tmp_path / "m.lp"
    m.update()
    m.write(str(path))
    text = path.read_text()
    return re.findall(r"S(\d):: (.*)", text.split("\nSOS\n")[1]) if "\nSOS\n" in text else []


def test_members_and_weights(model, tmp_path):
    x, y, z = (model.addVar(ub=1, name=n) for n in "xyz")
    a = model.addSOS(ZMR.SOS_TYPE1, [x, y, z])
    b = model.addSOS(2, (z, x), np.array([2.5, 1]))
    c = model.addSOS(1, np.array([y, z], dtype=object), {0: 4, 1: 5})  # read as vars[i], wts[i]
    assert type(a) is zp.SOS and a._sosno == -1 and b._sosno == -1
    assert model._Model__sos == [a, b, c]
    assert sos_lines(model, tmp_path) == [("1", "x:1 y:2 z:3"), ("2", "z:2.5 x:1"), ("1", "y:4 z:5")]
    assert (a._sosno, b._sosno, c._sosno, model.NumSOS) == (0, 1, 2, 3)


def sos1(m):
    # max x + 2y + 3z with at most one nonzero: 3.
    v = [m.addVar(ub=1, obj=-c) for c in (1, 2, 3)]
    m.addSOS(ZMR.SOS_TYPE1, v)
    return -3


def sos2_default_weights(m):
    # max 3a + b + 3d, two adjacent nonzeros at most (weights 1, 2, 3, 4): a, b gives 4.
    v = [m.addVar(ub=1, obj=-c) for c in (3, 1, 0, 3)]
    m.addSOS(ZMR.SOS_TYPE2, v)
    return -4


def sos2_given_weights(m):
    # The same variables with weights that place d next to a: a, d gives 6.
    v = [m.addVar(ub=1, obj=-c) for c in (3, 1, 0, 3)]
    m.addSOS(ZMR.SOS_TYPE2, v, [1, 3, 4, 2])
    return -6


@pytest.mark.parametrize("build", [sos1, sos2_default_weights, sos2_given_weights], ids=lambda f: f.__name__)
def test_sos_models_solve(model, build):
    expected = build(model)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(expected)


def test_update_mode_and_pending_removal(model, tmp_path):
    model.Params.UpdateMode = 0
    x = model.addVar(ub=1, name="x")
    with pytest.raises(ZemlorError) as e:
        model.addSOS(1, [x])
    assert (e.value.errno, e.value.message) == (ZMR.ERROR_NOT_IN_MODEL, "Variable not in model")
    model.update()
    y = model.addVar(ub=1, name="y")
    model.update()
    model.remove(y)
    model.addSOS(1, [x, y])  # y's removal awaits the update: it still has its number
    assert sos_lines(model, tmp_path) == [("1", "x:1")]


def other_var():
    other = Model("other")
    v = other.addVar()
    other.update()
    return v


@pytest.mark.parametrize(
    "args, error, text",
    [
        ((1, 5), TypeError, None),  # no length
        ((1, ["x", "y"], [1.0]), ZemlorError, "Length of weight list differs from length of variable list"),
        (("1", ["x"]), TypeError, "an integer is required"),
        ((2**31, ["x"]), OverflowError, "value too large to convert to int"),
        ((1, ["x", 3]), TypeError, "3 is not a variable"),
        ((1, ["x", "other"]), ZemlorError, "Variable not in model"),
        ((1, ["x", "y"], [1.0, "w"]), TypeError, None),
        ((3, ["x", "y"]), ZemlorError, None),  # judged by the library
    ],
)
def test_refusals_leave_the_model_unchanged(model, args, error, text):
    x, y = model.addVar(ub=1), model.addVar(ub=1)
    model.update()
    names = {"x": x, "y": y, "other": other_var()}
    args = tuple(
        [names.get(v, v) if isinstance(v, str) else v for v in a] if isinstance(a, list) else a for a in args
    )
    with pytest.raises(error) as e:
        model.addSOS(*args)
    if text is not None:
        assert text in str(e.value)
    if error is ZemlorError and text is None:
        assert e.value.errno != 0 and e.value.message
    assert model._Model__sos == []
    model.update()
    assert model.NumSOS == 0


def test_weight_length_is_checked_before_the_members(model):
    with pytest.raises(ZemlorError) as e:
        model.addSOS(1, [None, None], [1.0])
    assert e.value.errno == 0


def test_empty_set_is_judged_by_the_library(model):
    with pytest.raises(ZemlorError) as e:
        model.addSOS(ZMR.SOS_TYPE1, [])
    assert e.value.errno == ZMR.ERROR_INVALID_ARGUMENT and model._Model__sos == []


def test_keywords(model):
    x, y = model.addVar(ub=1), model.addVar(ub=1)
    s = model.addSOS(type=2, vars=[x, y], wts=[1, 2])
    assert model._Model__sos == [s]
    with pytest.raises(TypeError):
        model.addSOS(1, [x], [1], 4)
