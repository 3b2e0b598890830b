"""The HiGHS the package carries, told that its model changes only through
calls that assess what they change (option assess_model_on_run false, as
the library tells it): a run then leaves out the whole model's assessment
only while nothing else could have changed its verdict."""

import ctypes

import pytest

from highs_support import highs_c_api

OK, WARNING, ERROR = 0, 1, -1
INF = float("inf")


@pytest.fixture(scope="module")
def highs():
    return highs_c_api()


def doubles(*v):
    return (ctypes.c_double * len(v))(*v)


def ints(*v):
    return (ctypes.c_int * len(v))(*v)


def lp(h, assess):
    """min -x - y subject to x + 2y <= 4 and 3x + 1e-6 y <= 6, x, y in [0, 10]."""
    p = h.Highs_create()
    h.Highs_setBoolOptionValue(p, b"output_flag", 0)
    assert h.Highs_setBoolOptionValue(p, b"assess_model_on_run", int(assess)) == OK
    rc = h.Highs_passLp(
        p,
        2,
        2,
        4,
        1,  # column-wise
        1,  # minimise
        ctypes.c_double(0.0),
        doubles(-1.0, -1.0),
        doubles(0.0, 0.0),
        doubles(10.0, 10.0),
        doubles(-INF, -INF),
        doubles(4.0, 6.0),
        ints(0, 2, 4),
        ints(0, 1, 0, 1),
        doubles(1.0, 3.0, 2.0, 1e-6),
    )
    assert rc == OK
    return p


# Each step between two runs, and what the second run returns: an option
# that the assessment reads, changed to make the held model unsound, must
# bring the whole assessment back (and its refusal, as HiGHS as released
# gives it); a change through a call that assesses what it changes keeps
# the answer that of the model.
@pytest.mark.parametrize(
    "step, status",
    [
        # 1e-6 is now a value too small to keep: HiGHS drops it and refuses the run.
        (lambda h, p: h.Highs_setDoubleOptionValue(p, b"small_matrix_value", 1e-5), ERROR),
        # 3 is now too large a value.
        (lambda h, p: h.Highs_setDoubleOptionValue(p, b"large_matrix_value", 2.5), ERROR),
        # Scaling is not assessed where it is made: a value scaled past the limit.
        (lambda h, p: h.Highs_scaleCol(p, 0, 1e16), ERROR),
        (lambda h, p: h.Highs_changeCoeff(p, 0, 1, 0.5), OK),
        (lambda h, p: h.Highs_changeColCost(p, 1, -3.0), OK),
        (lambda h, p: h.Highs_changeColBounds(p, 0, 0.0, 1.0), OK),
    ],
)
def test_a_run_skips_the_assessment_only_while_its_verdict_stands(highs, step, status):
    answers = []
    for assess in (True, False):
        p = lp(highs, assess)
        try:
            assert highs.Highs_run(p) == OK
            step(highs, p)
            rc = highs.Highs_run(p)
            answers.append(
                (
                    rc,
                    highs.Highs_getModelStatus(p),
                    round(highs.Highs_getObjectiveValue(p), 9) if rc == OK else None,
                )
            )
        finally:
            highs.Highs_destroy(p)
    # Whether it assessed the model again or not, the run answers as one
    # that did.
    assert answers[0][0] == status
    assert answers[1] == answers[0]
