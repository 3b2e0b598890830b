"""Selection speed of the indexed containers over 1,000,000 keys.

Run from an install of the module:
    python3 bench/containers.py [--side 1000] [--rounds 5] [--clock cpu]

Keys are the pairs (i, j) for i, j < side. The first part sets tupledict
beside its peers, each measure repeated over --rounds rounds, a round of
each side in turn (min, median and max, ratio of the medians):
- select("*", j) for every column j of a tupledict made just before the
  round (the index that the first selection builds included), and once
  more with the index built before the round, beside PyOptInterface's
  tupledict when it is importable (its select yields the values: they are
  collected into a list);
- item assignment of every key into an empty tupledict, beside a plain
  dict (target at most 1.2).
The second part reports the cost of building the containers and of the
first selection over a set of positions (which builds its index), then
selections per second once the index exists.
"""

import argparse
import gc
import random
import statistics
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


clock = time.perf_counter


def rounds_of(fn, rounds, prepare=None):
    """The times of `rounds` runs of fn(prepare()), prepare untimed."""
    times = []
    for _ in range(rounds):
        arg = prepare() if prepare is not None else None
        gc.collect()
        start = clock()
        fn(arg)
        times.append(clock() - start)
        del arg
    return times


def paired_rounds(ours, theirs, rounds):
    """rounds_of for two measures (fn, prepare), one round of each in turn, so
    that a change in the machine's load falls on both alike. theirs may be
    None (peer missing): its times are then None."""
    ours_times, theirs_times = [], ([] if theirs is not None else None)
    for _ in range(rounds):
        ours_times += rounds_of(ours[0], 1, ours[1])
        if theirs is not None:
            theirs_times += rounds_of(theirs[0], 1, theirs[1])
    return ours_times, theirs_times


def peer_tupledict():
    try:
        import pyoptinterface
    except ImportError:
        return None
    return pyoptinterface.tupledict


def spread(times):
    return f"{min(times):7.3f} {statistics.median(times):7.3f} {max(times):7.3f}"


def compare(label, ours, theirs, peer, target):
    """Prints both series and the ratio of their medians against target."""
    print(f"  {label:<40} min/median/max {spread(ours)} s")
    if theirs is None:
        print(f"  {peer:<40} not importable, skipped")
        return
    print(f"  {peer:<40} min/median/max {spread(theirs)} s")
    ratio = statistics.median(ours) / statistics.median(theirs)
    verdict = "met" if ratio <= target else "not met"
    print(f"  ratio of medians {ratio:5.2f} (target at most {target}: {verdict})")


def targets(keys, side, rounds):
    def make(cls):
        def prepare():
            d = cls()
            for k in keys:
                d[k] = 1.0
            return d

        return prepare

    def select_all(td):
        for j in range(side):
            td.select("*", j)

    def select_all_generator(td):
        for j in range(side):
            list(td.select("*", j))

    def assign(cls):
        def run(_):
            d = cls()
            for k in keys:
                d[k] = 1.0

        return run

    peer = peer_tupledict()
    print(f"select('*', j) for each of {side} columns, index build included:")
    ours, theirs = paired_rounds(
        (select_all, make(tupledict)), peer and (select_all_generator, make(peer)), rounds
    )
    compare("zemlorpy.tupledict", ours, theirs, "pyoptinterface.tupledict", 1.0)

    def indexed(prepare, select):
        def made():
            td = prepare()
            select(td)
            return td

        return made

    print(f"select('*', j) for each of {side} columns again, the index built before:")
    ours, theirs = paired_rounds(
        (select_all, indexed(make(tupledict), select_all)),
        peer and (select_all_generator, indexed(make(peer), select_all_generator)),
        rounds,
    )
    compare("zemlorpy.tupledict", ours, theirs, "pyoptinterface.tupledict", 1.0)
    print(f"item assignment of {len(keys):,} keys into an empty container:")
    ours, theirs = paired_rounds((assign(tupledict), None), (assign(dict), None), rounds)
    compare("zemlorpy.tupledict", ours, theirs, "dict", 1.2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=1000, help="keys are side x side pairs")
    parser.add_argument("--calls", type=int, default=200_000, help="selections per measure")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of each compared measure")
    parser.add_argument("--clock", choices=("wall", "cpu"), default="wall")
    parser.add_argument("--targets-only", action="store_true", help="skip the second part")
    args = parser.parse_args()
    global clock
    clock = time.process_time if args.clock == "cpu" else time.perf_counter
    side, calls = args.side, args.calls
    keys = [(i, j) for i in range(side) for j in range(side)]
    print(f"{len(keys):,} keys")
    targets(keys, side, args.rounds)
    if args.targets_only:
        return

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
    rate(
        f"select([i, i+1], '*') ({2 * side} matches)",
        lambda: [tl.select([i, (i + 1) % side], "*") for i in rows[:few]],
        few,
    )
    timed("first 'in' (builds the membership dict)", lambda: (0, 0) in tl)
    rate("'in'", lambda: [p in tl for p in pairs], calls)

    td = timed("tupledict by item assignment", lambda: _assigned(keys))
    timed("setord(keys)", lambda: td.setord(keys))
    timed("first _keys_internal (builds key order)", td._keys_internal)
    rate(f"tupledict.select(i, '*') ({side} matches)", lambda: [td.select(i, "*") for i in rows[:few]], few)
    rate("tupledict.select(i, j)", lambda: [td.select(i, j) for i, j in pairs], calls)
    if hasattr(zemlorpy, "quicksum"):
        rate(f"tupledict.sum(i, '*') ({side} matches)", lambda: [td.sum(i, "*") for i in rows[:few]], few)
    else:
        print("tupledict.sum skipped: quicksum is not bound yet")
    timed(f"multidict over {len(keys):,} keys", lambda: zemlorpy.multidict({k: [1, 2] for k in keys}))


def _assigned(keys):
    td = tupledict()
    for k in keys:
        td[k] = 1.0
    return td


if __name__ == "__main__":
    main()
