"""MLinExpr: its two forms, the operators of MVar and MLinExpr, reductions,
values, and the matrix linear constraints built from them."""

import numpy as np
import pytest
import scipy.sparse as sp

import zemlorpy as zp
from test_solve import highs_objective
from zemlorpy import ZMR, MConstr, MLinExpr, Model, ZemlorError


@pytest.fixture
def model():
    m = Model("mlinexpr")
    m.Params.OutputFlag = 0
    yield m
    m.dispose()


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


@pytest.mark.parametrize("shape, ok", [
    ((), True), ((0,), True), ((5,), True), ((1, 5), True), ((5, 1), True), ((1, 1), True),
    ((0, 7), True), ((1, 0), True),
    ((2, 3), False), ((2, 2), False), ((1, 1, 1), False), ((3, 1, 1), False),
])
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


@pytest.mark.parametrize("axis, shape, rows", [
    (None, (), [[1, 1, 1, 1, 1, 1]]),
    (0, (3,), [[1, 0, 0, 1, 0, 0], [0, 1, 0, 0, 1, 0], [0, 0, 1, 0, 0, 1]]),
    (1, (2,), [[1, 1, 1, 0, 0, 0], [0, 0, 0, 1, 1, 1]]),
])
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


def test_compact_sum_and_broadcast_shapes(model):
    x = model.addMVar((1, 4), name="r")
    model.update()
    names = [f"r[0,{j}]" for j in range(4)]
    assert x.sum().shape == () and dense(x.sum(), names).tolist() == [[1, 1, 1, 1, 0]]
    col = x.sum(axis=0)
    assert col.shape == (4,) and col._is_compact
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
    x = model.addMVar(4)
    c = (x + 1.0)[1:3]
    assert c._is_compact and c.shape == (2,)


def test_comparisons_make_tempconstrs(xy):
    x, y = xy
    for tc, sense in ((x <= 1, "<"), (x + y >= np.ones(3), ">"), (x == y, "=")):
        assert isinstance(tc, zp.TempConstr) and tc._sense == sense
        assert type(tc._lhs) is MLinExpr
    lhs = (np.ones(3) <= x)._lhs  # NumPy gives way to the reflected comparison
    assert lhs.shape == (3,)


@pytest.mark.skipif(hasattr(zp, "MQuadExpr"), reason="quadratic products are built")
def test_products_of_two_variables_wait_for_quadratic_expressions(xy):
    x, y = xy
    with pytest.raises(NotImplementedError):
        x * y
    with pytest.raises(NotImplementedError):
        x @ y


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


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(A=np.ones((2, 4))), ZemlorError, "Incompatible no. columns in argument 'A'"),
    (dict(sense=["<"] * 3), ZemlorError, "Incompatible 'sense' argument length"),
    (dict(b=np.ones(3)), ZemlorError, "Incompatible 'rhs' argument length"),
    (dict(A=np.ones(3)), ValueError, "not enough values to unpack"),
])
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
    mat.setObjective(c @ x)
    mat.optimize()

    sc = Model("scalar")
    sc.Params.OutputFlag = 0
    xs = [sc.addVar(ub=1.0) for _ in range(n)]
    dense_a = A.toarray()
    for i in range(m):
        sc.addLConstr(zp.LinExpr([(dense_a[i, j], xs[j]) for j in range(n) if dense_a[i, j] != 0]), "<", b[i])
    sc.addLConstr(zp.quicksum(xs), "<", n / 2)
    sc.setObjective(zp.LinExpr(list(c), xs))
    sc.optimize()
    assert mat.ObjVal == pytest.approx(sc.ObjVal, rel=1e-7, abs=1e-9)
    vals = (A @ x).getValue()
    assert np.allclose(vals, A @ x.X)
    assert (c @ x).getValue() == pytest.approx(mat.ObjVal)

    # The referee: HiGHS reading the file the matrix model writes.
    path = tmp_path / "m.mps"
    mat.write(str(path))
    assert highs_objective(path, tmp_path) == pytest.approx(mat.ObjVal, rel=1e-6, abs=1e-6)
    mat.dispose()
    sc.dispose()


# ---- in-place operators and assignment ----


def test_inplace_operators_keep_the_object_and_its_form(xy):
    x, y = xy
    e = x + 0.0
    parts, const = e._matmulparts, e._const
    same = e
    e += y
    e *= 2
    e -= 1
    e /= 2
    assert e is same and e._is_compact and e._matmulparts is parts and e._const is const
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
