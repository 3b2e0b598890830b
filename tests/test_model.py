"""The model core: class assembly, construction, object caches, pending
updates, lifetime, files and parameters."""

import gc
import inspect
import io
import threading

import pytest

import zemlorpy
from zemlorpy import ZemlorError

import model_support as support


@pytest.fixture
def model(env):
    m = zemlorpy.Model("core", env)
    yield m
    m.dispose()


@pytest.fixture
def default_env_disposed_after():
    """Tests that create the default environment leave none behind."""
    yield
    zemlorpy.disposeDefaultEnv()


def with_vars(m, n):
    support.add_vars(m, n)
    m.update()
    return m.getVars()


def adopted(env, nvars=0, nconstrs=0, nsos=0):
    capsule = support.new_cmodel(env)
    support.add_vars(capsule, nvars)
    for i in range(nconstrs):
        support.add_constr(capsule, [0], [1.0], rhs=float(i))
    for _ in range(nsos):
        support.add_sos(capsule, [0, 1])
    return zemlorpy.Model(env=env, cmodel=capsule)


class Logged(zemlorpy.Model):
    """A model that keeps what it sends to its log."""

    def message(self, msg):
        self._log.append(("message", msg))

    def _splitlongmessage(self, longstring, sep=" ", length=90):
        self._log.append(("split", longstring))


def logged_model(env):
    m = Logged("logged", env)
    m._log = []
    return m


# ---- class assembly ----

MEMBER_ORDER = """
__new__ __init__ __dir__ __del__ dispose _typename _typeenum close __enter__ __exit__ __repr__
_Model__indexname _Model__genexpr_key _Model__listify _splitlongmessage display __getattr__
__setattr__ _Model__setup _Model__getVar _Model__getConstr _Model__getSOS _Model__getQConstr
_Model__getGenConstr _owns _Model__isAttrAvailable getVars getConstrs getJSONSolution getSOSs
getQConstrs getGenConstrs getVarByName getConstrByName getConcurrentEnv discardConcurrentEnvs
getMultiobjEnv discardMultiobjEnvs optimize optimizeBatch computeIIS tune getTuneResult remove
_removeone reset update copy write getParamInfo setObjective setObjectiveN getObjective setPWLObj
getPWLObj setParam resetParams read getAttr setAttr prefetchAttr message relax fixed convertToFixed
presolve dualize feasibility linearize singleScenarioModel _Model__feasrelax feasRelaxS feasRelax
printAttr _getConstrName printQuality printStats addVar addVars addMVar addLConstr
_Model__addConstr _addNDConstr _addNDQConstr addConstr addQConstr addRange addConstrs _createX
_nd_indexed_names addMConstr addMQConstr getA getQ _v811_setMObjective setMObjective addSOS
addGenConstrMax addGenConstrMin addGenConstrAbs addGenConstrAnd addGenConstrOr addGenConstrNorm
addGenConstrIndicator _addSingleGenConstrIndicator _addNDGenConstrIndicator addGenConstrPWL
addGenConstrPoly addGenConstrExp addGenConstrLogistic addGenConstrExpA addGenConstrLog
addGenConstrLogA addGenConstrPow addGenConstrSin addGenConstrCos addGenConstrTan getCoeff chgCoeff
getCol getRow getSOS getQCRow getGenConstrMax getGenConstrMin getGenConstrAbs getGenConstrAnd
getGenConstrOr getGenConstrNorm getGenConstrIndicator getGenConstrPWL getGenConstrPoly
getGenConstrExp getGenConstrExpA getGenConstrLog getGenConstrLogA getGenConstrPow
getGenConstrLogistic getGenConstrSin getGenConstrCos getGenConstrTan terminate singularVectors
cbProceed cbStopOneMultiObj cbGet _map_coldata_to_vars cbGetNodeRel cbGetSolution cbSetSolution
cbUseSolution cbCut cbLazy _cbCutOrLazy _Model__getupdatemode
""".split()


def test_member_order():
    keys = [k for k in zemlorpy.Model.__dict__ if k in MEMBER_ORDER]
    # The text form and the nested class come with their own topics; every
    # other member is always present.
    expected = [k for k in MEMBER_ORDER if k in zemlorpy.Model.__dict__]
    assert keys == expected
    assert set(MEMBER_ORDER) - set(keys) <= {"__repr__", "_Model__listify"}
    assert len(MEMBER_ORDER) == 155


