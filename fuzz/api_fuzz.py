#!/usr/bin/env python3
"""Random and hostile calls to the public Python API of zemlorpy.

Not part of CI. Run it against the sanitizer build, for example:

    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" \
    ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048 \
    PYTHONPATH=build/asan python3 fuzz/api_fuzz.py --seed 1 --steps 20000

(libstdc++ is preloaded too: the interpreter does not load it, and the
sanitizer must find the C++ runtime's throw when it starts. The allocation
cap turns a request such as [x] * 2**31 into MemoryError instead of a visit
from the kernel's out-of-memory killer.)

Each step calls one function or method, chosen at random, with arguments
drawn from a pool of live module objects and hostile values: wrong types,
NaN and infinities, huge and negative numbers, None, texts with NUL bytes
or lone surrogates, lists of the wrong length, disposed objects, and objects
whose __float__, __index__, __eq__, __hash__, __len__, __iter__ or encode
run code that disposes models and environments or empties containers in the
middle of the call.

Any Exception is an acceptable answer to bad input. What counts as a fault:
- the process dies (the sanitizer prints the report);
- SystemError (a C function returned a result and an error together, or
  neither);
- a BaseException that is not an Exception and that we did not raise.

Every call is written to the log file (--log) before it runs, flushed, so
the last line names the call that crashed; the same --seed replays the same
sequence.
"""

import argparse
import contextlib
import gc
import glob
import os
import pathlib
import random
import sys
import tempfile
import traceback

import zemlorpy

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = ROOT / "tests" / "data"

# Never called: they run shell commands or block for a long time whatever
# the arguments.
SKIP = {
    "system",
    "tune",
    "tuneModels",
    "optimizeBatch",
    "_cleanup",
    "interactive",  # switches the default log file for the whole process
}

# Classes whose instances we make directly; their methods are all fair game.
MAX_POOL = 60


class Interrupted(BaseException):
    """Raised by our own hostile objects when they simulate an interrupt."""


