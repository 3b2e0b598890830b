"""Public MIPs solved through zemlorpy against HiGHS's own command-line program
from the same highsbox wheel, both on one thread with their default settings
and their logs on (as a user runs them).

Each side runs in a process of its own, the two alternating per instance and
round (so that load on a shared machine falls on both alike). Timed: for
the program, its whole run (reading the MPS file and solving); for zemlorpy,
read() plus optimize() (interpreter start and import are left out). Node
counts and objectives are shown too: the same search takes the same nodes.

    .venv/bin/python bench/mip_vs_highs.py [--repeat 3] [--only life_goe,10teams]

With --program-reads written the program reads the model as zemlorpy holds
it (written by zemlorpy once per instance) instead of the original file: the
same model, its nonzeros in the library's order, which can set HiGHS on
another search path (more or fewer nodes) without any cost of the library.

The instances come from bench/mip_instances.py (fetched into a cache on first
use). Target: the ratio of median times at most 1.1 over the set, no
instance above 1.5.
"""

import argparse
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import mip_instances  # noqa: E402

ZEMLORPY_RUN = r"""
import json, sys, time
import zemlorpy as zp
t0 = time.perf_counter()
m = zp.read(sys.argv[1])
m.Params.Threads = 1
t1 = time.perf_counter()
m.optimize()
t2 = time.perf_counter()
print("@@" + json.dumps({"time": t2 - t0, "solve": t2 - t1, "status": m.Status,
                         "obj": m.ObjVal if m.SolCount else None, "nodes": m.NodeCount}))
"""


def highs_program():
    import highsbox

    dist = pathlib.Path(highsbox.highs_dist_dir())
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = os.pathsep.join(filter(None, [str(dist / "lib"), env.get("LD_LIBRARY_PATH")]))
    return highsbox.highs_bin_path(), env


def run_program(program, env, options, path):
    # In the options' folder: the program leaves its log file where it runs.
    start = time.perf_counter()
    done = subprocess.run([program, "--options_file", options, str(path)], env=env, capture_output=True,
                          text=True, check=True, cwd=os.path.dirname(options))
    elapsed = time.perf_counter() - start
    nodes = re.search(r"^\s*Nodes\s+(\d+)\s*$", done.stdout, re.M)
    bound = re.search(r"^\s*Primal bound\s+(\S+)\s*$", done.stdout, re.M)
    status = re.search(r"^\s*Status\s+(.+?)\s*$", done.stdout, re.M)
    return {"time": elapsed, "nodes": int(nodes.group(1)) if nodes else None,
            "obj": float(bound.group(1)) if bound else None, "status": status.group(1) if status else "?"}


def written_by_zemlorpy(path):
    target = path.with_suffix(".zemlorpy.mps")
    if not target.exists():
        subprocess.run([sys.executable, "-c", "import sys, zemlorpy as zp; zp.read(sys.argv[1]).write(sys.argv[2])",
                        str(path), str(target)], check=True, capture_output=True)
    return target


def run_zemlorpy(path):
    done = subprocess.run([sys.executable, "-c", ZEMLORPY_RUN, str(path)], capture_output=True, text=True,
                          check=True)
    line = next(ln for ln in reversed(done.stdout.splitlines()) if ln.startswith("@@"))
    return json.loads(line[2:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="", help="comma-separated instance names")
    parser.add_argument("--program-reads", choices=["original", "written"], default="original")
    args = parser.parse_args()
    names = [n for n in args.only.split(",") if n] or list(mip_instances.INSTANCES)
    paths = {n: mip_instances.instance_path(n) for n in names}
    program_paths = dict(paths)
    if args.program_reads == "written":
        program_paths = {n: written_by_zemlorpy(p) for n, p in paths.items()}
    program, env = highs_program()
    runs = {n: {"program": [], "zemlorpy": []} for n in names}
    with tempfile.TemporaryDirectory() as tmp:
        options = os.path.join(tmp, "options.txt")
        with open(options, "w") as f:
            f.write("threads = 1\n")
        for r in range(args.repeat):
            for n in names:
                sides = [("program", lambda: run_program(program, env, options, program_paths[n])),
                         ("zemlorpy", lambda: run_zemlorpy(paths[n]))]
                if (r + names.index(n)) % 2:
                    sides.reverse()
                for side, run in sides:
                    runs[n][side].append(run())
                    print(f"# round {r + 1} {n} {side}: {runs[n][side][-1]}", file=sys.stderr, flush=True)

    print(f"{'instance':<12} {'program s':>10} {'zemlorpy s':>11} {'ratio':>6} "
          f"{'program min/max':>16} {'zemlorpy min/max':>17} {'nodes p/z':>15} {'objective p/z':>27}")
    medians_p, medians_z, worst = [], [], 0.0
    for n in names:
        tp = [x["time"] for x in runs[n]["program"]]
        tz = [x["time"] for x in runs[n]["zemlorpy"]]
        mp, mz = statistics.median(tp), statistics.median(tz)
        medians_p.append(mp)
        medians_z.append(mz)
        worst = max(worst, mz / mp)
        p0, z0 = runs[n]["program"][0], runs[n]["zemlorpy"][0]
        print(f"{n:<12} {mp:>10.2f} {mz:>11.2f} {mz / mp:>6.2f} {min(tp):>7.2f}/{max(tp):<8.2f} "
              f"{min(tz):>8.2f}/{max(tz):<8.2f} {str(p0['nodes']) + '/' + str(int(z0['nodes'])):>15} "
              f"{str(p0['obj']) + '/' + format(z0['obj'] if z0['obj'] is not None else float('nan'), '.10g'):>27}")
    total = statistics.median(medians_z) / statistics.median(medians_p)
    print(f"ratio of medians over the set: {total:.3f} (sum of medians: {sum(medians_z) / sum(medians_p):.3f}); "
          f"worst instance: {worst:.2f}")


if __name__ == "__main__":
    main()
