"""Selection speed of the indexed containers over 1,000,000 keys.

Run with the module on the path, e.g.
    PYTHONPATH=build/release python3 bench/containers.py [--side 1000]

Keys are the pairs (i, j) for i, j < side. Reports the cost of building
the containers and of the first selection over a set of positions (which
builds its index), then selections per second once the index exists.
"""

import argparse
import random
import time

import zemlorpy
from zemlorpy import tupledict, tuplelist


def timed(label, fn):
    start = time.perf_counter()
    result = fn()
    print(f"{label:<44} {time.perf_counter() - start:8.3f} s")
    return result


def rate(label, fn, calls):
    start = time.perf_counter()
    fn()
    elapsed = time.perf_counter() - start
    print(f"{label:<44} {calls / elapsed:12,.0f} /s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=1000, help="keys are side x side pairs")
    parser.add_argument("--calls", type=int, default=200_000, help="selections per measure")
    args = parser.parse_args()
    side, calls = args.side, args.calls
    keys = [(i, j) for i in range(side) for j in range(side)]
    print(f"{len(keys):,} keys")

    rng = random.Random(1)
    rows = [rng.randrange(side) for _ in range(calls)]
    cols = [rng.randrange(side) for _ in range(calls)]
    pairs = list(zip(rows, cols))

    tl = timed("tuplelist(keys)", lambda: tuplelist(keys))
    timed("first select(i, '*') (builds the index)", lambda: tl.select(0, "*"))
    rate("select(i, '*')", lambda: [tl.select(i, "*") for i in rows], calls)
    rate("select('*', j) incl. its index build", lambda: [tl.select("*", j) for j in cols], calls)
    rate("select(i, j) incl. its index build", lambda: [tl.select(i, j) for i, j in pairs], calls)
    rate("select(i, j) again", lambda: [tl.select(i, j) for i, j in pairs], calls)
    few = max(1, calls // 100)
    rate(f"select([i, i+1], '*') ({2 * side} matches)",
         lambda: [tl.select([i, (i + 1) % side], "*") for i in rows[:few]], few)
    timed("first 'in' (builds the membership dict)", lambda: (0, 0) in tl)
    rate("'in'", lambda: [p in tl for p in pairs], calls)

    td = timed("tupledict by item assignment",
               lambda: _assigned(keys))
    timed("setord(keys)", lambda: td.setord(keys))
    timed("first _keys_internal (builds key order)", td._keys_internal)
    rate(f"tupledict.select(i, '*') ({side} matches)",
         lambda: [td.select(i, "*") for i in rows[:few]], few)
    rate("tupledict.select(i, j)", lambda: [td.select(i, j) for i, j in pairs], calls)
    if hasattr(zemlorpy, "quicksum"):
        rate(f"tupledict.sum(i, '*') ({side} matches)",
             lambda: [td.sum(i, "*") for i in rows[:few]], few)
    else:
        print("tupledict.sum skipped: quicksum is not bound yet")
    timed(f"multidict over {len(keys):,} keys",
          lambda: zemlorpy.multidict({k: [1, 2] for k in keys}))


def _assigned(keys):
    td = tupledict()
    for k in keys:
        td[k] = 1.0
    return td


if __name__ == "__main__":
    main()