class Fuzzer:
    def __init__(self, seed, log):
        self.rng = random.Random(seed)
        self.log = log
        self.pool = []
        self.envs = []
        self.models = []
        self.faults = []
        self.calls = 0
        self.mutations = 0

    # ---- pool ----

    def add(self, obj):
        if obj is None or isinstance(obj, (int, float, str, bytes, bool)):
            return
        self.pool.append(obj)
        if len(self.pool) > MAX_POOL:
            self.pool.pop(self.rng.randrange(len(self.pool)))

    def make_env(self):
        r = self.rng.random()
        if r < 0.2:
            env = zemlorpy.Env(empty=True)
        else:
            env = zemlorpy.Env(params={"OutputFlag": 0})
        self.envs.append(env)
        self.add(env)
        return env

    def live_env(self):
        live = [e for e in self.envs if e._cenv is not None and not e._empty]
        if live and self.rng.random() < 0.9:
            return self.rng.choice(live)
        env = zemlorpy.Env(params={"OutputFlag": 0})
        self.envs.append(env)
        self.add(env)
        return env

    def make_model(self):
        env = self.live_env()
        files = sorted(glob.glob(str(DATA / "*.lp")) + glob.glob(str(DATA / "*.mps")))
        try:
            if self.rng.random() < 0.7 and files:
                m = zemlorpy.read(self.rng.choice(files), env)
            else:
                m = zemlorpy.Model("fuzz", env)
        except Exception:
            return None
        with contextlib.suppress(Exception, Interrupted):
            m.Params.TimeLimit = 1.0
            m.Params.OutputFlag = 0
        with contextlib.suppress(Exception, Interrupted):
            self.build(m)
        self.models.append(m)
        self.add(m)
        with contextlib.suppress(Exception, Interrupted):
            vars_ = m.getVars()
            constrs = m.getConstrs()
            for v in vars_[:4]:
                self.add(v)
            for c in constrs[:3]:
                self.add(c)
            self.make_expressions(vars_, constrs)
        return m

    def build(self, m):
        """Adds objects through the building methods that exist in this build."""
        rng = self.rng
        x = m.addVar(lb=-1.0, ub=5.0, name="bx")
        y = m.addVar(vtype=rng.choice("CBI"), name="by")
        zs = m.addVars(3, name="bz")
        m.update()
        steps = [
            lambda: m.addConstr(x + 2 * y <= 4, name="bc"),
            lambda: m.addConstr(x * x + y * y <= 9),
            lambda: m.addRange(x - y, -1.0, 1.0),
            lambda: m.addSOS(1, [x, y], [1.0, 2.0]),
            lambda: m.addGenConstrMax(zs[0], [x, y], 0.0),
            lambda: m.addGenConstrIndicator(y, True, x + zs[1] >= 1.0),
            lambda: m.setObjective(x + y + zs.sum(), rng.choice([1, -1])),
        ]
        for step in steps:
            with contextlib.suppress(Exception, Interrupted):
                step()
        m.update()

    def make_expressions(self, vars_, constrs):
        if len(vars_) < 2:
            return
        a, b = vars_[0], vars_[1]
        builders = [
            lambda: 2 * a + b - 3,
            lambda: a * b + a * a,
            lambda: a + b <= 4,
            lambda: zemlorpy.LinExpr([1.0, 2.0], [a, b]),
            lambda: zemlorpy.QuadExpr(a * b),
            lambda: zemlorpy.Column([1.0], constrs[:1]),
            lambda: zemlorpy.quicksum(vars_),
            lambda: zemlorpy.max_(a, b),
            lambda: zemlorpy.tupledict({(1, 2): a, (1, 3): b}),
            lambda: zemlorpy.tuplelist([(1, 2), (2, 3), (1, "x")]),
        ]
        for build in builders:
            with contextlib.suppress(Exception, Interrupted):
                self.add(build())

    def seed_pool(self):
        self.make_env()
        self.make_model()
        self.make_model()
        self.add(zemlorpy.tuplelist([(1, 2), (2, 3)]))
        self.add(zemlorpy.tupledict({1: 2, (3, 4): 5}))
        self.add(zemlorpy.LinExpr())
        self.add(zemlorpy.QuadExpr())
        self.add(zemlorpy.Column())
        self.add(zemlorpy.ZMR)
        self.add(zemlorpy.ZMR.Attr)
        self.add(zemlorpy.ZMR.Param)
        self.add(zemlorpy.ZMR.Callback)

    # ---- mutations run from inside hostile objects ----

    def mutate(self):
        self.mutations += 1
        r = self.rng.random()
        if r < 0.3 and self.models:
            self.rng.choice(self.models).dispose()
        elif r < 0.4 and self.envs:
            self.rng.choice(self.envs).dispose()
        elif r < 0.6:
            containers = [o for o in self.pool if isinstance(o, (list, dict))]
            if containers:
                self.rng.choice(containers).clear()
        elif r < 0.7:
            # Private caches are reachable from Python; empty one.
            if self.models:
                m = self.rng.choice(self.models)
                cache = m.__dict__.get("_Model__vars")
                if isinstance(cache, list):
                    cache.clear()
        elif r < 0.8:
            gc.collect()
        elif r < 0.85:
            self.make_model()

    # ---- hostile values ----

    def hostile_classes(self):
        fuzz = self

        class Num:
            def __init__(self, value):
                self.value = value

            def _go(self):
                if fuzz.rng.random() < 0.5:
                    fuzz.mutate()
                if fuzz.rng.random() < 0.1:
                    raise ValueError("hostile conversion")
                return self.value

            def __float__(self):
                return float(self._go())

            def __int__(self):
                return int(self._go())

            def __index__(self):
                return int(self._go())

            def __eq__(self, other):
                self._go()
                return fuzz.rng.choice([True, False, NotImplemented])

            def __lt__(self, other):
                self._go()
                return fuzz.rng.choice([True, False, NotImplemented])

            __le__ = __gt__ = __ge__ = __ne__ = __lt__

            def __hash__(self):
                if fuzz.rng.random() < 0.2:
                    raise TypeError("unhashable today")
                return 1

            def __repr__(self):
                return "Num(%r)" % (self.value,)

        class Seq:
            def __init__(self, items):
                self.items = list(items)

            def __len__(self):
                if fuzz.rng.random() < 0.3:
                    fuzz.mutate()
                return fuzz.rng.choice([len(self.items), len(self.items) + 3, 0, 2**31])

            def __getitem__(self, i):
                if fuzz.rng.random() < 0.3:
                    fuzz.mutate()
                if isinstance(i, slice):
                    return self.items[i]
                return self.items[i]

            def __iter__(self):
                for x in self.items:
                    if fuzz.rng.random() < 0.2:
                        fuzz.mutate()
                    yield x

            def __repr__(self):
                return "Seq(%r)" % (self.items,)

        class Text(str):
            def encode(self, *args, **kwargs):
                fuzz.mutate()
                return fuzz.rng.choice([b"NumVars", b"a\0b", "not bytes", 5])

            def upper(self):
                fuzz.mutate()
                return str.upper(self)

        class Breaker:
            """Raises a BaseException of our own from the first special method."""

            def __float__(self):
                raise Interrupted()

            __int__ = __index__ = __float__

            def __iter__(self):
                raise Interrupted()

            def __len__(self):
                raise Interrupted()

        return Num, Seq, Text, Breaker

    def value(self, depth=0):
        rng = self.rng
        Num, Seq, Text, Breaker = self._classes
        choices = [
            lambda: None,
            lambda: True,
            lambda: 0,
            lambda: -1,
            lambda: rng.choice([1, 2, 3, 5]),
            lambda: rng.choice([2**31, -(2**31) - 1, 2**63, -(2**63), 10**100]),
            lambda: rng.choice([float("nan"), float("inf"), -float("inf"), -0.0, 1e308, 1e100, 1e101]),
            lambda: rng.uniform(-10, 10),
            lambda: rng.choice(["", "x", "*", "?", "NumVars", "LB", "VarName", "OutputFlag", "TimeLimit"]),
            lambda: rng.choice(["a\0b", "NumVars\0", "\ud800", "é" * 300, "x" * 5000]),
            lambda: rng.choice([b"", b"\xff\xfe", b"LB", bytearray(b"C")]),
            lambda: rng.choice(["C", "B", "I", "S", "N", "<", ">", "=", "Ł"]),
            lambda: [],
            lambda: (),
            lambda: {},
            lambda: {1: 2, "a": None},
            lambda: set(),
            lambda: object(),
            lambda: lambda *a, **k: None,
            lambda: (x for x in range(3)),
            lambda: Num(rng.choice([0, 1, -1, 2.5, float("nan"), 10**20])),
            lambda: Seq([self.value(depth + 1) for _ in range(rng.randrange(4))]),
            lambda: Text(rng.choice(["NumVars", "LB", "OutputFlag", "x"])),
            lambda: Breaker(),
            lambda: zemlorpy.ZMR.INFINITY,
            lambda: zemlorpy.ZMR.UNDEFINED,
        ]
        if self.pool:
            choices += [lambda: rng.choice(self.pool)] * 8
        if depth < 2:
            choices += [
                lambda: [self.value(depth + 1) for _ in range(rng.randrange(5))],
                lambda: tuple(self.value(depth + 1) for _ in range(rng.randrange(4))),
                lambda: {self.key(): self.value(depth + 1) for _ in range(rng.randrange(3))},
            ]
            if self.pool:
                choices += [lambda: [rng.choice(self.pool) for _ in range(rng.randrange(6))]] * 3
            with contextlib.suppress(ImportError):
                import numpy as np

                choices += [
                    lambda: np.array([rng.uniform(-5, 5) for _ in range(rng.randrange(4))]),
                    lambda: np.array([[1.0, float("nan")], [float("inf"), 0.0]]),
                    lambda: np.array(list(rng.sample(self.pool, min(len(self.pool), 3))), dtype=object),
                    lambda: np.zeros((0, 3)),
                ]
        try:
            return rng.choice(choices)()
        except (Exception, Interrupted):  # building a value may hit a freed model or a hostile field
            return None

    def key(self):
        k = self.value(depth=2)
        try:
            hash(k)
        except Exception:
            return self.rng.randrange(5)
        return k

    # ---- calls ----

    def targets(self):
        """(description, callable) pairs to choose from."""
        out = []
        for name in dir(zemlorpy):
            if name.startswith("__") or name in SKIP:
                continue
            obj = getattr(zemlorpy, name, None)
            if callable(obj):
                out.append(("zemlorpy." + name, obj))
        return out

    def method_of(self, obj):
        names = [n for n in dir(obj) if n not in SKIP and not (n.startswith("__") and n not in DUNDERS)]
        self.rng.shuffle(names)
        for name in names[:10]:
            try:
                attr = getattr(obj, name)
            except Exception:
                continue
            if callable(attr):
                return name, attr
        return None, None

    def step(self):
        rng = self.rng
        r = rng.random()
        if r < 0.03:
            return self.make_model
        if r < 0.05:
            return self.make_env
        if r < 0.07:
            return self.mutate
        if r < 0.25:
            desc, fn = rng.choice(self._targets)
        elif r < 0.35 and self.pool:
            obj = rng.choice(self.pool)
            return self.attribute_access(obj)
        elif r < 0.45 and self.pool:
            return self.operator(rng.choice(self.pool))
        elif self.pool:
            obj = rng.choice(self.pool)
            name, fn = self.method_of(obj)
            if fn is None:
                return None
            desc = "%s.%s" % (type(obj).__name__, name)
        else:
            return None
        args = self.arguments_for(fn) if rng.random() < 0.7 else None
        if args is None:
            nargs = rng.choice([0, 1, 1, 2, 2, 3, 4])
            args = [self.value() for _ in range(nargs)]
        kwargs = {}
        if rng.random() < 0.15:
            kwargs[
                rng.choice(
                    [
                        "name",
                        "lb",
                        "ub",
                        "obj",
                        "vtype",
                        "sense",
                        "rhs",
                        "env",
                        "cmodel",
                        "column",
                        "attrname",
                        "objs",
                        "paramname",
                        "newval",
                        "filename",
                    ]
                )
            ] = self.value()

        def call():
            return fn(*args, **kwargs)

        call.desc = "%s(*%s, **%s)" % (desc, safe_repr(args), safe_repr(kwargs))
        return call

    # ---- arguments by parameter name ----

    def of_kind(self, kind):
        return [o for o in self.pool if type(o).__name__ == kind]

    def typed(self, param):
        """A value of the type the parameter's name suggests, often hostile."""
        rng = self.rng
        p = param.lower()
        vars_ = self.of_kind("Var")
        constrs = self.of_kind("Constr")
        some_vars = lambda: [rng.choice(vars_) for _ in range(rng.randrange(5))] if vars_ else []
        numbers = lambda n: [
            rng.choice([0.0, 1.0, -2.5, 1e100, -1e100, float("nan"), float("inf"), 3]) for _ in range(n)
        ]
        if p in ("attrname", "attr"):
            return rng.choice(
                [
                    "LB",
                    "UB",
                    "Obj",
                    "VType",
                    "VarName",
                    "RHS",
                    "Sense",
                    "ConstrName",
                    "NumVars",
                    "ModelName",
                    "X",
                    "Start",
                    "BranchPriority",
                    "ObjCon",
                    "ModelSense",
                    "Nope",
                ]
            )
        if p in ("paramname", "param"):
            return rng.choice(
                ["OutputFlag", "TimeLimit", "Threads", "LogFile", "Method", "*", "Time*", "nope"]
            )
        if p in ("newval", "newvalue", "value", "values", "arg2"):
            return rng.choice([self.value(), numbers(rng.randrange(4)), rng.choice(["x", "C", "B"]), 1, 0.5])
        if p in (
            "vars",
            "var",
            "vars2",
            "newvars",
            "xvar",
            "yvar",
            "resvar",
            "argvar",
            "binvar",
            "objs",
            "arg1",
        ):
            if rng.random() < 0.5 and vars_:
                return rng.choice(vars_)
            return some_vars()
        if p in ("coeffs", "newcoeffs", "coeff", "wts", "xpts", "ypts", "lbpen", "ubpen", "rhspen", "p"):
            return numbers(rng.randrange(5))
        if p in ("constrs", "constr"):
            return [rng.choice(constrs) for _ in range(rng.randrange(4))] if constrs else []
        if p in (
            "lb",
            "ub",
            "obj",
            "rhs",
            "lower",
            "upper",
            "constant",
            "weight",
            "abstol",
            "reltol",
            "mult",
            "newvalue",
            "a",
            "binval",
        ):
            return rng.choice([0, 1, -1, 2.5, float("nan"), float("inf"), -float("inf"), 1e100, self.value()])
        if p in ("vtype",):
            return rng.choice(["C", "B", "I", "S", "N", "X", "", "CC", "\u0142", b"C"])
        if p in ("sense",):
            return rng.choice(["<", ">", "=", "<=", "", "x", 1, -1, None])
        if p in ("name", "names", "filename", "modelname", "logfilename"):
            return rng.choice(
                [
                    "x",
                    "",
                    "a b",
                    "a\0b",
                    "\ud800",
                    "f.lp",
                    "f.mps",
                    "f.mst",
                    "f.prm",
                    "*.lp",
                    "f.json",
                    "f.sol",
                    "é" * 100,
                    b"f.lp",
                ]
            )
        if p in ("expr", "lhs", "linexpr", "quadexpr", "other", "expr1", "expr2", "ndle", "ndqe"):
            exprs = [o for o in self.pool if type(o).__name__ in ("LinExpr", "QuadExpr", "Var", "TempConstr")]
            return rng.choice(exprs) if exprs else self.value()
        if p in ("index", "i", "j", "num", "s", "position", "item", "which", "objnum", "priority", "type"):
            return rng.choice([0, 1, -1, 2, 2**31, -(2**40), 10**20, 0.5, None, "0"])
        if p in ("env",):
            return rng.choice(self.envs) if self.envs else None
        if p in ("model", "models"):
            return rng.choice(self.models) if self.models else None
        if p in ("key", "keys", "pattern", "args", "indexes"):
            return rng.choice([(1, "*"), ("*", 2), 1, "*", (1, 2, 3), ()])
        return None

    def arguments_for(self, fn):
        import inspect

        try:
            sig = inspect.signature(fn)
        except (TypeError, ValueError):
            return None
        args = []
        for param in sig.parameters.values():
            if param.kind in (param.VAR_POSITIONAL, param.VAR_KEYWORD, param.KEYWORD_ONLY):
                break
            if param.default is not param.empty and self.rng.random() < 0.4:
                break
            value = self.typed(param.name)
            args.append(value if value is not None or self.rng.random() < 0.2 else self.value())
        return args

    def attribute_access(self, obj):
        rng = self.rng
        name = rng.choice(
            [
                "NumVars",
                "ObjVal",
                "LB",
                "UB",
                "VarName",
                "X",
                "RHS",
                "Sense",
                "ConstrName",
                "ModelName",
                "VType",
                "Obj",
                "ModelSense",
                "Params",
                "OutputFlag",
                "foo",
                "\ud800",
                "a\0b",
                "_cmodel",
                "_colno",
                "_Model__vars",
                "IISConstr",
            ]
        )
        if rng.random() < 0.5:

            def call():
                return getattr(obj, name)
        else:
            value = self.value()

            def call():
                setattr(obj, name, value)

            call.value = value
        call.desc = "access %s.%s%s" % (
            type(obj).__name__,
            safe_repr(name),
            " = " + safe_repr(getattr(call, "value", None)) if hasattr(call, "value") else "",
        )
        return call

    def operator(self, obj):
        rng = self.rng
        other = self.value()
        ops = [
            ("+", lambda: obj + other),
            ("r+", lambda: other + obj),
            ("-", lambda: obj - other),
            ("*", lambda: obj * other),
            ("r*", lambda: other * obj),
            ("/", lambda: obj / other),
            ("**", lambda: obj**other),
            ("@", lambda: obj @ other),
            ("<=", lambda: obj <= other),
            (">=", lambda: obj >= other),
            ("==", lambda: obj == other),
            ("neg", lambda: -obj),
            ("+=", lambda: iadd(obj, other)),
            ("*=", lambda: imul(obj, other)),
            ("-=", lambda: isub(obj, other)),
            ("[]", lambda: obj[other]),
            ("[]=", lambda: setitem(obj, other, self.value())),
            ("del[]", lambda: delitem(obj, other)),
            ("len", lambda: len(obj)),
            ("iter", lambda: list(iter(obj))),
            ("repr", lambda: repr(obj)),
            ("str", lambda: str(obj)),
            ("hash", lambda: hash(obj)),
            ("bool", lambda: bool(obj)),
            ("in", lambda: other in obj),
            ("dir", lambda: dir(obj)),
            ("copy", lambda: __import__("copy").copy(obj)),
            ("pickle", lambda: __import__("pickle").dumps(obj)),
        ]
        label, fn = rng.choice(ops)

        def call():
            return fn()

        call.desc = "op %s %s %s" % (type(obj).__name__, label, safe_repr(other))
        return call

    def run(self, steps):
        self._classes = self.hostile_classes()
        self.seed_pool()
        self._targets = self.targets()
        for i in range(steps):
            try:
                action = self.step()
            except (Exception, Interrupted):
                # Choosing a call reads attributes of pooled objects, whose
                # private fields earlier steps may have set to hostile values.
                continue
            if action is None:
                continue
            desc = getattr(action, "desc", getattr(action, "__name__", "?"))
            self.log.write("%d %s\n" % (i, desc))
            self.log.flush()
            self.calls += 1
            try:
                result = action()
            except SystemError:
                self.fault(i, desc)
                continue
            except Interrupted:
                continue
            except (Exception, GeneratorExit):
                continue
            except BaseException:
                self.fault(i, desc)
                raise
            if result is not None and self.rng.random() < 0.3:
                self.add(result)
            if i % 500 == 0:
                gc.collect()
        return self.faults

    def fault(self, i, desc):
        text = traceback.format_exc()
        self.faults.append((i, desc, text))
        sys.__stderr__.write("FAULT at step %d: %s\n%s\n" % (i, desc, text))


