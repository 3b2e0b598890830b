"""Input the library could only take wrongly is refused at the door: complex
data (whose imaginary parts a cast to float would drop), names holding a NUL
byte (which the library would cut), a general constraint whose resultant is
also its operand, and function-constraint options no parameter takes. A
refusal leaves the model as it was; errors carry their code and text."""

import gc
import weakref

import numpy as np
import pytest
import scipy.sparse as sp

import zemlorpy as zp
from zemlorpy import ZMR, ZemlorError


@pytest.fixture
def mx(env):
    with zp.Model(env=env) as m:
        x = m.addMVar(3, name="x")
        m.update()
        yield m, x


ROW = np.array([[1j, 1j, 1j]])
VEC = np.array([1j, 0.0, 0.0])


@pytest.mark.parametrize(
    "build, argument",
    [
        (lambda m, x: m.addConstr(ROW @ x <= 1), "The operand"),
        (lambda m, x: m.addConstr(sp.csr_matrix(ROW) @ x <= 1), "The operand"),
        (lambda m, x: m.addConstr(x @ VEC <= 1), "The operand"),
        (lambda m, x: m.addConstr(np.ones((1, 3)) @ x <= VEC[:1]), "The operand"),
        (lambda m, x: m.addConstr(x <= VEC), "The operand"),
        (lambda m, x: m.addConstr(x[0] * VEC[0] + x[1] <= 1), "The operand"),
        (lambda m, x: m.addMConstr(ROW, x, "<", np.ones(1)), "A"),
        (lambda m, x: m.addMConstr(sp.csr_matrix(ROW), x, "<", np.ones(1)), "A"),
        (lambda m, x: m.addMConstr(np.ones((1, 3)), x, "<", VEC[:1]), "b"),
        (lambda m, x: m.addMQConstr(np.eye(3) * 1j, None, "<", 1.0, x, x), "Q"),
        (lambda m, x: m.setMObjective(None, VEC, 0.0, None, None, x, ZMR.MINIMIZE), "c"),
        (lambda m, x: m.addMVar(3, lb=VEC), "lb"),
        (lambda m, x: m.addMVar(3, ub=VEC), "ub"),
        (lambda m, x: m.addMVar(3, obj=VEC), "obj"),
        (lambda m, x: m.addVars(3, lb=VEC), "The value"),
        (lambda m, x: m.addVar(ub=np.complex128(1j)), "The value"),
        (lambda m, x: setattr(x, "LB", VEC), "The attribute value"),
        (lambda m, x: setattr(x[0].item(), "LB", np.complex64(1j)), "The attribute value"),
        (lambda m, x: m.setAttr("LB", x.tolist()[:1], [np.complex128(2 + 1j)]), "The attribute value"),
        (lambda m, x: m.addLConstr(x[0].item(), "<", np.complex64(1j)), "rhs"),
    ],
)
def test_complex_data_is_refused_naming_the_argument(mx, build, argument):
    m, x = mx
    with pytest.raises(Exception) as err:
        build(m, x)
    # Attribute writes report a refusal as AttributeError, and addLConstr as
    # its one ZemlorError: the TypeError is then the cause they replace.
    refused = err.value if isinstance(err.value, TypeError) else err.value.__context__
    assert isinstance(refused, TypeError)
    assert str(refused) == f"{argument} holds complex numbers: only real numbers are taken"
    m.update()
    assert (m.NumVars, m.NumConstrs, m.NumQConstrs) == (3, 0, 0)
    assert list(x.LB) == [0.0] * 3 and m.getObjective().size() == 0


def test_real_arrays_of_other_dtypes_are_still_taken(mx):
    m, x = mx
    m.addConstr(np.array([[1, 2, 3]], dtype=np.int32) @ x <= np.float32(4))
    m.addMConstr(sp.csr_matrix(np.ones((1, 3), dtype=np.float32)), x, "<", np.array([5]))
    m.update()
    assert m.NumConstrs == 2 and m.getA().toarray().tolist() == [[1, 2, 3], [1, 1, 1]]


NUL_NAMES = [
    lambda m, x: m.addVar(name="a\x00b"),
    lambda m, x: m.addVars(2, name="v\x00w"),
    lambda m, x: m.addVars(["k\x00"], name="v"),
    lambda m, x: m.addVars(2, name=["a\x00b", "c"]),
    lambda m, x: m.addMVar(3, name="q\x00z"),
    lambda m, x: m.addMVar(2, name=["a\x00b", "c"]),
    lambda m, x: m.addConstr(x[0] <= 1, name="c\x00d"),
    lambda m, x: m.addLConstr(x[0].item() + 0, "<", 1, name="c\x00d"),
    lambda m, x: m.addRange(x[0].item() + x[1].item(), 0, 1, name="c\x00d"),
    lambda m, x: m.addQConstr(x[0].item() * x[0].item() <= 1, name="c\x00d"),
    lambda m, x: m.addConstrs((x[i].item() <= 1 for i in range(2)), name="c\x00d"),
    lambda m, x: m.addMConstr(np.eye(3), x, "<", np.ones(3), name="c\x00d"),
    lambda m, x: m.addMConstr(np.eye(3), x, "<", np.ones(3), name=["c\x00d", "e", "f"]),
    lambda m, x: m.addMQConstr(np.eye(3), None, "<", 1.0, x, x, name="q\x00c"),
    lambda m, x: m.addGenConstrMax(x[0].item(), [x[1].item()], name="g\x00h"),
    lambda m, x: m.addGenConstrExp(x[0].item(), x[1].item(), options="\x00\xff"),
    lambda m, x: m.setObjectiveN(x[0].item() + 0, 1, name="o\x00p"),
    lambda m, x: zp.Model("a\x00b"),
    lambda m, x: setattr(m, "ModelName", "a\x00b"),
]


