"""Public MIPs and a few LPs solved through zemlorpy against the newest
highspy (the same HiGHS, through its own Python module) and, when given,
against another zemlorpy build (the one on the previous HiGHS), at
`Threads` 1 and at the default thread count, with the logs on (as a user
runs them).

Each side runs in a process of its own, the sides alternating per instance
and round (so that load on a shared machine falls on all alike). Timed:
reading the file plus solving it (interpreter start and import are left
out). Node counts and objectives are shown too: the same search takes the
same nodes, and no answer may change.

highspy is installed into an environment of its own, never into the
project's:

    python3 -m venv /tmp/highspy-env && /tmp/highspy-env/bin/pip install highspy==1.16.1
    .venv/bin/python bench/mip_vs_highs.py --highspy /tmp/highspy-env/bin/python \\
        [--previous /path/to/old/.venv/bin/python] [--repeat 3] [--threads 1,0] [--only stein27,lp_finnis]

Every run is printed to standard error as it ends; `--from-log FILE`
prints the table of such a log (or of several joined: runs made side by
side in separate processes, each with --repeat 1, count alike).

Instances: the MIPs of bench/mip_instances.py (fetched into a cache on
first use); LPs: the larger samples of CoinUtils (Debian's
coinor-libcoinutils-dev) and the LP relaxations of three of the MIPs
(name prefixed with `relax_`; highspy solves them with its
`solve_relaxation` option). Target: the ratio of median times (zemlorpy /
highspy) within 1.1 over the set at each thread count.
"""

import argparse
import ast
import json
import pathlib
import re
import statistics
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import mip_instances  # noqa: E402

COIN_SAMPLES = pathlib.Path("/usr/share/coin/Data/Sample")
LPS = {
    "lp_finnis": "finnis",
    "lp_e226": "e226",
    "lp_brandy": "brandy",
    "relax_10teams": "10teams",
    "relax_cap6000": "cap6000",
    "relax_fiber": "fiber",
}

# The log goes to a file, from which the root's end is read: the time
# column of the last progress line before the first node past the root.
ZEMLORPY_RUN = r"""
import json, os, re, sys, tempfile, time
import zemlorpy as zp
path, threads, relax = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
log = tempfile.NamedTemporaryFile(suffix=".log", delete=False).name
t0 = time.perf_counter()
m = zp.read(path)
if relax:
    m = m.relax()
m.Params.Threads = threads
m.Params.LogToConsole = 0
m.Params.LogFile = log
t1 = time.perf_counter()
m.optimize()
t2 = time.perf_counter()
m.Params.LogFile = ""
root = None
for line in open(log):
    f = line.split()
    if len(f) > 8 and re.fullmatch(r"[\d.]+s", f[-1]) and re.fullmatch(r"\d+", f[-2]):
        processed = f[0] if f[0].isdigit() else f[1]
        if not processed.isdigit() or int(processed) > 0:
            break
        root = float(f[-1][:-1])
os.unlink(log)
print("@@" + json.dumps({"time": t2 - t0, "solve": t2 - t1, "status": m.Status, "root": root,
                         "obj": m.ObjVal if m.SolCount else None,
                         "nodes": m.NodeCount if m.IsMIP else None}))
"""

HIGHSPY_RUN = r"""
import json, sys, time
import highspy
path, threads, relax = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
h = highspy.Highs()
if threads:
    h.setOptionValue("threads", threads)
if relax:
    h.setOptionValue("solve_relaxation", True)
t0 = time.perf_counter()
h.readModel(path)
t1 = time.perf_counter()
h.run()
t2 = time.perf_counter()
info = h.getInfo()
status = h.getModelStatus()
optimal = status == highspy.HighsModelStatus.kOptimal
print("@@" + json.dumps({"time": t2 - t0, "solve": t2 - t1, "status": h.modelStatusToString(status),
                         "obj": info.objective_function_value if optimal else None,
                         "nodes": info.mip_node_count if info.mip_node_count >= 0 else None}))
"""


def instance(name):
    """(path, relax) of a benchmark name."""
    if name in LPS:
        source = LPS[name]
        if name.startswith("relax_"):
            return mip_instances.instance_path(source), True
        path = COIN_SAMPLES / f"{source}.mps"
        if not path.exists():
            raise SystemExit(f"{path} is missing: apt-get install coinor-libcoinutils-dev")
        return path, False
    return mip_instances.instance_path(name), False


def run(python, program, path, threads, relax):
    done = subprocess.run(
        [python, "-c", program, str(path), str(threads), "1" if relax else "0"],
        capture_output=True,
        text=True,
        check=True,
    )
    line = next(ln for ln in reversed(done.stdout.splitlines()) if ln.startswith("@@"))
    return json.loads(line[2:])


def fmt_obj(x):
    return "-" if x is None else format(x, ".10g")


def median_root(records):
    roots = [x["root"] for x in records if x.get("root") is not None]
    return f"{statistics.median(roots):.1f}" if roots else "-"


