"""Model building: single variables, the constraint worker and its entry
points, linear constraints from operands, objectives, removal and coefficient
changes. The built model is read back through attributes and the LP writer."""

import math

import pytest

import zemlorpy as zp
from zemlorpy import ZMR, Column, Model, QuadExpr, ZemlorError

NOT_IN_MODEL = 20001


@pytest.fixture
def model():
    m = Model("build")
    yield m
    m.dispose()


def lp_rows(m, tmp_path):
    """The model as the library writes it in LP form, one stripped line each."""
    m.update()
    path = tmp_path / "m.lp"
    m.write(str(path))
    return [line.strip() for line in path.read_text().splitlines()]


def row_of(lines, name):
    return next(line for line in lines if line.startswith(name + ":"))


def lazy(m):
    m.setParam("UpdateMode", 0)
    m.update()


# ---- addVar ----


def test_addvar_defaults_and_numbers(model):
    x = model.addVar()
    y = model.addVar(-1, 2.5, 3.0, "Integer", "y")
    assert (x.index, y.index) == (0, 1)
    model.update()
    assert (x.LB, x.UB, x.Obj, x.VType, x.VarName) == (0.0, math.inf, 0.0, "C", "")
    assert (y.LB, y.UB, y.Obj, y.VType, y.VarName) == (-1.0, 2.5, 3.0, "I", "y")
    assert model.getVars() == [x, y]


def test_addvar_in_lazy_mode_awaits_update(model):
    model.addVar()
    lazy(model)
    a, b = model.addVar(), model.addVar()
    assert (a._colno, b._colno) == (-1, -1)
    model.update()
    assert (a.index, b.index) == (1, 2)


@pytest.mark.parametrize(
    "kwargs, exc",
    [
        ({"vtype": ""}, IndexError),
        ({"lb": "low"}, TypeError),
        ({"column": 5}, AttributeError),
    ],
)
def test_addvar_bad_input_adds_nothing(model, kwargs, exc):
    with pytest.raises(exc):
        model.addVar(**kwargs)
    model.update()
    assert model.NumVars == 0
    assert model.getVars() == []


def test_addvar_column_is_merged_and_checked(model, tmp_path):
    x = model.addVar(name="x")
    c = model.addConstr(x <= 1, "c")
    col = Column([1.0, 2.0], [c, c])
    y = model.addVar(column=col, name="y")
    assert col.size() == 1
    assert row_of(lp_rows(model, tmp_path), "c") == "c: + x + 3 y <= 1"
    assert y.index == 1


def test_addvar_column_of_another_model_or_unnumbered(model):
    other = Model("other")
    ox = other.addVar()
    oc = other.addConstr(ox <= 1)
    model.addVar()
    with pytest.raises(ZemlorError) as e:
        model.addVar(column=Column(1.0, oc))
    assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "Constraint not in model")
    lazy(model)
    pending = model.addConstr(model.getVars()[0] <= 3)
    with pytest.raises(ZemlorError, match="Constraint not in model"):
        model.addVar(column=Column(1.0, pending))
    model.update()
    assert model.NumVars == 1
    other.dispose()


# ---- the constraint worker, addQConstr and addRange ----


def test_constraint_terms_are_merged_and_constant_moved(model, tmp_path):
    x, y = model.addVar(name="x"), model.addVar(name="y")
    c = model.addConstr(x + 2 * y + x + 1 <= 3 + y, "c")
    assert c.index == 0
    lines = lp_rows(model, tmp_path)
    assert row_of(lines, "c") == "c: + 2 x + y <= 2"
    assert (c.RHS, c.Sense) == (2.0, "<")


@pytest.mark.parametrize(
    "expr, lower, upper, sense, rhs",
    [
        (5, -1e100, 0.0, "<", -5.0),
        (5, -1e100, 0.0, ">", -5.0),
    ],
)
def test_worker_number_gives_empty_row(model, expr, lower, upper, sense, rhs):
    c = model._Model__addConstr(expr, sense, lower, upper, "")
    model.update()
    assert (c.RHS, c.Sense, model.NumNZs) == (rhs, sense, 0)


def test_worker_lower_bound_decides_range(model):
    x = model.addVar(name="x")
    plain = model._Model__addConstr(x, "<", -1e100, 1.0, "plain")
    model._Model__addConstr(x, ">", -1e20, 1e20, "ranged")
    model.update()
    # Only the range row brings a range variable; the sense plays no part in it.
    assert (model.NumConstrs, model.NumVars) == (2, 2)
    assert (plain.Sense, plain.RHS) == ("<", 1.0)