def test_class_shape():
    M = zemlorpy.Model
    assert M.__bases__ == (object,) and type(M) is type
    assert M.__module__ == "zemlorpy" and M.__qualname__ == "Model"
    assert M.__doc__.startswith("\n  Zemlor model object.") and len(M.__doc__) == 1950
    ns = M.__dict__
    assert isinstance(ns["__new__"], staticmethod)
    for name in ("_Model__indexname", "_Model__genexpr_key", "_nd_indexed_names", "_map_coldata_to_vars"):
        assert isinstance(ns[name], staticmethod)
    for name in ("_typename", "_typeenum"):
        assert isinstance(ns[name], property) and ns[name].fset is None and ns[name].fdel is None
    assert not hasattr(M, "__setup")
    assert M._Model__setup.__name__ == "__setup" and M._Model__setup.__qualname__ == "Model.__setup"
    assert not hasattr(zemlorpy, "__listify") and not hasattr(zemlorpy, "_Model__listify")


@pytest.mark.parametrize(
    "member, signature",
    [
        ("__init__", "(self, name='', env=None, cmodel=None)"),
        ("addVar", "(self, lb=0.0, ub=1e+100, obj=0.0, vtype='C', name='', column=None)"),
        ("addVars", "(self, *indexes, **kwargs)"),
        ("reset", "(self, clearall=0)"),
        ("_Model__setup", "(self, empty=False)"),
        ("_splitlongmessage", "(self, longstring, sep=' ', length=90)"),
        ("setObjectiveN", "(self, expr, index, priority=0, weight=1.0, abstol=1e-06, reltol=0.0, name='')"),
        ("getAttr", "(self, attrname, objs=None)"),
        ("_map_coldata_to_vars", "(coldata, v, dtype=None)"),
        ("__new__", "(cls, *args, **kwargs)"),
    ],
)
def test_member_signatures(member, signature):
    assert str(inspect.signature(getattr(zemlorpy.Model, member))) == signature


def test_module_names_bound_with_the_class():
    assert zemlorpy.ZMRStringIO is io.StringIO
    for name in ("types", "gc", "itertools", "re", "dis", "numbers"):
        assert getattr(zemlorpy, name).__name__ == name


def test_help_texts():
    M = zemlorpy.Model
    assert M.update.__doc__.startswith("\n    ROUTINE:\n      update()\n\n    PURPOSE:\n")
    assert M.update.__doc__.endswith("\n    ")
    assert "NOTES:" in M.dispose.__doc__ and "NOTES:" not in M.getVars.__doc__
    assert "Synonymous to Model.dispose()." in M.close.__doc__
    for undocumented in ("__init__", "_owns", "_Model__setup", "__getattr__"):
        assert getattr(M, undocumented).__doc__ is None


# ---- construction ----


def test_new_model(env, model):
    assert model._uenv is env and model._env is not env
    assert model._callback is None
    assert model._Model__updatemode == -1 and model._Model__newranges == 0
    for cache in ("vars", "constrs", "sos", "qconstrs", "genconstrs"):
        assert getattr(model, "_Model__" + cache) == []
    assert (model._Model__livevars, model._Model__liveconstrs) == (0, 0)
    assert (model._Model__delvars, model._Model__delconstrs) == (False, False)
    assert model.Params is model.params and "Params" in vars(model)
    assert (model._typename, model._typeenum) == ("Model", 0)
    assert model.ModelName == "core"


def test_new_model_library_calls(env):
    with support.trace() as t:
        m = zemlorpy.Model("traced", env)
    assert t.count("ZMRnewmodel") == 1
    assert t.count("ZMRupdatemodel") == 2
    assert t.count("ZMRsetlogcallbackfunc") == 1
    for count in ("NumConstrs", "NumSOS", "NumQConstrs", "NumGenConstrs"):
        assert "ZMRgetintattr(%s)" % count not in t.calls
    m.dispose()


@pytest.mark.parametrize("name, expected", [("", ""), (b"raw", "raw"), ("caf\u00e9", "caf\u00e9")])
def test_model_names(env, name, expected):
    m = zemlorpy.Model(name, env)
    assert m.ModelName == expected
    m.dispose()


