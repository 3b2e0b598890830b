"""The library's parameter and attribute tables, through the C calls (ctypes)."""

import ctypes
import math

import pytest

from conftest import (
    ERROR_FILE_READ,
    ERROR_FILE_WRITE,
    ERROR_INVALID_ARGUMENT,
    ERROR_UNKNOWN_PARAMETER,
    ERROR_VALUE_OUT_OF_RANGE,
)
from tables_support import row_names

INF = 1e100
MAXINT = 2000000000

c_int_p = ctypes.POINTER(ctypes.c_int)
c_double_p = ctypes.POINTER(ctypes.c_double)


# Calls of this file that the shared fixtures may not type; a signature the
# shared `lib` fixture already set is left alone.
SIGNATURES = {
    "ZMRgetparamname": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]),
    "ZMRgetparamtype": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "ZMRgetparamflags": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, c_int_p]),
    "ZMRgetintparaminfo": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p] + [c_int_p] * 4),
    "ZMRgetdblparaminfo": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p] + [c_double_p] * 4),
    "ZMRgetstrparaminfo": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p],
    ),
    "ZMRgetlongstrparam": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, c_int_p],
    ),
    "ZMRsetintparam": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
    "ZMRsetdblparam": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_double]),
    "ZMRsetstrparam": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
    "ZMRresetparams": (ctypes.c_int, [ctypes.c_void_p]),
    "ZMRreadparams": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "ZMRwriteparams": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "ZMRgeterrormsg": (ctypes.c_char_p, [ctypes.c_void_p]),
    "ZMRgetattrinfo": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, c_int_p, c_int_p, c_int_p]),
    "ZMRgetnumattributes": (ctypes.c_int, [ctypes.c_void_p]),
    "ZMRgetattrname": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]),
    "ZMRgetnumbatchattributes": (ctypes.c_int, [ctypes.c_void_p]),
    "ZMRgetbatchattrname": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]),
    "ZMRtables_numparams": (ctypes.c_int, []),
    "ZMRtables_paramname": (ctypes.c_char_p, [ctypes.c_int]),
    "ZMRtables_numattrs": (ctypes.c_int, []),
    "ZMRtables_attrname": (ctypes.c_char_p, [ctypes.c_int]),
    "ZMRtables_paramhelp": (ctypes.c_char_p, [ctypes.c_char_p]),
}


@pytest.fixture(scope="module")
def lib(lib):
    for name, (restype, argtypes) in SIGNATURES.items():
        fn = getattr(lib, name)
        if fn.argtypes is None:
            fn.restype = restype
            fn.argtypes = argtypes
    return lib


def param_names(lib, env):
    names = []
    for i in range(lib.ZMRgetnumparams(env)):
        p = ctypes.c_char_p()
        assert lib.ZMRgetparamname(env, i, ctypes.byref(p)) == 0
        names.append(p.value.decode())
    return names


def int_info(lib, env, name):
    out = [ctypes.c_int(-7) for _ in range(4)]
    code = lib.ZMRgetintparaminfo(env, name.encode(), *map(ctypes.byref, out))
    return code, tuple(v.value for v in out)


def dbl_info(lib, env, name):
    out = [ctypes.c_double(-7.0) for _ in range(4)]
    code = lib.ZMRgetdblparaminfo(env, name.encode(), *map(ctypes.byref, out))
    return code, tuple(v.value for v in out)


def str_value(lib, env, name):
    buf = ctypes.create_string_buffer(4096)
    length = ctypes.c_int(-1)
    assert lib.ZMRgetlongstrparam(env, name.encode(), buf, 4096, ctypes.byref(length)) == 0
    return buf.value.decode()


def flags_of(lib, env, name):
    flags = ctypes.c_int(-7)
    code = lib.ZMRgetparamflags(env, name.encode(), ctypes.byref(flags))
    return code, flags.value


# ---------------------------------------------------------------------------
# The parameter table


