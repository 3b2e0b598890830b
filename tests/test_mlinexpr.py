"""MLinExpr: its two forms, the operators of MVar and MLinExpr, reductions,
values, and the matrix linear constraints built from them."""

import numpy as np
import pytest
import scipy.sparse as sp

import zemlorpy as zp
from zemlorpy import ZMR, MConstr, MLinExpr, Model, ZemlorError

from test_solve import highs_objective


def terms(le):
    """{var name: coefficient} and the constant of a LinExpr, merged."""
    out = {}
    for i in range(le.size()):
        name = le.getVar(i).VarName
        out[name] = out.get(name, 0.0) + le.getCoeff(i)
    return {k: v for k, v in out.items() if v != 0.0}, le.getConstant()


def elements(e):
    """Every element of an expression as (terms, constant), in C order."""
    return [terms(le) for le in e._to_full()._learr.ravel()]


def dense(e, names):
    """Element rows as a dense array over the given variable names."""
    rows = []
    for t, c in elements(e):
        rows.append([t.get(n, 0.0) for n in names] + [c])
    return np.array(rows)


# ---- class and forms ----


@pytest.mark.parametrize(
    "shape, ok",
    [
        ((), True),
        ((0,), True),
        ((5,), True),
        ((1, 5), True),
        ((5, 1), True),
        ((1, 1), True),
        ((0, 7), True),
        ((1, 0), True),
        ((2, 3), False),
        ((2, 2), False),
        ((1, 1, 1), False),
        ((3, 1, 1), False),
    ],
)
def test_allows_compact(shape, ok):
    assert MLinExpr._allows_compact(shape) is ok


def test_class_data_and_constructor_checks(model):
    assert MLinExpr.__array_priority__ == 100 and MLinExpr._keep_compact == 1
    assert MLinExpr.__init__.__defaults__ == (None, None, None)
    with pytest.raises(AssertionError):
        MLinExpr()
    with pytest.raises(AssertionError):
        MLinExpr([1, 2])
    x = model.addMVar(3)
    A = sp.csr_matrix(np.ones((2, 3)))
    with pytest.raises(AssertionError):
        MLinExpr(matmulparts=[(A.tocoo(), x)], b=np.zeros(2))
    with pytest.raises(AssertionError):
        MLinExpr(matmulparts=[(A, model.addMVar(2))], b=np.zeros(2))
    with pytest.raises(AssertionError):
        MLinExpr(matmulparts=[(A, x)], b=np.zeros(0))
    e = MLinExpr(matmulparts=[], b=np.zeros(0))
    assert e._is_compact and e.shape == (0,) and e.size == 0
    with pytest.raises(TypeError):
        hash(e)


@pytest.mark.parametrize("shape, is_compact", [((3,), True), ((1, 4), True), ((2, 3), False), ((0,), True)])
def test_zeros(shape, is_compact):
    e = MLinExpr.zeros(shape)
    assert e.shape == shape and e._is_compact is is_compact
    assert np.array_equal(e.getConstant(), np.zeros(shape))


# ---- construction from MVar and products ----


@pytest.fixture
def xy(model):
    x = model.addMVar(3, name="x")
    y = model.addMVar(3, name="y")
    model.update()
    return x, y


XN = ["x[0]", "x[1]", "x[2]"]
YN = ["y[0]", "y[1]", "y[2]"]


def test_matrix_times_mvar_sparse_and_dense(xy):
    x, _ = xy
    A = np.array([[1.0, 0.0, 2.0], [0.0, -3.0, 0.0]])
    for left in (A, sp.csr_matrix(A), sp.coo_matrix(A)):
        e = left @ x
        assert type(e) is MLinExpr and e._is_compact and e.shape == (2,)
        assert np.array_equal(dense(e, XN), np.c_[A, [0.0, 0.0]])
    c = np.array([1.0, 2.0, 3.0])
    obj = c @ x
    assert obj.shape == () and np.array_equal(dense(obj, XN), [[1.0, 2.0, 3.0, 0.0]])
    t = x @ A.T
    assert t.shape == (2,) and np.array_equal(dense(t, XN), np.c_[A, [0.0, 0.0]])
    with pytest.raises(ValueError):
        np.ones((2, 4)) @ x


def test_sums_differences_and_scaling(xy):
    x, y = xy
    e = 2 * x - y + np.array([1.0, 2.0, 3.0])
    assert e._is_compact
    want = np.c_[2 * np.eye(3), -np.eye(3), [1.0, 2.0, 3.0]]
    assert np.array_equal(dense(e, XN + YN), want)
    assert np.array_equal(dense(-e, XN + YN), -want)
    assert np.array_equal(dense(e / 2, XN + YN), want / 2)
    assert np.array_equal(dense(1 - x, XN), np.c_[-np.eye(3), np.ones(3)])
    w = np.array([1.0, 0.0, -4.0])
    assert np.array_equal(dense(x * w, XN), np.c_[np.diag(w), np.zeros(3)])
    assert np.array_equal(dense(w * x, XN), np.c_[np.diag(w), np.zeros(3)])
    # A Var or LinExpr broadcasts over every element.
    v = x[0].item()
    f = y + (2 * v + 1)
    assert np.array_equal(dense(f, XN + YN), np.c_[[[2, 0, 0]] * 3, np.eye(3), np.ones(3)])


@pytest.mark.parametrize(
    "axis, shape, rows",
    [
        (None, (), [[1, 1, 1, 1, 1, 1]]),
        (0, (3,), [[1, 0, 0, 1, 0, 0], [0, 1, 0, 0, 1, 0], [0, 0, 1, 0, 0, 1]]),
        (1, (2,), [[1, 1, 1, 0, 0, 0], [0, 0, 0, 1, 1, 1]]),
    ],
)
def test_sum_of_a_two_dimensional_expression(model, axis, shape, rows):
    X = model.addMVar((2, 3), name="X")
    model.update()
    names = [f"X[{i},{j}]" for i in range(2) for j in range(3)]
    e = X + 1.0
    assert not e._is_compact  # (2, 3) is held in the full form
    s = e.sum(axis)
    assert s.shape == shape
    const = {None: 6.0, 0: 2.0, 1: 3.0}[axis]
    assert np.array_equal(dense(s, names), np.c_[rows, [const] * len(rows)])


