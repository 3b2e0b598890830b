"""A model solved, changed and solved again answers as a model built afresh
with the changed structure, every handle on its element: the update before
the second solve applies whatever waits, be it in the module (handles to
number or remove, rows in blocks, range columns) or only in the library
and the other kinds of handles. Subclasses that take the model's field
stores or its update keep seeing every one of them."""

import numpy as np
import pytest

import zemlorpy as zp
from zemlorpy import ZMR, ZemlorError


@pytest.fixture
def env():
    e = zp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


def build(env, cls=zp.Model):
    """A small LP with a unique optimum: 4 columns, 3 rows."""
    m = cls("steps", env=env)
    x = [
        m.addVar(ub=ub, obj=c, name=f"x{j}") for j, (c, ub) in enumerate([(-3, 6), (-5, 4), (-4, 5), (-1, 8)])
    ]
    m.addConstr(2 * x[0] + 3 * x[1] + x[2] + x[3] <= 15.5, "c0")
    m.addConstr(x[0] + x[1] + 4 * x[2] + 2 * x[3] <= 14.5, "c1")
    m.addConstr(x[1] + x[2] + x[3] >= 2, "c2")
    return m


# Each step picks its elements by position, so that it applies to a model
# changed before in any way, and names what it adds after the model's size.
def add_column(m):
    c = m.getConstrs()
    m.addVar(ub=3, obj=-6, name=f"n{len(m.getVars())}", column=zp.Column([1.0, 2.0], c[:2]))


def range_row(m):
    x = m.getVars()
    m.addRange(x[0] + x[-1], 1.5, 4.5, f"r{len(m.getConstrs())}")


def lazy_range_row(m):
    m.Params.UpdateMode = 1
    range_row(m)


def immediate_range_row(m):
    m.Params.UpdateMode = 0
    range_row(m)


def block_of_rows(m):
    x = m.getVars()[:2]
    m.addMConstr(
        np.array([[1.0, 1.0], [1.0, -1.0]]), x, "<", np.array([3.5, 2.5]), name=f"b{len(m.getConstrs())}"
    )


def remove_var(m):
    m.remove(m.getVars()[1])


def remove_constr(m):
    m.remove(m.getConstrs()[0])


def remove_and_add(m):
    x = m.getVars()
    m.remove(x[0])
    m.addConstr(x[-1] <= 1.25, f"cap{len(m.getConstrs())}")


def sos(m):
    m.addSOS(ZMR.SOS_TYPE1, m.getVars()[1:3])


def max_of(m):
    x = m.getVars()
    y = m.addVar(name=f"y{len(x)}", lb=-10, ub=10)
    # Used at once: in the immediate update mode only after an update.
    m.update()
    m.addGenConstrMax(y, [x[0], x[-1]])
    m.addConstr(y <= 2.5, f"ycap{len(m.getConstrs())}")


def bounds_and_coefficients(m):
    x, c = m.getVars(), m.getConstrs()
    x[0].UB = 1.5
    c[0].RHS = 9.0
    m.chgCoeff(c[0], x[-1], 3.0)


STEPS = {
    "nothing": lambda m: None,
    "bounds and coefficients": bounds_and_coefficients,
    "added column": add_column,
    "range row": range_row,
    "range row, lazy update mode": lazy_range_row,
    "range row, immediate update mode": immediate_range_row,
    "block of rows": block_of_rows,
    "removed column": remove_var,
    "removed row": remove_constr,
    "removal and addition": remove_and_add,
    "SOS": sos,
    "general constraint": max_of,
}


def answer(m):
    """What a solve of the model answers, read through its handles: the
    optimum is not unique for every step, its value is."""
    vars_ = m.getVars()
    constrs = m.getConstrs()
    out = {
        "status": m.Status,
        "vars": [(v.VarName, v.index, v.Obj, v.LB, v.UB) for v in vars_],
        "constrs": [(c.ConstrName, c.index, c.Sense, c.RHS) for c in constrs],
        "counts": (
            m.NumVars,
            m.NumConstrs,
            m.NumSOS,
            m.NumGenConstrs,
            len(m.getSOSs()),
            len(m.getGenConstrs()),
        ),
    }
    if m.Status == ZMR.OPTIMAL:
        out["obj"] = round(m.ObjVal, 9)
        # Each handle's value belongs to its own column.
        assert sum(v.Obj * v.X for v in vars_) == pytest.approx(m.ObjVal)
    return out