def test_parameter_names_are_listed_once_in_a_stable_order(lib, env):
    names = param_names(lib, env)
    assert names == row_names("params")
    assert len({n.upper() for n in names}) == len(names)
    # Change lists follow table order and must show Threads before Method.
    assert names.index("Threads") + 1 == names.index("Method")
    assert names[0] == "BarIterLimit" and names[-1] == "UpdateMode"
    assert param_names(lib, env) == names


def test_every_listed_name_is_typed_in_any_letter_case(lib, env):
    for name in param_names(lib, env):
        types = {lib.ZMRgetparamtype(env, v.encode()) for v in (name, name.upper(), name.lower())}
        assert len(types) == 1 and types.pop() in (1, 2, 3), name


@pytest.mark.parametrize("name", ["", "Thr*", "Threads ", "_Threads", "NotAParameter", "x" * 300])
def test_names_that_are_not_exact_parameter_names_are_unknown(lib, env, name):
    assert lib.ZMRgetparamtype(env, name.encode()) == -1
    assert flags_of(lib, env, name) == (ERROR_UNKNOWN_PARAMETER, -7)
    assert int_info(lib, env, name) == (ERROR_UNKNOWN_PARAMETER, (-7, -7, -7, -7))


@pytest.mark.parametrize(
    "name, expected",
    [
        ("TimeLimit", (INF, 0.0, INF, INF)),
        ("MIPGap", (1e-4, 0.0, INF, 1e-4)),
        ("FeasibilityTol", (1e-6, 1e-9, 1e-2, 1e-6)),
        ("BestObjStop", (-INF, -INF, INF, -INF)),
    ],
)
def test_double_parameter_ranges_and_defaults(lib, env, name, expected):
    assert lib.ZMRgetparamtype(env, name.encode()) == 2
    assert dbl_info(lib, env, name) == (0, expected)


@pytest.mark.parametrize(
    "name, expected",
    [
        ("Cuts", (-1, -1, 3, -1)),
        ("Presolve", (-1, -1, 2, -1)),
        ("Method", (-1, -1, 5, -1)),
        ("MIPFocus", (0, 0, 3, 0)),
        ("PartitionPlace", (15, 0, 31, 15)),
        ("UpdateMode", (1, 0, 1, 1)),
        ("OutputFlag", (1, 0, 1, 1)),
        ("LogToConsole", (1, 0, 1, 1)),
        ("Threads", (0, 0, 1024, 0)),
        ("ObjNumber", (0, 0, MAXINT, 0)),
        ("ScenarioNumber", (0, 0, MAXINT, 0)),
        ("SolutionNumber", (0, 0, MAXINT, 0)),
    ],
)
def test_integer_parameter_ranges_and_defaults(lib, env, name, expected):
    assert lib.ZMRgetparamtype(env, name.encode()) == 1
    assert int_info(lib, env, name) == (0, expected)


@pytest.mark.parametrize("name, default", [("NodefileDir", "."), ("LogFile", ""), ("SolFiles", "")])
def test_string_parameter_defaults(lib, env, name, default):
    assert lib.ZMRgetparamtype(env, name.encode()) == 3
    buf = ctypes.create_string_buffer(512)
    assert lib.ZMRgetstrparaminfo(env, name.encode(), None, buf) == 0
    assert buf.value.decode() == default


def test_only_secrets_and_unlisted_parameters_carry_flags(lib, env):
    flagged = {}
    for name in param_names(lib, env):
        code, flags = flags_of(lib, env, name)
        assert code == 0
        if flags:
            flagged[name] = flags
    assert flagged == {
        "DistributedMIPJobs": 0x10,
        "WorkerPassword": 0x20,
        "ServerPassword": 0x20,
        "ServiceHost": 0x10,
        "JobID": 0x10,
    }


# ---------------------------------------------------------------------------
# Setting parameters


