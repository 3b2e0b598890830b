"""Reading a model back: the message channel, the model's text form, rows,
columns, coefficients, the constraint and quadratic objective matrices, the
objective, lookups by name, SOS data and the JSON solution."""

import json
import math

import numpy as np
import pytest

import zemlorpy
from zemlorpy import ZMR, ZemlorError

import model_support as support


@pytest.fixture
def model(env):
    m = zemlorpy.Model("inspect", env)
    yield m
    m.dispose()


def talking(env, name="talk"):
    m = zemlorpy.Model(name, env)
    m.Params.OutputFlag = 1
    return m


class Written(zemlorpy.Model):
    """Keeps the lines handed to message, as the splitter writes them."""

    def message(self, msg):
        self._lines.append(msg)


@pytest.fixture
def written(env):
    m = Written("split", env)
    m._lines = []
    yield m
    m.dispose()


def terms(expr):
    return [(expr.getCoeff(i), expr.getVar(i)) for i in range(expr.size())]


@pytest.fixture
def known(model):
    """x, y, z with rows  r0: x + 2y <= 4,  r1: 3y - z >= 1,  r2: (empty) = 0,
    a quadratic row q: x^2 + 2xy + 3y <= 5 and objective 1 + 2x + 0y - z + x^2."""
    x = model.addVar(name="x")
    y = model.addVar(name="y")
    z = model.addVar(name="z")
    model.update()
    r0 = model.addConstr(x + 2 * y <= 4, "r0")
    r1 = model.addConstr(3 * y - z >= 1, "r1")
    r2 = model.addLConstr(zemlorpy.LinExpr(), "=", 0.0, "r2")
    q = model.addQConstr(x * x + 2 * x * y + 3 * y <= 5, "q")
    model.setObjective(1 + 2 * x - z + x * x)
    model.update()
    return model, (x, y, z), (r0, r1, r2), q


# ---- message channel ----


@pytest.mark.parametrize(
    "text, lines",
    [
        ("hello", ["hello"]),
        ("", [""]),
        ("ends\n", ["ends", ""]),
        ("ümlaut", ["ümlaut"]),
        ("cut\0here", ["cut"]),
    ],
)
def test_message_writes_one_line_to_the_log(env, log, text, lines):
    m = talking(env)
    log.clear()
    assert m.message(text) is None
    assert log.lines == lines
    m.dispose()


@pytest.mark.parametrize("bad", [b"bytes", 5, None])
def test_message_refuses_non_text_and_writes_nothing(model, bad):
    with support.trace() as t:
        with pytest.raises(TypeError):
            model.message(bad)
    assert t.count("ZMRmsg") == 0


def test_message_on_a_freed_model_raises_nothing(env):
    m = zemlorpy.Model("gone", env)
    m.dispose()
    with support.trace() as t:
        assert m.message(msg="after") is None
    assert t.count("ZMRmsg") == 1


TEXT_100 = "a" * 40 + " " + "b" * 59


@pytest.mark.parametrize(
    "text, kwargs, lines",
    [
        ("", {}, []),
        (" " + "x" * 88 + " ", {}, [" " + "x" * 88 + " "]),
        (TEXT_100, {}, ["a" * 40, " " + "b" * 59]),
        # The listing's separators: each later line begins with its sign.
        ("  " + " + ".join(["%d x%d" % (i, i) for i in range(30)]), {"sep": "+-"}, None),
        ("short", {"sep": ""}, ["short"]),
        # A word longer than the window is cut at the window's end (the
        # cut rule alone would never move on).
        ("w" * 200, {}, ["w" * 90, "w" * 90, "w" * 20]),
        ("ab" + "c" * 10 + " d", {"length": 5}, ["abccc", "ccccc", "cc d"]),
    ],
)
def test_splitlongmessage(written, text, kwargs, lines):
    assert written._splitlongmessage(text, **kwargs) is None
    if lines is not None:
        assert written._lines == lines
    assert "".join(line.strip() for line in written._lines).replace(" ", "") == text.replace(" ", "")
    if kwargs.get("sep") == "+-":
        assert len(written._lines) > 1
        assert all(line.startswith("+") for line in written._lines[1:])
        assert all(len(line) < 90 for line in written._lines[:-1])


@pytest.mark.parametrize(
    "kwargs, error", [({"sep": ""}, ValueError), ({"length": 0}, ValueError), ({"length": 2.5}, TypeError)]
)
def test_splitlongmessage_refusals_write_nothing(written, kwargs, error):
    with pytest.raises(error):
        written._splitlongmessage("x " * 60, **kwargs)
    assert written._lines == []


# ---- text form ----


