"""MVar: construction, indexing, views and copies, lists, attribute reads and
writes through one library call, attribute forwarding and the text form."""

import copy
import inspect
import warnings

import numpy as np
import pytest

import zemlorpy as zp
from zemlorpy import Model, MVar, ZemlorError

import model_support as support

INF = float("inf")


@pytest.fixture
def model():
    m = Model("mvar")
    yield m
    m.dispose()


@pytest.fixture
def xs(model):
    """Six live variables v0..v5."""
    vs = [model.addVar(name=f"v{i}") for i in range(6)]
    model.update()
    return vs


@pytest.fixture
def x23(xs):
    return MVar.fromlist([xs[0:3], xs[3:6]])


def elems(mv):
    return list(mv._vararr.flat)


# ---- the class ----


def test_class_assembly():
    assert MVar.__mro__ == (MVar, object)
    assert (MVar.__module__, MVar.__qualname__) == ("zemlorpy", "MVar")
    assert MVar.__array_priority__ == 100 and type(MVar.__array_priority__) is int
    assert MVar.__hash__ is None
    members = [
        k
        for k in vars(MVar)
        if k not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__hash__")
    ]
    assert members == [
        "__array_priority__",
        "__init__",
        "__dir__",
        "__repr__",
        "copy",
        "tolist",
        "fromlist",
        "fromvar",
        "transpose",
        "T",
        "reshape",
        "__getitem__",
        "item",
        "_typename",
        "_typeenum",
        "__getattr__",
        "__setattr__",
        "__mul__",
        "__pow__",
        "__matmul__",
        "__add__",
        "__radd__",
        "__sub__",
        "__rsub__",
        "__rmul__",
        "__rmatmul__",
        "__neg__",
        "__pos__",
        "__truediv__",
        "_squeeze",
        "_toexpr",
        "_idxarr",
        "sum",
        "diagonal",
        "_indexed_data",
        "getAttr",
        "setAttr",
        "prefetchAttr",
        "shape",
        "ndim",
        "size",
        "__le__",
        "__ge__",
        "__eq__",
        "__ne__",
    ]
    assert isinstance(vars(MVar)["fromlist"], staticmethod)
    assert isinstance(vars(MVar)["fromvar"], staticmethod)
    for name in ("T", "shape", "ndim", "size", "_typename", "_typeenum"):
        p = vars(MVar)[name]
        assert isinstance(p, property) and p.fset is None and p.fdel is None
    assert MVar.shape.__doc__ == "The shape of the matrix variable, as a tuple of ints"
    assert MVar._typeenum.__doc__ is None
    assert MVar.reshape.__defaults__ is None and MVar.reshape.__kwdefaults__ == {"order": "C"}
    assert MVar.diagonal.__defaults__ == (0, 0, 1)
    assert MVar._squeeze.__defaults__ == (None,) and MVar.sum.__defaults__ == (None,)
    assert str(inspect.signature(MVar.reshape)) == "(self, *shape, order='C')"
    assert MVar.__doc__.startswith("\n    Matrix variable handle, acting as an array of Var objects.\n")
    assert MVar.__doc__.endswith("NumPy documentation.\n    ")
    assert MVar.item.__doc__.startswith("\n        ROUTINE:\n          item()\n\n        PURPOSE:\n")
    assert MVar.item.__doc__.endswith("\n        ")


def test_numpy_is_imported_on_first_use(run_python):
    rc, out, err = run_python("""
        import sys
        import zemlorpy as zp
        assert "numpy" not in sys.modules
        m = zp.Model()
        x = m.addMVar(2)
        assert "numpy" in sys.modules
        print("ok")
    """)
    assert rc == 0, err
    assert out.strip() == "ok"


# ---- construction ----


def test_constructor_copies_the_array_and_takes_the_first_model(model, xs):
    arr = np.array(xs[:2] + [None], dtype=object)[:2]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        x = MVar(arr)
    assert x._vararr is not arr and elems(x) == xs[:2]
    assert x._cmodel is xs[0]._cmodel
    arr[0] = xs[5]
    assert elems(x)[0] is xs[0]


