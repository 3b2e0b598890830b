"""Hostile input found by fuzzing: each case once crashed the interpreter or
silently did something other than what was asked."""

import gc
import os

import pytest

import zemlorpy

import model_support as support


@pytest.fixture
def model(adopted_model):
    m = adopted_model(2)
    m.update()
    return m


# ---- the function type ----


def test_error_in_a_function_whose_name_cannot_be_encoded(run_python):
    # A traceback entry was made from __name__ as UTF-8; a lone surrogate has
    # none, and the entry was then made from a null name.
    rc, out, err = run_python(
        """
        import traceback, zemlorpy
        f = zemlorpy.Model.getAttr
        f.__name__ = "\\ud800"
        m = zemlorpy.Model("m", zemlorpy.Env(params={"OutputFlag": 0}))
        try:
            m.getAttr(5)
        except AttributeError as e:
            print(traceback.extract_tb(e.__traceback__)[-1].name)
        """
    )
    assert rc == 0, err
    assert out.split() == ["getAttr"]


# ---- texts with a NUL byte ----
# The library reads a text up to its first NUL: the rest of a name would be
# dropped without a word, and another name or file reached than asked.


def test_model_name_with_nul(env):
    with pytest.raises(ValueError, match="embedded null byte"):
        zemlorpy.Model("a\0b", env)


@pytest.mark.parametrize("name", ["NumVars\0", "NumVars\0junk", b"NumVars\0"])
def test_attribute_name_with_nul_names_no_attribute(model, name):
    with pytest.raises(AttributeError, match="has no attribute"):
        zemlorpy._getattr(model, name)
    with pytest.raises(AttributeError, match="has no attribute"):
        zemlorpy._gettypedattrlist(model, "LB\0", 2, [0])
    assert not hasattr(model, "NumVars\0junk")


def test_text_values_with_nul_are_refused_and_nothing_is_written(model):
    x, y = model.getVars()
    names = model.getAttr("VarName", [x, y])
    with pytest.raises(ValueError, match="embedded null byte"):
        x.VarName = "a\0b"
    with pytest.raises(ValueError, match="embedded null byte"):
        model.setAttr("VarName", [x, y], ["fine", "a\0b"])
    model.update()
    assert model.getAttr("VarName", [x, y]) == names


@pytest.mark.parametrize("operation", ["write", "read"])
def test_file_names_with_nul_are_refused(model, tmp_path, operation):
    target = str(tmp_path / "out.lp")
    with pytest.raises(ValueError, match="embedded null byte"):
        getattr(model, operation)(target + "\0.mps")
    assert os.listdir(tmp_path) == []


# ---- operands that answer for themselves ----


@pytest.mark.parametrize("axis", [None, 0])
def test_axes_plan_of_an_array_dimension_count(axis):
    # [1] * ndim with an array for ndim is an array, which was then walked
    # as a list.
    np = pytest.importorskip("numpy")
    with pytest.raises(TypeError):
        zemlorpy._axis_to_axeslist(axis, np.array([[1.0, 2.0], [3.0, 4.0]]))


# ---- code that runs in the middle of a call ----


def test_update_survives_a_cache_emptied_while_it_is_read(model):
    # The caches are plain lists the program can reach; reading a handle's
    # index may run code that empties the very list being walked. The handle
    # being numbered must live until its new index is written.
    events = []

    class Handle:
        def __init__(self, tag):
            object.__setattr__(self, "tag", tag)

        @property
        def _colno(self):
            cache.clear()
            return 0

        def __setattr__(self, name, value):
            events.append(("set", self.tag))

        def __del__(self):
            events.append(("del", self.tag))

    model.getVars()
    cache = [Handle(0), Handle(1)]
    model._Model__vars = cache
    model._Model__livevars = 0
    model.update()
    assert events == [("del", 1), ("set", 0), ("del", 0)]


# ---- Ctrl-C ----