@pytest.mark.parametrize("build", NUL_NAMES)
def test_a_name_with_a_nul_byte_is_refused_and_nothing_is_added(mx, build):
    m, x = mx
    before = (m.NumVars, m.NumConstrs, m.NumQConstrs, m.NumGenConstrs, m.NumObj, m.ModelName)
    with pytest.raises(Exception) as err:
        build(m, x)
    # addLConstr reports every refusal as its one ZemlorError, with the
    # cause as its context.
    refused = err.value if isinstance(err.value, ValueError) else err.value.__context__
    assert isinstance(refused, ValueError) and str(refused) == "embedded null byte"
    m.update()
    assert (m.NumVars, m.NumConstrs, m.NumQConstrs, m.NumGenConstrs, m.NumObj, m.ModelName) == before


def test_a_name_with_a_nul_byte_finds_nothing(mx):
    m, x = mx
    m.addVar(name="a")
    m.addConstr(x[0] <= 1, name="c")
    m.update()
    assert m.getVarByName("a") is not None and m.getVarByName("a\x00b") is None
    assert m.getConstrByName("c\x00d") is None


@pytest.mark.parametrize(
    "add",
    [
        lambda m, r, o: m.addGenConstrAnd(r, [r, o]),
        lambda m, r, o: m.addGenConstrOr(r, [o, r]),
        lambda m, r, o: m.addGenConstrMax(r, [r, o]),
        lambda m, r, o: m.addGenConstrMin(r, [o, r]),
        lambda m, r, o: m.addGenConstrNorm(r, [r, o], 2),
        lambda m, r, o: m.addGenConstrAbs(r, r),
    ],
)
def test_every_general_constraint_refuses_its_resultant_as_operand(env, add):
    with zp.Model(env=env) as m:
        r, o = m.addVar(vtype="B"), m.addVar(vtype="B")
        with pytest.raises(ZemlorError) as err:
            add(m, r, o)
        assert err.value.errno == ZMR.ERROR_INVALID_ARGUMENT
        m.update()
        assert m.NumGenConstrs == 0


@pytest.mark.parametrize(
    "options, code",
    [
        ("FuncPieces=-5", ZMR.ERROR_VALUE_OUT_OF_RANGE),
        ("FuncPieceRatio=2", ZMR.ERROR_VALUE_OUT_OF_RANGE),
        ("FuncPieceError=-1e-3", ZMR.ERROR_VALUE_OUT_OF_RANGE),
        ("FuncPieces=2.5", ZMR.ERROR_INVALID_ARGUMENT),
        ("FuncPieces=abc", ZMR.ERROR_INVALID_ARGUMENT),
        ("\xff", ZMR.ERROR_INVALID_ARGUMENT),
    ],
)
def test_function_constraint_options_are_checked_as_parameter_values(env, options, code):
    with zp.Model(env=env) as m:
        x, y = m.addVar(), m.addVar()
        with pytest.raises(ZemlorError) as err:
            m.addGenConstrExp(x, y, options=options)
        assert err.value.errno == code
        m.addGenConstrExp(x, y, options="FuncPieces=10, FuncPieceRatio=0.5 funcpieceerror=1e-3")
        m.update()
        assert m.NumGenConstrs == 1


def test_errors_carry_their_code_and_text_not_the_object(env):
    m = zp.Model(env=env)
    with pytest.raises(ZemlorError) as err:
        m.setParam("TimeLimit", -1)
    assert err.value.args == (ZMR.ERROR_VALUE_OUT_OF_RANGE, err.value.message)
    assert "TimeLimit" in err.value.message and "Model" not in repr(err.value)
    with pytest.raises(ZemlorError) as env_err:
        env.setParam("TimeLimit", -1)
    assert env_err.value.args == (ZMR.ERROR_VALUE_OUT_OF_RANGE, env_err.value.message)
    # The exception no longer keeps the model alive.
    kept = err.value
    alive = weakref.ref(m)
    m.dispose()
    del m, err
    gc.collect()
    assert alive() is None and kept.errno == ZMR.ERROR_VALUE_OUT_OF_RANGE
