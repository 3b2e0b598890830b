"""The model's reports (statistics, solution quality, attribute tables, the
listing) and the model members that write their notices through the message
channel. Every report line is read where users see it: the zemlorpy logger,
fed by the model's log callback."""

import ctypes
import warnings

import pytest

import zemlorpy
from zemlorpy import ZMR, ZemlorError

import model_support as support


@pytest.fixture
def talk(env, log):
    """A model whose log reaches the logger, and the log cleared of its
    creation; call it with a model to switch that one on instead."""
    made = []

    def make(m=None, name="m"):
        if m is None:
            m = zemlorpy.Model(name, env)
            made.append(m)
        m.Params.OutputFlag = 1
        log.clear()
        return m

    yield make
    for m in made:
        m.dispose()


def quiet(m):
    m.Params.OutputFlag = 0
    return m


# ---- statistics ----


def faked(env, **attrs):
    """A model whose named attributes answer as given (a callable raises)."""

    def as_property(value):
        if callable(value):
            return property(lambda self: value())
        return property(lambda self: value)

    cls = type("Faked", (zemlorpy.Model,), {k: as_property(v) for k, v in attrs.items()})
    m = cls("m", env)
    m.Params.OutputFlag = 1
    return m


def stats_model(env, ints=1, bins=2, sos=True):
    m = zemlorpy.Model("", env)
    kinds = ["C"] * (10 - ints - bins) + ["I"] * ints + ["B"] * bins
    xs = [
        m.addVar(
            lb=1 if i == 0 else 0,
            ub=100 if i < 3 else (1 if k == "B" else 1e100),
            obj=[0.5, 4][i] if i < 2 else 0,
            vtype=k,
            name="v%d" % i,
        )
        for i, k in enumerate(kinds)
    ]
    m.addConstr(zemlorpy.quicksum(xs) <= 2)
    m.addConstr(zemlorpy.quicksum(12.5 * v for v in xs) <= 1e6)
    m.addConstr(zemlorpy.quicksum(xs[:5]) <= 3)
    m.update()
    if sos:
        support.add_sos(m, [0, 1])
        m.update()
    return m


def test_statistics_report(env, talk, log):
    m = talk(stats_model(env))
    assert m.printStats() is None
    assert log.lines == [
        "",
        "Statistics for model Unnamed:",
        "  Linear constraint matrix    : 3 Constrs, 10 Vars, 25 NZs",
        "  Variable types              : 7 Continuous,",
        "3 Integer (2 Binary)",
        "  SOS constraints             : 1",
        "  Matrix coefficient range    : [ 1, 12.5 ]",
        "  Objective coefficient range : [ 0.5, 4 ]",
        "  Variable bound range        : [ 1, 100 ]",
        "  RHS coefficient range       : [ 2, 1e+06 ]",
    ]
    m.dispose()


@pytest.mark.parametrize(
    "ints, bins, types",
    [
        (0, 0, []),
        (2, 0, ["  Variable types              : 8 Continuous,", "2 Integer"]),
        (0, 1, ["  Variable types              : 9 Continuous,", "1 Integer (1 Binary)"]),
    ],
)
def test_statistics_variable_type_lines(env, talk, log, ints, bins, types):
    m = talk(stats_model(env, ints, bins, sos=False))
    m.ModelName = "named model"
    m.update()
    log.clear()
    m.printStats()
    assert log.lines[1] == "Statistics for model named model:"
    assert log.lines[3:-4] == types
    assert len(log.lines) == 7 + len(types)
    m.dispose()


def test_statistics_of_special_parts(talk, log):
    m = talk()
    x = m.addVar(name="x")
    y = m.addVar(name="y")
    m.addQConstr(x * x + x * y <= 4)
    m.setPWLObj(y, [0, 1], [0, 1])
    m.update()
    log.clear()
    m.printStats()
    assert log.lines[3:5] == [
        "  PWL Objective variables     : 1",
        "  Quadratic constraints       : 1 Constrs, 2 NZs",
    ]
    assert len(log.lines) == 9