@pytest.mark.parametrize(
    "call, name, value, code",
    [
        ("ZMRsetintparam", "Threads", -1, ERROR_VALUE_OUT_OF_RANGE),
        ("ZMRsetintparam", "UpdateMode", 2, ERROR_VALUE_OUT_OF_RANGE),
        ("ZMRsetintparam", "TimeLimit", 5, ERROR_INVALID_ARGUMENT),
        ("ZMRsetdblparam", "Threads", 2.0, ERROR_INVALID_ARGUMENT),
        ("ZMRsetstrparam", "Threads", b"2", ERROR_INVALID_ARGUMENT),
        ("ZMRsetdblparam", "FeasibilityTol", 1.0, ERROR_VALUE_OUT_OF_RANGE),
        ("ZMRsetdblparam", "TimeLimit", -1.0, ERROR_VALUE_OUT_OF_RANGE),
        ("ZMRsetdblparam", "TimeLimit", math.nan, ERROR_VALUE_OUT_OF_RANGE),
        ("ZMRsetdblparam", "TimeLimit", -math.inf, ERROR_VALUE_OUT_OF_RANGE),
        ("ZMRsetdblparam", "NoSuchParameter", 1.0, ERROR_UNKNOWN_PARAMETER),
        ("ZMRsetstrparam", "NodefileDir", b"a\nThreads 4", ERROR_INVALID_ARGUMENT),
    ],
)
def test_refused_sets_change_nothing(lib, env, call, name, value, code):
    before = [(n, lib.ZMRgetparamtype(env, n.encode())) for n in param_names(lib, env)]
    snapshot = {
        n: (int_info(lib, env, n) if t == 1 else dbl_info(lib, env, n) if t == 2 else str_value(lib, env, n))
        for n, t in before
    }
    assert getattr(lib, call)(env, name.encode(), value) == code
    assert lib.ZMRgeterrormsg(env)
    after = {
        n: (int_info(lib, env, n) if t == 1 else dbl_info(lib, env, n) if t == 2 else str_value(lib, env, n))
        for n, t in before
    }
    assert after == snapshot


@pytest.mark.parametrize(
    "name, value, stored",
    [
        ("TimeLimit", math.inf, INF),
        ("TimeLimit", 1e300, INF),
        ("Cutoff", -math.inf, -INF),
        ("BestBdStop", -1e200, -INF),
        ("MIPGap", 0.0, 0.0),
    ],
)
def test_doubles_at_or_beyond_infinity_are_stored_as_the_library_bound(lib, env, name, value, stored):
    assert lib.ZMRsetdblparam(env, name.encode(), value) == 0
    assert dbl_info(lib, env, name)[1][0] == stored


def test_names_are_set_without_regard_to_case_and_reset_restores_defaults(lib, env):
    assert lib.ZMRsetintparam(env, b"threads", 2) == 0
    assert lib.ZMRsetdblparam(env, b"TIMELIMIT", 10.0) == 0
    assert lib.ZMRsetstrparam(env, b"nodefiledir", b"/tmp/nodes") == 0
    assert int_info(lib, env, "Threads")[1][0] == 2
    assert dbl_info(lib, env, "TimeLimit")[1][0] == 10.0
    assert str_value(lib, env, "NodefileDir") == "/tmp/nodes"
    assert lib.ZMRresetparams(env) == 0
    assert int_info(lib, env, "Threads")[1][0] == 0
    assert dbl_info(lib, env, "TimeLimit")[1][0] == INF
    assert str_value(lib, env, "NodefileDir") == "."


def test_secret_values_stay_out_of_error_texts(lib, env):
    secret = b"hunter2-secret"
    assert lib.ZMRsetstrparam(env, b"ServerPassword", secret) == 0
    assert str_value(lib, env, "ServerPassword") == secret.decode()
    assert lib.ZMRsetintparam(env, b"ServerPassword", 3) == ERROR_INVALID_ARGUMENT
    assert secret not in lib.ZMRgeterrormsg(env)


# ---------------------------------------------------------------------------
# Parameter files