def test_model_name_must_be_text(env):
    with pytest.raises(AttributeError):
        zemlorpy.Model(5, env)


def test_model_in_the_default_environment(default_env_disposed_after):
    first = zemlorpy.Model("a")
    second = zemlorpy.Model("b")
    try:
        assert first._uenv is zemlorpy.zemlor._getdefaultenv(create=False)
        assert second._uenv is first._uenv
    finally:
        first.dispose()
        second.dispose()


@pytest.mark.parametrize("state, errno", [("disposed", 10002), ("unstarted", 10003)])
def test_new_model_in_an_unusable_environment(state, errno):
    e = zemlorpy.Env(empty=True) if state == "unstarted" else zemlorpy.Env(params={"OutputFlag": 0})
    if state == "disposed":
        e.dispose()
    m = zemlorpy.Model.__new__(zemlorpy.Model)
    with pytest.raises(ZemlorError) as info:
        m.__init__("x", e)
    assert info.value.errno == errno
    if state == "unstarted":
        assert info.value.message == zemlorpy._geterrormsg(e)
    assert m._cmodel is None
    e.dispose()


def test_new_without_init():
    m = zemlorpy.Model.__new__(zemlorpy.Model, 1, 2, key=3)
    assert vars(m) == {"_cmodel": None}
    m.dispose()


def test_adopted_model(env):
    capsule = support.new_cmodel(env, b"from library")
    with support.trace() as t:
        m = zemlorpy.Model("ignored", cmodel=capsule)
    assert t.count("ZMRupdatemodel") == 1 and t.count("ZMRnewmodel") == 0
    assert m._cmodel is capsule and m._uenv is None
    assert m._Model__vars is None and "_Model__livevars" not in vars(m)
    assert m.ModelName == "from library"
    m.dispose()


def test_adopted_caches_are_built_once_on_first_need(env):
    m = adopted(env, nvars=3, nconstrs=2, nsos=1)
    with support.trace() as t:
        xs = m.getVars()
    counts = [c for c in t.calls if c.startswith("ZMRgetintattr(Num")]
    assert counts[:5] == [
        "ZMRgetintattr(%s)" % n for n in ("NumVars", "NumConstrs", "NumSOS", "NumQConstrs", "NumGenConstrs")
    ]
    assert t.count("ZMRupdatemodel") == 1
    assert [x._colno for x in xs] == [0, 1, 2]
    assert [c._rowno for c in m.getConstrs()] == [0, 1]
    assert [s._sosno for s in m.getSOSs()] == [0]
    with support.trace() as t:
        again = m.getVars()
    assert not t.calls
    assert again is not xs and all(a is b for a, b in zip(again, xs))
    m.dispose()


def test_owns(env, model):
    x = with_vars(model, 1)[0]
    other = zemlorpy.Model("other", env)
    assert model._owns(x) and model._owns(model) and not other._owns(x)
    with pytest.raises(AttributeError):
        model._owns(object())
    other.dispose()


# ---- caches ----


def test_threshold_raised_while_handles_are_made(env, monkeypatch):
    calls = []

    class RecordingGC:
        @staticmethod
        def get_threshold():
            return (700, 10, 10)

        @staticmethod
        def set_threshold(*args):
            calls.append(args)

    monkeypatch.setattr(zemlorpy, "gc", RecordingGC)
    big = adopted(env, nvars=800)
    big.getVars()
    small = adopted(env, nvars=300)
    small.getVars()
    assert calls == [(800,), (700,), (700,), (700,)]
    big.dispose()
    small.dispose()


class RecordingModel(zemlorpy.Model):
    seen = []

    def __setattr__(self, name, value):
        RecordingModel.seen.append(name)
        super().__setattr__(name, value)


def test_private_fields_reach_an_assignment_hook_that_is_not_the_own(env, monkeypatch):
    # The model stores its own fields directly only while the class's own
    # hook is the one in effect: a subclass's hook, or one put on the class,
    # still sees every store.
    RecordingModel.seen = []
    m = RecordingModel("r", env)
    m.addVar()
    m.update()
    m.dispose()
    for name in ("_cmodel", "_Model__vars", "_Model__livevars", "_Model__updatemode", "_uenv"):
        assert name in RecordingModel.seen
    assert RecordingModel.seen.count("_cmodel") >= 3  # made, stored, cleared by dispose

    seen = []
    own = zemlorpy.Model.__setattr__

    def recording(self, name, value):
        seen.append(name)
        own(self, name, value)

    monkeypatch.setattr(zemlorpy.Model, "__setattr__", recording)
    m = zemlorpy.Model("r", env)
    m.addVar()
    m.update()
    m.dispose()
    assert "_Model__livevars" in seen and seen.count("_cmodel") >= 3


