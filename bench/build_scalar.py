"""Building a facility-location model one scalar at a time.

The model has F facilities and C customers: a binary "open" variable per
facility, a continuous "serve" variable per (facility, customer) arc, one
demand row per customer (sum over facilities of serve = 1) and one capacity
row per facility (sum over customers of demand * serve <= capacity * open).
That is 2*F*C + F nonzeros: about 1,000,000 with the default sizes.

zemlorpy builds it the way its users write models (addVars over a
tuplelist, addConstrs with quicksum, setObjective), timed from the first
call to the end of update(). The same model is built in the same run with
PyOptInterface's HiGHS backend and with highspy's own modelling API when
they are importable; they are never dependencies of the project, so run
this from an environment that has them besides an install of zemlorpy:

    python3 bench/build_scalar.py --rounds 7 --clock cpu

Every build runs in a fresh process (the data made there, untimed), the
builders taking turns round by round; each builder's min, median and max
over the rounds are reported, and the ratios of the medians.

Options: --facilities F --customers C --rounds N, --peers NAMES
(comma-separated, default "pyoptinterface,highspy"; "" builds zemlorpy
alone), --clock wall|cpu (wall time, or the process's CPU time), --growth K
(also builds zemlorpy with K times the customers, K times the nonzeros, and
reports the ratio of the medians; 4 by default, 0 skips it).
"""

import argparse
import json
import random
import statistics
import subprocess
import sys
import time

# The timer of every builder: wall time by default; --clock cpu takes the
# process's CPU time, steadier on a machine shared with other work.
clock = time.perf_counter


