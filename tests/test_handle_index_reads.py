"""Attribute reads over many handles after the handles changed: the element
numbers read from the handles must follow every renumbering, removal and
disposal, and every write of a handle's fields, also when the same group of
handles was read just before."""

import numpy as np
import pytest

import zemlorpy as zp
from zemlorpy import MVar, ZemlorError

# Above the size from which a group's numbers are remembered between reads.
N = 3000


@pytest.fixture
def model(env):
    m = zp.Model("reads", env=env)
    yield m
    m.dispose()


@pytest.fixture
def x(model):
    x = model.addMVar(N, lb=np.arange(N, dtype=float), ub=1e6)
    model.update()
    return x


def lbs(model, handles):
    return [model.getAttr("LB", [h])[0] for h in handles]


def test_removal_and_update_renumber_a_group_read_before(model, x):
    y = x[1:]
    z = x.T  # the same elements as x, through another array
    assert list(y.LB) == list(range(1, N))
    assert list(z.LB) == list(range(N))
    model.remove(x[0].item())
    model.update()
    # Every element moved down by one: numbers read before would now name
    # the neighbour's column.
    assert list(y.LB) == list(range(1, N))
    assert list(y._idxarr()) == list(range(N - 1))
    with pytest.raises(ZemlorError):
        x.LB
    y.UB = np.arange(N - 1, dtype=float)
    model.update()
    assert model.getAttr("UB", model.getVars()) == list(map(float, range(N - 1)))


def test_pending_removal_is_seen_before_the_update(model, x):
    assert x.LB[7] == 7.0
    model.remove(x[7].item())
    with pytest.raises(ZemlorError):
        x.LB


def test_awaiting_group_is_read_after_its_update(env):
    m = zp.Model("lazy", env=env)
    m.Params.UpdateMode = 0
    x = m.addMVar(N, lb=2.0)
    with pytest.raises(ZemlorError):
        x.LB
    m.update()
    assert (x.LB == 2.0).all()
    m.dispose()


@pytest.mark.parametrize(
    "write",
    [
        lambda v, n: setattr(v, "_colno", n),
        lambda v, n: v.__init__(v._cmodel, n),
    ],
)
def test_field_writes_through_the_handle_are_followed(model, x, write):
    assert x.LB[0] == 0.0
    first = x[0].item()
    write(first, 42)
    assert x.LB[0] == 42.0
    assert model.getAttr("LB", model.getVars())[0] == 42.0


def test_disposal_detaches_a_group_read_before(model, x):
    y = x[:]
    assert y.LB[5] == 5.0
    model.dispose()
    # Refused as for any handle of a freed model, never read from numbers
    # of before.
    with pytest.raises((AttributeError, ZemlorError)):
        y.LB
    with pytest.raises((AttributeError, ZemlorError)):
        y.UB = 1.0


def test_replaced_elements_are_read_anew(model, x):
    assert list(x.LB[:3]) == [0.0, 1.0, 2.0]
    x._vararr[0] = x._vararr[2]
    assert list(x.LB[:3]) == [2.0, 1.0, 2.0]


def test_subclass_elements_answer_through_their_own_field(model, x):
    class Shifted(zp.Var):
        @property
        def _colno(self):
            return self.__dict__["_colno"] + 1

        @_colno.setter
        def _colno(self, value):
            self.__dict__["_colno"] = value

    items = x.tolist()[: N - 1]
    shifted = []
    for v in items:
        s = Shifted(v._cmodel, v._colno)
        shifted.append(s)
    mv = MVar.fromlist(shifted)
    assert list(mv.LB) == list(range(1, N))
    assert list(mv.LB) == list(range(1, N))


def test_model_wide_and_list_reads_follow_removals(model, x):
    vs = model.getVars()
    assert model.getAttr("LB", vs) == list(map(float, range(N)))
    assert model.LB == list(map(float, range(N)))
    model.remove(vs[0])
    model.update()
    assert model.LB == list(map(float, range(1, N)))
    assert model.getAttr("LB", vs[1:]) == list(map(float, range(1, N)))
    with pytest.raises(ZemlorError):
        model.getAttr("LB", vs)


# ---- reads of one element follow the constants and the class they read ----