def test_failed_setup_builds_nothing_and_restores_the_threshold(env, monkeypatch):
    m = adopted(env, nvars=3)
    real_var = zemlorpy.Var
    made = []

    def failing_var(cmodel, index):
        if len(made) == 2:
            raise RuntimeError("cannot make a handle")
        made.append(index)
        return real_var(cmodel, index)

    before = gc.get_threshold()
    monkeypatch.setattr(zemlorpy, "Var", failing_var)
    with pytest.raises(RuntimeError):
        m.getVars()
    assert gc.get_threshold() == before
    assert m._Model__vars is None and m._Model__constrs is None
    monkeypatch.setattr(zemlorpy, "Var", real_var)
    assert len(m.getVars()) == 3
    m.dispose()


def test_new_handles_are_listed_after_the_update(model):
    x = with_vars(model, 1)[0]
    support.add_vars(model, 1)
    y = zemlorpy.Var(model._cmodel, -1)
    model._Model__vars.append(y)
    assert model.getVars() == [x]
    assert model._Model__getVar(-1) is y
    model.update()
    assert model.getVars() == [x, y] and y._colno == 1


def test_getters_filter_by_index_state(env):
    m = adopted(env, nvars=2, nsos=3)
    a, b, c = m.getSOSs()
    b._sosno = -3 - 1  # removal pending: still listed
    m._Model__sos.append(zemlorpy.SOS(m._cmodel, -1))
    assert m.getSOSs() == [a, b, c]
    m.dispose()


def test_update_mode_is_read_once_per_cycle(model):
    assert model._Model__getupdatemode() == 1
    model.Params.UpdateMode = 0
    assert model._Model__getupdatemode() == 1
    model.update()
    assert model._Model__updatemode == -1
    assert model._Model__getupdatemode() == 0


# ---- pending updates ----


def mark_removed(handle, field):
    setattr(handle, field, -3 - getattr(handle, field))


def test_update_with_nothing_pending(model):
    xs = with_vars(model, 3)
    with support.trace() as t:
        model.update()
    assert t.count("ZMRupdatemodel") == 1
    assert not [c for c in t.calls if c.startswith("ZMRdel")]
    assert [x._colno for x in xs] == [0, 1, 2]


def test_update_removes_and_renumbers_variables(model):
    xs = with_vars(model, 10)
    mark_removed(xs[3], "_colno")
    mark_removed(xs[7], "_colno")
    model._Model__delvars = True
    with support.trace() as t:
        model.update()
    assert [c for c in t.calls if c.startswith("ZMRdel")] == ["ZMRdelvars(1,3)", "ZMRdelvars(1,7)"]
    assert xs[3]._colno == -2 and xs[7]._colno == -2
    kept = [x for i, x in enumerate(xs) if i not in (3, 7)]
    assert model._Model__vars == kept and [x._colno for x in kept] == list(range(8))
    assert model._Model__livevars == 8 and model._Model__delvars is False
    assert model.NumVars == 8


def test_update_deletes_a_new_variable_by_its_provisional_number(model):
    xs = with_vars(model, 2)
    support.add_vars(model, 2)
    new = [zemlorpy.Var(model._cmodel, 2), zemlorpy.Var(model._cmodel, 3)]
    model._Model__vars.extend(new)
    mark_removed(new[0], "_colno")
    dropped = zemlorpy.Var(model._cmodel, -2)
    model._Model__vars.insert(1, dropped)  # already removed: no library call
    model._Model__delvars = True
    with support.trace() as t:
        model.update()
    assert [c for c in t.calls if c.startswith("ZMRdel")] == ["ZMRdelvars(1,2)"]
    assert model.getVars() == [xs[0], xs[1], new[1]] and new[1]._colno == 2
    assert model.NumVars == 3


