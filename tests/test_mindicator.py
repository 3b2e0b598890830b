"""Arrays of indicator constraints from matrix operands: the array road of
Model.addGenConstrIndicator and Model._addNDGenConstrIndicator."""

import numpy as np
import pytest

import zemlorpy as zp
from zemlorpy import ZMR, Model, ZemlorError


def added(m):
    m.update()
    assert len(m.getGenConstrs()) == m.NumGenConstrs
    return m.NumGenConstrs


def read(m, g):
    """(indicator name, trigger, {var name: coeff}, sense, rhs) of one constraint."""
    bv, val, le, sense, rhs = m.getGenConstrIndicator(g)
    terms = {le.getVar(k).VarName: le.getCoeff(k) for k in range(le.size())}
    return bv.VarName, val, terms, sense, rhs


def test_one_indicator_over_a_matrix_of_left_sides(model):
    b = model.addVar(vtype="B", name="b")
    X = model.addMVar((2, 3), name="X")
    g = model.addGenConstrIndicator(b, True, X, ZMR.LESS_EQUAL, 0, name="c")
    assert isinstance(g, zp.MGenConstr) and g.shape == (2, 3)
    assert added(model) == 6
    for (i, j), h in np.ndenumerate(g._constrarr):
        assert h.GenConstrName == f"c[{i},{j}]"
        assert read(model, h) == ("b", 1, {f"X[{i},{j}]": 1.0}, "<", 0.0)


def test_broadcast_rows_and_columns(model):
    B = model.addMVar((3, 1), vtype="B", name="B")
    L = model.addMVar((3, 1), name="L")
    g = model.addGenConstrIndicator(B, 1, L, ">", np.arange(4.0))
    assert g.shape == (3, 4) and added(model) == 12
    for (i, j), h in np.ndenumerate(g._constrarr):
        assert read(model, h) == (f"B[{i},0]", 1, {f"L[{i},0]": 1.0}, ">", float(j))
        assert h.GenConstrName == ""


def test_positions_follow_the_elements_whatever_the_layout(model):
    # Transposed operands are not C-contiguous: each constraint still meets
    # the name, indicator and left side of its own position.
    B = model.addMVar((3, 2), vtype="B", name="B")
    X = model.addMVar((3, 2), name="X")
    g = model.addGenConstrIndicator(B.T, np.array([[0, 1, 0], [1, 0, 1]]), X.T, "=", 2.0, name="t")
    assert g.shape == (2, 3) and added(model) == 6
    for (i, j), h in np.ndenumerate(g._constrarr):
        assert h.GenConstrName == f"t[{i},{j}]"
        assert read(model, h) == (f"B[{j},{i}]", (i + j) % 2, {f"X[{j},{i}]": 1.0}, "=", 2.0)


def test_constant_moves_to_the_right_side(model):
    b = model.addVar(vtype="B", name="b")
    x = model.addVar(name="x")
    y = model.addVar(name="y")
    # One left side for three right sides.
    g = model._addNDGenConstrIndicator(b, 0, 2 * x + y + 2, "<", np.array([5.0, 6.0, 7.0]), "")
    assert g.shape == (3,) and added(model) == 3
    assert [read(model, h) for h in g.tolist()] == [
        ("b", 0, {"x": 2.0, "y": 1.0}, "<", r) for r in (3.0, 4.0, 5.0)
    ]


def test_both_operands_single_give_a_zero_dimensional_result(model):
    b = model.addVar(vtype="B", name="b")
    x = model.addVar(name="x")
    g = model._addNDGenConstrIndicator(b, 1, x, "<", 5, "c")
    assert isinstance(g, zp.MGenConstr) and g.shape == ()
    assert added(model) == 1
    assert g.item().GenConstrName == "c" and read(model, g.item()) == ("b", 1, {"x": 1.0}, "<", 5.0)