@pytest.mark.parametrize(
    "make, text, shape",
    [
        (lambda v: v[0], "The MVar constructor is deprecated, use MVar.fromvar instead", (1,)),
        (lambda v: v[:2], "The MVar constructor is deprecated, use MVar.fromlist instead", (2,)),
    ],
)
def test_constructor_warns_for_anything_but_an_array(xs, make, text, shape):
    with pytest.warns(DeprecationWarning, match=text):
        x = MVar(make(xs))
    assert x.shape == shape and elems(x)[0] is xs[0]


@pytest.mark.parametrize("cls", [zp.MVar, zp.MConstr, zp.MQConstr, zp.MGenConstr])
def test_empty_handles(cls):
    h = cls(np.empty((0, 3), dtype=object))
    assert (h.size, h.shape, h.ndim, h._cmodel) == (0, (0, 3), 2, None)
    assert bool(h) is True
    with pytest.raises(TypeError):
        len(h)


def test_constructor_refuses_elements_without_a_model():
    with pytest.raises(AttributeError):
        MVar(np.array([1.0, 2.0]))


# ---- indexing, lists, iteration ----


def test_indexing_gives_new_handles_of_the_class(x23, xs):
    row = x23[1, :]
    assert type(row) is MVar and row.shape == (3,) and elems(row) == xs[3:6]
    cols = x23[:, [0, 2]]
    assert cols.shape == (2, 2) and elems(cols) == [xs[0], xs[2], xs[3], xs[5]]
    one = x23[0, 1]
    assert type(one) is MVar and (one.shape, one.ndim, one.size) == ((), 0, 1)
    assert one.item() is xs[1]
    assert x23[x23._idxarr() > 3].shape == (2,)
    assert not np.shares_memory(x23[0]._vararr, x23._vararr)
    assert x23[0:0]._cmodel is None and x23[0:0].shape == (0, 3)
    assert x23[0, 1][()].item() is xs[1]


def test_single_element_indexing_does_not_probe_the_handle(model, xs):
    x = MVar.fromlist(xs)
    with support.trace() as t:
        x[2]
    assert not t.calls


@pytest.mark.parametrize(
    "index, error",
    [
        ((2, 0), IndexError),
        ((0, 0, 0), IndexError),
        ("a", IndexError),
    ],
)
def test_indexing_errors_are_numpys(x23, index, error):
    with pytest.raises(error):
        x23[index]


def test_item_tolist_and_iteration(x23, xs):
    assert x23.tolist() == [xs[0:3], xs[3:6]]
    assert x23[0, 0].tolist() is xs[0]
    assert x23[0:0, 0].tolist() == []
    rows = list(x23)
    assert len(rows) == 2 and all(type(r) is MVar for r in rows) and elems(rows[1]) == xs[3:6]
    assert list(x23[0, 0]) == []
    for h in (x23, x23[0:0]):
        with pytest.raises(ValueError):
            h.item()


def test_subclass_results_are_plain_mvars(xs):
    class Sub(MVar):
        pass

    s = Sub(np.array(xs, dtype=object))
    for result in (s[0], s.copy(), s.T, s.reshape(2, 3), s.fromlist(xs)):
        assert type(result) is MVar


def test_handles_are_unhashable(x23):
    with pytest.raises(TypeError):
        hash(x23)


# ---- fromlist / fromvar ----


def test_fromlist_shapes(xs):
    assert elems(MVar.fromlist(xs[:4])) == xs[:4]
    two = MVar.fromlist([xs[0:2], xs[2:4]])
    assert two.shape == (2, 2) and two._vararr[0, 1] is xs[1]
    assert MVar.fromlist(tuple(xs[:3])).shape == (3,)
    assert MVar.fromlist(np.array(xs, dtype=object).reshape(3, 2)).shape == (3, 2)
    assert MVar.fromlist(xs[0]).shape == () and MVar.fromvar(xs[0]).item() is xs[0]
    assert MVar.fromvar(xs[:2]).shape == (2,)
    assert MVar.fromlist(zp.tuplelist(xs[:2])).shape == (2,)
    for empty, shape in (([], (0,)), ([[]], (1, 0))):
        e = MVar.fromlist(empty)
        assert e.shape == shape and e._cmodel is None