def test_update_of_positional_caches(env):
    m = adopted(env, nvars=2, nsos=3)
    sos = m.getSOSs()
    for s in sos:
        s._sosno = -1
    with support.trace() as t:
        m.update()
    assert not [c for c in t.calls if c.startswith("ZMRdel")]
    assert [s._sosno for s in sos] == [0, 1, 2]
    mark_removed(sos[1], "_sosno")
    with support.trace() as t:
        m.update()
    assert [c for c in t.calls if c.startswith("ZMRdel")] == ["ZMRdelsos(1,1)"]
    assert m.getSOSs() == [sos[0], sos[2]] and sos[1]._sosno == -2
    assert m.NumSOS == 2
    m.dispose()


@pytest.mark.parametrize("mode", [0, 1])
@pytest.mark.parametrize("lower, upper", [(1.0, 4.0), (-1e100, 4.0), (1.0, 1e100), (-1e100, 1e100)])
def test_range_variables_keep_the_cache_in_step(model, mode, lower, upper):
    model.Params.UpdateMode = mode
    x = with_vars(model, 1)[0]
    # A new variable and a range row in the same cycle: the library numbers
    # the range variable after the new variable.
    support.add_vars(model, 1, lb=7.0)
    y = zemlorpy.Var(model._cmodel, 1 if mode == 1 else -1)
    model._Model__vars.append(y)
    support.add_range(model, [0], [1.0], lower, upper)
    gets_variable = (lower <= -1e25) == (upper >= 1e25)
    if mode == 1 and gets_variable:
        model._Model__newranges += 1  # as the range builder counts it
    model.update()
    xs = model.getVars()
    assert len(xs) == model.NumVars == (3 if gets_variable else 2)
    assert xs[:2] == [x, y] and [v._colno for v in xs] == list(range(len(xs)))
    assert y.LB == 7.0
    assert model._Model__newranges == 0


@pytest.mark.parametrize("mode", [0, 1])
@pytest.mark.parametrize("lower, upper", [(1.0, 4.0), (-1e100, 4.0), (1.0, 1e100), (-1e30, 1e30)])
def test_range_variables_through_the_builders(model, mode, lower, upper):
    model.Params.UpdateMode = mode
    try:
        x = model.addVar(name="x")
    except NotImplementedError:
        pytest.skip("the model-building topic is not part of this build")
    model.update()
    y = model.addVar(name="y")
    model.addRange(2 * x, lower, upper, "R")
    z = model.addVar(name="z")
    model.addRange(x, 0.0, 1.0, "S")
    model.update()
    xs = model.getVars()
    assert len(xs) == model.NumVars
    assert xs[:3] == [x, y, z] and [v._colno for v in xs] == list(range(len(xs)))
    assert [v.VarName for v in xs[:3]] == ["x", "y", "z"]


def test_failed_update_does_not_add_range_handles_twice(model):
    xs = with_vars(model, 2)
    support.add_range(model, [0], [1.0], 0.0, 1.0)
    model._Model__newranges = 1
    xs[1]._colno = -3 - 99  # no such variable: the deletion fails
    model._Model__delvars = True
    with pytest.raises(ZemlorError) as info:
        model.update()
    assert info.value.errno == 10006
    assert model._Model__newranges == 0 and len(model._Model__vars) == 3
    xs[1]._colno = 1
    model.update()
    assert len(model.getVars()) == model.NumVars == 3


# ---- lifetime ----


def test_dispose_detaches_every_handle(env):
    m = adopted(env, nvars=3, nconstrs=1, nsos=1)
    xs, cs, ss = m.getVars(), m.getConstrs(), m.getSOSs()
    uenv = env
    params = m.Params
    with support.trace() as t:
        assert m.dispose() is None
        m.dispose()
        m.close()
    assert t.count("ZMRfreemodel") == 1 and len(t.calls) == 1
    for h, field in [(xs[0], "_colno"), (cs[0], "_rowno"), (ss[0], "_sosno")]:
        assert h._cmodel is None and getattr(h, field) == -1
    assert m._cmodel is None and m._uenv is None and m._Model__vars is None
    assert m.Params is params and uenv is env
    assert m._owns(xs[0])


