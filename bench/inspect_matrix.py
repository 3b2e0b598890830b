"""Reading the constraint matrix back: getA and getCol over every column.

The model is the facility-location model of build_scalar.py (about
1,000,000 nonzeros with the default sizes). getA is timed against a NumPy
copy of the same three arrays (data, indices, indptr): the target is getA at
most 3 times that copy. getCol over all columns is timed too, its first pass
(which builds the library's column index) apart from the later ones; both
are O(nonzeros) in all.

    python3 bench/inspect_matrix.py [--facilities F] [--customers C] [--repeat N]
"""

import argparse
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from build_scalar import make_data  # noqa: E402


def build(data):
    import zemlorpy as zp

    facilities, customers, demand, capacity, fixed, cost = data
    env = zp.Env(params={"OutputFlag": 0})
    m = zp.Model("facility", env)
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
    return env, m


def timed(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return times


def row(name, times):
    print(
        "%-28s min %9.3f ms   median %9.3f ms   max %9.3f ms"
        % (name, 1e3 * min(times), 1e3 * statistics.median(times), 1e3 * max(times))
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--facilities", type=int, default=100)
    parser.add_argument("--customers", type=int, default=5000)
    parser.add_argument("--repeat", type=int, default=10)
    args = parser.parse_args()

    env, m = build(make_data(args.facilities, args.customers))
    print(
        "facility location: %d constraints, %d variables, %d nonzeros" % (m.NumConstrs, m.NumVars, m.NumNZs)
    )

    A = m.getA()
    assert A.nnz == m.NumNZs

    def numpy_copy():
        A.data.copy()
        A.indices.copy()
        A.indptr.copy()

    copy_times = timed(numpy_copy, args.repeat)
    geta_times = timed(m.getA, args.repeat)
    row("NumPy copy of the arrays", copy_times)
    row("getA()", geta_times)

    xs = m.getVars()
    # The first pass after an update builds the library's column index.
    start = time.perf_counter()
    cols = [m.getCol(v) for v in xs]
    first = time.perf_counter() - start
    assert sum(c.size() for c in cols) == m.NumNZs
    del cols
    getcol_times = timed(lambda: [m.getCol(v) for v in xs], max(1, args.repeat // 3))

    def dropped():
        for v in xs:
            m.getCol(v)

    # Keeping 500,000 new Column objects alive makes the interpreter's cyclic
    # collector walk them repeatedly: the second figure is the query alone.
    dropped_times = timed(dropped, max(1, args.repeat // 3))
    row("getCol, first pass", [first])
    row("getCol over all columns", getcol_times)
    row("  the same, results dropped", dropped_times)

    ratio = statistics.median(geta_times) / statistics.median(copy_times)
    print("getA / NumPy copy (medians): %.2f   target <= 3: %s" % (ratio, "met" if ratio <= 3 else "not met"))
    print(
        "getCol per column (medians): %.2f us kept, %.2f us dropped, over %d columns"
        % (
            1e6 * statistics.median(getcol_times) / len(xs),
            1e6 * statistics.median(dropped_times) / len(xs),
            len(xs),
        )
    )
    m.dispose()
    env.dispose()


if __name__ == "__main__":
    main()