def test_statistics_number_forms(env, log):
    inf = float("inf")
    m = faked(
        env,
        MinCoeff=3.0,
        MaxCoeff=12.5,
        MinBound=-inf,
        MaxBound=inf,
        MinRHS=1e-5,
        MaxRHS=1e6,
        NumGenConstrs=2,
    )
    log.clear()
    m.printStats()
    assert log.lines[3:] == [
        "  General constraints         : 2 Constrs",
        "  Matrix coefficient range    : [ 3, 12.5 ]",
        "  Objective coefficient range : [ 0, 0 ]",
        "  Variable bound range        : [ -inf, inf ]",
        "  RHS coefficient range       : [ 1e-05, 1e+06 ]",
    ]
    m.dispose()


def test_statistics_of_a_freed_model_write_nothing(env, log):
    m = zemlorpy.Model("gone", env)
    m.dispose()
    log.clear()
    with pytest.raises(ZemlorError, match="Model has already been freed"):
        m.printStats()
    with pytest.raises(TypeError):
        zemlorpy.Model.printStats(m, 1)
    assert log.lines == []


# ---- solution quality ----


def missing():
    raise AttributeError("not available")


def test_quality_of_a_solved_mip(talk, log):
    m = talk(name="m")
    x = m.addVar(vtype=ZMR.INTEGER, ub=3, obj=-1, name="x")
    m.addConstr(x <= 2.5)
    quiet(m).optimize()
    talk(m)
    m.printQuality()
    assert log.lines == [
        "",
        "Solution quality statistics for model m :",
        "  Maximum violation:",
        "    Bound       : 0.00000000e+00",
        "    Constraint  : 0.00000000e+00",
        "    Integrality : 0.00000000e+00",
    ]


def test_quality_of_a_solved_lp(talk, log):
    m = talk(name="")
    x = m.addVar(ub=4, obj=-1, name="x")
    m.addConstr(x <= 3)
    quiet(m).optimize()
    talk(m)
    m.printQuality()
    assert log.lines[:3] == [
        "",
        "Solution quality statistics for model Unnamed :",
        "  Maximum violation (unscaled/scaled):",
    ]
    assert log.lines[3:] == [
        "    Bound           : 0.00000000e+00 / 0.00000000e+00",
        "    Constraint      : 0.00000000e+00 / 0.00000000e+00",
        "    Dual            : 0.00000000e+00 / 0.00000000e+00",
    ]


def test_quality_names_the_violating_objects(env, log):
    m = faked(
        env,
        IsMIP=1,
        SolCount=1,
        BoundVio=0.5,
        ConstrVio=2.0,
        IntVio=1e-7,
        BoundVioIndex=missing,
        ConstrVioIndex=1,
        IntVioIndex=0,
    )
    x = m.addVar(name="x")
    m.addConstr(x <= 1, "first")
    m.addConstr(x >= 0, "second")
    m.update()
    log.clear()
    m.printQuality()
    assert log.lines[3:] == [
        "    Bound       : 5.00000000e-01",  # its index cannot be read: no name
        "    Constraint  : 2.00000000e+00 (second)",
        "    Integrality : 1.00000000e-07 (x)",
    ]
    m.dispose()


@pytest.mark.parametrize(
    "compl, line",
    [
        (1e-12, None),
        (2e-12, "    Complementarity : 2.00000000e-12" + " " * 17 + " (y)"),
    ],
)
def test_quality_complementarity_and_missing_duals(env, log, compl, line):
    m = faked(
        env,
        IsMIP=0,
        BoundVio=0.0,
        BoundSVio=0.0,
        ConstrVio=0.0,
        ConstrSVio=0.0,
        DualVio=missing,
        ComplVio=compl,
        ComplVioIndex=1,
    )
    m.addVar(name="x")
    m.addVar(name="y")
    m.update()
    log.clear()
    m.printQuality()
    assert not any("Dual" in text for text in log.lines)
    assert log.lines[-1] == (line if line else "    Constraint      : 0.00000000e+00 / 0.00000000e+00")
    assert len(log.lines) == 5 + (line is not None)
    m.dispose()


@pytest.mark.parametrize("mip", [0, 1])
def test_quality_without_a_solution(talk, log, mip):
    m = talk()
    m.addVar(vtype=ZMR.INTEGER if mip else ZMR.CONTINUOUS)
    m.update()
    log.clear()
    with pytest.raises(ZemlorError) as info:
        m.printQuality()
    assert (info.value.errno, info.value.message) == (0, "No solution information available")
    assert log.lines == ["", "Solution quality statistics for model m :"]


def add_genconstr_abs(m, resvar, argvar):
    lib = support.lib()
    rc = lib.ZMRaddgenconstrAbs(support.cmodel(m), None, ctypes.c_int(resvar), ctypes.c_int(argvar))
    assert rc == 0


