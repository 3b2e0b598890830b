"""Handles stay out of the cyclic collector until they could be in a cycle."""

import gc
import weakref

import numpy as np
import pytest
import scipy.sparse as sp

import zemlorpy as zp


@pytest.mark.parametrize(
    "make",
    [
        lambda m: [m.addVar()],
        lambda m: list(m.addVars(3).values()),
        lambda m: m.addMVar(3).tolist(),
        lambda m: [m.addConstr(m.addVar() <= 1)],
        lambda m: list(m.addConstrs(m.addVar() <= i for i in range(3)).values()),
        lambda m: m.addMConstr(sp.csr_matrix(np.eye(2)), m.addMVar(2), "<", np.ones(2)).tolist(),
    ],
    ids=["addVar", "addVars", "addMVar", "addConstr", "addConstrs", "addMConstr"],
)
def test_new_handles_are_not_tracked(model, make):
    handles = make(model)
    model.update()
    assert handles and not any(gc.is_tracked(h) for h in handles)
    # Reading and renumbering fields keeps them out: numbers close no cycle.
    assert [h.index for h in handles] == sorted(h.index for h in handles)


def test_a_stored_container_brings_the_handle_back_and_its_cycle_is_collected():
    class Sentinel:
        pass

    m = zp.Model()
    v = m.addVar()
    m.update()
    s = Sentinel()
    v._mine = [v, s]  # a cycle through the handle's own field
    assert gc.is_tracked(v)
    gone = weakref.ref(s)
    m.dispose()
    del m, v, s
    gc.collect()
    assert gone() is None


def test_a_stored_text_leaves_the_handle_untracked(model):
    v = model.addVar(name="v")
    model.update()
    v._note = "text"  # a string cannot close a cycle
    assert not gc.is_tracked(v) and v._note == "text"
    assert v.VarName == "v"