def test_fromlist_does_not_probe_the_handles(model, xs):
    with support.trace() as t:
        two = MVar.fromlist([xs[0:3], tuple(xs[3:6])])
        nested = MVar.fromlist([[[xs[0]], [xs[1]]]])
        empty = MVar.fromlist([[], []])
    assert not t.calls
    assert two.shape == (2, 3) and elems(two) == xs
    assert nested.shape == (1, 2, 1) and empty.shape == (2, 0)
    mc = zp.MConstr.fromlist([[model.addConstr(xs[0] <= 1)]])
    assert mc.shape == (1, 1)


def test_fromlist_copies_its_input(xs):
    arr = np.array(xs[:2], dtype=object)
    x = MVar.fromlist(arr)
    arr[0] = xs[3]
    assert elems(x) == xs[:2]


@pytest.mark.parametrize(
    "make, shown",
    [
        (lambda xs: [xs[0], 3], "3"),
        (lambda xs: [[xs[0], xs[1]], [xs[2]]], "[<zemlor.Var v0>, <zemlor.Var v1>]"),
        (lambda xs: [xs[0], MVar.fromlist(xs[:1])], None),
    ],
)
def test_fromlist_refuses_other_elements(xs, make, shown):
    with pytest.raises(ValueError) as info:
        MVar.fromlist(make(xs))
    text = str(info.value)
    assert text.startswith("MVar.fromlist expects a list of Vars, '") and text.endswith(
        "' is not valid input"
    )
    if shown is not None:
        assert text == f"MVar.fromlist expects a list of Vars, '{shown}' is not valid input"


@pytest.mark.parametrize("value", [3, None])
def test_fromvar_of_a_non_handle(value):
    with pytest.raises(AttributeError):
        MVar.fromvar(value)


def test_variables_of_two_models_are_accepted(model, xs):
    other = Model("other")
    try:
        w = other.addVar()
        x = MVar.fromlist([w, xs[0]])
        assert x._cmodel is other._cmodel
    finally:
        other.dispose()


# ---- views and copies ----


def test_views(model, xs):
    x = MVar.fromlist(xs)
    c = x.copy()
    assert elems(c) == xs and c._vararr is not x._vararr
    m = x.reshape(2, 3)
    assert m.shape == (2, 3) and x.reshape((2, 3)).shape == (2, 3)
    assert elems(m.reshape(-1, order="F")) == [xs[0], xs[3], xs[1], xs[4], xs[2], xs[5]]
    assert m.T.shape == (3, 2) and m.T._vararr[2, 0] is xs[2]
    assert m.transpose().shape == (3, 2) and x.T.shape == (6,)
    assert x.reshape(1, 6, 1)._squeeze().shape == (6,)
    assert x.reshape(1, 6, 1)._squeeze(0).shape == (6, 1)
    sq = MVar.fromlist([xs[:3], xs[3:]])
    assert elems(sq.diagonal()) == [xs[0], xs[4]]
    assert sq.diagonal(1).shape == (2,) and sq.diagonal(-1).shape == (1,)
    far = sq.diagonal(5)
    assert far.shape == (0,) and far._cmodel is None
    assert not np.shares_memory(m.T._vararr, m._vararr)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda x: x.reshape(4), ValueError),
        (lambda x: x.reshape(shape=(6,)), TypeError),
        (lambda x: x.transpose(1, 0), TypeError),
        (lambda x: x.diagonal(), ValueError),
        (lambda x: x.reshape(1, 6)._squeeze(1), ValueError),
    ],
)
def test_view_errors(xs, call, error):
    x = MVar.fromlist(xs)
    with pytest.raises(error):
        call(x)
    assert elems(x) == xs


# ---- index array ----


def test_idxarr_holds_raw_index_states(model, xs):
    x = MVar.fromlist([xs[0], xs[5], xs[1]])
    model.remove(xs[1])
    new = model.addVar()
    idx = x._idxarr()
    assert idx.dtype == np.int32 and idx.tolist() == [0, 5, -4]
    model.update()
    assert x._idxarr().tolist() == [0, 4, -2]
    assert MVar.fromlist([xs[0], new]).T._idxarr().tolist() == [0, 5]
    model.setParam("UpdateMode", 0)
    assert MVar.fromlist([model.addVar()])._idxarr().tolist() == [-1]