def test_single_reads_follow_changed_limits(model, monkeypatch):
    v = model.addVar(ub=1e50)
    model.update()
    assert v.UB == 1e50
    monkeypatch.setattr(zp.ZMR, "INFINITY", 1e40)
    assert v.UB == float("inf") and v.LB == 0.0
    monkeypatch.setattr(zp.ZMR, "UNDEFINED", 1e50)
    assert v.UB == 1e50
    monkeypatch.undo()
    assert v.UB == 1e50


def test_single_reads_follow_class_changes(model, monkeypatch):
    v = model.addVar(ub=3.0)
    model.update()
    assert v.UB == 3.0
    monkeypatch.setattr(zp.Var, "UB", "from the class", raising=False)
    assert v.UB == "from the class"
    monkeypatch.undo()
    assert v.UB == 3.0
    monkeypatch.setattr(zp.Var, "getAttr", lambda self, name: ("mine", name))
    assert v.UB == ("mine", "UB")
    monkeypatch.undo()
    monkeypatch.setattr(zp, "_getattr", lambda obj, name: ("module", name))
    assert v.UB == ("module", "UB")


def test_model_wide_constraint_reads_follow_removals(model, x):
    rows = [model.addLConstr(x[i].item(), "<", float(i)) for i in range(N)]
    model.update()
    assert model.RHS == list(map(float, range(N)))
    assert model.getAttr("RHS", rows) == list(map(float, range(N)))
    model.remove(rows[:2])
    model.update()
    assert model.RHS == list(map(float, range(2, N)))
    assert model.getAttr("RHS", rows[2:]) == list(map(float, range(2, N)))


def test_model_wide_reads_keep_an_overridden_getvars(env):
    class Firsts(zp.Model):
        def getVars(self):
            return super().getVars()[:5]

    m = Firsts("sub", env=env)
    m.addMVar(N, lb=np.arange(N, dtype=float))
    m.update()
    assert m.LB == [0.0, 1.0, 2.0, 3.0, 4.0]
    m.dispose()


# ---- updates keep a group's numbers only while no handle moves ----


def test_updates_that_move_no_handle_read_fresh_values(model, x):
    assert list(x.LB) == list(range(N))
    more = model.addMVar(5, lb=-1.0)
    model.addLConstr(x[0].item() + x[1].item(), "<", 4.0)
    model.update()
    assert list(x.LB) == list(range(N))
    assert list(more.LB) == [-1.0] * 5
    x.LB = np.arange(N, dtype=float) + 1.0
    model.update()
    # The numbers are kept; the values are read anew.
    assert list(x.LB) == list(range(1, N + 1))
    model.setObjective(x[N - 1].item())
    model.optimize()
    assert x.X[N - 1] == N