def test_sum_appends_terms_without_merging(model):
    X = model.addMVar((2, 2), name="X")
    model.update()
    e = 2 * X[0] - 1  # compact (2,)
    total = e.sum()
    assert not e._is_compact and total.shape == () and not total._is_compact
    le = total.item()
    assert le.getConstant() == -2.0
    assert [(le.getVar(i).VarName, le.getCoeff(i)) for i in range(le.size())] == [
        ("X[0,0]", 2.0),
        ("X[0,1]", 2.0),
    ]
    twice = MLinExpr._from_linexprs([zp.LinExpr(X[0, 0].item())] * 2).sum()
    assert twice.item().size() == 2
    same = (X + 0.0).sum(axis=())
    assert same.shape == (2, 2) and same._learr[0, 0] is not (X + 0.0)._learr[0, 0]
    assert (X + 0.0).sum(axis=(0, 0)).shape == (2,)
    empty = MLinExpr._zeros_full((0, 3)).sum(axis=0)
    assert empty.shape == (3,) and all(le.size() == 0 for le in empty._learr)
    for target, axis in [(X + 0.0, 2), (X[0, 0] + 0.0, 0), (X, (0, 3))]:
        with pytest.raises(ZemlorError, match=r"Invalid axis specifications: ") as info:
            target.sum(axis=axis)
        assert info.value.errno == -1 and info.value.message.endswith(str(axis))


def test_compact_sum_and_broadcast_shapes(model):
    x = model.addMVar((1, 4), name="r")
    model.update()
    names = [f"r[0,{j}]" for j in range(4)]
    assert x.sum().shape == () and dense(x.sum(), names).tolist() == [[1, 1, 1, 1, 0]]
    col = x.sum(axis=0)
    assert col.shape == (4,) and not col._is_compact
    s = x[0, 0] + np.zeros((3, 1))  # a 0-d expression broadcast to (3, 1)
    assert s.shape == (3, 1) and s._is_compact
    assert dense(s, names).tolist() == [[1, 0, 0, 0, 0]] * 3


def test_empty_expressions(model):
    x = model.addMVar(0)
    e = np.zeros((0, 0)) @ x
    assert e.shape == (0,) and e.size == 0
    assert (x + 1).shape == (0,)
    assert x.sum().shape == () and dense(x.sum(), []).tolist() == [[0.0]]
    assert (2 * x).getConstant().shape == (0,)


def test_getitem_view_or_copy(model):
    X = model.addMVar((2, 3), name="X")
    e = X + 0.0
    t = e[:, [0, 2]]
    t_le = t._learr.ravel()
    assert all(le is not orig for le in t_le for orig in e._learr.ravel())
    row = e[0]
    assert row._learr.base is not None and row._learr[0] is e._learr[0, 0]
    assert e[1, 2]._learr[()] is e._learr[1, 2] and e[1, 2].shape == ()


COMPACT_MAKERS = {
    "scaled plus constant": lambda x: 2 * x + 1,
    "matrix product plus vector": lambda x: np.eye(3) @ x + np.ones(3),
    "two parts": lambda x: 2 * x + (np.eye(3) @ x + 1.0),
}


@pytest.mark.parametrize("make", COMPACT_MAKERS.values(), ids=COMPACT_MAKERS.keys())
def test_indexing_a_compact_expression_shares_its_elements(model, make):
    x = model.addMVar(3)
    model.update()
    e = make(x)
    assert e._is_compact
    v = e[1:3]
    assert not e._is_compact and not v._is_compact
    assert e._matmulparts is None and e._const is None
    v += 5.0
    e[0].clear()
    assert e.getConstant().tolist() == [0.0, 6.0, 6.0]
    assert e[0]._learr[()] is e._learr[0] and v._learr[0] is e._learr[1]
    assert repr(e).startswith("<MLinExpr (3,)>")


@pytest.mark.parametrize("index", [[0, 2], np.array([True, False, True])], ids=["integers", "booleans"])
def test_advanced_indexing_of_a_compact_expression_copies(model, index):
    x = model.addMVar(3)
    model.update()
    e = 2 * x + 1
    sel = e[index]
    assert not e._is_compact and sel.shape == (2,)
    sel += 5.0
    sel[0].clear()
    assert e.getConstant().tolist() == [1.0, 1.0, 1.0]


def test_indexing_converts_even_when_numpy_refuses_the_index(model):
    x = model.addMVar(3)
    e = 2 * x + 1
    with pytest.raises(IndexError):
        e[5]
    assert not e._is_compact and e.getConstant().tolist() == [1.0, 1.0, 1.0]


def test_item_leaves_a_compact_expression_compact(model):
    x = model.addMVar(1)
    model.update()
    e = 3 * x + 2
    le = e.item()
    le += 4.0
    assert e._is_compact and e.getConstant().tolist() == [2.0] and le.getConstant() == 6.0


def test_comparisons_make_tempconstrs(xy):
    x, y = xy
    for tc, sense in ((x <= 1, "<"), (x + y >= np.ones(3), ">"), (x == y, "=")):
        assert isinstance(tc, zp.TempConstr) and tc._sense == sense
        assert type(tc._lhs) is MLinExpr
    lhs = (np.ones(3) <= x)._lhs  # NumPy gives way to the reflected comparison
    assert lhs.shape == (3,)


# ---- constraints ----


def test_addmconstr_help_example(model):
    A = np.full((2, 3), 1.0)
    x = model.addMVar(3)
    b = np.full(2, 1.0)
    c = model.addMConstr(A, x, ZMR.LESS_EQUAL, b, name="c")
    assert isinstance(c, MConstr) and c.shape == (2,)
    model.update()
    assert model.NumConstrs == 2 and [r.ConstrName for r in model.getConstrs()] == ["c[0]", "c[1]"]
    assert all(model.getRow(r).size() == 3 for r in model.getConstrs())


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        (dict(A=np.ones((2, 4))), ZemlorError, "Incompatible no. columns in argument 'A'"),
        (dict(sense=["<"] * 3), ZemlorError, "Incompatible 'sense' argument length"),
        (dict(b=np.ones(3)), ZemlorError, "Incompatible 'rhs' argument length"),
        (dict(A=np.ones(3)), ValueError, "not enough values to unpack"),
    ],
)
def test_addmconstr_size_checks(model, kwargs, error, text):
    x = model.addMVar(3)
    args = dict(A=np.ones((2, 3)), x=x, sense="<", b=np.ones(2))
    args.update(kwargs)
    with pytest.raises(error, match=text):
        model.addMConstr(**args)
    model.update()
    assert model.NumConstrs == 0