def test_worker_refuses_other_kinds(model):
    with pytest.raises(ZemlorError) as e:
        model._Model__addConstr("text", "<", -1e100, 0.0, "")
    assert (e.value.errno, e.value.message) == (0, "Invalid argument to Model.addConstr")


def test_foreign_and_unnumbered_variables_leave_nothing(model):
    other = Model("other")
    ox = other.addVar()
    x = model.addVar()
    for bad in (x + ox <= 1, x * ox <= 1, x * x + ox <= 1):
        with pytest.raises(ZemlorError) as e:
            model.addConstr(bad)
        assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "Variable not in model")
    lazy(model)
    pending = model.addVar()
    with pytest.raises(ZemlorError, match="Variable not in model"):
        model.addConstr(pending <= 1)
    model.update()
    assert (model.NumConstrs, model.NumQConstrs) == (0, 0)
    assert model.getConstrs() == [] and model.getQConstrs() == []
    other.dispose()


def test_removal_pending_variable_still_usable(model, tmp_path):
    x, y = model.addVar(name="x"), model.addVar(name="y")
    model.remove(x)
    model.addConstr(x + y <= 1, "c")
    assert row_of(lp_rows(model, tmp_path), "c") == "c: + y <= 1"


def test_qconstr_always_waits_for_update(model, tmp_path):
    x, y = model.addVar(name="x"), model.addVar(name="y")
    q = model.addQConstr(x * x + y * y <= 1, "q")
    assert type(q).__name__ == "QConstr" and q._qconstrno == -1
    q2 = model.addQConstr(x * x + y * y, ZMR.LESS_EQUAL, 1, "q2")
    lines = lp_rows(model, tmp_path)
    assert row_of(lines, "q") == row_of(lines, "q2").replace("q2", "q")
    assert (q._qconstrno, q2._qconstrno) == (0, 1)


def test_addqconstr_takes_name_from_second_argument_of_a_comparison(model):
    x = model.addVar()
    q = model.addQConstr(x * x <= 1, "named")
    model.update()
    assert q.QCName == "named"


def test_addqconstr_bool_and_none(model):
    t = model.addQConstr(True)
    f = model.addQConstr(False)
    model.update()
    assert type(t).__name__ == "Constr"
    assert (t.RHS, f.RHS) == (0.0, -1.0)
    with pytest.raises(ZemlorError) as e:
        model.addQConstr(None)
    assert (e.value.errno, e.value.message) == (
        10003,
        "Invalid None value for lhs when calling Model.addQConstr",
    )


def test_range_shifts_by_constant(model):
    x = model.addVar(name="x")
    r = model.addRange(x + 3, 4, 10, "r")
    model.update()
    rv = model.getVars()[-1]
    assert (rv.LB, rv.UB) == (1.0, 7.0)
    assert r.ConstrName == "r"


@pytest.mark.parametrize(
    "lower, upper, counted",
    [
        (1, 5, 1),
        (-1e100, 5, 0),
        (1, 1e100, 0),
        (-1e100, 1e100, 1),
        (-1e30, 1e30, 1),
    ],
)
def test_range_counts_range_variables(model, lower, upper, counted):
    x = model.addVar()
    model.addRange(x, lower, upper)
    assert model._Model__newranges == counted
    model.update()
    assert len(model.getVars()) == model.NumVars == 1 + counted


def test_range_in_lazy_mode_leaves_count(model):
    x = model.addVar()
    lazy(model)
    model.addRange(x, 1, 5)
    assert model._Model__newranges == 0


def test_quadratic_range_is_refused(model):
    x = model.addVar()
    with pytest.raises(ZemlorError) as e:
        model.addRange(x * x, 1, 5)
    assert (e.value.errno, e.value.message) == (10003, "Range constraints must be linear")
    model.update()
    assert (model.NumConstrs, model.NumQConstrs, model.NumVars) == (0, 0, 1)
    # A quadratic expression without quadratic terms is a linear range.
    r = model.addRange(QuadExpr(x + 1), 2, 5)
    model.update()
    assert type(r).__name__ == "Constr" and model.NumConstrs == 1


# ---- addLConstr ----