DUNDERS = {
    "__init__",
    "__enter__",
    "__exit__",
    "__del__",
    "__getattr__",
    "__setattr__",
    "__dir__",
    "__repr__",
    "__reduce__",
    "__copy__",
    "__deepcopy__",
    "__iter__",
    "__len__",
    "__getitem__",
    "__setitem__",
    "__delitem__",
    "__contains__",
    "__call__",
    "__cindex__",
    "__index__",
    "__float__",
    "__bool__",
    "__neg__",
    "__eq__",
    "__hash__",
    "__setstate__",
    "__getstate__",
}


def iadd(a, b):
    a += b
    return a


def imul(a, b):
    a *= b
    return a


def isub(a, b):
    a -= b
    return a


def setitem(a, k, v):
    a[k] = v


def delitem(a, k):
    del a[k]


def safe_repr(obj):
    try:
        text = repr(obj)
    except BaseException as e:  # a hostile repr must not stop the log line
        text = "<repr raised %s>" % type(e).__name__
    return text if len(text) < 300 else text[:300] + "..."


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--steps", type=int, default=5000)
    parser.add_argument("--runs", type=int, default=1, help="seeds seed, seed+1, ... in one process")
    parser.add_argument("--log", default="api_fuzz.log")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(2**32)
    log_path = os.path.abspath(args.log)
    faults = []
    workdir = tempfile.mkdtemp(prefix="api_fuzz_")
    os.chdir(workdir)  # files the calls write land here
    with open(log_path, "w", errors="backslashreplace") as log:
        for run in range(args.runs):
            log.write("# seed %d\n" % (seed + run))
            fuzzer = Fuzzer(seed + run, log)
            # The module's log and help texts go nowhere.
            with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
                faults += fuzzer.run(args.steps)
            print(
                "seed %d: %d calls, %d mutations, %d faults"
                % (seed + run, fuzzer.calls, fuzzer.mutations, len(fuzzer.faults)),
                flush=True,
            )
            del fuzzer
            gc.collect()
    print("faults: %d" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