def test_addmconstr_refuses_bad_sparse_structures(model):
    x = model.addMVar(3)
    # A decreasing row start: a negative row count.
    A = sp.csr_matrix(np.ones((2, 3)))
    A.indptr[:] = [0, 4, 2]
    with pytest.raises(ValueError, match="negative"):
        model.addMConstr(A, x, "<", np.ones(2))
    A = sp.csr_matrix(np.ones((1, 3)))
    A.indices[2] = 7  # SciPy does not check positions
    with pytest.raises(IndexError):
        model.addMConstr(A, x, "<", np.ones(1))
    model.update()
    assert model.NumConstrs == 0


def test_addmconstr_failure_keeps_handles_of_added_rows(model):
    x = model.addMVar(3)
    with pytest.raises(IndexError):
        model.addMConstr(np.eye(3), x, "<", np.ones(3), name=["a", "b"])
    model.update()
    assert model.NumConstrs == 2 and len(model.getConstrs()) == model.NumConstrs
    more = model.addMConstr(np.eye(3), x, ">", np.zeros(3))
    model.update()
    assert [c.index for c in more.tolist()] == [2, 3, 4]


def test_addmconstr_cleans_repeated_variables(model):
    v = model.addVar(name="v")
    x = zp.MVar.fromlist([v, v])
    model.addMConstr(np.array([[1.0, 2.0]]), x, "=", np.array([3.0]))
    model.update()
    row = model.getRow(model.getConstrs()[0])
    assert row.size() == 1 and row.getCoeff(0) == 3.0


@pytest.mark.parametrize("shape", [(3,), (1, 3), (3, 1), (2, 3), ()])
def test_addconstr_from_expression_names_and_shape(model, shape):
    X = model.addMVar(shape)
    mc = model.addConstr(X + 1.0 <= 2.0, name="r")
    assert mc.shape == shape
    model.update()
    n = int(np.prod(shape))
    assert model.NumConstrs == n
    constrs = model.getConstrs()
    assert all(c.RHS == 1.0 for c in constrs)
    if shape == ():
        assert constrs[0].ConstrName == "r"


def test_constant_only_expression_takes_the_row_road(model):
    e = MLinExpr.zeros(2) + 1.0
    mc = model.addConstr(e <= np.array([2.0, 0.0]))
    model.update()
    assert mc.shape == (2,) and model.NumConstrs == 2


def random_lp(seed, m=30, n=20):
    rng = np.random.default_rng(seed)
    A = sp.random(m, n, density=0.3, random_state=rng, format="csr")
    x0 = rng.uniform(0, 1, n)
    b = A @ x0 + rng.uniform(0, 1, m)
    c = -rng.uniform(0.1, 1, n)
    return A, b, c


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_matrix_model_matches_scalar_model(seed, tmp_path):
    A, b, c = random_lp(seed)
    m, n = A.shape
    mat = Model("matrix")
    mat.Params.OutputFlag = 0
    x = mat.addMVar(n, ub=1.0)
    mat.addConstr(A @ x <= b)
    mat.addConstr(x.sum() <= n / 2)
    w = np.arange(1.0, n + 1.0)
    mat.addConstr(w * x <= 2.0)
    mat.setObjective(c @ x)
    mat.optimize()

    sc = Model("scalar")
    sc.Params.OutputFlag = 0
    xs = [sc.addVar(ub=1.0) for _ in range(n)]
    dense_a = A.toarray()
    for i in range(m):
        sc.addLConstr(zp.LinExpr([(dense_a[i, j], xs[j]) for j in range(n) if dense_a[i, j] != 0]), "<", b[i])
    sc.addLConstr(zp.quicksum(xs), "<", n / 2)
    for j in range(n):
        sc.addLConstr(zp.LinExpr(j + 1.0, xs[j]), "<", 2.0)
    sc.setObjective(zp.LinExpr(list(c), xs))
    sc.optimize()
    assert mat.ObjVal == pytest.approx(sc.ObjVal, rel=1e-7, abs=1e-9)
    vals = (A @ x).getValue()
    assert np.allclose(vals, A @ x.X)
    assert (c @ x).getValue() == pytest.approx(mat.ObjVal)

    # The referee: HiGHS reading the file the matrix model writes.
    path = tmp_path / "m.mps"
    mat.write(str(path))
    with zp.read(str(path)) as fresh:  # the file read back into a fresh model
        fresh.Params.OutputFlag = 0
        fresh.optimize()
        assert fresh.NumConstrs == m + 1 + n and fresh.ObjVal == pytest.approx(mat.ObjVal, rel=1e-7, abs=1e-9)
    assert highs_objective(path, tmp_path) == pytest.approx(mat.ObjVal, rel=1e-6, abs=1e-6)
    mat.dispose()
    sc.dispose()


# ---- in-place operators and assignment ----


def test_inplace_operators_keep_the_object_and_its_form(xy):
    x, y = xy
    e = x + 0.0
    const = e._const
    same = e
    e += y
    e *= 2
    e -= 1
    e /= 2
    assert e is same and e._is_compact and e._const is const and len(e._matmulparts) == 1
    assert np.array_equal(dense(e, XN + YN), np.c_[np.eye(3), np.eye(3), [-0.5] * 3])
    with pytest.raises(ValueError, match="non-broadcastable"):
        s = x.sum()
        s += x


def test_inplace_addition_of_an_aliased_operand(model):
    X = model.addMVar((2, 3), name="X")
    model.update()
    names = [f"X[{i},{j}]" for i in range(2) for j in range(3)]
    E = X + 0.0
    E += E[0]
    want = np.c_[np.eye(6) + np.vstack([np.eye(3, 6)] * 2), np.zeros(6)]
    assert np.array_equal(dense(E, names), want)
    t = E[:, [0, 2]]  # an advanced selection is a copy
    before = dense(E, names)
    t *= 2
    assert np.array_equal(dense(E, names), before)
    row = E[0]  # a basic selection is a view of the elements
    row += 1.0
    assert dense(E, names)[0, -1] == 1.0