@pytest.mark.parametrize(
    "args, row",
    [
        (lambda x, y: (x + 2 * y <= 3,), "c: + x + 2 y <= 3"),
        (lambda x, y: (x <= y,), "c: + x - y <= 0"),
        (lambda x, y: (2 * x + 1, ZMR.GREATER_EQUAL, y + 3), "c: + 2 x - y >= 2"),
        (lambda x, y: (3, "<", x), "c: - x <= -3"),
        (lambda x, y: (x, "<=", 4), "c: + x <= 4"),
        (lambda x, y: (x + x <= 1,), "c: + 2 x <= 1"),
    ],
)
def test_addlconstr_rows(model, tmp_path, args, row):
    x, y = model.addVar(name="x"), model.addVar(name="y")
    a = args(x, y)
    if len(a) == 1:
        model.addLConstr(a[0], "c")
    else:
        model.addLConstr(*a, name="c")
    assert row_of(lp_rows(model, tmp_path), "c") == row


def test_addlconstr_empty_rows(model):
    e = model.addLConstr(1, "<", 2)
    t = model.addLConstr(True)
    f = model.addLConstr(False)
    model.update()
    assert [(c.Sense, c.RHS) for c in (e, t, f)] == [("<", 1.0), ("<", 0.0), ("<", -1.0)]


@pytest.mark.parametrize(
    "call, context",
    [
        (lambda m, x, y: m.addLConstr(x + y <= 1, None, 5), "Invalid argument to Model.addLConstr"),
        (
            lambda m, x, y: m.addLConstr(x + y <= 1, "c0", name="other"),
            "Invalid sense or name to Model.addLConstr",
        ),
        (lambda m, x, y: m.addLConstr(True, None, 0), "Invalid argument to Model.addLConstr"),
        (lambda m, x, y: m.addLConstr(5), "Invalid argument to Model.addLConstr"),
        (lambda m, x, y: m.addLConstr(x, None, 1), None),
        (lambda m, x, y: m.addLConstr(x * x <= 1), None),
        (lambda m, x, y: m.addLConstr(x + y, "<", x * y), None),
        (lambda m, x, y: m.addLConstr(x == [1, 2]), None),
        (lambda m, x, y: m.addLConstr(x, "<", "nan?"), "Invalid argument to Model.addLConstr"),
    ],
)
def test_addlconstr_failures_share_one_error(model, call, context):
    x, y = model.addVar(), model.addVar()
    with pytest.raises(ZemlorError) as e:
        call(model, x, y)
    assert (e.value.errno, e.value.message) == (0, "Invalid argument to Model.addLConstr")
    assert e.value.__context__ is not None
    if context is not None:
        assert getattr(e.value.__context__, "message", None) == context
    model.update()
    assert model.NumConstrs == 0 and model.getConstrs() == []


def test_addlconstr_library_refusal_has_context(model):
    lazy(model)
    x = model.addVar()
    with pytest.raises(ZemlorError) as e:
        model.addLConstr(x <= 1)
    assert e.value.errno == 0
    assert isinstance(e.value.__context__, ZemlorError) and e.value.__context__.errno != 0


def test_addlconstr_refuses_foreign_variable(model):
    other = Model("other")
    ox = other.addVar()
    model.addVar()
    with pytest.raises(ZemlorError) as e:
        model.addLConstr(ox <= 1)
    assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "Variable not in model")
    other.dispose()


def test_addlconstr_names(model):
    x = model.addVar()
    a = model.addLConstr(x <= 1, "c0", None, "")
    b = model.addLConstr(x, "<", 1, b"raw")
    model.update()
    assert (a.ConstrName, b.ConstrName) == ("c0", "raw")


# ---- objectives ----


def objective(m, *vars):
    m.update()
    return [v.Obj for v in vars] + [m.ObjCon]


def test_setobjective_forms(model, tmp_path):
    x, y = model.addVar(name="x"), model.addVar(name="y")
    model.setObjective(3.5)
    assert objective(model, x, y) == [0.0, 0.0, 3.5]
    model.setObjective(x)
    assert objective(model, x, y) == [1.0, 0.0, 0.0]
    model.setObjective(x + x + 0 * y)
    assert objective(model, x, y) == [2.0, 0.0, 0.0]
    model.setObjective(x * y + x * y + x + x, ZMR.MAXIMIZE)
    lines = lp_rows(model, tmp_path)
    assert "Maximize" in lines
    assert "obj: + 2 x + 0 y + [ 4 x * y ] / 2" in lines
    model.setObjective(QuadExpr(x + 1), 1.0)
    lines = lp_rows(model, tmp_path)
    assert "Minimize" in lines and "obj: + x + 0 y + 1" in lines