@pytest.mark.parametrize("second", list(STEPS))
@pytest.mark.parametrize("first", list(STEPS))
def test_two_changes_between_solves_answer_as_a_fresh_model(env, first, second):
    again = build(env)
    again.optimize()
    STEPS[first](again)
    again.optimize()
    STEPS[second](again)
    again.optimize()

    fresh = build(env)
    fresh.update()
    STEPS[first](fresh)
    fresh.update()
    STEPS[second](fresh)
    fresh.optimize()
    assert answer(again) == answer(fresh)
    assert [v.index for v in again.getVars()] == list(range(again.NumVars))
    assert [c.index for c in again.getConstrs()] == list(range(again.NumConstrs))


def test_handles_of_other_kinds_are_numbered_and_removed_between_solves(env):
    m = build(env)
    m.optimize()
    sos(m)
    m.optimize()
    (s,) = m.getSOSs()
    assert s.index == 0 and m.NumSOS == 1
    m.remove(s)
    m.optimize()
    assert (m.getSOSs(), m.NumSOS, m.ObjVal) == ([], 0, build_and_solve(env).ObjVal)
    assert repr(s) == "<zemlor.SOS *Removed*>"


def build_and_solve(env):
    m = build(env)
    m.optimize()
    return m


def test_a_changed_update_mode_holds_after_a_solve(env):
    m = build(env)
    m.optimize()
    assert m._Model__getupdatemode() == 1  # read, and kept until the next update
    m.optimize()
    m.Params.UpdateMode = 0
    # The mode read before the last update is not the one in force now.
    assert m.addVar()._colno == -1


def test_a_model_used_again_after_disposal_refuses(env):
    m = build_and_solve(env)
    x = m.getVars()[0]
    m.dispose()
    with pytest.raises(ZemlorError, match="Model has already been freed"):
        m.optimize()
    with pytest.raises(ZemlorError, match="Model has already been freed"):
        x.Obj = 1.0


class Recording(zp.Model):
    stored = []

    def __setattr__(self, name, value):
        if name.startswith("_"):
            Recording.stored.append(name)
        super().__setattr__(name, value)


class OwnUpdate(zp.Model):
    calls = 0

    def update(self):
        OwnUpdate.calls += 1
        super().update()


def test_a_subclass_sees_every_store_and_update_of_a_re_solve(env):
    m = build(env, Recording)
    m.optimize()
    Recording.stored.clear()
    bounds_and_coefficients(m)
    m.optimize()
    assert Recording.stored == [
        "_Model__newranges",
        "_Model__livevars",
        "_Model__liveconstrs",
        "_Model__newranges",
        "_Model__updatemode",
        "_callback",
    ]
    fresh = build(env)
    fresh.update()
    bounds_and_coefficients(fresh)
    fresh.optimize()
    assert answer(m) == answer(fresh)

    own = build(env, OwnUpdate)
    before = OwnUpdate.calls
    own.optimize()
    own.optimize()
    assert OwnUpdate.calls == before + 2


def test_an_update_bound_on_the_instance_is_the_one_called(env):
    m = build_and_solve(env)
    calls = []
    m.__dict__["update"] = lambda: calls.append(1)
    m.getVars()[0].UB = 0
    m.optimize()
    assert calls == [1]
    del m.__dict__["update"]
    m.optimize()
    assert calls == [1] and m.getVars()[0].X == 0


def test_a_callback_left_by_one_solve_is_dropped_by_the_next(env):
    m = build_and_solve(env)
    seen = []
    m.optimize(lambda model, where: seen.append(where))
    assert seen and m._callback is not None
    count = len(seen)
    m.optimize()
    assert m._callback is None and len(seen) == count


# ---- writes of one handle's attribute ----


class FixedIndexVar(zp.Var):
    def __cindex__(self):
        return 2