def test_setitem(xy):
    x, y = xy
    e = x + 0.0
    e[1] = y[0].item()
    e[2] = 5.0
    assert not e._is_compact
    assert elements(e) == [({"x[0]": 1.0}, 0.0), ({"y[0]": 1.0}, 0.0), ({}, 5.0)]
    e[:2] = y[1:] + 1
    assert elements(e)[:2] == [({"y[1]": 1.0}, 1.0), ({"y[2]": 1.0}, 1.0)]
    with pytest.raises(ValueError, match="Cannot assign <class 'str'> to MLinExpr"):
        e[0] = "text"
    with pytest.raises(ValueError, match="Cannot assign <class 'dict'> to MLinExpr"):
        e[0] = {}


def test_setitem_writes_the_selected_elements_in_place(xy):
    x, y = xy
    e = x + 0.0
    e._convert_to_full()
    first = e._learr[0]
    view = e[0]
    e[0] = y[2].item()
    assert e._learr[0] is first and elements(view) == [({"y[2]": 1.0}, 0.0)]
    # An advanced index reaches the expression's own elements; a position
    # named twice takes both additions.
    e[[0, 0]] = 5.0
    assert elements(e)[0] == ({}, 10.0)
    # The value is read before anything is written.
    e[:] = x
    e[1:3] = e[0:2]
    assert [t for t, _ in elements(e)] == [{"x[0]": 1.0}, {"x[0]": 1.0}, {"x[1]": 1.0}]
    e[0:2] = [1.0, 2.0]
    assert elements(e)[:2] == [({}, 1.0), ({}, 2.0)]
    le = zp.LinExpr(2.0, y[0].item())
    e[:] = le
    e._learr[0].addConstant(1.0)
    assert le.getConstant() == 0.0 and elements(e)[1] == ({"y[0]": 2.0}, 0.0)
    # A compact value keeps its form.
    f = y + 1.0
    e[:] = f
    assert f._is_compact and elements(e) == elements(f)
    with pytest.raises(ValueError):
        e[0:3] = e[0:2]


# ---- the compact form against the full form ----


def merged(e):
    return [(sorted(t.items()), c) for t, c in elements(e)]


OPS = {
    "add array": lambda x, w: x + w,
    "radd array": lambda x, w: w + x,
    "sub self": lambda x, w: 2 * x - x * w,
    "rsub number": lambda x, w: 1 - x,
    "neg": lambda x, w: -(x + w),
    "scale": lambda x, w: (x * w) / 4,
    "sum": lambda x, w: (x + w).sum(),
    "sum axis 0": lambda x, w: (x * w).sum(axis=0) if x.ndim else x.sum(),
    "sum axis -1": lambda x, w: (x + w).sum(axis=-1) if x.ndim else x.sum(),
    "broadcast element": lambda x, w: x + x[(0,) * x.ndim] if x.size else x + 1,
    "getitem": lambda x, w: (x + w)[..., :1] if x.ndim else x + w,
}


@pytest.mark.parametrize("shape", [(), (4,), (1, 4), (4, 1), (2, 3), (0,), (0, 3)])
@pytest.mark.parametrize("op", OPS.values(), ids=OPS.keys())
def test_compact_and_full_forms_agree(model, monkeypatch, shape, op):
    x = model.addMVar(shape, name="v")
    model.update()
    w = np.arange(1.0, 1.0 + np.prod(shape, dtype=int)).reshape(shape)
    compact = op(x, w)
    monkeypatch.setattr(MLinExpr, "_keep_compact", 0)
    full = op(x, w)
    assert not full._is_compact
    assert compact.shape == full.shape
    assert merged(compact) == merged(full)


def test_normalize_merges_the_shared_elements_of_a_view(xy):
    x, y = xy
    a, b = x[0].item(), y[0].item()
    e = MLinExpr._from_linexprs([zp.LinExpr([1.0, 0.0, 2.0], [a, b, a]), zp.LinExpr(b)])
    view = e[:1]
    view._normalize()
    le = e._learr[0]
    assert le.size() == 1 and le.getVar(0) is a and le.getCoeff(0) == 3.0
    compact = x + 1.0
    assert compact._normalize() is None and compact._is_compact
    assert MLinExpr._zeros_full((0,))._normalize() is None


def test_repr_marks_the_form(xy):
    x, y = xy
    full = MLinExpr._zeros_full((2, 3))
    text = repr(full)
    assert text.startswith("<MLinExpr (2, 3)>\narray([[") and "dtype" not in text
    assert repr(MLinExpr.zeros(3)).startswith("<MLinExpr (3,) >\n")
    e = np.ones((2, 3)) @ x
    assert repr(e).startswith("<MLinExpr (2,)  >\n")
    e += y[:2]
    assert repr(e).startswith("<MLinExpr (2,)   >\n") and e._is_compact


def test_compact_affine_builder(xy):
    x, y = xy
    A = np.array([[1.0, 2.0, 0.0]])
    e = MLinExpr._from_compact_affine_expr(A=A, x_right=x, b=np.array([4.0]))
    assert e._is_compact and dense(e, XN).tolist() == [[1.0, 2.0, 0.0, 4.0]]
    f = MLinExpr._from_compact_affine_expr(x_left=x, A=A.T)
    assert f.shape == (1,) and dense(f, XN).tolist() == [[1.0, 2.0, 0.0, 0.0]]
    g = MLinExpr._from_compact_affine_expr(b=np.ones((2, 3)))
    assert g._is_compact and g.shape == (2, 3)
    for kwargs, text in [
        (dict(x_left=x, A=A, x_right=y), "too many variables"),
        (dict(A=A), "no variables"),
        (dict(A=np.ones((3, 3)), x_right=x, b=np.ones((2, 1))), r"Compact state cannot have shape \(2, 3\)"),
    ]:
        with pytest.raises(ValueError, match=text):
            MLinExpr._from_compact_affine_expr(**kwargs)