def test_setobjective_sense_and_bad_input(model):
    x = model.addVar()
    model.setObjective(x, -1.5)
    model.update()
    assert model.ModelSense == -1
    with pytest.raises(ValueError):
        model.setObjective(x, "up")
    with pytest.raises(ZemlorError) as e:
        model.setObjective(x <= 1)
    assert (e.value.errno, e.value.message) == (-1, "Unable to convert argument to an expression")


def test_setobjective_refuses_foreign_and_keeps_old_objective(model, tmp_path):
    other = Model("other")
    ox = other.addVar()
    x = model.addVar(name="x")
    model.setObjective(2 * x)
    for bad in (x + ox, x * ox):
        with pytest.raises(ZemlorError) as e:
            model.setObjective(bad)
        assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "Variable not in model")
    lazy(model)
    pending = model.addVar()
    with pytest.raises(ZemlorError, match="Variable not in model"):
        model.setObjective(pending)
    assert objective(model, x) == [2.0, 0.0]
    other.dispose()


def test_setobjectiven(model):
    x, y = model.addVar(), model.addVar()
    model.setObjectiveN(x + 2 * y + 3, 0, name="first")
    model.setObjectiveN(5, 1, priority=2, weight=0.5)
    model.update()
    assert model.NumObj == 2
    model.setParam("ObjNumber", 0)
    assert (model.ObjNName, model.ObjNCon, x.ObjN, y.ObjN) == ("first", 3.0, 1.0, 2.0)
    model.setParam("ObjNumber", 1)
    assert (model.ObjNCon, model.ObjNPriority, model.ObjNWeight) == (5.0, 2, 0.5)


@pytest.mark.parametrize(
    "expr, kwargs, exc, message",
    [
        (lambda x: x * x, {}, ZemlorError, "Objective must be linear for multi-objective model"),
        (lambda x: QuadExpr(x), {}, ZemlorError, "Objective must be linear for multi-objective model"),
        (lambda x: x, {"name": None}, AttributeError, None),
        (lambda x: x, {"priority": "high"}, TypeError, None),
    ],
)
def test_setobjectiven_refusals(model, expr, kwargs, exc, message):
    x = model.addVar()
    with pytest.raises(exc) as e:
        model.setObjectiveN(expr(x), 0, **kwargs)
    if message:
        assert (e.value.errno, e.value.message) == (-1, message)
    model.update()
    assert model.NumObj in (0, 1) and x.ObjN == 0.0


def test_setpwlobj(model):
    x = model.addVar()
    assert model.setPWLObj(x, [1, 2, 3], [1, 2, 4]) is None
    for first in (x + 1, 3):
        with pytest.raises(ZemlorError) as e:
            model.setPWLObj(first, [1], [1, 2])
        assert (e.value.errno, e.value.message) == (-1, "First argument must be a Var")
    with pytest.raises(ZemlorError) as e:
        model.setPWLObj(x, [1, 2, 3], [1, 2])
    assert (e.value.errno, e.value.message) == (-1, "Arguments x and y must have the same length")
    other = Model("other")
    ox = other.addVar()
    with pytest.raises(ZemlorError) as e:
        model.setPWLObj(ox, [1, 2], [1, 2])
    assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "Variable not in model")
    other.dispose()


def test_setpwlobj_passes_unnumbered_variable_to_library(model):
    lazy(model)
    x = model.addVar()
    with pytest.raises(ZemlorError) as e:
        model.setPWLObj(x, [1, 2], [1, 2])
    assert e.value.errno not in (0, -1, NOT_IN_MODEL)


# ---- remove and chgCoeff ----


def test_remove_marks_and_update_applies(model):
    x, y, z = (model.addVar(name=n) for n in "xyz")
    c = model.addConstr(x + y <= 1)
    model.remove({"a": x, "b": [y, (y,)]})
    assert (x._colno, y._colno, x.index) == (-3, -4, 0)
    assert model._Model__delvars is True
    model.remove(c)
    model.update()
    assert (x._colno, y._colno, z.index, c._rowno) == (-2, -2, 0, -2)
    assert model.NumVars == 1 and model.NumConstrs == 0
    model.remove([x, [], {}])  # removed handles pass silently


