"""The cost of solving MIQP and QCP models through zemlorpy's SCIP engine,
against SCIP alone driven through PySCIPOpt on the same formulation.

Three models: a mean-variance portfolio with a cardinality limit (MIQP), a
convex QCP with diagonal quadratic constraints, and an integer model with a
ball constraint (MIQCP). Each is built and solved through zemlorpy (timed:
optimize(), which builds the SCIP problem from the model and solves it) and
through PySCIPOpt (timed: building its model plus optimize(), since that is
what SCIP alone costs a user). PySCIPOpt comes with zemlorpy as the wheel
that carries SCIP, so the peer is always importable:

    .venv/bin/python bench/scip_overhead.py --repeat 5

Options: --repeat N (runs per model and engine; min, median and max are
reported), --scale S (multiplies the model sizes).
"""

import argparse
import random
import statistics
import time

clock = time.perf_counter


def portfolio_data(n, seed=3):
    rng = random.Random(seed)
    f = [[rng.gauss(0, 1) for _ in range(3)] for _ in range(n)]
    cov = [
        [sum(f[i][k] * f[j][k] for k in range(3)) * 0.01 + (0.02 if i == j else 0.0) for j in range(n)]
        for i in range(n)
    ]
    mu = [rng.uniform(0.01, 0.1) for _ in range(n)]
    return cov, mu


def qcp_data(n, m, seed=5):
    rng = random.Random(seed)
    c = [rng.uniform(-1, 1) for _ in range(n)]
    rows = [
        ([rng.uniform(0.5, 2) for _ in range(n)], [rng.uniform(-1, 1) for _ in range(n)], rng.uniform(5, 10))
        for _ in range(m)
    ]
    return c, rows


def ball_data(n, seed=9):
    rng = random.Random(seed)
    return [rng.randint(1, 9) for _ in range(n)]


# ---- zemlorpy ----


def zp_portfolio(zp, ZMR, n, k):
    cov, mu = portfolio_data(n)
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = [m.addVar(ub=1.0) for _ in range(n)]
    z = [m.addVar(vtype=ZMR.BINARY) for _ in range(n)]
    m.addConstr(zp.quicksum(x) == 1)
    m.addConstr(zp.quicksum(z) <= k)
    for i in range(n):
        m.addConstr(x[i] <= z[i])
    risk = zp.QuadExpr()
    for i in range(n):
        for j in range(n):
            risk.add(x[i] * x[j], cov[i][j])
    m.setObjective(risk - 0.5 * zp.quicksum(mu[i] * x[i] for i in range(n)))
    return m


def zp_qcp(zp, ZMR, n, mrows):
    c, rows = qcp_data(n, mrows)
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = [m.addVar(lb=-10, ub=10) for _ in range(n)]
    for q, a, b in rows:
        e = zp.QuadExpr()
        for i in range(n):
            e.add(x[i] * x[i], q[i])
            e.add(x[i], a[i])
        m.addQConstr(e <= b)
    m.setObjective(zp.quicksum(c[i] * x[i] for i in range(n)))
    return m


def zp_ball(zp, ZMR, n):
    w = ball_data(n)
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = [m.addVar(lb=-5, ub=5, vtype=ZMR.INTEGER) for _ in range(n)]
    e = zp.QuadExpr()
    for v in x:
        e.add(v * v, 1.0)
    m.addQConstr(e <= 2.5 * n)
    m.setObjective(zp.quicksum(w[i] * x[i] for i in range(n)), ZMR.MAXIMIZE)
    return m


# ---- PySCIPOpt ----


def scip_portfolio(scip, n, k):
    cov, mu = portfolio_data(n)
    m = scip.Model()
    m.hideOutput()
    x = [m.addVar(lb=0, ub=1) for _ in range(n)]
    z = [m.addVar(vtype="B") for _ in range(n)]
    t = m.addVar(lb=None)
    m.addCons(scip.quicksum(x) == 1)
    m.addCons(scip.quicksum(z) <= k)
    for i in range(n):
        m.addCons(x[i] <= z[i])
    m.addCons(scip.quicksum(cov[i][j] * x[i] * x[j] for i in range(n) for j in range(n)) <= t)
    m.setObjective(t - 0.5 * scip.quicksum(mu[i] * x[i] for i in range(n)))
    return m


def scip_qcp(scip, n, mrows):
    c, rows = qcp_data(n, mrows)
    m = scip.Model()
    m.hideOutput()
    x = [m.addVar(lb=-10, ub=10) for _ in range(n)]
    for q, a, b in rows:
        m.addCons(scip.quicksum(q[i] * x[i] * x[i] + a[i] * x[i] for i in range(n)) <= b)
    m.setObjective(scip.quicksum(c[i] * x[i] for i in range(n)))
    return m


def scip_ball(scip, n):
    w = ball_data(n)
    m = scip.Model()
    m.hideOutput()
    x = [m.addVar(lb=-5, ub=5, vtype="I") for _ in range(n)]
    m.addCons(scip.quicksum(v * v for v in x) <= 2.5 * n)
    m.setObjective(scip.quicksum(w[i] * x[i] for i in range(n)), "maximize")
    return m


def run(repeat, scale):
    import pyscipopt as scip

    import zemlorpy as zp
    from zemlorpy import ZMR

    n_port, k = int(25 * scale), 6
    n_qcp, m_qcp = int(150 * scale), int(15 * scale)
    n_ball = int(14 * scale)
    cases = [
        ("MIQP portfolio", lambda: zp_portfolio(zp, ZMR, n_port, k), lambda: scip_portfolio(scip, n_port, k)),
        ("QCP diagonal", lambda: zp_qcp(zp, ZMR, n_qcp, m_qcp), lambda: scip_qcp(scip, n_qcp, m_qcp)),
        ("MIQCP ball", lambda: zp_ball(zp, ZMR, n_ball), lambda: scip_ball(scip, n_ball)),
    ]
    print(f"{'model':16} {'engine':10} {'min s':>8} {'median s':>9} {'max s':>8} {'objective':>14}")
    for name, ours, peer in cases:
        mod, alone = [], []
        for _ in range(repeat):
            m = ours()
            t0 = clock()
            m.optimize()
            mod.append(clock() - t0)
            obj_ours = m.ObjVal
            t0 = clock()
            p = peer()
            p.optimize()
            alone.append(clock() - t0)
            obj_peer = p.getObjVal()
        for label, times, obj in (("zemlorpy", mod, obj_ours), ("SCIP", alone, obj_peer)):
            print(
                f"{name:16} {label:10} {min(times):8.4f} {statistics.median(times):9.4f} {max(times):8.4f} "
                f"{obj:14.6f}"
            )
        print(
            f"{name:16} {'ratio':10} {min(mod) / min(alone):8.3f} "
            f"{statistics.median(mod) / statistics.median(alone):9.3f} {max(mod) / max(alone):8.3f}"
        )


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--scale", type=float, default=1.0)
    args = ap.parse_args()
    run(args.repeat, args.scale)