def test_compact_affine_builder_row_and_column_variables(model):
    r = model.addMVar((1, 4), name="r")
    c = model.addMVar((3, 1), name="c")
    z = model.addMVar((2, 3), name="z")
    model.update()
    row = MLinExpr._from_compact_affine_expr(A=np.array([[2]]), x_right=r)
    ((A, x),) = row._matmulparts
    assert row.shape == (1, 4) and (A.toarray() == 2 * np.eye(4)).all() and x.shape == (4,)
    col = MLinExpr._from_compact_affine_expr(x_left=c, A=np.array([[2.0]]))
    assert col.shape == (3, 1) and (col._matmulparts[0][0].toarray() == 2 * np.eye(3)).all()
    with pytest.raises(AssertionError):
        MLinExpr._from_compact_affine_expr(A=np.ones((3, 1)), x_right=r)
    with pytest.raises(ValueError, match=r"Right variable's shape \(2, 3\) is not compact"):
        MLinExpr._from_compact_affine_expr(A=np.ones((5, 2)), x_right=z)
    with pytest.raises(ValueError, match=r"Compact state cannot have shape \(5, 3\)"):
        MLinExpr._from_compact_affine_expr(A=np.ones((5, 2)), x_right=z, b=1.0)
    # A one-element product under a larger constant: one row per element.
    spread = MLinExpr._from_compact_affine_expr(A=np.array([[3.0]]), x_right=r[0, :1], b=np.arange(4.0))
    assert spread.shape == (4,) and spread._matmulparts[0][0].shape == (4, 1)
    assert [le.getConstant() for le in spread._to_full()._learr] == [0.0, 1.0, 2.0, 3.0]
    # Inputs are copied, integers become float64.
    M = sp.csr_matrix(np.array([[1, 2], [0, 3]]))
    e = MLinExpr._from_compact_affine_expr(A=M, x_right=z[0, :2])
    M.data[:] = 9
    assert e._matmulparts[0][0].dtype == np.float64 and e._matmulparts[0][0].toarray().tolist() == [
        [1, 2],
        [0, 3],
    ]
    b = np.array([[1, 2, 3]])
    g = MLinExpr._from_compact_affine_expr(b=b)
    b[0, 0] = 7
    assert g._const.dtype == np.float64 and g._const.tolist() == [[1.0, 2.0, 3.0]]
    left = MLinExpr._from_compact_affine_expr(x_left=z[0], A=np.arange(6.0).reshape(3, 2))
    assert left.shape == (2,) and left._matmulparts[0][0].has_sorted_indices
    empty = MLinExpr._from_compact_affine_expr(A=np.ones((0, 3)), x_right=z[0])
    assert empty.shape == (0,) and empty._matmulparts == []


# ---- products of a matrix and a matrix variable ----

PRODUCTS = {
    "A (2,3) @ x (3,)": (lambda X: np.arange(6.0).reshape(2, 3), lambda X: X[:, 0], "right", True),
    "A (3,) @ x (3,)": (lambda X: np.arange(3.0), lambda X: X[:, 0], "right", True),
    "A (2,3) @ x (3,1)": (lambda X: np.arange(6.0).reshape(2, 3), lambda X: X[:, :1], "right", True),
    "A (1,3) @ x (3,2)": (lambda X: np.arange(3.0).reshape(1, 3), lambda X: X, "right", False),
    "A (2,3) @ x (3,2) sparse": (
        lambda X: sp.csr_matrix(np.arange(6.0).reshape(2, 3)),
        lambda X: X,
        "right",
        False,
    ),
    "x (3,) @ A (3,2)": (lambda X: np.arange(6.0).reshape(3, 2), lambda X: X[:, 0], "left", True),
    "x (1,3) @ A (3,2)": (lambda X: np.arange(6.0).reshape(3, 2), lambda X: X.T[:1], "left", True),
    "x (3,2) @ A (2,1)": (lambda X: np.array([[2.0], [0.0]]), lambda X: X, "left", False),
    "x (3,2) @ A (2,) sparse": (
        lambda X: sp.csr_matrix(np.array([[1.0, 0.0], [0.0, 0.0]])),
        lambda X: X,
        "left",
        False,
    ),
}


@pytest.mark.parametrize("make_a, make_x, side, is_compact", PRODUCTS.values(), ids=PRODUCTS.keys())
def test_products_of_a_matrix_and_a_variable(model, monkeypatch, make_a, make_x, side, is_compact):
    X = model.addMVar((3, 2), name="X")
    model.update()
    A, x = make_a(X), make_x(X)
    Ad = A.toarray() if sp.issparse(A) else A
    grid = np.array([v.VarName for v in np.ravel(x._vararr)]).reshape(x.shape)

    build = (
        (lambda: MLinExpr._from_matmul_right(A, x))
        if side == "right"
        else (lambda: MLinExpr._from_matmul_left(x, A))
    )
    for keep in (1, 0):
        monkeypatch.setattr(MLinExpr, "_keep_compact", keep)
        e = build()
        assert e._is_compact == (is_compact and keep == 1)
        want_shape = (Ad @ np.zeros(x.shape)) if side == "right" else (np.zeros(x.shape) @ Ad)
        assert e.shape == np.shape(want_shape)
        vals = np.array([[i + 2.0 * j for j in range(2)] for i in range(3)])
        point = {X[i, j].item().VarName: vals[i, j] for i in range(3) for j in range(2)}
        xv = np.vectorize(point.get)(grid)
        got = np.array([sum(c * point[n] for n, c in t.items()) + k for t, k in elements(e)])
        want = np.ravel(Ad @ xv if side == "right" else xv @ Ad)
        assert got == pytest.approx(want)


def test_full_product_builders_keep_every_stored_term(model):
    x = model.addMVar(3, name="x")
    model.update()
    A = np.array([[1.0, 0.0, 2.0]])
    dense_e = MLinExpr._from_matmul_right_ndarray(A, x)
    le = dense_e._learr[0]
    assert dense_e.shape == (1,) and le.size() == 3 and le.getCoeff(1) == 0.0
    S = sp.csr_matrix((np.array([5.0, 0.0, 1.0]), np.array([2, 0, 2]), np.array([0, 3])), shape=(1, 3))
    sparse_e = MLinExpr._from_matmul_right_spmatrix(S, x)
    le = sparse_e._learr[0]
    assert [(le.getVar(i).VarName, le.getCoeff(i)) for i in range(le.size())] == [
        ("x[2]", 5.0),
        ("x[0]", 0.0),
        ("x[2]", 1.0),
    ]
    left = MLinExpr._from_matmul_left_spmatrix(x, sp.csr_matrix(A.T))
    assert left.shape == (1,) and left._learr[0].size() == 2
    with pytest.raises(ZemlorError, match="Coefficient is Nan or Inf"):
        MLinExpr._from_matmul_right_ndarray(np.array([np.nan, 1.0, 1.0]), x)


