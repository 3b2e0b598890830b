#!/usr/bin/env python3
"""Growth of memory over loops of ordinary and failing calls (not run in CI).

Each scenario (model creation and disposal, environments, attribute reads,
writes and errors, parameters, expressions, containers, files) runs a
warm-up of a quarter of the iterations, then three rounds of the same
number of iterations; the interpreter's own allocations (tracemalloc) and
the process's resident size are read after each round. A reference leak
shows as steady tracemalloc growth, a C leak as steady RSS growth with flat
tracemalloc. Python keeps some memory by design (free lists, caches), so a
scenario is judged by its growth per iteration over the last round only;
one that grows by more than --limit bytes per iteration (on either
measure) is marked and makes the script exit with 1:

    python3 fuzz/leak_check.py [--iterations 2000] [--limit 256] [names...]

with the module installed in the running interpreter. The library never
hands out a handle's address twice, so that a stale one can never reach
another object, but a page of retired handles goes back to the system: a
scenario that makes and frees models or environments stays flat as well.
Long solve loops (callbacks, a hundred thousand models) are measured by
fuzz/handle_growth.py.
"""

import argparse
import gc
import os
import pathlib
import sys
import tempfile
import tracemalloc

import zemlorpy

DATA = pathlib.Path(__file__).resolve().parents[1] / "tests" / "data"
TMP = tempfile.mkdtemp(prefix="leak_check_")


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def expect(error, fn, *args):
    try:
        fn(*args)
    except error:
        return
    raise AssertionError("%s not raised by %r" % (error.__name__, fn))


class Scenarios:
    def __init__(self):
        self.env = zemlorpy.Env(params={"OutputFlag": 0})
        self.model = zemlorpy.read(str(DATA / "transport.lp"), self.env)
        self.vars = self.model.getVars()
        self.constrs = self.model.getConstrs()

    def model_create_dispose(self):
        m = zemlorpy.read(str(DATA / "transport.lp"), self.env)
        m.getVars()
        m.dispose()

    def model_create_drop(self):
        m = zemlorpy.Model("dropped", self.env)
        m.getVars()

    def model_init_again(self):
        self.model2 = getattr(self, "model2", None) or zemlorpy.Model("again", self.env)
        self.model2.__init__("again", self.env)

    def env_create_dispose(self):
        zemlorpy.Env(params={"OutputFlag": 0}).dispose()

    def env_failed_creation(self):
        expect(zemlorpy.ZemlorError, zemlorpy.Env, "", False, {"NoSuchParameter": 1})

    def attribute_reads(self):
        m, v = self.model, self.vars
        m.NumVars, m.ModelName, v[0].LB, v[1].VarName, v[2].VType, self.constrs[0].RHS
        m.getAttr("UB", v)
        m.getAttr("LB", {i: x for i, x in enumerate(v)})

    def attribute_writes(self):
        m, v = self.model, self.vars
        v[0].UB = 10.0
        m.setAttr("LB", v[:3], [0.0, 1.0, float("-inf")])
        m.setAttr("VarName", v[:1], ["x11"])
        m.update()

    def attribute_errors(self):
        m, v = self.model, self.vars
        expect(AttributeError, getattr, m, "NoSuchAttribute")
        expect(AttributeError, getattr, m, "NumVars\0")
        expect(AttributeError, setattr, v[0], "LB", float("nan"))
        expect(AttributeError, setattr, v[0], "LB", "text")
        expect(ValueError, setattr, v[0], "VarName", "a\0b")
        expect(zemlorpy.ZemlorError, m.getAttr, "X", v)
        expect(zemlorpy.ZemlorError, zemlorpy._gettypedattrlist, m, "LB", 2, [-1])

    def parameters(self):
        m = self.model
        m.setParam("TimeLimit", 100.0)
        m.Params.Threads = 1
        m.Params.OutputFlag
        m.getParamInfo("Time*")
        expect(zemlorpy.ZemlorError, m.setParam, "NoSuch", 1)
        expect(TypeError, m.setParam, "Threads", "many")
        expect(ValueError, m.setParam, "LogFile", "a\0b")

    def expressions(self):
        x, y, z = self.vars[:3]
        e = 2 * x + 3 * y - z + 1
        e += x
        q = x * y + e * z
        t = e <= 4
        zemlorpy.quicksum(self.vars)
        zemlorpy.LinExpr([1.0, 2.0], [x, y]).getCoeff(1)
        str(e), repr(q), repr(t)

    def expression_errors(self):
        x, y = self.vars[:2]
        expect(Exception, lambda: x * "text")
        expect(Exception, lambda: zemlorpy.LinExpr([1.0], [x, y]))
        expect(Exception, lambda: zemlorpy.LinExpr([float("nan")], [x]))
        expect(Exception, lambda: (x * y) * (x * y))

    def containers(self):
        tl = zemlorpy.tuplelist([(i, j) for i in range(5) for j in range(4)])
        tl.select(1, "*")
        td = zemlorpy.tupledict({(i, j): self.vars[(i + j) % 6] for i in range(4) for j in range(3)})
        td.sum(1, "*")
        td.prod({k: 2.0 for k in td})
        zemlorpy.multidict({"a": [1, 2], "b": [3, 4]})

    def files(self):
        path = os.path.join(TMP, "m.lp")
        self.model.write(path)
        m = zemlorpy.read(path, self.env)
        m.dispose()
        expect(zemlorpy.ZemlorError, self.model.write, os.path.join(TMP, "m.unknown"))
        expect(zemlorpy.ZemlorError, zemlorpy.read, os.path.join(TMP, "missing.lp"), self.env)


def measure(fn, iterations):
    for _ in range(iterations // 4):
        fn()
    gc.collect()
    points = []
    for _ in range(3):
        points.append((tracemalloc.get_traced_memory()[0], rss_kib()))
        for _ in range(iterations):
            fn()
        gc.collect()
    points.append((tracemalloc.get_traced_memory()[0], rss_kib()))
    # The last round: what still grows once caches and free lists are warm.
    py = (points[-1][0] - points[-2][0]) / iterations
    rss = (points[-1][1] - points[-2][1]) * 1024 / iterations
    return py, rss


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument(
        "--limit", type=float, default=256.0, help="bytes per iteration above which a scenario is reported"
    )
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    scenarios = Scenarios()
    names = args.names or [n for n in vars(Scenarios) if not n.startswith("_")]
    tracemalloc.start()
    failed = []
    for name in names:
        py, rss = measure(getattr(scenarios, name), args.iterations)
        flag = py > args.limit or rss > args.limit
        if flag:
            failed.append(name)
        print(
            "%-24s python %+8.1f B/iter   rss %+8.1f B/iter%s"
            % (name, py, rss, "   <-- grows" if flag else ""),
            flush=True,
        )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