# ---- attribute reads ----


# The rows of a group made by one addMVar: below the size from which a group
# is remembered (its numbers read from each handle), and above it (read as one
# run of numbers, no handle visited).
GROUP_ROWS = [200, 600]


@pytest.mark.parametrize("rows", GROUP_ROWS)
def test_getattr_reads_every_element_in_two_library_calls(model, rows):
    n = rows * 5
    x = model.addMVar((rows, 5), lb=np.arange(float(n)).reshape(rows, 5))
    model.update()
    with support.trace() as t:
        lb = x.LB
    assert t.calls == ["ZMRgetattrinfo(LB)", f"ZMRmodule_getdblattrs(LB,{n})"]
    assert lb.dtype == np.float64 and lb.shape == (rows, 5)
    assert np.array_equal(lb, np.arange(float(n)).reshape(rows, 5))
    assert np.array_equal(x.T.LB, lb.T)
    assert np.array_equal(x[:, ::-2].getAttr("LB"), lb[:, ::-2])


def test_getattr_types_and_infinities(model):
    x = model.addMVar(3, lb=[-1e100, 0.0, 1.0], ub=[1e100, 3.0, 2.0], vtype=["C", "I", "B"], name="x")
    model.update()
    assert x.LB.tolist() == [-INF, 0.0, 1.0]
    assert x.UB.tolist() == [INF, 3.0, 2.0]
    assert x.Start.tolist() == [1e101] * 3
    vt = x.VType
    assert vt.dtype == np.dtype("U1") and vt.tolist() == ["C", "I", "B"]
    names = x.VarName
    assert names.dtype == object and names.tolist() == ["x[0]", "x[1]", "x[2]"]
    zero_d = x[1].getAttr("LB")
    assert isinstance(zero_d, np.ndarray) and zero_d.shape == ()


# The same elements laid out so that the read takes each of its ways: the
# whole group as made, a view of it in another order, part of it, and a list
# of its handles with one repeated.
LAYOUTS = {
    "group": lambda x: x,
    "reversed": lambda x: x[::-1],
    "transposed": lambda x: x.reshape(-1, 5).T,
    "part": lambda x: x[3:],
    "repeat": lambda x: MVar.fromlist(x.tolist() + [x[0].item()]),
}


@pytest.fixture(params=[30, 3000], ids=["small", "large"])
def solved(request, model):
    """A solved group of n variables whose bounds hold the library's
    infinities and values next to them."""
    n = request.param
    lb = np.resize([-1e100, -INF, -3.5, 0.0, -1e99], n)
    ub = np.resize([1e100, INF, 1e101, 4.0, 1e99], n)
    x = model.addMVar(n, lb=lb, obj=np.resize([0.0, 0.0, 1.0, -1.0, 0.0], n))
    x.UB = ub  # the writer keeps an undefined value as it is
    model.update()
    model.optimize()
    return x


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize(
    "name", ["LB", "UB", "X", "Xn", "Obj", "Start", "VType", "BranchPriority", "VarName"]
)
def test_reads_agree_with_the_scalar_list_reader(model, solved, layout, name):
    h = layout(solved)
    out = h.getAttr(name)
    expected = np.array(model.getAttr(name, h._vararr.ravel().tolist()), dtype=out.dtype).reshape(h.shape)
    assert out.shape == h.shape and np.array_equal(out, expected)


def test_infinities_read_as_ieee_and_undefined_stays(solved):
    lb, ub = solved.LB[:5].tolist(), solved.UB[:5].tolist()
    assert lb == [-INF, -INF, -3.5, 0.0, -1e99]
    assert ub == [INF, INF, 1e101, 4.0, 1e99]
    assert (solved.Start == 1e101).all() and solved[::-1].Start.dtype == np.float64


@pytest.mark.parametrize("n", [30, 3000])
def test_reads_awaiting_the_update_are_refused_alike(model, n):
    x = model.addMVar(n)
    errors = []
    for h in (x, MVar.fromlist(x.tolist() + [x[0].item()]), x[2:]):
        with pytest.raises(ZemlorError) as info:
            h.LB
        errors.append((info.value.errno, info.value.message))
    text = "The variable %d waits for a model update"
    assert errors == [(10005, text % 0)] * 2 + [(10005, text % 2)]
    model.update()
    assert (x.LB == 0.0).all()