def test_product_entry_points_refuse_what_they_cannot_multiply(model, monkeypatch):
    x = model.addMVar(3, name="x")
    model.update()
    with pytest.raises(ValueError, match="Cannot construct MLinExpr from"):
        MLinExpr._from_matmul_right(np.ones(3), "x")
    with pytest.raises(ValueError, match=r"Cannot construct MLinExpr from \[1, 2, 3\]"):
        MLinExpr._from_matmul_right([1, 2, 3], x)
    with pytest.raises(ValueError, match="Right operand has not enough dimensions"):
        MLinExpr._from_matmul_right(np.ones(3), x[0])
    with pytest.raises(ValueError, match="Mismatching inner dimensions 4 vs. 3"):
        MLinExpr._from_matmul_left(model.addMVar(4), np.ones((3, 2)))
    monkeypatch.setattr(MLinExpr, "_keep_compact", 0)

    class Shaped:
        shape = (2, 3)

    with pytest.raises(ValueError, match="Cannot construct MLinExpr from"):
        MLinExpr._from_matmul_right(Shaped(), x)
    empty = MLinExpr._from_matmul_left(model.addMVar(0), np.ones((0, 2)))
    assert empty.shape == (2,) and all(le.size() == 0 for le in empty._learr)


def test_a_matrix_product_copies_the_callers_matrix(model):
    x = model.addMVar(3, name="x")
    model.update()
    A = sp.csr_matrix(np.array([[1.0, 2.0, 3.0]]))
    e = A @ x
    A.data[:] = 7.0
    assert dense(e, XN).tolist() == [[1.0, 2.0, 3.0, 0.0]]


# ---- expressions from variables and scalar expressions ----


@pytest.mark.parametrize(
    "shape, is_compact, parts",
    [
        ((3,), True, 1),
        ((1, 4), True, 1),
        ((4, 1), True, 1),
        ((), True, 1),
        ((0,), True, 0),
        ((2, 0), True, 0),
        ((2, 3), False, None),
    ],
)
def test_from_mvar_forms(model, shape, is_compact, parts):
    x = model.addMVar(shape, name="v")
    model.update()
    e = MLinExpr._from_mvar(x)
    assert e._is_compact == is_compact and e.shape == shape and x.shape == shape
    if is_compact:
        assert len(e._matmulparts) == parts
    names = [v.VarName for v in np.ravel(x._vararr)]
    assert [t for t, _ in elements(e)] == [{n: 1.0} for n in names]
    assert not MLinExpr._from_mvar(x, force_full=True)._is_compact


def test_scalar_factories(model):
    x = model.addMVar(2, name="x")
    model.update()
    a, b = x.tolist()
    le = zp.LinExpr(2.0, a)
    e = MLinExpr._from_linexpr(le)
    le.addTerms(1.0, b)
    assert e.shape == () and elements(e) == [({"x[0]": 2.0}, 0.0)]
    assert elements(MLinExpr._from_var(b)) == [({"x[1]": 1.0}, 0.0)]
    for factory, value in [(MLinExpr._from_var, le), (MLinExpr._from_var, 1.0), (MLinExpr._from_linexpr, a)]:
        with pytest.raises(Exception, match="Wrong type") as info:
            factory(value)
        assert type(info.value) is Exception
    mixed = MLinExpr._from_linexprs([le, b, 3.0])
    assert mixed.shape == (3,) and elements(mixed) == [
        ({"x[0]": 2.0, "x[1]": 1.0}, 0.0),
        ({"x[1]": 1.0}, 0.0),
        ({}, 3.0),
    ]
    assert mixed._learr[0] is not le
    assert MLinExpr._from_linexprs([[a, b, 1.0], [b, a, 2.0]]).shape == (2, 3)
    assert MLinExpr._from_linexprs([x[0] + 1.0]).shape == (1,)
    with pytest.raises(ValueError):
        MLinExpr._from_linexprs([])


# ---- scaling and element-wise products with numbers ----

M3 = np.array([[1.0, 0.0, 2.0], [0.0, -3.0, 0.0], [4.0, 0.0, 5.0]])


@pytest.fixture
def forms(xy):
    """The same expression in both forms."""
    x, y = xy
    compact = M3 @ x + np.array([1.0, 2.0, 3.0])
    full = compact._to_full()
    return compact, full


def test_scaling_by_numbers(forms):
    for e in forms:
        before = dense(e, XN)
        same = e * 1.0
        assert same is not e and np.array_equal(dense(same, XN), before)
        assert np.array_equal(dense(e * "2", XN), 2 * before)
        assert np.array_equal(dense(e / 4, XN), before / 4)
        assert np.array_equal(dense(-e, XN), -before)
        assert np.array_equal(dense(e * np.array([1.0, 2.0, 3.0]), XN), before * [[1], [2], [3]])
        assert np.array_equal(
            dense(e / sp.csr_matrix(np.array([[1.0, 2.0, 4.0]])), XN)[:, :3], before[:, :3] / [[1], [2], [4]]
        )
        with pytest.raises(TypeError):
            e / e
        ident = e
        ident *= 1.0
        assert ident is e and np.array_equal(dense(e, XN), before)
    compact, full = forms
    zero = compact * 0
    assert zero._is_compact and zero._matmulparts[0][0].nnz == 5 and not dense(zero, XN).any()


def test_products_with_arrays_choose_the_form_by_the_broadcast_shape(xy):
    x, y = xy
    e = M3 @ x
    column = e * np.ones((3, 1))
    assert not column._is_compact and column.shape == (3, 3) and e._is_compact
    row = e * np.ones((1, 3))
    assert row._is_compact and row.shape == (1, 3)
    one = (x[:1] + 1.0) * np.array([1.0, 2.0, 3.0])
    assert one._is_compact and one.shape == (3,) and one._matmulparts[0][0].shape == (3, 1)
    assert dense(one, XN).tolist() == [[1, 0, 0, 1], [2, 0, 0, 2], [3, 0, 0, 3]]
    empty = (x[:1] + 1.0) * np.ones(0)
    assert empty.shape == (0,) and empty._is_compact and empty._matmulparts == []
    sparse = e * sp.csr_matrix(np.array([[1.0, 0.0, 2.0]]))
    assert np.array_equal(dense(sparse, XN), dense(e * np.array([[1.0, 0.0, 2.0]]), XN))