def test_text_form(env):
    m = zemlorpy.Model("", env)
    assert (
        repr(m)
        == str(m)
        == "<zemlor.Model Continuous instance Unnamed: 0 constrs, 0 vars, Parameter changes: OutputFlag=0>"
    )
    x = m.addVar(vtype=ZMR.INTEGER)
    m.addConstr(x <= 3)
    m.update()
    m.setParam("TimeLimit", 5)
    assert (
        repr(m)
        == "<zemlor.Model MIP instance Unnamed: 1 constrs, 1 vars, Parameter changes: TimeLimit=5.0, OutputFlag=0>"
    )
    m.ModelName = " "
    m.update()
    assert repr(m).startswith("<zemlor.Model MIP instance  : 1 constrs")
    m.dispose()
    assert repr(m) == "<zemlor.Model empty model>"


def test_text_form_without_parameter_changes(default_env_params):
    m = zemlorpy.Model()
    try:
        assert (
            repr(m) == "<zemlor.Model Continuous instance Unnamed: 0 constrs, 0 vars, No parameter changes>"
        )
    finally:
        m.dispose()


@pytest.fixture
def default_env_params():
    yield
    zemlorpy.disposeDefaultEnv()


# ---- rows, columns, coefficients ----


def test_rows_columns_and_coefficients_of_a_known_model(known):
    m, (x, y, z), (r0, r1, r2), q = known
    assert terms(m.getRow(r0)) == [(1.0, x), (2.0, y)]
    assert terms(m.getRow(r1)) == [(3.0, y), (-1.0, z)]
    row = m.getRow(r2)
    assert row.size() == 0 and row.getConstant() == 0.0
    # The row holds the model's own handles, not copies.
    assert m.getRow(r1).getVar(0) is m.getVars()[1]

    col = m.getCol(y)
    assert [(col.getCoeff(i), col.getConstr(i)) for i in range(col.size())] == [(2.0, r0), (3.0, r1)]
    assert col.getConstr(0) is m.getConstrs()[0]
    assert m.getCol(var=x).size() == 1

    assert [m.getCoeff(r, v) for r in (r0, r1, r2) for v in (x, y, z)] == [1, 2, 0, 0, 3, -1, 0, 0, 0]

    qrow = m.getQCRow(q)
    lin = qrow.getLinExpr()
    assert terms(lin) == [(3.0, y)]
    assert [(qrow.getCoeff(i), qrow.getVar1(i), qrow.getVar2(i)) for i in range(qrow.size())] == [
        (1.0, x, x),
        (2.0, x, y),
    ]


def test_empty_column_and_quadratic_row(model):
    x = model.addVar()
    qc = model.addQConstr(zemlorpy.QuadExpr() <= 1)
    model.update()
    assert model.getCol(x).size() == 0
    e = model.getQCRow(qc)
    assert e.size() == 0 and e.getLinExpr().size() == 0


@pytest.mark.parametrize("query", ["getRow", "getQCRow"])
def test_row_queries_refuse_what_is_not_a_live_constraint_of_this_model(env, known, query):
    m, (x, y, z), (r0, r1, r2), q = known
    with pytest.raises(TypeError, match="is not a constraint"):
        getattr(m, query)(x)
    other = zemlorpy.Model("other", env)
    oc = other.addConstr(other.addVar() <= 1)
    other.update()
    m.Params.UpdateMode = 0
    pending = m.addConstr(x <= 1)
    for handle in (oc, pending):
        with pytest.raises(ZemlorError) as info:
            getattr(m, query)(handle)
        assert (info.value.errno, info.value.message) == (20001, "Constraint not in model")
    other.dispose()


def test_columns_and_coefficients_wait_for_the_update(known):
    m, (x, y, z), (r0, r1, r2), q = known
    w = m.addVar()  # numbered at once, but not live before the update
    assert w._colno == 3
    late = m.addConstr(x <= 1)
    for call in (lambda: m.getCol(w), lambda: m.getCoeff(r0, w), lambda: m.getCoeff(late, w)):
        with pytest.raises(ZemlorError) as info:
            call()
        assert (info.value.errno, info.value.message) == (20001, "Variable not in model")
    with pytest.raises(ZemlorError, match="Constraint not in model"):
        m.getCoeff(late, x)
    with pytest.raises(AttributeError):
        m.getCol(5)
    m.update()
    assert m.getCol(w).size() == 0 and m.getCoeff(late, x) == 1.0


def test_handles_awaiting_removal_still_read(known):
    m, (x, y, z), (r0, r1, r2), q = known
    m.remove([r0, x])
    assert terms(m.getRow(r0)) == [(1.0, x), (2.0, y)]
    assert m.getCol(x).size() == 1
    m.update()
    with pytest.raises(ZemlorError, match="Constraint not in model"):
        m.getRow(r0)