def test_written_file_holds_only_non_default_non_secret_values_and_reads_back(lib, env, tmp_path):
    path = tmp_path / "changed.prm"
    assert lib.ZMRsetintparam(env, b"Threads", 2) == 0
    assert lib.ZMRsetintparam(env, b"Method", 1) == 0
    assert lib.ZMRsetdblparam(env, b"MIPGap", 0.125) == 0
    assert lib.ZMRsetdblparam(env, b"TimeLimit", 1.0 / 3.0) == 0
    assert lib.ZMRsetstrparam(env, b"NodefileDir", b"dir with blanks") == 0
    assert lib.ZMRsetstrparam(env, b"WorkerPassword", b"s3cret") == 0
    assert lib.ZMRsetstrparam(env, b"ServerPassword", b"s3cret") == 0
    assert lib.ZMRwriteparams(env, str(path).encode()) == 0

    text = path.read_text()
    settings = [line.split(None, 1) for line in text.splitlines() if line and not line.startswith("#")]
    assert [name for name, _ in settings] == ["TimeLimit", "MIPGap", "NodefileDir", "Threads", "Method"]
    assert "s3cret" not in text

    assert lib.ZMRresetparams(env) == 0
    assert lib.ZMRreadparams(env, str(path).encode()) == 0
    assert dbl_info(lib, env, "TimeLimit")[1][0] == 1.0 / 3.0
    assert dbl_info(lib, env, "MIPGap")[1][0] == 0.125
    assert str_value(lib, env, "NodefileDir") == "dir with blanks"
    assert int_info(lib, env, "Threads")[1][0] == 2
    assert int_info(lib, env, "Method")[1][0] == 1
    assert str_value(lib, env, "WorkerPassword") == ""


def test_reading_accepts_comments_blank_lines_and_any_letter_case(lib, env, tmp_path):
    path = tmp_path / "in.prm"
    path.write_text(
        "# List of changed parameters\n\n"
        "timelimit      100\r\n"
        "ITERATIONLIMIT 1000\n"
        "  Threads\t4  \n"
        "Cutoff -inf\n"
    )
    assert lib.ZMRreadparams(env, str(path).encode()) == 0
    assert dbl_info(lib, env, "TimeLimit")[1][0] == 100.0
    assert dbl_info(lib, env, "IterationLimit")[1][0] == 1000.0
    assert int_info(lib, env, "Threads")[1][0] == 4
    assert dbl_info(lib, env, "Cutoff")[1][0] == -INF


@pytest.mark.parametrize(
    "bad_line, code",
    [
        ("NoSuchParameter 1", ERROR_UNKNOWN_PARAMETER),
        ("Threads many", ERROR_INVALID_ARGUMENT),
        ("Threads 2.5", ERROR_INVALID_ARGUMENT),
        ("Threads", ERROR_INVALID_ARGUMENT),
        ("Threads -1", ERROR_VALUE_OUT_OF_RANGE),
        ("Threads 1e30", ERROR_VALUE_OUT_OF_RANGE),
        ("FeasibilityTol 0.5", ERROR_VALUE_OUT_OF_RANGE),
        ("TimeLimit nan", ERROR_VALUE_OUT_OF_RANGE),
    ],
)
def test_a_refused_file_changes_nothing_and_names_its_line(lib, env, tmp_path, bad_line, code):
    path = tmp_path / "bad.prm"
    path.write_text(f"TimeLimit 5\nMIPGap 0.5\n# comment\n{bad_line}\nMethod 2\n")
    assert lib.ZMRreadparams(env, str(path).encode()) == code
    message = lib.ZMRgeterrormsg(env).decode()
    assert "line 4" in message and "bad.prm" in message
    assert dbl_info(lib, env, "TimeLimit")[1][0] == INF
    assert dbl_info(lib, env, "MIPGap")[1][0] == 1e-4
    assert int_info(lib, env, "Method")[1][0] == -1