@pytest.mark.parametrize(
    "change",
    [
        "remove a constraint",
        "remove a variable of another group",
        "add a range row",
    ],
)
def test_updates_that_renumber_are_followed(model, x, change):
    head = x[: N // 2]
    assert list(head.LB) == list(range(N // 2))
    if change == "remove a constraint":
        row = model.addLConstr(x[0].item(), ">", 0.0)
        model.update()
        assert list(head.LB) == list(range(N // 2))
        model.remove(row)
    elif change == "remove a variable of another group":
        model.remove(x[N - 1].item())
    else:
        model.addRange(x[0].item() + x[1].item(), 1.0, 3.0)
    model.update()
    assert list(head.LB) == list(range(N // 2))
    assert list(head._idxarr()) == list(range(N // 2))
    if change == "add a range row":
        assert model.NumVars == N + 1


def test_lazy_updates_number_new_handles_read_before(env):
    m = zp.Model("lazy", env=env)
    m.Params.UpdateMode = 0
    x = m.addMVar(N, lb=1.0)
    m.update()
    assert (x.LB == 1.0).all()
    y = m.addMVar(N, lb=2.0)
    both = zp.hstack([x, y])
    with pytest.raises(ZemlorError):
        both.LB
    m.update()
    assert list(both.LB) == [1.0] * N + [2.0] * N
    assert list(y._idxarr()) == list(range(N, 2 * N))
    m.dispose()


def test_model_init_run_again_detaches_a_group_read_before(env, model, x):
    assert x.LB[3] == 3.0
    model.__init__("again", env=env)
    with pytest.raises((AttributeError, ZemlorError)):
        x.LB
    assert model.NumVars == 0


def test_new_groups_are_read_at_their_numbers(model):
    before = model.addMVar(7, lb=-5.0)
    model.update()
    x = model.addMVar((N // 3, 3), lb=np.arange(N // 3 * 3, dtype=float).reshape(N // 3, 3))
    model.update()
    assert (x.LB.ravel() == np.arange(N // 3 * 3)).all()
    assert (x[:].LB.ravel() == np.arange(N // 3 * 3)).all()
    assert list(before.LB) == [-5.0] * 7
    assert x[0, 0].item()._colno == 7
    # Other layouts of the same elements.
    assert (x.T.LB == np.arange(N // 3 * 3).reshape(N // 3, 3).T).all()
    assert (x.reshape(-1)[::-1].LB == np.arange(N // 3 * 3)[::-1]).all()
    x.UB = np.full((N // 3, 3), 9.0)
    model.update()
    assert model.getAttr("UB", model.getVars()) == [float("inf")] * 7 + [9.0] * (N // 3 * 3)


# ---- rows over the variables of a large group: their columns are found
# from the handles' addresses, and must follow the same changes ----


def row_columns(model, constr):
    model.update()
    row = model.getRow(constr)
    return [(row.getVar(k).VarName, row.getCoeff(k)) for k in range(row.size())]


@pytest.fixture(params=["addVars", "addMVar"])
def group(request, model):
    if request.param == "addVars":
        td = model.addVars(N, name="v")
        return [td[i] for i in range(N)]
    return model.addMVar(N, name="v").tolist()


def test_rows_over_a_group_name_its_columns(model, group):
    picks = [0, 1, 7, N // 2, N - 1, 5]
    c = model.addLConstr(
        zp.LinExpr([float(k + 1) for k in range(len(picks))], [group[i] for i in picks]), "<", 1.0
    )
    assert row_columns(model, c) == [(f"v[{i}]", float(k + 1)) for k, i in enumerate(picks)]


def test_rows_follow_removals_and_field_writes(model, group):
    model.update()
    model.remove(group[0])
    model.update()
    c = model.addConstr(group[1] + 2 * group[N - 1] <= 3)
    assert row_columns(model, c) == [("v[1]", 1.0), (f"v[{N - 1}]", 2.0)]
    group[2]._colno = group[3]._colno  # a write through the handle is followed
    c = model.addConstr(group[2] >= 0)
    assert row_columns(model, c) == [("v[3]", 1.0)]


def test_rows_refuse_the_group_of_another_model(env, model, group):
    other = zp.Model("other", env=env)
    theirs = other.addVars(N)
    with pytest.raises(ZemlorError, match="Variable not in model"):
        model.addConstr(group[0] + theirs[5] <= 1)
    other.dispose()
    with pytest.raises(ZemlorError, match="Variable not in model"):
        model.addConstr(group[0] + theirs[5] <= 1)


def test_rows_over_a_group_awaiting_its_update(env):
    m = zp.Model("lazy", env=env)
    m.Params.UpdateMode = 0
    big, small = m.addVars(N), m.addVars(3)
    for v in (big[7], small[1]):
        with pytest.raises(ZemlorError, match="Variable not in model"):
            m.addConstr(v <= 1)
    m.update()
    c = m.addConstr(big[7] + small[1] <= 1)
    m.update()
    assert [m.getRow(c).getVar(k).index for k in range(2)] == [7, N + 1]
    m.dispose()


def test_a_remembered_group_holds_each_handle_once_until_forgotten(env):
    import sys

    m = zp.Model("held", env=env)
    x = m.addVars(N)
    v = x[N // 2]
    held = sys.getrefcount(v)
    # A removal and its update renumber the handles: the group is forgotten
    # and lets go of exactly the references it took.
    m.remove(x[0])
    m.update()
    assert sys.getrefcount(v) == held - 1
    assert v.index == N // 2 - 1
    m.setObjective(3 * v)
    m.update()
    assert v.Obj == 3.0
    m.dispose()
