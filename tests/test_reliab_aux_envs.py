"""The auxiliary environments of a model (multi-objective and concurrent)
against a solve in another thread, and once the library has discarded them."""

import threading

import pytest

import zemlorpy as zp
from zemlorpy import ZMR


def two_objectives(m):
    x = m.addVar(ub=4, name="x")
    y = m.addVar(ub=4, name="y")
    m.addConstr(x + y <= 5)
    m.ModelSense = ZMR.MAXIMIZE
    m.setObjectiveN(x, 0, priority=2)
    m.setObjectiveN(y, 1, priority=1)


@pytest.mark.parametrize("kind", ["getMultiobjEnv", "getConcurrentEnv"])
def test_auxiliary_environment_changes_are_refused_during_a_solve(env, kind):
    # A multi-objective solve reads each level's parameters from its
    # environment as it goes: another thread may not change them meanwhile.
    with zp.Model(env=env) as m:
        two_objectives(m)
        aux = getattr(m, kind)(1)
        aux.setParam("TimeLimit", 50)
        in_callback, release = threading.Event(), threading.Event()

        def callback(model, where):
            if not in_callback.is_set():
                in_callback.set()
                release.wait(30)

        worker = threading.Thread(target=m.optimize, args=(callback,))
        worker.start()
        try:
            assert in_callback.wait(30)
            for name, value in [("TimeLimit", 1.0), ("OutputFlag", 1)]:
                with pytest.raises(zp.ZemlorError) as info:
                    aux.setParam(name, value)
                assert info.value.errno == ZMR.ERROR_OPTIMIZATION_IN_PROGRESS
            with pytest.raises(zp.ZemlorError) as info:
                aux.resetParams()
            assert info.value.errno == ZMR.ERROR_OPTIMIZATION_IN_PROGRESS
        finally:
            release.set()
            worker.join(60)
        assert not worker.is_alive()
        assert m.Status == ZMR.OPTIMAL
        assert [v.X for v in m.getVars()] == pytest.approx([4, 1], abs=1e-4)
        assert aux.getParam("TimeLimit") == 50
        aux.setParam("TimeLimit", 1.0)  # accepted once the solve is over
        assert aux.getParam("TimeLimit") == 1.0


@pytest.mark.parametrize(
    "get,discard",
    [("getMultiobjEnv", "discardMultiobjEnvs"), ("getConcurrentEnv", "discardConcurrentEnvs")],
)
def test_a_discarded_auxiliary_environment_is_refused_as_invalid(env, get, discard):
    with zp.Model(env=env) as m:
        aux = getattr(m, get)(0)
        aux.setParam("Method", 1)
        getattr(m, discard)()
        for call in [lambda: aux.setParam("Method", 0), aux.resetParams]:
            with pytest.raises(zp.ZemlorError) as info:
                call()
            assert (info.value.errno, info.value.message) == (-1, "Invalid Environment")