def test_constant_left_sides(model):
    b = model.addMVar(2, vtype="B", name="b")
    g = model.addGenConstrIndicator(b, 1, np.array([1, 2]), ">", 4.0)
    # A number as the left side goes with a single indicator only.
    h = model._addNDGenConstrIndicator(b[0].item(), 0, 1.5, ">", np.array([4.0, 5.0]), "")
    assert added(model) == 4
    assert [read(model, e) for e in g.tolist()] == [("b[0]", 1, {}, ">", 3.0), ("b[1]", 1, {}, ">", 2.0)]
    assert [read(model, e) for e in h.tolist()] == [("b[0]", 0, {}, ">", 2.5), ("b[0]", 0, {}, ">", 3.5)]


def test_temporary_constraint_from_an_expression(model):
    B = model.addMVar(2, vtype="B", name="B")
    X = model.addMVar((2, 3), name="X")
    g = model.addGenConstrIndicator(B, 1, X.sum(axis=1) + 2 <= 5, name="s")
    assert g.shape == (2,) and added(model) == 2
    assert [read(model, h) for h in g.tolist()] == [
        (f"B[{i}]", 1, {f"X[{i},{j}]": 1.0 for j in range(3)}, "<", 3.0) for i in range(2)
    ]


def test_compact_left_side_stays_compact(model):
    B = model.addMVar(2, vtype="B", name="B")
    x = model.addMVar(3, name="x")
    e = np.array([[1.0, 2.0, 0.0], [0.0, 0.0, 3.0]]) @ x - 1.0
    assert e._is_compact
    g = model.addGenConstrIndicator(B, 1, e, "<", 0.0)
    assert e._is_compact and added(model) == 2
    assert [read(model, h)[2:] for h in g.tolist()] == [
        ({"x[0]": 1.0, "x[1]": 2.0}, "<", 1.0),
        ({"x[2]": 3.0}, "<", 1.0),
    ]


class Unprintable:
    def __bool__(self):
        return True

    def __str__(self):
        raise AssertionError("no name may be made")


def test_no_element_adds_nothing(model):
    b = model.addVar(vtype="B")
    g = model.addGenConstrIndicator(b, 1, model.addMVar(0), ">", 1, name=Unprintable())
    assert isinstance(g, zp.MGenConstr) and g.shape == (0,)
    assert added(model) == 0


@pytest.mark.parametrize("name", [None, ""])
def test_without_names(model, name):
    B = model.addMVar(2, vtype="B")
    g = model.addGenConstrIndicator(B, 1, model.addMVar(2), "<", 1, name=name)
    added(model)
    assert [h.GenConstrName for h in g.tolist()] == ["", ""]


def test_name_of_another_type_is_a_prefix(model):
    B = model.addMVar(2, vtype="B")
    g = model.addGenConstrIndicator(B, 1, model.addMVar(2), "<", 1, name=["a", "b"])
    added(model)
    assert [h.GenConstrName for h in g.tolist()] == ["['a', 'b'][0]", "['a', 'b'][1]"]