def summarise(runs, names, threads, sides):
    others = [s for s in sides if s != "zemlorpy"]
    for t in threads:
        rows = [n for n in names if all(runs.get((n, t), {}).get(s) for s in sides)]
        if not rows:
            continue
        rounds = min(len(runs[n, t][s]) for n in rows for s in sides)
        print(
            f"\nThreads {t}{' (default)' if t == 0 else ''}, {rounds}+ rounds: median s (min/max) per side, "
            "ratio of medians zemlorpy / other; nodes and objective per side; the root's end in the zemlorpy builds' logs"
        )
        header = f"{'instance':<14} {'zemlorpy':>21}"
        for s in others:
            header += f" {s:>21} {'z/' + s[:4]:>7}"
        print(header + f"  {'nodes':>22}  {'root s':>11}  objective")
        med = {s: [] for s in sides}
        for n in rows:
            row = f"{n:<14}"
            cells = {}
            for s in sides:
                ts = [x["time"] for x in runs[n, t][s]]
                cells[s] = statistics.median(ts)
                med[s].append(cells[s])
                if s == "zemlorpy":
                    row += f" {cells[s]:>7.2f} ({min(ts):.2f}/{max(ts):.2f})".rjust(22)
            for s in others:
                ts = [x["time"] for x in runs[n, t][s]]
                row += f" {cells[s]:>7.2f} ({min(ts):.2f}/{max(ts):.2f})".rjust(22)
                row += f" {cells['zemlorpy'] / cells[s]:>7.2f}"
            nodes = "/".join(
                str(None if runs[n, t][s][0]["nodes"] is None else int(runs[n, t][s][0]["nodes"]))
                for s in sides
            )
            objs = "/".join(fmt_obj(runs[n, t][s][0]["obj"]) for s in sides)
            root = "/".join(median_root(runs[n, t][s]) for s in sides if s != "highspy")
            print(f"{row}  {nodes:>22}  {root:>11}  {objs}")
        for s in others:
            ratio = statistics.median(med["zemlorpy"]) / statistics.median(med[s])
            geo = statistics.geometric_mean([z / o for z, o in zip(med["zemlorpy"], med[s])])
            print(
                f"zemlorpy / {s}: ratio of medians over the set {ratio:.3f}, geometric mean of ratios {geo:.3f}, "
                f"sum of medians {sum(med['zemlorpy']) / sum(med[s]):.3f}"
            )


def from_log(path):
    """The runs recorded in a run's progress lines (its standard error)."""
    runs, names, threads, sides = {}, [], [], []
    pattern = re.compile(r"^# round \d+ (\S+) threads=(\d+) (\S+): (\{.*\})$")
    for line in open(path):
        found = pattern.match(line.strip())
        if not found:
            continue
        n, t, s, record = (
            found.group(1),
            int(found.group(2)),
            found.group(3),
            ast.literal_eval(found.group(4)),
        )
        for seen, value in ((names, n), (threads, t), (sides, s)):
            if value not in seen:
                seen.append(value)
        runs.setdefault((n, t), {}).setdefault(s, []).append(record)
    return runs, names, threads, ["zemlorpy"] + [s for s in sides if s != "zemlorpy"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--highspy", help="python of an environment with highspy")
    parser.add_argument("--previous", help="python of an environment with another zemlorpy build")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", default="1,0", help="thread counts, 0 for the default")
    parser.add_argument("--only", default="", help="comma-separated instance names")
    parser.add_argument("--json", help="write every run to this file")
    parser.add_argument("--from-log", help="summarise the runs of an earlier run's standard error instead")
    args = parser.parse_args()
    if args.from_log:
        summarise(*from_log(args.from_log))
        return
    if not args.highspy:
        parser.error("--highspy is required")
    names = [n for n in args.only.split(",") if n] or [*mip_instances.INSTANCES, *LPS]
    threads = [int(t) for t in args.threads.split(",")]
    sides = {"zemlorpy": (sys.executable, ZEMLORPY_RUN), "highspy": (args.highspy, HIGHSPY_RUN)}
    if args.previous:
        sides["previous"] = (args.previous, ZEMLORPY_RUN)
    paths = {n: instance(n) for n in names}
    runs = {(n, t): {s: [] for s in sides} for n in names for t in threads}
    order = list(sides)
    for r in range(args.repeat):
        for k, (n, t) in enumerate(runs):
            # Each side goes first in turn.
            shift = (r + k) % len(order)
            for side in order[shift:] + order[:shift]:
                python, program = sides[side]
                runs[n, t][side].append(run(python, program, paths[n][0], t, paths[n][1]))
                print(
                    f"# round {r + 1} {n} threads={t} {side}: {runs[n, t][side][-1]}",
                    file=sys.stderr,
                    flush=True,
                )
    if args.json:
        pathlib.Path(args.json).write_text(
            json.dumps({f"{n}@{t}": v for (n, t), v in runs.items()}, indent=1)
        )
    summarise(runs, names, threads, list(sides))


if __name__ == "__main__":
    main()
