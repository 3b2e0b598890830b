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
they are importable; they are never dependencies of the project, so make a
separate environment for them:

    python3 -m venv --system-site-packages /tmp/benchenv
    /tmp/benchenv/bin/pip install pyoptinterface highspy
    PYTHONPATH=build/release /tmp/benchenv/bin/python bench/build_scalar.py

Options: --facilities F --customers C --repeat N (best of N is reported),
--peers NAMES (comma-separated, default "pyoptinterface,highspy"; "" builds
zemlorpy alone), --clock wall|cpu (wall time, or the process's CPU time).
"""

import argparse
import random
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
        (zp.quicksum(demand[c] * serve[f, c] for c in customers) <= capacity[f] * open_[f]
         for f in facilities),
        name="capacity")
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


def best_of(builder, data, repeat):
    times = []
    nz = None
    for _ in range(repeat):
        t, nz = builder(data)
        times.append(t)
    return min(times), nz


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--facilities", type=int, default=100)
    parser.add_argument("--customers", type=int, default=5000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--peers", default="pyoptinterface,highspy")
    parser.add_argument("--clock", choices=("wall", "cpu"), default="wall")
    args = parser.parse_args()
    global clock
    clock = time.process_time if args.clock == "cpu" else time.perf_counter
    data = make_data(args.facilities, args.customers)
    expected = 2 * args.facilities * args.customers + args.facilities
    print("facility location: %d facilities, %d customers, %d nonzeros"
          % (args.facilities, args.customers, expected))

    results = {}
    t, nz = best_of(build_zemlorpy, data, args.repeat)
    assert nz == expected, (nz, expected)
    results["zemlorpy"] = t
    peers = {name for name in args.peers.split(",") if name}
    for name, builder in (("pyoptinterface", build_pyoptinterface), ("highspy", build_highspy)):
        if name not in peers:
            continue
        try:
            results[name] = best_of(builder, data, args.repeat)[0]
        except ImportError:
            print("%-15s not installed, skipped" % name)

    for name, t in results.items():
        print("%-15s %8.3f s" % (name, t))
    for name in ("pyoptinterface", "highspy"):
        if name in results:
            print("zemlorpy / %-15s %6.2f" % (name, results["zemlorpy"] / results[name]))
    if "pyoptinterface" in results:
        ratio = results["zemlorpy"] / results["pyoptinterface"]
        print("target zemlorpy <= 0.5 x pyoptinterface: %s" % ("met" if ratio <= 0.5 else "not met"))


if __name__ == "__main__":
    main()