@pytest.mark.parametrize(
    "args, error, text",
    [
        (dict(binvar="list"), ZemlorError, "'binvar' must be a Var or MVar"),
        (dict(binval=[1, 1]), ZemlorError, "'binval' must be a scalar or ndarray"),
        (dict(lhs="list"), ZemlorError, "Invalid lhs argument for general constraint of indicator type"),
        (dict(lhs=None), ZemlorError, "Invalid lhs argument for general constraint of indicator type"),
        (dict(rhs=[1.0, 2.0]), ZemlorError, "Invalid rhs argument for general constraint of indicator type"),
        (dict(rhs=None), ZemlorError, "Invalid rhs argument for general constraint of indicator type"),
        (dict(rhs="mlinexpr"), ZemlorError, "Invalid rhs argument for general constraint of indicator type"),
        (dict(rhs=np.zeros(3)), ValueError, None),  # left sides (2,) and rhs (3,) do not broadcast
        (dict(binval=np.ones(3)), ValueError, None),  # binvar (2,) and binval (3,) do not broadcast
        (
            dict(binvar="var", binval=np.ones(2)),
            ValueError,
            r"^broadcasting not allowed for binvar shape \(\) across binval shape \(2,\)$",
        ),
        (
            dict(lhs="linexpr"),
            ValueError,
            r"^broadcasting not allowed for constraint shape \(\) across predicate shape \(2,\)$",
        ),
        (
            dict(binvar="grid"),
            ValueError,
            r"^broadcasting not allowed for constraint shape \(2,\) across predicate shape \(3, 2\)$",
        ),
    ],
)
def test_refusals_add_nothing(model, args, error, text):
    B = model.addMVar(2, vtype="B")
    x = model.addMVar(2)
    operands = {
        "list": B.tolist(),
        "var": B[0].item(),
        "grid": model.addMVar((3, 2), vtype="B"),
        "linexpr": zp.LinExpr(x[0].item()),
        "mlinexpr": x + 0.0,
    }
    call = dict(binvar=B, binval=1, lhs=x, sense="<", rhs=0.0, name="r")
    call.update({k: operands.get(v, v) if isinstance(v, str) else v for k, v in args.items()})
    with pytest.raises(error, match=text):
        model._addNDGenConstrIndicator(**call)
    assert added(model) == 0


def test_failure_keeps_the_elements_added_before_it(model):
    B = model.addMVar(4, vtype="B")
    other = Model("other")
    try:
        y = other.addVar()
        other.update()
        x = model.addMVar(4)
        lhs = x + 0.0
        lhs._convert_to_full()
        lhs[2] = y
        with pytest.raises(ZemlorError, match="Variable not in model"):
            model.addGenConstrIndicator(B, 1, lhs, "<", 1.0)
    finally:
        other.dispose()
    assert added(model) == 2
    more = model.addGenConstrIndicator(B[:1], 1, x[:1], "<", 1.0)
    model.update()
    assert more.item()._genconstrno == 2


# ---- solving against a referee ----


def indicator_model(build_in_matrix_form, ub, budget):
    n = len(ub)
    m = Model("ind")
    m.Params.OutputFlag = 0
    b = m.addMVar(n, vtype="B", name="b")
    x = m.addMVar(n, ub=10.0, name="x")
    if build_in_matrix_form:
        m.addGenConstrIndicator(b, 0, x, "<", 1.0)
        m.addGenConstrIndicator(b, 1, x <= ub)
    else:
        for i in range(n):
            m.addGenConstrIndicator(b[i].item(), 0, x[i].item(), "<", 1.0)
            m.addGenConstrIndicator(b[i].item(), 1, x[i].item() <= ub[i])
    m.addConstr(b.sum() <= budget)
    m.setObjective(x.sum(), ZMR.MAXIMIZE)
    return m


@pytest.mark.parametrize("seed", [0, 1])
def test_solves_like_the_scalar_model(tmp_path, seed):
    rng = np.random.default_rng(seed)
    ub = rng.uniform(0.0, 12.0, 6)
    with indicator_model(True, ub, 2) as m, indicator_model(False, ub, 2) as r:
        r.optimize()
        m.optimize()
        assert m.Status == r.Status == ZMR.OPTIMAL
        best = sorted(np.minimum(ub, 10.0) - 1.0)[-2:]
        assert r.ObjVal == pytest.approx(6.0 + sum(b for b in best if b > 0))
        assert m.ObjVal == pytest.approx(r.ObjVal)
        f = tmp_path / "ind.lp"
        m.write(str(f))
        with zp.read(str(f)) as back:
            back.Params.OutputFlag = 0
            back.optimize()
            assert back.NumGenConstrs == 12 and back.ObjVal == pytest.approx(r.ObjVal)