def test_writes_go_where_the_handle_answers(env):
    m = build_and_solve(env)
    x = m.getVars()
    FixedIndexVar(m._cmodel, 0).UB = 0.5
    y = zp.Var(m._cmodel, 1)
    y.__cindex__ = lambda: 3
    y.UB = 0.25
    m.update()
    assert [v.UB for v in x] == [6, 4, 0.5, 0.25]


@pytest.mark.parametrize(
    "handle, attrname, error, text",
    [
        ("pending", "Obj", ZemlorError, "Var has not yet been added to the model"),
        ("removed", "Obj", ZemlorError, "Var was removed from the model"),
        ("var", "RHS", AttributeError, "'zemlorpy.Var' object has no attribute 'RHS'"),
        ("var", "X", AttributeError, "Attribute 'X' cannot be set"),
        ("var", "Bogus", AttributeError, "'zemlorpy.Var' object has no attribute 'Bogus'"),
        ("constr", "LB", AttributeError, "'zemlorpy.Constr' object has no attribute 'LB'"),
    ],
)
def test_a_refused_write_is_refused_with_the_general_text(env, handle, attrname, error, text):
    m = build_and_solve(env)
    h = {
        "pending": m.addVar(),
        "removed": m.getVars()[3],
        "var": m.getVars()[0],
        "constr": m.getConstrs()[0],
    }[handle]
    if handle == "pending":
        h._colno = -1
    if handle == "removed":
        m.remove(h)
        m.update()
    for _ in range(2):  # the second time with the name's information kept
        with pytest.raises(error) as info:
            setattr(h, attrname, 1.0)
        assert str(info.value) == text or getattr(info.value, "message", None) == text


@pytest.mark.parametrize("value", [2, 2.0, np.float64(2.0), True, float("inf"), -float("inf")])
def test_values_of_any_numeric_type_reach_the_library(env, value):
    m = build_and_solve(env)
    x = m.getVars()[0]
    x.UB = value
    m.update()
    assert x.UB == float(value)


# ---- one matrix coefficient ----


class Disowning(zp.Model):
    def _owns(self, obj):
        return False


class Quadratic(type):
    def __instancecheck__(cls, obj):
        return True


def coefficient(m, c, x):
    return m.getCoeff(c, x)


def test_coefficient_changes_go_where_the_handles_answer(env):
    m = build_and_solve(env)
    x, c = m.getVars(), m.getConstrs()
    m.chgCoeff(c[0], FixedIndexVar(m._cmodel, 0), 7.0)
    y = zp.Var(m._cmodel, 1)
    y.__cindex__ = lambda: 3
    m.chgCoeff(c[0], y, 8.0)
    m.chgCoeff(c[1], x[1], 9)
    m.update()
    assert [coefficient(m, c[0], v) for v in x] == [2, 3, 7, 8]
    assert coefficient(m, c[1], x[1]) == 9
    m.optimize()
    fresh = build(env)
    fresh.update()
    fx, fc = fresh.getVars(), fresh.getConstrs()
    for row, col, value in ((0, 2, 7.0), (0, 3, 8.0), (1, 1, 9.0)):
        fresh.chgCoeff(fc[row], fx[col], value)
    fresh.optimize()
    assert m.ObjVal == pytest.approx(fresh.ObjVal)


def test_coefficient_changes_ask_the_model_and_the_module_bindings(env, monkeypatch):
    m = build(env, Disowning)
    m.optimize()
    with pytest.raises(ZemlorError, match="^Variable not in model$"):
        m.chgCoeff(m.getConstrs()[0], m.getVars()[0], 1.0)

    m = build_and_solve(env)
    monkeypatch.setattr(zp, "QConstr", Quadratic("QConstr", (), {}))
    with pytest.raises(TypeError, match="is not a linear constraint"):
        m.chgCoeff(m.getConstrs()[0], m.getVars()[0], 1.0)
    monkeypatch.undo()
    monkeypatch.setattr(zp, "Var", type("Var", (), {}))
    with pytest.raises(TypeError, match="is not a variable"):
        m.chgCoeff(m.getConstrs()[0], m.getVars()[0], 1.0)
    monkeypatch.undo()
    m.chgCoeff(m.getConstrs()[0], m.getVars()[0], 1.0)
    m.dispose()
    with pytest.raises(ZemlorError):
        m.chgCoeff(m.getConstrs()[0], m.getVars()[0], 1.0)
