"""A multi-objective model whose later level an engine's presolve finds
infeasible under the holds of the earlier levels, each earlier optimum
having been reached only within the engine's tolerances: the level is solved
again (without presolve, the holds relaxed by the feasibility tolerance,
from the previous level's point) and the model ends OPTIMAL at its
lexicographic optimum. The models come from bench/multiobj_referee.py
(--seed 3, models 114, 199 and 292), whose highspy referee gave the level
values."""

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

# Three integer-and-continuous maximisations over x in [0, 4]^4 (x1 and x2
# integer), objective 0 with a PWL part on x0: rows (a, b) meaning a.x <= b,
# objectives (coefficients, priority, weight), the PWL points, and the
# weighted level values, highest priority first.
MODELS = {
    "114": (
        [([1, -2, 3, 3], 2.0), ([-2, 1, 1, -2], 4.0)],
        [([0, -3, 3, 0], 1, -1.0), ([-1, 1, 3, -3], 2, -1.0), ([3, -2, -3, -2], 3, -1.0)],
        ([0.0, 1.0, 2.0, 3.0, 4.0], [1.0, 2.0, -1.0, -2.0, 0.0]),
        [50 / 3, -6.0, 5.0],
    ),
    "199": (
        [([-1, -2, -2, -2], 7.0), ([0, 0, 1, 1], 4.0)],
        [([0, 3, -2, 3], 1, -1.0), ([3, -2, 3, -2], 2, 2.0), ([1, 2, -3, 2], 3, -1.0)],
        ([0.0, 1.0, 2.0, 3.0, 3.0, 4.0], [-2.0, -2.0, -2.0, 0.0, 2.0, 2.0]),
        [12.0, 24.0, 10.0],
    ),
    "292": (
        [([-2, 1, 2, -1], 6.0), ([-1, 3, 2, -1], 4.0)],
        [([0, 3, 3, -3], 3, 1.0), ([3, 1, 2, -3], 2, 1.0), ([2, 0, -1, 3], 1, 1.0)],
        ([0.0, 1.0, 2.0, 3.0, 4.0], [-1.0, 1.0, 2.0, 2.0, 3.0]),
        [15.0, 20.0, 4.0],
    ),
}


@pytest.mark.parametrize("name", sorted(MODELS))
def test_a_level_infeasible_within_tolerance_is_solved_again(engine, name):
    rows, objectives, pwl, expected = MODELS[name]
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.Params.MIPGap = 0
    m.ModelSense = ZMR.MAXIMIZE
    x = [m.addVar(ub=4, vtype=ZMR.INTEGER if j in (1, 2) else ZMR.CONTINUOUS) for j in range(4)]
    for a, b in rows:
        m.addConstr(zp.LinExpr(a, x) <= b)
    for k, (coef, priority, weight) in enumerate(objectives):
        m.setObjectiveN(zp.LinExpr(coef, x), k, priority=priority, weight=weight)
    m.setPWLObj(x[0], *pwl)
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    values = []
    for k in range(3):
        m.Params.ObjNumber = k
        values.append(m.ObjNVal)
    by_priority = sorted(range(3), key=lambda k: -objectives[k][1])
    levels = [objectives[k][2] * values[k] for k in by_priority]
    assert levels == pytest.approx(expected, rel=1e-5, abs=1e-5)
    m.dispose()