@pytest.mark.parametrize("n", [3, 3000])
def test_handles_of_two_models_are_read_against_the_first(model, n):
    other = Model("other")
    try:
        mine = model.addMVar(n, lb=1.0)
        theirs = other.addMVar(n, lb=2.0)
        model.update()
        other.update()
        mixed = MVar.fromlist(theirs.tolist() + mine.tolist())
        assert mixed._cmodel is other._cmodel
        assert mixed.LB.tolist() == [2.0] * (2 * n)
    finally:
        other.dispose()


def test_a_group_read_before_is_read_anew_once_its_elements_change(run_python):
    # In a fresh interpreter the handles of a new group lie in memory the way
    # a group's are remembered most compactly.
    rc, out, err = run_python("""
        import numpy as np
        import zemlorpy as zp

        n = 3000
        changes = [
            lambda a: a.__setitem__(0, a[2]),
            lambda a: a.__setitem__(1500, a[2]),
            lambda a: a.__setitem__(-1, a[2]),
            lambda a: a.__setitem__(slice(1000, 1002), a[1000:1002][::-1].copy()),
        ]
        m = zp.Model("m")
        for made in ("addMVar", "reversed list"):
            for change in changes:
                x = m.addMVar(n, lb=np.arange(float(n)))
                m.update()
                if made == "reversed list":
                    x = zp.MVar.fromlist(x.tolist()[::-1])
                lb = x.LB
                assert np.array_equal(x.LB, lb)  # now remembered
                change(x._vararr)
                change(lb)
                assert np.array_equal(x.LB, lb), made
        print("ok")
    """)
    assert rc == 0, err
    assert out.strip() == "ok"


def test_getattr_int_attribute(model):
    x = model.addMVar(2)
    model.update()
    x.BranchPriority = np.array([3, -4])
    model.update()
    bp = x.BranchPriority
    assert bp.dtype == np.int32 and bp.tolist() == [3, -4]


@pytest.mark.parametrize(
    "name, text",
    [
        ("NoSuchAttr", "'zemlorpy.MVar' object has no attribute 'NoSuchAttr'"),
        ("RHS", "'zemlorpy.Var' object has no attribute 'RHS'"),
    ],
)
def test_getattr_refusals(model, xs, name, text):
    x = MVar.fromlist(xs)
    with pytest.raises(AttributeError) as info:
        x.getAttr(name)
    assert str(info.value) == text
    assert not hasattr(x, name)


def test_empty_handle_reads_without_the_library(x23):
    e = x23[0:0]
    with support.trace() as t:
        out = e.getAttr("NoSuchAttr")
    assert not t.calls and out.dtype == np.float64 and out.shape == (0, 3)


def test_library_refusal_of_a_read_is_a_zemlorerror(model, xs):
    model.remove(xs[0])
    model.update()
    with pytest.raises(ZemlorError):
        MVar.fromlist(xs[:2]).LB


# ---- attribute writes ----


@pytest.mark.parametrize(
    "value, expected",
    [
        (np.arange(6.0).reshape(2, 3), [[0, 1, 2], [3, 4, 5]]),
        (np.asfortranarray(np.arange(6.0).reshape(2, 3)), [[0, 1, 2], [3, 4, 5]]),
        (np.arange(6).reshape(2, 3), [[0, 1, 2], [3, 4, 5]]),
        (np.array([[True, False, True], [False, True, False]]), [[1, 0, 1], [0, 1, 0]]),
        (7, [[7] * 3] * 2),
        (True, [[1] * 3] * 2),
        ([7.5], [[7.5] * 3] * 2),
        (np.array([[2.5]]), [[2.5] * 3] * 2),
        (np.array([INF] * 6).reshape(2, 3), [[INF] * 3] * 2),
        (np.array([[1, 2, 3], [4, 5, 6]], dtype=object), [[1, 2, 3], [4, 5, 6]]),
    ],
)
def test_setattr_forms(model, x23, value, expected):
    with support.trace() as t:
        x23.UB = value
    assert len(t.calls) == 2 and t.count("ZMRmodule_setdblattrs") == 1
    model.update()
    assert x23.UB.tolist() == expected


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize("n", [30, 3000])
def test_writes_take_every_way_alike(model, layout, n):
    x = model.addMVar(n)
    model.update()
    h = layout(x)
    handles = h._vararr.ravel().tolist()
    values = np.resize([INF, -INF, 1e101, 2.5, 1e100, -1e99], len(handles))
    with support.trace() as t:
        h.UB = values.reshape(h.shape)
    assert t.count("ZMRmodule_setdblattrs") == 1
    model.update()
    # The last value written to a repeated element holds.
    expected = dict(zip(handles, np.where(values == 1e100, INF, values)))
    assert model.getAttr("UB", handles) == [expected[v] for v in handles]
    with pytest.raises(AttributeError):
        h.LB = np.where(np.arange(len(handles)) == len(handles) - 1, np.nan, 1.0).reshape(h.shape)
    model.update()
    assert model.getAttr("LB", handles) == [0.0] * len(handles)