def make_data(n_fac, n_cust, seed=7):
    rng = random.Random(seed)
    facilities = list(range(n_fac))
    customers = list(range(n_cust))
    demand = [rng.randint(1, 20) for _ in customers]
    total = sum(demand)
    capacity = [rng.randint(total // n_fac, 3 * total // n_fac + 1) for _ in facilities]
    fixed = [rng.uniform(100.0, 1000.0) for _ in facilities]
    cost = {(f, c): rng.uniform(1.0, 50.0) for f in facilities for c in customers}
    return facilities, customers, demand, capacity, fixed, cost


def build_zemlorpy(data):
    import zemlorpy as zp

    facilities, customers, demand, capacity, fixed, cost = data
    start = clock()
    m = zp.Model("facility")
    arcs = zp.tuplelist(cost.keys())
    open_ = m.addVars(facilities, vtype=zp.ZMR.BINARY, name="open")
    serve = m.addVars(arcs, ub=1.0, name="serve")
    m.addConstrs((serve.sum("*", c) == 1 for c in customers), name="demand")
    m.addConstrs(
        (
            zp.quicksum(demand[c] * serve[f, c] for c in customers) <= capacity[f] * open_[f]
            for f in facilities
        ),
        name="capacity",
    )
    m.setObjective(zp.quicksum(fixed[f] * open_[f] for f in facilities) + serve.prod(cost))
    m.update()
    elapsed = clock() - start
    nz = m.NumNZs
    m.dispose()
    return elapsed, nz


def build_pyoptinterface(data):
    import pyoptinterface as poi
    from pyoptinterface import highs

    facilities, customers, demand, capacity, fixed, cost = data
    start = clock()
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    open_ = {f: m.add_variable(domain=poi.VariableDomain.Binary) for f in facilities}
    serve = {a: m.add_variable(lb=0.0, ub=1.0) for a in cost}
    for c in customers:
        m.add_linear_constraint(poi.quicksum(serve[f, c] for f in facilities), poi.Eq, 1.0)
    for f in facilities:
        expr = poi.quicksum(demand[c] * serve[f, c] for c in customers)
        expr -= capacity[f] * open_[f]
        m.add_linear_constraint(expr, poi.Leq, 0.0)
    obj = poi.quicksum(fixed[f] * open_[f] for f in facilities)
    obj += poi.quicksum(cost[a] * serve[a] for a in cost)
    m.set_objective(obj, poi.ObjectiveSense.Minimize)
    elapsed = clock() - start
    return elapsed, None


def build_highspy(data):
    import highspy

    facilities, customers, demand, capacity, fixed, cost = data
    start = clock()
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    open_ = {f: h.addBinary() for f in facilities}
    serve = {a: h.addVariable(lb=0.0, ub=1.0) for a in cost}
    for c in customers:
        h.addConstr(h.qsum(serve[f, c] for f in facilities) == 1)
    for f in facilities:
        h.addConstr(h.qsum(demand[c] * serve[f, c] for c in customers) - capacity[f] * open_[f] <= 0)
    obj = h.qsum(fixed[f] * open_[f] for f in facilities) + h.qsum(cost[a] * serve[a] for a in cost)
    h.setObjective(obj, highspy.ObjSense.kMinimize)
    elapsed = clock() - start
    return elapsed, h.getNumNz()


BUILDERS = {"zemlorpy": build_zemlorpy, "pyoptinterface": build_pyoptinterface, "highspy": build_highspy}


def one_build(name, facilities, customers, clock_name):
    """Runs in the child process: one build, its time and nonzeros as JSON."""
    global clock
    clock = time.process_time if clock_name == "cpu" else time.perf_counter
    data = make_data(facilities, customers)
    try:
        t, nz = BUILDERS[name](data)
    except ImportError:
        print(json.dumps(None))
        return
    print(json.dumps([t, nz]))


def fresh_build(name, facilities, customers, clock_name):
    out = subprocess.run(
        [
            sys.executable,
            __file__,
            "--one",
            name,
            "--facilities",
            str(facilities),
            "--customers",
            str(customers),
            "--clock",
            clock_name,
        ],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out.strip().splitlines()[-1])


def spread(times):
    return "min %7.3f  median %7.3f  max %7.3f s" % (min(times), statistics.median(times), max(times))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--facilities", type=int, default=100)
    parser.add_argument("--customers", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--peers", default="pyoptinterface,highspy")
    parser.add_argument("--clock", choices=("wall", "cpu"), default="wall")
    parser.add_argument("--growth", type=int, default=4)
    parser.add_argument("--one", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        one_build(args.one, args.facilities, args.customers, args.clock)
        return
    expected = 2 * args.facilities * args.customers + args.facilities
    print(
        "facility location: %d facilities, %d customers, %d nonzeros, %d rounds, %s clock"
        % (args.facilities, args.customers, expected, args.rounds, args.clock)
    )

    names = ["zemlorpy"] + [n for n in ("pyoptinterface", "highspy") if n in args.peers.split(",")]
    big = args.customers * args.growth
    runs = [(n, args.customers) for n in names]
    if args.growth:
        runs.append(("zemlorpy", big))
    times = {run: [] for run in runs}
    skipped = set()
    for _ in range(args.rounds):
        for run in runs:
            if run in skipped:
                continue
            name, customers = run
            result = fresh_build(name, args.facilities, customers, args.clock)
            if result is None:
                skipped.add(run)
                print("%-15s not installed, skipped" % name)
                continue
            t, nz = result
            if name == "zemlorpy":
                want = 2 * args.facilities * customers + args.facilities
                assert nz == want, (nz, want)
            times[run].append(t)

    for (name, customers), ts in times.items():
        if ts:
            label = name if customers == args.customers else "%s x%d" % (name, args.growth)
            print("%-15s %s" % (label, spread(ts)))
    ours = statistics.median(times[("zemlorpy", args.customers)])
    for name in names[1:]:
        ts = times[(name, args.customers)]
        if ts:
            print("zemlorpy / %-15s %6.2f (ratio of medians)" % (name, ours / statistics.median(ts)))
    ts = times.get(("pyoptinterface", args.customers))
    if ts:
        ratio = ours / statistics.median(ts)
        print("target zemlorpy <= 0.5 x pyoptinterface: %s" % ("met" if ratio <= 0.5 else "not met"))
    if args.growth:
        growth = statistics.median(times[("zemlorpy", big)]) / ours
        limit = 1.05 * args.growth
        print(
            "growth x%d nonzeros: %.2f x the time (target at most %.1f: %s)"
            % (args.growth, growth, limit, "met" if growth <= limit else "not met")
        )


if __name__ == "__main__":
    main()
