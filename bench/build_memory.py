"""Memory growth while building the facility-location model of build_scalar.py.

Each build runs in a fresh process (this script started again with
--child), so that one builder's freed memory cannot hide another's growth.
The child makes the model data and imports the builder's module first, then
resets the kernel's peak counter (/proc/self/clear_refs), reads its resident
size, builds the model exactly as build_scalar.py does, and reports the peak
resident size (VmHWM) minus that starting size, the peak RSS growth of the
build, and the resident size at the end of the build (the model still held)
minus the starting size, the memory growth. Linux only.

The peers (PyOptInterface's HiGHS backend, highspy) run when importable;
they are never dependencies of the project (see build_scalar.py for the
environment that holds them).

    python bench/build_memory.py [--facilities F --customers C --repeat R] [--breakdown]

Reports min/median/max over R rounds (at least 5) and the ratio of medians
to PyOptInterface's (target: at most 1.0). --breakdown adds one traced round
per builder: the peak of the interpreter's allocators during the build
(tracemalloc: Python objects and the buffers they allocate through the
interpreter) and the rest of the median growth (native heaps: the solver's
store, C++ buffers), an approximate split since the two peaks need not fall
at the same moment.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import build_scalar  # noqa: E402

BUILDERS = {
    "zemlorpy": ("zemlorpy", build_scalar.build_zemlorpy),
    "pyoptinterface": ("pyoptinterface.highs", build_scalar.build_pyoptinterface),
    "highspy": ("highspy", build_scalar.build_highspy),
}


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s in /proc/self/status" % field)


def child(name, n_fac, n_cust, trace=False):
    module, builder = BUILDERS[name]
    __import__(module)
    if name == "pyoptinterface":
        from pyoptinterface import highs

        highs.autoload_library()
    data = build_scalar.make_data(n_fac, n_cust)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current resident size
    start = status_kib("VmRSS")
    if trace:
        import tracemalloc

        tracemalloc.start()
        builder(data)
        print(json.dumps({"python_peak_kib": tracemalloc.get_traced_memory()[1] // 1024}))
        return
    # Every builder reads its clock last at the end of its build, before it
    # lets the model go: the resident size there is the memory growth the
    # built model holds.
    at_clock = []

    def clock():
        at_clock.append(status_kib("VmRSS"))
        return time.perf_counter()

    build_scalar.clock = clock
    builder(data)
    print(json.dumps({"growth_kib": status_kib("VmHWM") - start, "end_kib": at_clock[-1] - start}))


def one_round(name, args, trace=False):
    cmd = [
        sys.executable,
        os.path.abspath(__file__),
        "--child",
        name,
        "--facilities",
        str(args.facilities),
        "--customers",
        str(args.customers),
    ]
    if trace:
        cmd.append("--trace")
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        if "ModuleNotFoundError" in out.stderr or "ImportError" in out.stderr:
            return None
        raise RuntimeError("%s build failed:\n%s" % (name, out.stderr))
    result = json.loads(out.stdout.strip().splitlines()[-1])
    if trace:
        return result["python_peak_kib"] / 1024.0
    return result["growth_kib"] / 1024.0, result["end_kib"] / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--facilities", type=int, default=100)
    parser.add_argument("--customers", type=int, default=5000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--peers", default="pyoptinterface,highspy")
    parser.add_argument("--breakdown", action="store_true")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--trace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.facilities, args.customers, args.trace)
        return
    repeat = max(args.repeat, 5)
    names = ["zemlorpy"] + [p for p in args.peers.split(",") if p]
    figures, ends = {}, {}
    # Rounds interleave the builders so that a change in the machine's load
    # falls on all of them alike.
    for _ in range(repeat):
        for name in names:
            if figures.get(name, []) is None:
                continue
            mib = one_round(name, args)
            if mib is None:
                print("%-15s not importable, skipped" % name)
                figures[name] = None
                ends[name] = None
                continue
            figures.setdefault(name, []).append(mib[0])
            ends.setdefault(name, []).append(mib[1])
    print(
        "facility location: %d facilities, %d customers, %d rounds"
        % (args.facilities, args.customers, repeat)
    )
    for label, table in (
        ("peak RSS growth of the build", figures),
        ("RSS growth at its end (model held)", ends),
    ):
        print(label)
        for name, v in table.items():
            if v:
                print(
                    "  %-15s min %8.1f MiB   median %8.1f MiB   max %8.1f MiB"
                    % (name, min(v), statistics.median(v), max(v))
                )
    if args.breakdown:
        print("breakdown (one traced round each; native = median growth - Python peak)")
        for name, v in figures.items():
            if not v:
                continue
            py = one_round(name, args, trace=True)
            print(
                "%-15s Python allocators %8.1f MiB   native %8.1f MiB" % (name, py, statistics.median(v) - py)
            )
    for label, table in (("peak growth", figures), ("growth at the end", ends)):
        poi = table.get("pyoptinterface")
        if poi:
            ratio = statistics.median(table["zemlorpy"]) / statistics.median(poi)
            print(
                "%-18s zemlorpy / pyoptinterface (medians) %.2f  (target <= 1.0: %s)"
                % (label, ratio, "met" if ratio <= 1.0 else "not met")
            )


if __name__ == "__main__":
    main()
