"""A small convex QP with free variables, put on SCIP by the test hook (the
road a QP answer that fails its proof takes): SCIP must prove its optimum
as HiGHS does at once, not run until the time limit."""

import pytest

import zemlorpy
from zemlorpy import ZMR

INF = ZMR.INFINITY
LB = [-INF, 0, -3, -INF, -3, -INF]
UB = [INF, 4, 4, 4, 4, INF]
Q = [
    [
        1.0976669846955225,
        1.1630193513709064,
        0.48182608795452003,
        -0.13339578389351944,
        -0.9546901267008172,
        0.05303101192723428,
    ],
    [
        1.1630193513709064,
        3.441884609588155,
        -0.3245243465733647,
        0.11726105586622598,
        -2.1634014286838976,
        -0.505054545465428,
    ],
    [
        0.48182608795452003,
        -0.3245243465733647,
        2.971164916603144,
        1.2030552759293105,
        -0.7843092054924751,
        2.0999397749361526,
    ],
    [
        -0.13339578389351944,
        0.11726105586622598,
        1.2030552759293105,
        1.7321066944936505,
        -0.6294603968816497,
        1.467170344556063,
    ],
    [
        -0.9546901267008172,
        -2.1634014286838976,
        -0.7843092054924751,
        -0.6294603968816497,
        3.3094150398388518,
        -1.0959904379344714,
    ],
    [
        0.05303101192723428,
        -0.505054545465428,
        2.0999397749361526,
        1.467170344556063,
        -1.0959904379344714,
        2.2721746373608247,
    ],
]
C = [
    -3.7027651330400313,
    3.146813768790045,
    0.2374637863062734,
    0.5864618509547022,
    3.4400582190443654,
    0.8136360869769943,
]
A = [
    [
        0.0803147416001262,
        -1.8789265186542754,
        1.919139082181962,
        1.9645518449344004,
        0.9727143096039264,
        -1.2001032122864763,
    ],
    [
        -0.44304586884147934,
        -0.7031184703892444,
        -0.3619883851593948,
        -1.4945329852430325,
        -1.740548519981664,
        -0.7980154509857695,
    ],
    [
        1.1958570078348232,
        0.1347271297469783,
        -0.3296470851206488,
        -0.7248027815635165,
        -0.9093224309298789,
        0.994946114674621,
    ],
]
B = [2.6005130447841007, 0.04305677585782097, 0.609319923399258]


@pytest.mark.xfail(
    strict=True,
    reason="SCIP keeps the incumbent -3.2219 (HiGHS's optimum) but never closes the gap on this "
    "6-variable convex QP: the objective reaches SCIP in a form whose convexity it does not use "
    "(solve/scip/problem.cpp); without a TimeLimit the solve ran for over 25 minutes",
)
def test_small_convex_qp_is_proved_optimal_on_scip(monkeypatch):
    np = pytest.importorskip("numpy")
    monkeypatch.setenv("ZEMLOR_TEST_ENGINE", "scip")
    with zemlorpy.Env(params={"OutputFlag": 0}) as env, zemlorpy.Model(env=env) as m:
        m.Params.TimeLimit = 10
        x = m.addMVar(len(LB), lb=LB, ub=UB)
        m.setObjective(x @ np.array(Q) @ x + np.array(C) @ x)
        m.addConstr(np.array(A) @ x <= np.array(B))
        m.optimize()
        assert m.Status == ZMR.OPTIMAL
        assert m.ObjVal == pytest.approx(-3.22191, abs=1e-4)