@pytest.mark.parametrize("sigint", ["handled", "ignored"])
def test_ctrl_c_while_the_log_is_written_is_not_lost(run_python, sigint):
    # The log trampoline may let nothing unwind into the library; a Ctrl-C
    # that lands in a log write used to be reported and dropped, and was
    # still dropped when the process had SIGINT ignored (started with `&`
    # or nohup), where Python handles no interrupt signal.
    data = os.path.join(os.path.dirname(__file__), "data", "transport.lp")
    rc, out, err = run_python(
        """
        import signal, sys, zemlorpy
        if %r == "ignored":
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        else:
            signal.signal(signal.SIGINT, signal.default_int_handler)

        class Out:
            fired = False
            def write(self, text):
                if not Out.fired:
                    Out.fired = True
                    raise KeyboardInterrupt("writer")
            def flush(self):
                pass

        m = zemlorpy.read(%r, zemlorpy.Env())
        real, sys.stdout = sys.stdout, Out()
        try:
            m.optimize()
            outcome = "lost"
        except KeyboardInterrupt as e:
            outcome = "interrupted:%%s" %% e
        sys.stdout = real
        print(outcome, Out.fired)
        """
        % (sigint, data)
    )
    assert rc == 0, err
    # The writer's own exception, not a new one.
    assert out.split() == ["interrupted:writer", "True"]
    assert "Exception ignored" not in err


# ---- every C object is freed on every path ----


def test_init_run_again_frees_what_the_object_held(env, model):
    m = model
    x = m.getVars()[0]
    e = zemlorpy.Env(params={"OutputFlag": 0})
    with support.trace() as t:
        m.__init__("second", env)
        e.__init__(params={"OutputFlag": 0})
    assert (t.count("ZMRfreemodel"), t.count("ZMRfreeenv")) == (1, 1)
    # The old model's handles are detached as by dispose().
    assert x._cmodel is None
    assert m.ModelName == "second" and m.getVars() == []
    # Given its own model again, a model keeps it.
    with support.trace() as t:
        m.__init__(env=env, cmodel=m._cmodel)
    assert t.count("ZMRfreemodel") == 0
    assert m.ModelName == "second"
    e.dispose()


class Refusing(zemlorpy.Model):
    def __init__(self, *args, **kwargs):
        raise RuntimeError("refused before taking the model")


class FailingLate(zemlorpy.Model):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        raise RuntimeError("failed after taking the model")


@pytest.mark.parametrize("model_class", [Refusing, FailingLate])
def test_a_read_model_that_no_model_object_keeps_is_freed(env, monkeypatch, model_class):
    monkeypatch.setattr(zemlorpy, "Model", model_class)
    data = os.path.join(os.path.dirname(__file__), "data", "transport.lp")
    with support.trace() as t:
        with pytest.raises(RuntimeError):
            zemlorpy.read(data, env)
        gc.collect()
    assert t.count("ZMRreadmodel") == 1 and t.count("ZMRfreemodel") >= 1


# ---- lengths are not trusted to size storage ----

LIAR_SCRIPT = """
import resource, zemlorpy

class Liar:
    # Reports 2**31 - 1 items and has two.
    def __init__(self, items): self.items = items
    def __len__(self): return 2**31 - 1
    def __getitem__(self, i): return self.items[i]
    def __iter__(self): return iter(self.items)

env = zemlorpy.Env(params={"OutputFlag": 0})
m = zemlorpy.read(%r, env)
v = m.getVars()
calls = [
    lambda: zemlorpy._gettypedattrlist(m, "LB", 2, Liar([0, 1])),
    lambda: zemlorpy._settypedattrlist(m, "LB", 2, Liar([0, 1]), [0.0, 0.0]),
    lambda: m.setAttr("LB", Liar(v[:2]), 0.0),
    lambda: env.tuneModels(Liar([m, m])),
]
# Room for half a gigabyte more: storage sized by the reported length
# (gigabytes) cannot be had.
with open("/proc/self/statm") as f:
    vm = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (vm + 2**29, resource.RLIM_INFINITY))
for call in calls:
    try:
        call()
    except Exception as e:
        print(type(e).__name__)
"""


def test_a_length_that_overstates_fails_at_the_first_missing_item(run_python):
    data = os.path.join(os.path.dirname(__file__), "data", "transport.lp")
    rc, out, err = run_python(LIAR_SCRIPT % data)
    assert rc == 0, err
    assert out.split() == ["IndexError", "IndexError", "IndexError", "RuntimeError"]
