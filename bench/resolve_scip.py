"""Re-solving SCIP-routed models after a small change: zemlorpy against
SCIP alone through PySCIPOpt, on the same formulation and the same SCIP.

Two models that route to SCIP: a mean-variance portfolio with a
cardinality limit (MIQP) and a convex QCP with diagonal quadratic
constraints. Each loop builds its model once, then re-solves it after one
change (the right-hand side of a linear constraint, or one objective
coefficient), three ways:

- zemlorpy: the attribute set, then `optimize()` (each solve hands the whole
  model to a new SCIP instance);
- PySCIPOpt, kept problem: `freeTransform()`, the change (`chgRhs`,
  `setObjective(..., clear=False)`), `optimize()`: SCIP keeps its problem and plugins between
  solves;
- PySCIPOpt, rebuilt: a new `Model` built with the change and solved (what
  a new instance per solve costs in SCIP itself).

The three run interleaved, round by round (so that load on a shared machine
falls on all alike); each round times a loop of re-solves and keeps the
median CPU time per re-solve. Printed: min, median and max over the rounds,
the ratios of medians against the kept problem, the mean nodes per
re-solve (SCIP's search differs when it keeps its problem: the solutions of
the last solve stay as candidates), and the objectives of the last
re-solve, which must agree within SCIP's gap. PySCIPOpt comes with zemlorpy as the wheel
that carries SCIP:

    .venv/bin/python bench/resolve_scip.py [--rounds 5] [--loop 10] [--scale 1]
"""

import argparse
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

# The models of the one-off comparison, built the same way here.
from scip_overhead import qcp_data, scip_portfolio, scip_qcp, zp_portfolio, zp_qcp  # noqa: E402

clock = time.process_time


# The change of re-solve k: the cardinality limit of the portfolio moves
# around its value (a right-hand side), the QCP's first cost too (an
# objective coefficient).
def portfolio_limit(k, base):
    return base - 1 + k % 3


def qcp_cost(k, base):
    return base + 0.05 * ((k % 5) - 2)


# The cardinality row is the portfolio's second constraint on both sides.
class ZpPortfolio:
    def __init__(self, zp, ZMR, n, limit):
        self.m = zp_portfolio(zp, ZMR, n, limit)
        self.m.update()
        self.card = self.m.getConstrs()[1]

    def change(self, value):
        self.card.RHS = value

    def solve(self):
        self.m.optimize()
        return self.m.ObjVal, self.m.NodeCount


class ZpQcp:
    def __init__(self, zp, ZMR, n, mrows):
        self.m = zp_qcp(zp, ZMR, n, mrows)
        self.m.update()
        self.x0 = self.m.getVars()[0]

    def change(self, value):
        self.x0.Obj = value

    def solve(self):
        self.m.optimize()
        return self.m.ObjVal, self.m.NodeCount


def set_first_cost(m, value):
    # Only the coefficients of the variables in the expression change.
    m.setObjective(value * m.getVars()[0], clear=False)


class KeptPortfolio:
    def __init__(self, scip, n, limit):
        self.m = scip_portfolio(scip, n, limit)
        self.card = self.m.getConss()[1]

    def change(self, value):
        self.m.freeTransform()
        self.m.chgRhs(self.card, value)

    def solve(self):
        self.m.optimize()
        return self.m.getObjVal(), self.m.getNNodes()


class KeptQcp:
    def __init__(self, scip, n, mrows):
        self.m = scip_qcp(scip, n, mrows)

    def change(self, value):
        self.m.freeTransform()
        set_first_cost(self.m, value)

    def solve(self):
        self.m.optimize()
        return self.m.getObjVal(), self.m.getNNodes()


class Rebuilt:
    """A new PySCIPOpt model for each solve, made by `make(value)`."""

    def __init__(self, make):
        self.make = make
        self.value = None

    def change(self, value):
        self.value = value

    def solve(self):
        m = self.make(self.value)
        m.optimize()
        return m.getObjVal(), m.getNNodes()


def rebuilt_qcp(scip, n, mrows, value):
    m = scip_qcp(scip, n, mrows)
    set_first_cost(m, value)
    return m


def loop(side, values):
    """CPU seconds of each re-solve (change and solve), the nodes of each,
    and the last objective."""
    times, nodes, obj = [], [], None
    for v in values:
        t0 = clock()
        side.change(v)
        obj, n = side.solve()
        times.append(clock() - t0)
        nodes.append(n)
    return times, nodes, obj


def run(rounds, count, scale):
    import pyscipopt as scip

    import zemlorpy as zp
    from zemlorpy import ZMR

    n_port, limit = int(25 * scale), 6
    n_qcp, m_qcp = int(150 * scale), int(15 * scale)
    cost0 = qcp_data(n_qcp, m_qcp)[0][0]
    cases = [
        (
            "MIQP portfolio, one rhs",
            [portfolio_limit(k, limit) for k in range(count)],
            {
                "zemlorpy": lambda: ZpPortfolio(zp, ZMR, n_port, limit),
                "SCIP kept": lambda: KeptPortfolio(scip, n_port, limit),
                "SCIP rebuilt": lambda: Rebuilt(lambda v: scip_portfolio(scip, n_port, v)),
            },
        ),
        (
            "QCP diagonal, one cost",
            [qcp_cost(k, cost0) for k in range(count)],
            {
                "zemlorpy": lambda: ZpQcp(zp, ZMR, n_qcp, m_qcp),
                "SCIP kept": lambda: KeptQcp(scip, n_qcp, m_qcp),
                "SCIP rebuilt": lambda: Rebuilt(lambda v: rebuilt_qcp(scip, n_qcp, m_qcp, v)),
            },
        ),
    ]
    print(
        f"{'loop':24} {'side':13} {'min ms':>9} {'median ms':>10} {'max ms':>9} {'ratio':>6} {'nodes':>7} {'objective':>14}"
    )
    for name, values, sides in cases:
        per_round = {label: [] for label in sides}
        nodes = {label: [] for label in sides}
        objs = {}
        # Each side solves once before timing: SCIP's first solve in a
        # process loads and initialises what later ones reuse.
        built = {label: make() for label, make in sides.items()}
        for label, side in built.items():
            loop(side, values[:1])
        for _ in range(rounds):
            for label, side in built.items():
                times, counts, objs[label] = loop(side, values)
                per_round[label].append(statistics.median(times) * 1e3)
                nodes[label].extend(counts)
        kept = statistics.median(per_round["SCIP kept"])
        for label, times in per_round.items():
            med = statistics.median(times)
            print(
                f"{name:24} {label:13} {min(times):9.2f} {med:10.2f} {max(times):9.2f} {med / kept:6.2f} "
                f"{statistics.mean(nodes[label]):7.1f} {objs[label]:14.6f}"
            )


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--loop", type=int, default=10, help="re-solves per round and side")
    ap.add_argument("--scale", type=float, default=1.0)
    args = ap.parse_args()
    run(args.rounds, args.loop, args.scale)
