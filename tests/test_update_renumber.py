"""update() numbers every live handle by its position; handles made with
their future number keep it, and any other stored value is replaced."""

import pytest


@pytest.mark.parametrize("stored", [True, -1, 1])
def test_update_stores_the_plain_position(model, stored):
    x = model.addVar()
    model.update()
    y = model.addVar()
    y._colno = stored
    model.update()
    assert [(type(v._colno), v._colno) for v in (x, y)] == [(int, 0), (int, 1)]


def test_update_after_removal_renumbers_the_later_handles(model):
    x = model.addVars(4)
    c = [model.addConstr(x[i] <= i) for i in range(4)]
    model.update()
    model.remove(x[1])
    model.remove(c[0])
    model.update()
    assert [x[i]._colno for i in (0, 2, 3)] == [0, 1, 2]
    assert [c[i]._rowno for i in (1, 2, 3)] == [0, 1, 2]
    assert model.NumVars == 3 and model.NumConstrs == 3


# The update reads handles from the lowest number removed since the last
# one: removals out of order, spread over several updates, mixed with
# additions, must each reach the model and leave every other handle on its
# column or row.
@pytest.mark.parametrize(
    "batches",
    [
        [[5, 2]],
        [[3], [0]],
        [[4, 1, 6], [2]],
        [[0, 7]],
        [[6], [5], [0, 3]],
    ],
)
def test_removals_in_any_order_keep_the_other_handles_in_place(model, batches):
    xs = list(model.addVars(8, name="x").values())
    cs = [model.addConstr(xs[i] <= i + 1, name=f"c{i}") for i in range(8)]
    model.update()
    for batch in batches:
        extra = model.addVar(name=f"y{len(xs)}")
        xs.append(extra)
        cs.append(model.addConstr(extra <= 1, name=f"d{len(cs)}"))
        for k in batch:
            model.remove(xs[k])
            model.remove(cs[k])
        for k in sorted(batch, reverse=True):
            xs.pop(k)
            cs.pop(k)
        model.update()
        assert [v._colno for v in xs] == list(range(len(xs)))
        assert [c._rowno for c in cs] == list(range(len(cs)))
        assert [v.VarName for v in model.getVars()] == [v.VarName for v in xs]
        assert [c.ConstrName for c in model.getConstrs()] == [c.ConstrName for c in cs]