@pytest.mark.parametrize(
    "item, message",
    [
        (
            lambda m, o: m._Model__vars[0] + 1,
            "Item to be removed not a Var, Constr, SOS, QConstr, or GenConstr",
        ),
        (lambda m, o: {1, 2}, "Item to be removed not a Var, Constr, SOS, QConstr, or GenConstr"),
        (lambda m, o: o, "Item to be removed is not in model"),
    ],
)
def test_remove_refusals(model, item, message):
    model.addVar()
    other = Model("other")
    ox = other.addVar()
    with pytest.raises(ZemlorError) as e:
        model.remove(item(model, ox))
    assert (e.value.errno, e.value.message) == (-1, message)
    other.dispose()


def test_remove_stops_at_first_failure_without_rollback(model):
    other = Model("other")
    ox = other.addVar()
    x, y = model.addVar(), model.addVar()
    with pytest.raises(ZemlorError, match="is not in model"):
        model.remove([x, ox, y])
    assert (x._colno, y._colno) == (-3, 1)
    lazy(model)
    pending = model.addVar()
    with pytest.raises(ZemlorError) as e:
        model.remove(pending)
    assert e.value.message == "Tried to remove a variable that does not exist"
    other.dispose()


def test_chgcoeff(model, tmp_path):
    x, y = model.addVar(name="x"), model.addVar(name="y")
    c = model.addConstr(x + y <= 1, "c")
    model.chgCoeff(c, x, 3.0)
    model.chgCoeff(newvalue=0.0, var=y, constr=c)
    assert row_of(lp_rows(model, tmp_path), "c") == "c: + 3 x <= 1"


def test_chgcoeff_refusals(model):
    other = Model("other")
    ox = other.addVar()
    oc = other.addConstr(ox <= 1)
    x = model.addVar()
    c = model.addConstr(x <= 1)
    q = model.addConstr(x * x <= 1)
    model.update()
    with pytest.raises(ZemlorError) as e:
        model.chgCoeff(oc, ox, 1.0)  # the variable is judged first
    assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "Variable not in model")
    with pytest.raises(ZemlorError, match="Constraint not in model"):
        model.chgCoeff(oc, x, 1.0)
    with pytest.raises(TypeError, match="is not a linear constraint"):
        model.chgCoeff(q, x, 1.0)
    with pytest.raises(TypeError, match="is not a variable"):
        model.chgCoeff(c, 5, 1.0)
    with pytest.raises(TypeError):
        model.chgCoeff(c, x, "one")
    other.dispose()


# ---- the main road ----


def test_transport_model_builds_as_written(model, tmp_path):
    supply = {"A": 20, "B": 30}
    demand = {"x": 10, "y": 25, "z": 15}
    cost = {("A", "x"): 2, ("A", "y"): 4, ("A", "z"): 5, ("B", "x"): 3, ("B", "y"): 1, ("B", "z"): 7}
    arcs = zp.tuplelist(cost)
    flow = model.addVars(arcs, obj=cost, name="flow")
    out = model.addConstrs((flow.sum(s, "*") <= supply[s] for s in supply), name="supply")
    inc = model.addConstrs(
        (zp.quicksum(flow[s, d] for s in supply) == demand[d] for d in demand), name="demand"
    )
    model.setObjective(flow.prod(cost), ZMR.MINIMIZE)
    model.update()
    assert (model.NumVars, model.NumConstrs, model.NumNZs) == (6, 5, 12)
    assert sorted(out) == ["A", "B"] and sorted(inc) == ["x", "y", "z"]
    assert out["A"].ConstrName == "supply[A]" and flow["B", "y"].VarName == "flow[B,y]"
    assert [flow[a].Obj for a in arcs] == [cost[a] for a in arcs]
    assert (inc["y"].RHS, inc["y"].Sense) == (25.0, "=")
    if hasattr(model, "optimize"):
        try:
            model.optimize()
        except NotImplementedError:
            return
        # A serves z fully (saving 2 a unit over B) and x with what is left.
        assert model.ObjVal == pytest.approx(5 * 15 + 2 * 5 + 3 * 5 + 1 * 25)


# ---- setMObjective, over a stand-in for the matrix variables ----


