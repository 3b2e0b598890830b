"""Small MIPs solved at the default Threads: by one thread again and again,
and by many Python threads at once, against another zemlorpy build.

What it shows: the time of a solve on one thread (whose HiGHS workers stay
between its runs), the wall time of a thread pool solving, and the most OS
threads the process had meanwhile (sampled every millisecond). Each
scenario runs in a process of its own, the two builds alternating per
round, so that load on a shared machine falls on both alike; the table
holds the median, min and max of the rounds.

    .venv/bin/python bench/solve_threads.py [--previous /path/to/site] [--repeat 5]

`--previous` names a folder holding another build's extension module and
its `zemlorpy.libs` (put first on the module path). Targets: one thread
within 1.05 times the previous build; the pool no slower than 1.05 times;
the OS threads of 64 threads solving at once at most the threads plus twice
the cores.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

SCENARIO = r"""
import json, sys, threading, time
import zemlorpy as zp
from zemlorpy import ZMR

def mip(seed):
    with zp.Env(params={"OutputFlag": 0}) as env, zp.Model(env=env) as m:
        n = 30
        w = [(7 * j + seed) % 23 + 5 for j in range(n)]
        v = [(11 * j + 3 * seed) % 29 + 3 for j in range(n)]
        x = [m.addVar(vtype=ZMR.BINARY) for _ in range(n)]
        m.addConstr(zp.quicksum(w[j] * x[j] for j in range(n)) <= sum(w) // 3)
        m.addConstr(zp.quicksum(x[j] for j in range(0, n, 2)) <= 6)
        m.setObjective(zp.quicksum(v[j] * x[j] for j in range(n)), ZMR.MAXIMIZE)
        m.optimize()
        assert m.Status == ZMR.OPTIMAL

def os_threads():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])

peak = [0]
stop = threading.Event()
def sample():
    while not stop.is_set():
        peak[0] = max(peak[0], os_threads())
        time.sleep(0.001)

kind, threads, solves = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
mip(0)  # warm: imports, the first scheduler
sampler = threading.Thread(target=sample)
sampler.start()
t0 = time.perf_counter()
if kind == "one":
    for i in range(solves):
        mip(i)
else:
    go = threading.Barrier(threads)
    def work(k):
        go.wait()
        for i in range(solves):
            mip(k + i)
    pool = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
elapsed = time.perf_counter() - t0
stop.set()
sampler.join()
print(json.dumps({"seconds": elapsed, "peak": peak[0]}))
"""

SCENARIOS = {
    "one thread, 100 solves": ("one", 1, 100),
    "8 threads, 20 solves each": ("pool", 8, 20),
    "64 threads, 2 solves each": ("pool", 64, 2),
}


def run(site, scenario):
    env = dict(os.environ)
    if site:
        env["PYTHONPATH"] = site + os.pathsep + env.get("PYTHONPATH", "")
    kind, threads, solves = scenario
    out = subprocess.run(
        [sys.executable, "-c", SCENARIO, kind, str(threads), str(solves)],
        env=env,
        capture_output=True,
        text=True,
        check=True,
        timeout=600,
    ).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--previous", help="folder with another build's module and zemlorpy.libs")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    sides = {"this": None}
    if args.previous:
        sides["previous"] = args.previous
    results = {(name, side): [] for name in SCENARIOS for side in sides}
    for _ in range(args.repeat):
        for name, scenario in SCENARIOS.items():
            for side, site in sides.items():
                results[name, side].append(run(site, scenario))
    print(f"cores: {os.cpu_count()}")
    print(f"{'scenario':28} {'build':9} {'median s':>9} {'min s':>8} {'max s':>8} {'peak OS threads':>16}")
    for name in SCENARIOS:
        medians = {}
        for side in sides:
            runs = results[name, side]
            secs = [r["seconds"] for r in runs]
            peaks = [r["peak"] for r in runs]
            medians[side] = statistics.median(secs)
            print(
                f"{name:28} {side:9} {medians[side]:9.3f} {min(secs):8.3f} {max(secs):8.3f} "
                f"{min(peaks):7d}-{max(peaks):<8d}"
            )
        if "previous" in medians:
            print(f"{'':28} ratio this/previous: {medians['this'] / medians['previous']:.3f}")


if __name__ == "__main__":
    main()
