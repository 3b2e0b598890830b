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