def test_missing_and_unwritable_files(lib, env, tmp_path):
    assert lib.ZMRreadparams(env, str(tmp_path / "absent.prm").encode()) == ERROR_FILE_READ
    assert lib.ZMRwriteparams(env, str(tmp_path / "no" / "such" / "dir.prm").encode()) == ERROR_FILE_WRITE


# ---------------------------------------------------------------------------
# The attribute tables


def attr_info(lib, handle, name):
    out = [ctypes.c_int(-7) for _ in range(3)]
    code = lib.ZMRgetattrinfo(handle, name.encode(), *map(ctypes.byref, out))
    return code, tuple(v.value for v in out)


def test_attribute_names_are_listed_once(lib, model):
    model = model.h
    names = []
    for i in range(lib.ZMRgetnumattributes(model)):
        p = ctypes.c_char_p()
        assert lib.ZMRgetattrname(model, i, ctypes.byref(p)) == 0
        names.append(p.value.decode())
    assert names == row_names("attributes")
    assert len({n.upper() for n in names}) == len(names)
    assert names[:2] == ["NumConstrs", "NumVars"] and names[-1] == "NumScenarios"
    assert not {"BatchID", "BatchStatus", "BatchErrorCode", "BatchErrorMessage"} & set(names)
    for name in names:
        assert attr_info(lib, model, name)[0] == 0


@pytest.mark.parametrize(
    "names, info",
    [
        (["NumVars", "numVars", "NUMVARS"], (1, 0, 0)),
        (["ModelSense", "modelsense"], (1, 0, 1)),
        (["ModelName", "modelName"], (3, 0, 1)),
        (["ObjVal"], (2, 0, 0)),
        (["VType", "vType"], (0, 1, 1)),
        (["VarName", "varName"], (3, 1, 1)),
        (["X", "x"], (2, 1, 0)),
        (["Sense"], (0, 2, 1)),
        (["IISSOSForce"], (1, 3, 1)),
        (["QCSense", "QCsense"], (0, 4, 1)),
        (["QCName", "QCname"], (3, 4, 1)),
        (["IISGenConstr"], (1, 5, 0)),
        (["GenConstrType"], (1, 5, 0)),
        (["FuncPieces"], (1, 5, 1)),
        (["ObjN"], (2, 1, 1)),
        (["ConstrVioIndex"], (1, 0, 0)),
        (["MIPGap"], (2, 0, 0)),
    ],
)
def test_attribute_info_in_any_letter_case_even_without_a_model(lib, model, names, info):
    model = model.h
    for name in names:
        assert attr_info(lib, model, name) == (0, info)
        assert attr_info(lib, None, name) == (0, info)


@pytest.mark.parametrize(
    "name",
    [
        "__array_interface__",
        "__array__",
        "__deepcopy__",
        "_NumVars",
        "index",
        "Index",
        "",
        "BatchID",
        "NumVarsX",
        "y" * 400,
    ],
)
def test_unknown_attribute_names_leave_outputs_untouched(lib, model, name):
    model = model.h
    code, info = attr_info(lib, model, name)
    assert code != 0 and info == (-7, -7, -7)


def test_batch_attributes_are_a_table_of_their_own(lib, env):
    names = []
    for i in range(lib.ZMRgetnumbatchattributes(env)):
        p = ctypes.c_char_p()
        assert lib.ZMRgetbatchattrname(env, i, ctypes.byref(p)) == 0
        names.append(p.value.decode())
    assert names == ["BatchErrorCode", "BatchErrorMessage", "BatchID", "BatchStatus"]


# ---------------------------------------------------------------------------
# The tables handed to the binding without an environment (zemlor_tables.h)