def add_qconstr(m, var):
    lib = support.lib()
    one = (ctypes.c_int * 1)(var)
    coef = (ctypes.c_double * 1)(1.0)
    rc = lib.ZMRaddqconstr(
        support.cmodel(m), 0, None, None, 1, one, one, coef, ctypes.c_char(b"<"), ctypes.c_double(1.0), None
    )
    assert rc == 0


def test_combined_constraint_index_names(env):
    capsule = support.new_cmodel(env)
    support.add_vars(capsule, 3)
    for _ in range(5):
        support.add_constr(capsule, [0], [1.0])
    add_qconstr(capsule, 0)
    support.add_sos(capsule, [0, 1])
    support.add_sos(capsule, [1, 2])
    add_genconstr_abs(capsule, 0, 1)
    add_genconstr_abs(capsule, 1, 2)
    m = zemlorpy.Model(env=env, cmodel=capsule)
    m.getConstrs()[1].ConstrName = "named"
    m.update()
    names = [m._getConstrName(i) for i in range(10)]
    assert names == ["R0", "named", "R2", "R3", "R4", "QC0", "SOS0", "SOS1", "GC0", "GC1"]
    with pytest.raises(IndexError):
        m._getConstrName(index=10)
    m.dispose()


# ---- attribute tables ----


@pytest.fixture
def xy(talk):
    m = talk()
    m.addVar(obj=1.5, name="x")
    m.addVar(obj=0.0, name="y")
    m.addVar(obj=-2.0, name="z1")
    m.update()
    return m


def test_attribute_table(xy, log):
    xy.printAttr("Obj")
    expected = [
        "",
        "%12s %12s " % ("Variable", "Obj"),
        "-" * 25,
        "%12s %12s " % ("x", "1.5"),
        "%12s %12s " % ("z1", "-2"),
    ]
    assert log.lines == expected
    log.clear()
    xy.printAttr(["Obj"])
    assert log.lines == expected
    log.clear()
    xy.printAttr(["Obj", "VarName"], filter="?")  # a text column shows every row
    assert log.lines[3:] == ["%12s %12g %12s " % (n, v, n) for n, v in (("x", 1.5), ("y", 0))]


@pytest.mark.parametrize("value, shown", [(1e-6, False), (-1e-6, False), (1.5e-6, True), (-2e-6, True)])
def test_attribute_table_leaves_out_values_near_zero(talk, log, value, shown):
    m = talk()
    m.addVar(obj=value, name="v")
    m.update()
    log.clear()
    m.printAttr("Obj")
    assert len(log.lines) == 3 + shown


def test_attribute_table_of_model_attributes_and_sos(env, talk, log):
    m = talk(stats_model(env))
    m.printAttr(["NumVars", "ModelName"], "nothing")
    assert log.lines == ["", "%12s %12s " % ("NumVars", "ModelName"), "-" * 25, "%12g %12s " % (10, "")]
    log.clear()
    m.printAttr([])
    assert log.lines == ["", "", "", ""]
    m.dispose()
    capsule = support.new_cmodel(env)
    support.add_vars(capsule, 2)
    support.add_sos(capsule, [0, 1])
    m = talk(zemlorpy.Model(env=env, cmodel=capsule))
    force = m.getAttr("IISSOSForce", m.getSOSs())[0]
    m.printAttr("IISSOSForce")
    assert log.lines[1:] == ["%12s %12s " % ("SOS", "IISSOSForce"), "-" * 25, "%12s %12g " % ("SOS0", force)]
    m.dispose()


@pytest.mark.parametrize(
    "attrname, error, text",
    [
        (5, ZemlorError, "Invalid argument"),
        (["Obj", "RHS"], ZemlorError, "Attribute types are not compatible"),
        ("NoSuchAttribute", AttributeError, "'zemlorpy.Model' object has no attribute 'NoSuchAttribute'"),
    ],
)
def test_attribute_table_refusals_write_nothing(xy, log, attrname, error, text):
    with pytest.raises(error) as info:
        xy.printAttr(attrname)
    assert str(info.value) == text
    assert log.lines == []


# ---- the listing ----


def display(m, *args):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        m.display(*args)
    assert all(
        w.category is DeprecationWarning and str(w.message) == "Model.display() is deprecated" for w in caught
    )
    return len(caught)