def test_non_finite_multipliers(forms):
    compact, full = forms
    before = dense(compact, XN)
    with pytest.raises(ZemlorError, match="Multiplier is infinite or NaN") as info:
        compact * np.array([1.0, np.nan, 1.0])
    assert info.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    with pytest.raises(ZemlorError, match="Multiplier is Nan or Inf"):
        compact * np.full((3, 3), np.nan)
    with pytest.raises(ZemlorError, match="Multiplier is Nan or Inf"):
        full *= float("inf")
    assert np.array_equal(dense(compact, XN), before) and np.array_equal(dense(full, XN), before)
    compact *= float("inf")
    assert np.isinf(compact._const).all()


def test_inplace_products_with_arrays(forms, xy):
    x, y = xy
    for e in forms:
        before = dense(e, XN)
        e *= np.array([2.0, 1.0, 0.5])
        assert np.array_equal(dense(e, XN), before * [[2.0], [1.0], [0.5]])
        with pytest.raises(ValueError):
            e *= np.ones((2, 3))
        with pytest.raises(ValueError):  # a (1, 3) matrix would widen a (3,) expression
            e *= sp.csr_matrix(np.array([[1.0, 2.0, 1.0]]))
        assert np.array_equal(dense(e, XN), before * [[2.0], [1.0], [0.5]])
    compact, full = forms
    compact *= "2"
    with pytest.raises(TypeError):
        full *= "2"
    empty = MLinExpr._zeros_full((0,))
    assert (empty * 2.0) is not empty
    for m in (2.0, np.ones(0)):
        same = empty
        same *= m
        assert same is empty
    view = full[:2]
    view *= 2
    assert dense(full, XN)[:2].tolist() == (2 * dense(view, XN) / 2).tolist()
    assert full._learr[0] is view._learr[0]


def test_comparisons(xy):
    x, y = xy
    e = x + 1.0
    for tc, sense, lhs in [
        (e <= 0, "<", e),
        (3 >= e, "<", e - 3),
        (np.ones(3) <= e, ">", e - 1.0),
        (e == y, "=", e - y),
    ]:
        assert (
            tc._sense == sense
            and tc._rhs == 0.0
            and np.array_equal(dense(tc._lhs, XN + YN), dense(lhs, XN + YN))
        )
    for bad in (lambda: e != 0, lambda: 0 != e):
        with pytest.raises(ZemlorError, match="Inequality constraints not supported") as info:
            bad()
        assert info.value.errno == 0
    with pytest.raises(TypeError):
        e < 1
    with pytest.raises(TypeError):
        hash(e)
    with pytest.raises(ZemlorError) as info:
        x != 0
    assert info.value.errno == -1


# ---- the class assembly ----

MEMBERS = [
    ("__init__", "self, wraponly, matmulparts, b", "method"),
    ("_is_compact", "self", "property"),
    ("_allows_compact", "shape", "static method"),
    ("zeros", "cls, shape", "class method"),
    ("_zeros_full", "cls, shape", "class method"),
    ("_concat_matmulparts", "self", "method"),
    ("_extract_Axb", "self", "method"),
    ("_convert_to_full", "self", "method"),
    ("_to_full", "self", "method"),
    ("_from_compact_affine_expr", "cls, x_left, A, x_right, b", "class method"),
    ("_add_matmul_part", "self, A, x", "method"),
    ("_from_matmul_right", "cls, A, x", "class method"),
    ("_from_matmul_left", "cls, x, A", "class method"),
    ("_from_matmul_right_ndarray", "cls, A, x", "class method"),
    ("_from_matmul_right_spmatrix", "cls, A, x", "class method"),
    ("_from_matmul_left_ndarray", "cls, x, A", "class method"),
    ("_from_matmul_left_spmatrix", "cls, x, A", "class method"),
    ("_from_mvar", "cls, fromobj, force_full", "class method"),
    ("_from_mvar_compact", "cls, x", "class method"),
    ("_from_mvar_full", "cls, fromobj", "class method"),
    ("_from_var", "cls, fromobj", "class method"),
    ("_from_linexpr", "cls, fromobj", "class method"),
    ("_from_linexprs", "cls, les", "class method"),
    ("__repr__", "self", "method"),
    ("ndim", "self", "property"),
    ("shape", "self", "property"),
    ("size", "self", "property"),
    ("_leading_adim", "self", "property"),
    ("item", "self", "method"),
    ("__getitem__", "self, obj", "method"),
    ("__setitem__", "self, obj, value", "method"),
    ("_setitem_linexpr", "self, obj, value", "method"),
    ("_setitem_mlinexpr", "self, obj, value", "method"),
    ("_setitem_iaddable", "self, obj, value", "method"),
    ("__add__", "self, other", "method"),
    ("_add_compact_mlinexpr", "self, other", "method"),
    ("_add_compact_mlinexpr_compact", "self, other", "method"),
    ("_add_full_mlinexpr", "self, other", "method"),
    ("_add_full_ndarray", "self, other", "method"),
    ("__radd__", "self, other", "method"),
    ("__iadd__", "self, other", "method"),
    ("_iadd_compact_mlinexpr_compact", "self, other", "method"),
    ("_iadd_compact_var", "self, other", "method"),
    ("_iadd_compact_linexpr", "self, other", "method"),
    ("_iadd_compact_mlinexpr", "self, other", "method"),
    ("_iadd_full_scalar", "self, other", "method"),
    ("_iadd_full_ndarray", "self, other", "method"),
    ("_iadd_full_mlinexpr", "self, other", "method"),
    ("__sub__", "self, other", "method"),
    ("__rsub__", "self, other", "method"),
    ("__isub__", "self, other", "method"),
    ("__itruediv__", "self, other", "method"),
    ("__truediv__", "self, other", "method"),
    ("__imul__", "self, other", "method"),
    ("_imul_compact_scalar", "self, value", "method"),
    ("_imul_compact_ndarray", "self, arr", "method"),
    ("_imul_compact_spmatrix", "self, spmat", "method"),
    ("_imul_full_spmatrix", "self, spmat", "method"),
    ("_imul_scalar", "self, other", "method"),
    ("_imul_ndarray", "self, other", "method"),
    ("__mul__", "self, other", "method"),
    ("_mul_compact_ndarray", "self, other", "method"),
    ("_mul_ndarray_numpy", "self, other", "method"),
    ("_mul_full_mlinexpr_mvar", "self, other", "method"),
    ("__rmul__", "self, other", "method"),
    ("_split_lin_quad", "mixarr", "static method"),
    ("__matmul__", "self, other", "method"),
    ("_matmul_compact_spmatrix_or_ndarray", "self, spmat", "method"),
    ("_matmul_full_spmatrix_or_ndarray", "self, other", "method"),
    ("_matmul_compact_mvar", "self, y", "method"),
    ("_matmul_full_mvar", "self, y", "method"),
    ("_matmul_compact_mlinexpr", "self, ndle", "method"),
    ("_matmul_compact_mlinexpr_compact", "self, ndle", "method"),
    ("_matmul_full_mlinexpr", "self, ndle", "method"),
    ("__rmatmul__", "self, other", "method"),
    ("_rmatmul_compact_spmatrix_or_ndarray", "self, spmat", "method"),
    ("_rmatmul_full_spmatrix_or_ndarray", "self, other", "method"),
    ("_rmatmul_full_mvar", "self, y", "method"),
    ("_rmatmul_compact_mvar", "self, y", "method"),
    ("__pos__", "self", "method"),
    ("__neg__", "self", "method"),
    ("__le__", "self, rhs", "method"),
    ("__ge__", "self, rhs", "method"),
    ("__eq__", "self, rhs", "method"),
    ("__ne__", "self, rhs", "method"),
    ("clear", "self", "method"),
    ("_clear_compact", "self", "method"),
    ("_clear_full", "self", "method"),
    ("getConstant", "self", "method"),
    ("copy", "self", "method"),
    ("_copy_compact", "self", "method"),
    ("_copy_full", "self", "method"),
    ("_flatten", "self", "method"),
    ("_normalize", "self", "method"),
    ("sum", "self, axis", "method"),
    ("getValue", "self", "method"),
]