def test_row_query_of_the_other_kind_reaches_the_library(known):
    m, (x, y, z), (r0, r1, r2), q = known
    assert terms(m.getRow(q)) == terms(m.getRow(r0))  # qconstr 0 read as row 0
    with pytest.raises(ZemlorError) as info:
        m.getQCRow(r1)  # there is no quadratic constraint 1
    assert info.value.errno != 20001


# ---- matrices ----


def test_constraint_matrix(known):
    m, (x, y, z), (r0, r1, r2), q = known
    m.addConstr(x + z == 2)  # added since the update: getA updates first
    with support.trace() as t:
        A = m.getA()
    assert t.count("ZMRgetconstrs") == 1
    assert A.format == "csr" and A.shape == (4, 3)
    assert A.indices.dtype == np.int32 and A.indptr.dtype == np.int32
    assert np.array_equal(A.toarray(), [[1, 2, 0], [0, 3, -1], [0, 0, 0], [1, 0, 1]])
    assert list(A.indptr) == [0, 2, 4, 4, 6]


def test_constraint_matrix_without_rows_or_nonzeros(model):
    model.addVar()
    model.addVar()
    A = model.getA()
    assert A.shape == (0, 2) and list(A.indptr) == [0]
    model.addLConstr(zemlorpy.LinExpr(), "<", 1.0)
    with support.trace() as t:
        A = model.getA()
    assert t.count("ZMRgetconstrs") == 0
    assert A.shape == (1, 2) and A.nnz == 0 and list(A.indptr) == [0, 0]


def test_quadratic_objective_matrix(known, model):
    m, (x, y, z), _, _ = known
    Q = m.getQ()
    assert Q.format == "coo" and Q.shape == (3, 3)
    assert np.array_equal(Q.toarray(), [[1, 0, 0], [0, 0, 0], [0, 0, 0]])
    m.setObjective(x * y + 2 * z * z)  # not read before the update
    assert np.array_equal(m.getQ().toarray(), [[1, 0, 0], [0, 0, 0], [0, 0, 0]])
    m.update()
    assert np.array_equal(m.getQ().toarray(), [[0, 1, 0], [0, 0, 0], [0, 0, 2]])
    m.setObjective(x + y)
    m.update()
    with support.trace() as t:
        Q = m.getQ()
    assert t.count("ZMRgetq") == 1 and Q.nnz == 0 and Q.shape == (3, 3)


# ---- objective ----


def test_objective_of_a_known_model(known):
    m, (x, y, z), _, _ = known
    obj = m.getObjective()
    assert isinstance(obj, zemlorpy.QuadExpr)
    lin = obj.getLinExpr()
    assert lin.getConstant() == 1.0 and terms(lin) == [(2.0, x), (-1.0, z)]
    assert [(obj.getCoeff(i), obj.getVar1(i), obj.getVar2(i)) for i in range(obj.size())] == [(1.0, x, x)]


def test_linear_objective_keeps_variable_order_and_drops_zeros(model):
    xs = [model.addVar(obj=c) for c in (0, 2, 0, 0, 3)]
    model.ObjCon = 7
    model.update()
    obj = model.getObjective()
    assert type(obj) is zemlorpy.LinExpr
    assert obj.getConstant() == 7.0 and terms(obj) == [(2.0, xs[1]), (3.0, xs[4])]


def test_objective_of_a_model_without_variables(model):
    obj = model.getObjective(index=None)
    assert type(obj) is zemlorpy.LinExpr and obj.size() == 0 and obj.getConstant() == 0.0


def test_objectives_by_number(known):
    m, (x, y, z), _, _ = known
    m.setObjectiveN(3 * y + 4, index=1)
    m.update()
    m.params.objNumber = 0
    first = m.getObjective(0)
    assert isinstance(first, zemlorpy.QuadExpr) and first.size() == 1
    assert terms(first.getLinExpr()) == [(2.0, x), (-1.0, z)]
    second = m.getObjective(1)
    assert type(second) is zemlorpy.LinExpr  # above 0: never quadratic
    assert second.getConstant() == 4.0 and terms(second) == [(3.0, y)]
    assert m.params.objNumber == 0


class FailingObjN(zemlorpy.Model):
    def getAttr(self, attrname, objs=None):
        if attrname == "ObjN":
            raise AttributeError("no ObjN today")
        return super().getAttr(attrname, objs)


def test_objective_number_is_restored_when_a_read_fails(env):
    m = FailingObjN("fails", env)
    x = m.addVar()
    m.setObjectiveN(x, index=1)
    m.update()
    with pytest.raises(AttributeError, match="no ObjN today"):
        m.getObjective(1)
    assert m.params.objNumber == 0
    m.dispose()