def test_binding_tables_list_the_names_the_handle_calls_list(lib, env, model):
    params = [lib.ZMRtables_paramname(i).decode() for i in range(lib.ZMRtables_numparams())]
    assert params == param_names(lib, env)
    attrs = [lib.ZMRtables_attrname(i).decode() for i in range(lib.ZMRtables_numattrs())]
    listed = []
    for i in range(lib.ZMRgetnumattributes(model.h)):
        p = ctypes.c_char_p()
        assert lib.ZMRgetattrname(model.h, i, ctypes.byref(p)) == 0
        listed.append(p.value.decode())
    assert attrs[: len(listed)] == listed
    assert sorted(attrs[len(listed) :]) == ["BatchErrorCode", "BatchErrorMessage", "BatchID", "BatchStatus"]
    for count, name_at in ((len(params), lib.ZMRtables_paramname), (len(attrs), lib.ZMRtables_attrname)):
        assert name_at(-1) is None and name_at(count) is None
    assert lib.ZMRtables_paramhelp(None) is None


@pytest.fixture(scope="module")
def help_rows(lib):
    """The rendered help text of each name, "<none>" for a name without a row."""

    def render(*names):
        texts = [lib.ZMRtables_paramhelp(name.encode()) for name in names]
        return ["<none>" if text is None else text.decode() for text in texts]

    return render


def test_help_rows_given_in_full_render_exactly(help_rows):
    time_limit, cuts, nodefile_dir = help_rows("TimeLimit", "Cuts", "NodefileDir")
    assert time_limit == (
        "\n  PARAMETER NAME:\n    TimeLimit\n\n  TYPE:\n    Double\n\n"
        "  PURPOSE:\n    Terminate after the specified time has been expended optimizing a model.\n\n"
        "  VALUES:\n    Minimum : 0\n    Maximum : 1e100\n    Default : 1e100\n  "
    )
    assert cuts == (
        "\n  PARAMETER NAME:\n    Cuts\n\n  TYPE:\n    Integer\n\n"
        "  PURPOSE:\n    Specify the level of aggressiveness of overall cut generation.\n\n"
        "  VALUES:\n    Minimum : -1\n    Maximum :  3\n    Default : -1\n\n"
        "  NOTES:\n"
        "    Value 0 disables all cuts.  Level 1 applies cuts conservatively,\n"
        "    while level 2 applies them aggressively and level 3 applies them\n"
        "    very aggressively.  The default -1 value is an automatic setting.  Note\n"
        "    that the individual cut parameters (e.g., CliqueCuts) override the Cuts\n"
        "    setting.\n  "
    )
    assert nodefile_dir == (
        "\n  PARAMETER NAME:\n    NodefileDir\n\n  TYPE:\n    String\n\n"
        "  PURPOSE:\n    Chooses the directory in which MIP node files are stored.\n\n"
        '  VALUES:\n    Default : "."\n  '
    )


def test_help_rows_are_keyed_by_exact_spelling_and_numbers_match_the_library(lib, env, help_rows):
    assert help_rows("timelimit", "ServiceHost", "JobID", "DistributedMIPJobs") == ["<none>"] * 4
    names = [n for n in param_names(lib, env) if n not in ("ServiceHost", "JobID", "DistributedMIPJobs")]
    texts = help_rows(*names)
    assert len(texts) == len(row_names("params_help_order")) and "<none>" not in texts
    for name, text in zip(names, texts):
        lines = [line.strip() for line in text.splitlines()]
        values = {line.split(" : ")[0]: line.split(" : ")[1].strip() for line in lines if " : " in line}
        kind = lib.ZMRgetparamtype(env, name.encode())
        if kind == 3:
            buf = ctypes.create_string_buffer(512)
            lib.ZMRgetstrparaminfo(env, name.encode(), None, buf)
            assert values == {"Default": '"' + buf.value.decode() + '"'}, name
            continue
        _, (_, lo, hi, default) = (int_info if kind == 1 else dbl_info)(lib, env, name)
        assert [float(values[k]) for k in ("Minimum", "Maximum", "Default")] == [lo, hi, default], name
        # Continuation lines stay within a terminal's width.
        assert max(map(len, text.splitlines())) <= 80, name