def test_class_assembly_order_parameters_and_kinds():
    import inspect

    ns = list(vars(MLinExpr))
    assert ns[:4] == ["__module__", "__doc__", "__array_priority__", "_keep_compact"]
    assert [n for n in ns[4:] if n not in ("__dict__", "__weakref__", "__hash__")] == [m[0] for m in MEMBERS]
    kinds = {
        "method": "function",
        "property": "property",
        "static method": "staticmethod",
        "class method": "classmethod",
    }
    for name, params, kind in MEMBERS:
        raw = vars(MLinExpr)[name]
        assert type(raw).__name__ == kinds[kind] or (kind == "method" and callable(raw)), name
        func = (
            raw.fget
            if kind == "property"
            else raw.__func__
            if kind in ("static method", "class method")
            else raw
        )
        assert list(inspect.signature(func).parameters) == params.split(", "), name
    documented = {n for n, _, _ in MEMBERS if vars(MLinExpr)[n].__doc__}
    assert documented == {
        "zeros",
        "item",
        "clear",
        "getConstant",
        "copy",
        "sum",
        "getValue",
        "ndim",
        "shape",
        "size",
    }
    assert MLinExpr.__init__.__defaults__ == (None, None, None)
    assert MLinExpr._from_compact_affine_expr.__func__.__defaults__ == (None,) * 4
    assert MLinExpr._from_mvar.__func__.__defaults__ == (False,)
    assert MLinExpr.sum.__defaults__ == (None,)
    assert MLinExpr.__hash__ is None


def test_item_hands_out_an_independent_expression(xy):
    x, y = xy
    for e in (x[:1] + 1.0, (x[:1] + 1.0)._to_full()):
        le = e.item()
        le.addConstant(5.0)
        assert elements(e) == [({"x[0]": 1.0}, 1.0)]
    with pytest.raises(ValueError):
        (x + 1.0).item()
    s = x[:1] + 0.0
    s += 2.0
    assert s._is_compact and s.getConstant().tolist() == [2.0]
    with pytest.raises(TypeError):
        s += "2.5"
    assert elements(s + "2.5") == [({"x[0]": 1.0}, 4.5)]


# ---- MVar: data given per column ----


def test_indexed_data_lays_column_data_out_in_the_variable_shape(model):
    v = model.addMVar(3, name="v")
    model.update()
    picked = v[np.array([2, 0])]
    data = np.array([10.0, 20.0, 30.0])
    out = picked._indexed_data(data, "d")
    assert out.tolist() == [30.0, 10.0] and out.dtype == np.float64
    out[0] = -1.0
    assert data.tolist() == [10.0, 20.0, 30.0]
    single = v[1]
    assert (
        single._indexed_data([10, 20, 30], "d").shape == ()
        and single._indexed_data([10, 20, 30], "d") == 20.0
    )
    assert v[:0]._indexed_data(data, "i").shape == (0,)
    assert v.reshape(3, 1)._indexed_data(data, "d").shape == (3, 1)
    # Indices that are not live columns, or that lie beyond the data, are
    # refused instead of counting from the end.
    with pytest.raises(ZemlorError, match="Variable not in model") as info:
        v._indexed_data(data[:2], "d")
    assert info.value.errno == ZMR.ERROR_NOT_IN_MODEL
    model.remove(v[0].item())
    with pytest.raises(ZemlorError, match="Variable not in model"):
        v._indexed_data(data, "d")
    model.Params.UpdateMode = 0
    w = model.addMVar(2)
    with pytest.raises(ZemlorError, match="Variable not in model"):
        w._indexed_data(np.arange(10.0), "d")


def test_constructor_checks_the_index_arrays_of_a_part(xy):
    x, y = xy
    A = sp.csr_matrix(np.ones((2, 3)))
    A.indices = A.indices.astype(np.float64)
    with pytest.raises(AssertionError):
        MLinExpr(matmulparts=[(A, x)], b=np.zeros(2))
    with pytest.raises(ValueError):
        MLinExpr(matmulparts=[(sp.csr_matrix(np.ones((2, 3))),)], b=np.zeros(2))