def test_writes_of_a_group_awaiting_its_update_are_queued(model):
    x = model.addMVar(3000)
    x.UB = np.full(3000, 7.0)
    x[5:].LB = np.full(2995, 1.0)
    model.update()
    assert (x.UB == 7.0).all() and x.LB.tolist() == [0.0] * 5 + [1.0] * 2995


def test_setattr_on_a_transposed_handle(model, x23):
    x23.T.setAttr("LB", np.arange(6.0).reshape(3, 2))
    model.update()
    assert x23.LB.tolist() == [[0, 2, 4], [1, 3, 5]]


def test_setattr_iterables_on_a_vector(model, xs):
    x = MVar.fromlist(xs[:3])
    x.UB = (v for v in (1.0, 2.0, 3.0))
    model.update()
    assert x.UB.tolist() == [1, 2, 3]
    x.UB = {9.0}
    x.LB = {1.0: "a", 2.0: "b", 0.5: "c"}
    model.update()
    assert x.UB.tolist() == [9, 9, 9] and x.LB.tolist() == [1, 2, 0.5]


def test_setattr_text_and_char_attributes(model, x23):
    x23.VType = "I"
    x23[0].VarName = np.array(["a", "b", "c"])
    x23[1].VarName = "same"
    model.update()
    assert x23.VType.tolist() == [["I"] * 3] * 2
    assert x23.VarName.tolist() == [["a", "b", "c"], ["same"] * 3]


@pytest.mark.parametrize(
    "value, error, text",
    [
        (np.zeros(3), AttributeError, "Shape mismatch"),
        (np.zeros((1, 3)), AttributeError, "Shape mismatch"),
        (np.zeros((3, 2)), AttributeError, "Shape mismatch"),
        ([1, 2, 3, 4, 5, 6], AttributeError, "Shape mismatch"),
        ([], AttributeError, "Shape mismatch"),
        (None, AttributeError, "Use scalar or ndarray to set attribute"),
        (np.array(["abc"]), ValueError, None),
        ("abc", TypeError, None),
    ],
)
def test_setattr_refusals_write_nothing(model, x23, value, error, text):
    with support.trace() as t:
        with pytest.raises(error) as info:
            x23.setAttr("UB", value)
    assert not [c for c in t.calls if c.startswith(("ZMRset", "ZMRmodule_set"))]
    if text is not None:
        assert str(info.value) == text


@pytest.mark.parametrize(
    "name, value, text",
    [
        ("NoSuchAttr", 1, "'zemlorpy.MVar' object has no attribute 'NoSuchAttr'"),
        ("RHS", 1, "'zemlorpy.Var' object has no attribute 'RHS'"),
        ("X", None, "Attribute 'X' cannot be set"),
        ("shape", 1, "'zemlorpy.MVar' object has no attribute 'shape'"),
    ],
)
def test_setattr_attribute_refusals(x23, name, value, text):
    with pytest.raises(AttributeError) as info:
        setattr(x23, name, value)
    assert str(info.value) == text


def test_setattr_library_refusal_is_an_attributeerror(model, xs):
    model.remove(xs[0])
    model.update()
    with pytest.raises(AttributeError):
        MVar.fromlist(xs[:2]).UB = 1.0