class VarVector:
    """The face of a one-dimensional matrix of variables that the matrix
    objective reads: its shape, index array and element array."""

    def __init__(self, vars):
        import numpy

        self._vars = list(vars)
        self.shape = (len(self._vars),)
        self._vararr = numpy.array(self._vars + [None], dtype=object)[:-1]

    def _idxarr(self):
        import numpy

        return numpy.array([v._colno for v in self._vars], dtype=numpy.int64)


class VectorModel(Model):
    def _createX(self, x):
        if x is None:
            return VarVector(self.getVars())
        return x if isinstance(x, VarVector) else VarVector(x)


@pytest.fixture
def vmodel():
    pytest.importorskip("numpy")
    pytest.importorskip("scipy.sparse")
    m = VectorModel("matrix")
    yield m
    m.dispose()


def test_setmobjective_linear_and_quadratic(vmodel, tmp_path):
    import numpy

    x, y = vmodel.addVar(name="x"), vmodel.addVar(name="y")
    vmodel.update()
    vmodel.setMObjective(None, numpy.array([1.0, 2.0]), 3.0)
    assert objective(vmodel, x, y) == [1.0, 2.0, 3.0]
    Q = numpy.array([[1.0, 2.0], [0.0, 1.0]])
    vmodel.setMObjective(Q, None, 0.0, [y, x], [y, x], sense=ZMR.MAXIMIZE)
    lines = lp_rows(vmodel, tmp_path)
    assert "Maximize" in lines
    # y*y + 2 y*x + x*x, the pair (y, x) merged with (x, y) by the cleaning.
    assert "obj: + 0 x + 0 y + [ 2 y^2 + 4 x * y + 2 x^2 ] / 2" in lines
    vmodel._v811_setMObjective(None, None)
    assert objective(vmodel, x, y) == [0.0, 0.0, 0.0]


@pytest.mark.parametrize(
    "args, message",
    [
        (lambda np, v: (None, np.ones((2, 1)), 0.0), "'c' argument must be a 1-D array"),
        (lambda np, v: (None, np.ones(3), 0.0), "Incompatible 'c' argument length"),
        (lambda np, v: (np.ones((3, 2)), None, 0.0, v, v[:1]), "Q and x dimensions do not match"),
    ],
)
def test_setmobjective_shape_refusals(vmodel, args, message):
    import numpy

    v = [vmodel.addVar(obj=1.0), vmodel.addVar()]
    vmodel.update()
    with pytest.raises(ZemlorError) as e:
        vmodel.setMObjective(*args(numpy, v))
    assert (e.value.errno, e.value.message) == (-1, message)
    assert objective(vmodel, *v) == [1.0, 0.0, 0.0]


def test_setmobjective_refuses_variables_of_another_model(vmodel):
    import numpy

    other = Model("other")
    ox = other.addVar()
    other.update()
    x = vmodel.addVar(obj=1.0)
    vmodel.update()
    with pytest.raises(ZemlorError) as e:
        vmodel.setMObjective(None, numpy.array([5.0]), 0.0, xc=[ox])
    assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "Variable not in model")
    assert objective(vmodel, x) == [1.0, 0.0]
    other.dispose()


# Above the size from which addVars remembers the numbers of its handles, so
# that an objective over them finds each number from the handle's address.
GROUP = 2000


@pytest.mark.parametrize("tail", ["group only", "then a single variable", "then a foreign variable"])
def test_setobjective_over_a_group_of_variables(model, tail):
    x = model.addVars(GROUP)
    single = model.addVar()
    model.setObjective(7 * single)
    expr = zp.quicksum((i % 7) * x[i] for i in range(GROUP)) + 2 * x[3]
    expected = [float(i % 7) for i in range(GROUP)] + [0.0]
    expected[3] += 2.0
    if tail == "then a foreign variable":
        other = Model("other")
        expr += other.addVar() + x[11]
        with pytest.raises(ZemlorError) as e:
            model.setObjective(expr)
        assert (e.value.errno, e.value.message) == (NOT_IN_MODEL, "Variable not in model")
        other.dispose()
        expected = [0.0] * GROUP + [7.0]  # the objective before stays
    else:
        if tail == "then a single variable":
            expr += 5 * single - x[10]
            expected[GROUP] = 5.0
            expected[10] -= 1.0
        model.setObjective(expr)
    model.update()
    assert model.getAttr("Obj", list(x.values()) + [single]) == expected