def test_listing(talk, log):
    m = talk()
    inf = ZMR.INFINITY
    v = {}
    for name, lb, ub, vtype in [
        ("x", 0, inf, "C"),
        ("y", -inf, inf, "C"),
        ("z", 2, 2, "C"),
        ("b", 0, 1, "B"),
        ("c", 1, 1, "B"),
        ("n", 0, 10, "I"),
        ("m", 0, inf, "I"),
        ("w", -inf, 5, "C"),
        ("u", 2, inf, "C"),
        ("k", 0, 5e9, "I"),
    ]:
        v[name] = m.addVar(lb=lb, ub=ub, vtype=vtype, name=name)
    m.addConstr(v["x"] + 2 * v["y"] <= 4, "c0")
    m.addConstr(v["z"] - v["n"] >= -1, "c1")
    m.addQConstr(v["x"] * v["x"] + 2 * v["y"] <= 9, "q0")
    m.setObjective(v["x"] + v["y"], ZMR.MAXIMIZE)
    m.update()
    log.clear()
    assert display(m) == 1 + 2 + 1
    assert log.lines == [
        "Maximize",
        "  x + y",
        "Subject To",
        "  c0: x + 2.0 y <= 4",
        "  c1: z + -1.0 n >= -1",
        "  q0: 2.0 y + [ x ^ 2 ] <= 9",
        "Bounds",
        "  y free",
        "  z = 2",
        "  c = 1",
        "  0 <= n <= 10",
        "  -inf <= w <= 5",
        "  2 <= u <= inf",
        "Binaries",
        "  ['b', 'c']",
        "General Integers",
        "  ['n', 'm', 'k']",
    ]


def test_listing_of_an_empty_model_and_of_other_objects(talk, log):
    m = talk()
    assert display(m) == 1
    assert log.lines == ["Minimize", "  %s" % zemlorpy.LinExpr(), "Subject To"]
    x = m.addVar()
    m.update()
    log.clear()
    assert display(m, x) == 1 and display(m, 5) == 1
    assert log.lines == []


def test_listing_cuts_a_long_row_at_blanks(talk, log):
    m = talk()
    xs = [m.addVar(name="variable_%02d" % i) for i in range(20)]
    c = m.addConstr(zemlorpy.quicksum(xs) <= 1, "long")
    m.update()
    log.clear()
    display(m, c)
    # Every piece but the last is stripped, the entry's own indent too.
    assert len(log.lines) > 1 and log.lines[0].startswith("long: variable_00 + variable_01")
    assert all(len(line) < 90 for line in log.lines[:-1])
    assert log.lines[-1].endswith("variable_19 <= 1")


def test_listing_of_a_freed_model(env, log):
    m = zemlorpy.Model("gone", env)
    m.dispose()
    log.clear()
    with pytest.raises(ZemlorError, match="Model has already been freed"):
        display(m)
    assert log.lines == []


# ---- members that write notices through the channel ----


def test_notices_of_the_model_core_reach_the_log(talk, log, tmp_path, monkeypatch):
    m = talk()
    m.reset()
    assert log.lines == ["Discarded solution information"]
    log.clear()
    monkeypatch.chdir(tmp_path)
    assert m.read("nothing*.mst") is None
    assert log.lines == ["No file matching 'nothing*.mst' found"]
    log.clear()
    assert m.getParamInfo("*Limit*") is None
    assert log.lines[0].startswith("Matching parameters:['") and len(log.lines) > 1
    assert all(len(line) <= 90 for line in log.lines)
    log.clear()
    assert m.getParamInfo("NoSuchThing") is None
    assert log.lines == ["No parameters matching 'NoSuchThing' found"]
    assert print(m) is None


def test_reports_reach_the_log_file_and_standard_output(tmp_path, capsys):
    path = tmp_path / "model.log"
    env = zemlorpy.Env(params={"OutputFlag": 0})
    m = zemlorpy.Model("filed", env)
    m.Params.LogFile = str(path)
    m.Params.OutputFlag = 1
    capsys.readouterr()
    m.printStats()
    m.Params.LogToConsole = 0
    m.message("file only")
    out = capsys.readouterr().out
    text = path.read_text()
    assert "Statistics for model filed:\n" in out and "Statistics for model filed:\n" in text
    assert "file only\n" in text and "file only" not in out
    m.dispose()
    env.dispose()