def test_setattr_on_a_zero_d_handle(model, x23):
    one = x23[1, 1]
    one.VarName = "solo"
    for value in (2.0, np.array([[3.0]]), [4.0], (5.0,)):
        one.UB = value
    with pytest.raises(AttributeError, match="Shape mismatch"):
        one.UB = [1.0, 2.0]
    model.update()
    assert one.UB.item() == 5.0 and one.VarName.item() == "solo"


# ---- forwarding and listing ----


def test_forwarding(model, x23):
    assert np.array_equal(x23.LB, x23.getAttr("LB"))
    x23._mine = 5
    assert x23.__dict__["_mine"] == 5
    x23._typeenum = 9
    assert x23._typeenum == 1 and x23.__dict__["_typeenum"] == 9
    with pytest.raises(AttributeError, match="no attribute '_never'"):
        x23._never
    with pytest.raises(IndexError):
        setattr(x23, "", 1)
    names = dir(x23)
    assert names == sorted(set(names))
    for n in ("LB", "X", "VarName", "_vararr", "_cmodel", "_mine", "__array_priority__", "reshape"):
        assert n in names
    assert "RHS" not in names


def test_replacing_the_element_array(xs):
    x = MVar.fromlist(xs[:2])
    x._vararr = np.array(xs, dtype=object).reshape(2, 3)
    assert x.shape == (2, 3) and x.LB.shape == (2, 3)


def test_special_names_are_never_forwarded(model, x23):
    with support.trace() as t:
        assert not hasattr(x23, "__array_struct__")
        assert not hasattr(x23, "__getnewargs_ex__")
    assert not t.calls


def test_handles_without_a_model(x23):
    e = x23[0:0]
    assert e.prefetchAttr("NoSuchAttr") is None
    e.UB = 1
    e.NoSuchAttr = None
    assert e.anything.shape == (0, 3)
    assert not [n for n in dir(e) if n in ("LB", "X")]
    with pytest.raises(AttributeError):
        e.__array_interface__


def test_copy_module_on_a_handle(x23, xs):
    c = copy.copy(x23)
    assert type(c) is MVar and elems(c) == xs


def test_prefetch(model, x23):
    assert x23.prefetchAttr("X") is None
    with pytest.raises(AttributeError, match="'zemlorpy.MVar' object has no attribute 'RHS'"):
        x23.prefetchAttr("RHS")


# ---- a freed model ----


@pytest.mark.parametrize("n", [4, 3000])
def test_freed_model(model, n):
    x = model.addMVar(n, name="x")
    model.update()
    view = x[0:2]
    model.dispose()
    assert x.shape == (n,) and x[1:3].shape == (2,) and len(x.tolist()) == n
    detached = x[0:2]
    assert detached._cmodel is None and view._cmodel is x._cmodel
    # The library is handed no model at all, and refuses.
    for h in (x, view, detached):
        with pytest.raises(AttributeError):
            h.UB = 3.0
    for h in (x, view):
        with pytest.raises(ZemlorError):
            h.LB
        with pytest.raises(AttributeError):
            h.prefetchAttr("X")
    # A handle whose elements were detached has no model to ask.
    with pytest.raises(ValueError):
        detached.LB
    assert repr(x).startswith(f"<MVar ({n},) *awaiting update*>\n")
    assert "LB" not in dir(x)


# ---- text form ----


def test_text_forms(model, xs):
    x = MVar.fromlist([xs[:3], xs[3:]])
    text = repr(x)
    head, body = text.split("\n", 1)
    assert head == "<MVar (2, 3)>"
    assert body == repr(x._vararr)[: repr(x._vararr).rfind(",")] + ")"
    assert "dtype" not in body and str(x) == text
    assert repr(x[0, 0]).startswith("<MVar ()>\n") and repr(MVar.fromlist(xs[:4])).startswith("<MVar (4,)>")
    assert repr(x[0:0]).startswith("<MVar (0, 3)>\n")
    model.remove(xs[1])
    model.setParam("UpdateMode", 0)
    model.update()
    new = model.addVar()
    mixed = MVar.fromlist([xs[1], new, xs[2]])
    assert repr(mixed).startswith("<MVar (3,) *awaiting update* (some removed)>\n")