def test_dropped_handles_cannot_reach_a_freed_model(model):
    xs = with_vars(model, 2)
    capsule = model._cmodel
    mark_removed(xs[0], "_colno")
    model._Model__delvars = True
    model.update()
    model.dispose()
    assert xs[0]._cmodel is capsule
    # A handle over the emptied capsule passes no model to the library.
    stale = zemlorpy.Var(capsule, 0)
    with pytest.raises(AttributeError) as info:
        zemlorpy._getattr(stale, "LB")
    assert info.value.args[0] == zemlorpy._geterrormsg(stale)


@pytest.mark.parametrize(
    "operation",
    [
        lambda m: m.update(),
        lambda m: m.getVars(),
        lambda m: m.getSOSs(),
        lambda m: m.NumVars,
        lambda m: hasattr(m, "anything"),
        lambda m: m.getAttr("NumVars"),
        lambda m: m.setAttr("ModelSense", -1),
        lambda m: m.prefetchAttr("X"),
        lambda m: m._Model__isAttrAvailable("X"),
        lambda m: m.setParam("TimeLimit", 1),
        lambda m: m.resetParams(),
        lambda m: m.getParamInfo("TimeLimit"),
        lambda m: m.reset(),
        lambda m: m.read("start.mst"),
        lambda m: m.write("model.lp"),
        lambda m: m.write("model.prm"),
    ],
)
def test_operations_on_a_freed_model(env, operation):
    m = zemlorpy.Model("freed", env)
    m.dispose()
    with support.trace() as t:
        with pytest.raises(ZemlorError) as info:
            operation(m)
    assert (info.value.errno, info.value.message) == (0, "Model has already been freed")
    assert not [c for c in t.calls if c not in ("ZMRismodelfile", "ZMRisattrfile")]


@pytest.mark.parametrize(
    "change",
    [
        lambda x, c: setattr(c, "RHS", 2.0),
        lambda x, c: c.setAttr("ConstrName", "c"),
        lambda x, c: setattr(x, "VType", "I"),
        lambda x, c: x.UB,
        lambda x, c: zemlorpy._getattr(c, "Slack"),
    ],
)
def test_handles_of_a_freed_model_say_it_was_freed(env, change):
    m = zemlorpy.Model("freed", env)
    x = m.addVar()
    c = m.addConstr(x <= 1)
    m.update()
    m.dispose()
    with support.trace() as t:
        with pytest.raises(ZemlorError) as info:
            change(x, c)
    assert (info.value.errno, info.value.message) == (0, "Model has already been freed")
    assert not [
        c for c in t.calls if c.startswith(("ZMRset", "ZMRget")) and not c.startswith("ZMRgetattrinfo")
    ]


class Disposing:
    """A value whose conversion lets another thread dispose of the model,
    as a thread switch in the middle of the write would."""

    def __init__(self, model, convert):
        self.model, self.convert = model, convert

    def __float__(self):
        t = threading.Thread(target=self.model.dispose)
        t.start()
        t.join()
        return self.convert


@pytest.mark.parametrize(
    "write",
    [
        lambda m, c, v: setattr(c, "RHS", v),
        lambda m, c, v: m.setAttr("RHS", [c], [v]),
    ],
)
def test_a_dispose_from_another_thread_during_a_write_says_the_model_was_freed(env, write):
    m = zemlorpy.Model("raced", env)
    c = m.addConstr(m.addVar() <= 1)
    m.update()
    with support.trace() as t:
        with pytest.raises(ZemlorError) as info:
            write(m, c, Disposing(m, 2.0))
    assert m._cmodel is None
    assert (info.value.errno, info.value.message) == (0, "Model has already been freed")
    assert "ZMRsetdblattrelement" not in t.calls and "ZMRsetdblattrlist" not in t.calls


def test_writes_racing_a_dispose_end_with_the_freed_error(env):
    # Whichever write the dispose lands beside, the loop ends with the
    # freed model's error and nothing else.
    for _ in range(20):
        m = zemlorpy.Model("raced", env)
        x = m.addVars(10)
        cs = [m.addConstr(x[i] <= 1) for i in range(10)]
        m.update()
        start = threading.Event()
        disposer = threading.Thread(target=lambda: (start.wait(), m.dispose()))
        disposer.start()
        start.set()
        with pytest.raises(ZemlorError) as info:
            for k in range(1_000_000):
                cs[k % 10].RHS = float(k)
                x[k % 10].UB = float(k)
        disposer.join()
        assert info.value.message == "Model has already been freed"