def test_pwl_objective(model):
    x = model.addVar()
    y = model.addVar()
    model.setPWLObj(x, [0, 1, 2], [0, 1, 4])
    model.update()
    assert model.getPWLObj(x) == [(0.0, 0.0), (1.0, 1.0), (2.0, 4.0)]
    assert model.getPWLObj(var=y) == []
    late = model.addVar()
    for arg, code, text in [
        (5, -1, "First argument must be a Var"),
        (model.getConstrs(), -1, "First argument must be a Var"),
        (late, 20001, "Variable not in model"),
    ]:
        with pytest.raises(ZemlorError) as info:
            model.getPWLObj(arg)
        assert (info.value.errno, info.value.message) == (code, text)


# ---- lookups and SOS ----


def test_lookup_by_name_returns_the_model_handles(known):
    m, (x, y, z), (r0, r1, r2), q = known
    assert m.getVarByName("y") is y is m.getVarByName(b"y")
    assert m.getConstrByName("r1") is r1
    assert m.getVarByName("nothing") is None and m.getConstrByName("x") is None
    with pytest.raises(AttributeError):
        m.getVarByName(5)


def test_sos_query(env):
    capsule = support.new_cmodel(env)
    support.add_vars(capsule, 3)
    support.add_sos(capsule, [2, 0], sostype=2)
    support.add_sos(capsule, [1])
    m = zemlorpy.Model(env=env, cmodel=capsule)
    xs = m.getVars()
    first, single = m.getSOSs()
    sostype, members, weights = m.getSOS(first)
    assert (sostype, weights) == (2, [1.0, 2.0])
    assert members[0] is xs[2] and members[1] is xs[0]
    assert m.getSOS(sos=single) == (1, [xs[1]], [1.0])
    first._sosno = -3 - 0  # removal pending: still reads SOS 0
    assert m.getSOS(first)[0] == 2
    for index in (-1, -2):
        first._sosno = index
        with pytest.raises(ZemlorError) as info:
            m.getSOS(first)
        assert (info.value.errno, info.value.message) == (20001, "SOS not in model")
    m.dispose()


# ---- JSON solution ----


def test_json_solution(model):
    x = model.addVar(ub=2, obj=-1, name="x")
    with pytest.raises(ZemlorError):
        model.getJSONSolution()
    model.optimize()
    first = model.getJSONSolution()
    second = model.getJSONSolution()
    assert first == second and first is not second
    doc = json.loads(first)
    assert math.isclose(doc["SolutionInfo"]["ObjVal"], -2.0)
    assert x.X == 2.0


def test_matrix_rows_and_columns_agree_after_changes(model):
    """getA, getRow and getCol read one matrix; the column index must follow
    every update (removals, coefficient changes, new rows)."""
    rng = np.random.default_rng(3)
    dense = np.where(rng.random((12, 9)) < 0.3, rng.integers(1, 9, (12, 9)), 0).astype(float)
    xs = [model.addVar(name="x%d" % j) for j in range(9)]
    model.update()
    for row in dense:
        model.addConstr(zemlorpy.LinExpr(list(row[row != 0]), [x for x, a in zip(xs, row) if a]) <= 1)
    model.update()

    def check(expected):
        A = model.getA().toarray()
        assert np.array_equal(A, expected)
        cs, vs = model.getConstrs(), model.getVars()
        # Handles compare into constraints: positions go by identity.
        vpos = {id(v): j for j, v in enumerate(vs)}
        cpos = {id(c): i for i, c in enumerate(cs)}
        for i, c in enumerate(cs):
            r = model.getRow(c)
            got = np.zeros(len(vs))
            for k in range(r.size()):
                got[vpos[id(r.getVar(k))]] += r.getCoeff(k)
            assert np.array_equal(got, expected[i])
        for j, v in enumerate(vs):
            col = model.getCol(v)
            got = np.zeros(len(cs))
            for k in range(col.size()):
                got[cpos[id(col.getConstr(k))]] += col.getCoeff(k)
            assert np.array_equal(got, expected[:, j])

    check(dense)
    model.chgCoeff(model.getConstrs()[0], xs[4], 7.0)
    model.remove([xs[2], model.getConstrs()[5]])
    model.addConstr(xs[0] + xs[8] >= 2)
    model.update()
    changed = dense.copy()
    changed[0, 4] = 7.0
    changed = np.delete(np.delete(changed, 5, axis=0), 2, axis=1)
    changed = np.vstack([changed, [1, 0, 0, 0, 0, 0, 0, 1]])
    check(changed)