def test_with_block(env):
    with pytest.raises(KeyError):
        with zemlorpy.Model("ctx", env) as m:
            assert isinstance(m, zemlorpy.Model) and m._cmodel is not None
            raise KeyError("inside")
    assert m._cmodel is None
    with support.trace() as t:
        assert m.__exit__(None, None, None) is False
    assert not t.calls


def test_finalisation_frees_the_model(env):
    m = zemlorpy.Model("dropped", env)
    gc.collect()
    with support.trace() as t:
        del m
        gc.collect()
    assert t.count("ZMRfreemodel") == 1


def test_reset(env):
    m = logged_model(env)
    with support.trace() as t:
        m.reset()
        m.reset(1)
        m.reset(clearall=0)
    assert m._log == [
        ("message", "Discarded solution information"),
        ("message", "Discarded solution information including additional information"),
        ("message", "Discarded solution information"),
    ]
    assert [c for c in t.calls if c.startswith("ZMRreset")] == ["ZMRreset(0)", "ZMRreset(1)", "ZMRreset(0)"]
    m._log.clear()
    with pytest.raises(TypeError):
        m.reset(None)
    assert m._log == [("message", "Discarded solution information including additional information")]
    m.dispose()


# ---- files ----


def test_write_updates_first_for_model_and_attribute_files(model, tmp_path):
    lib = support.lib()
    for name in ("m.lp", "m.mst", "m.prm"):
        path = str(tmp_path / name)
        is_model = lib.ZMRismodelfile(path.encode()) != 0
        is_attr = not is_model and lib.ZMRisattrfile(path.encode()) != 0
        with support.trace() as t:
            try:
                model.write(path)
            except ZemlorError:
                pass  # what the library writes is its own business
        order = [c.split("(")[0] for c in t.calls if not c.startswith(("ZMRgetmerrormsg", "ZMRgeterrormsg"))]
        assert order[0] == "ZMRismodelfile"
        assert ("ZMRisattrfile" in order) == (not is_model)
        assert ("ZMRupdatemodel" in order) == (is_model or is_attr)
        assert order[-1] == "ZMRwrite"


def test_read_expands_patterns(env, tmp_path, monkeypatch):
    m = logged_model(env)
    monkeypatch.chdir(tmp_path)
    with support.trace() as t:
        assert m.read("nothing*.mst") is None
        assert m.read("nothing?.mst") is None
    assert not t.calls
    assert m._log == [
        ("message", "No file matching 'nothing*.mst' found"),
        ("message", "No file matching 'nothing?.mst' found"),
    ]
    (tmp_path / "start1.mst").write_text("")
    with support.trace() as t:
        try:
            m.read("start?.mst")
        except ZemlorError:
            pass
    assert t.count("ZMRread") == 1
    with pytest.raises(TypeError):
        m.read(b"start*.mst")
    m.dispose()


# ---- parameters ----


def test_parameters_belong_to_the_model(env, model):
    model.setParam("TimeLimit", 10)
    assert model.Params.TimeLimit == 10
    assert env.getParam("TimeLimit") != 10
    other = zemlorpy.Model("other", env)
    assert other.Params.TimeLimit != 10
    model.resetParams()
    assert model.Params.TimeLimit == other.Params.TimeLimit
    other.dispose()


def test_get_param_info(env):
    m = logged_model(env)
    info = m.getParamInfo("TimeLimit")
    assert len(info) == 6 and info[0] == "TimeLimit"
    assert m.getParamInfo("*Limit*") is None
    assert m.getParamInfo("NoSuchThing") is None
    (kind, text), last = m._log[0], m._log[1]
    assert kind == "split" and text.startswith("Matching parameters:['")
    assert last == ("message", "No parameters matching 'NoSuchThing' found")
    m.dispose()


def test_reset_params_keeps_the_default_log_file_in_interactive_use(
    monkeypatch, tmp_path, default_env_disposed_after
):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(zemlorpy.zemlor, "_zemlor__interactive", True)
    m = zemlorpy.Model("interactive")
    e = zemlorpy.Env(params={"OutputFlag": 0})
    own = zemlorpy.Model("own env", e)
    try:
        m.resetParams()
        own.resetParams()
        assert m.Params.LogFile == "zemlor.log"
        assert own.Params.LogFile == ""
    finally:
        m.dispose()
        own.dispose()
        e.dispose()
