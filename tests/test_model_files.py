"""Model files through the module: a file cut short or naming an undeclared
row is refused with the library's text, and what the reader reads otherwise
than other tools reaches the log."""

import pytest

import zemlorpy
from zemlorpy import ZemlorError


@pytest.fixture
def talk():
    """An environment that logs."""
    e = zemlorpy.Env(params={"OutputFlag": 1})
    yield e
    e.dispose()


def test_lp_file_without_end_is_refused_with_its_line(env, tmp_path):
    path = tmp_path / "cut.lp"
    path.write_text("Minimize\n obj: x\nSubject To\n c: x >= 1\n")
    with pytest.raises(ZemlorError) as info:
        zemlorpy.read(str(path), env)
    assert info.value.errno == 0
    assert str(info.value) == (
        f"Unable to read file '{path}', line 4: the 'End' line is missing: the file may be cut short"
    )
    path.write_text("Minimize\n obj: x\nSubject To\n c: x >= 1\nEnd\n")
    m = zemlorpy.read(str(path), env)
    assert m.NumConstrs == 1
    m.dispose()


def test_an_mps_entry_of_an_undeclared_row_is_refused_with_its_place(talk, tmp_path):
    path = tmp_path / "u.mps"
    path.write_text(
        "NAME u\nROWS\n N obj\n L c1\nCOLUMNS\n x obj -1 c1 1\n x nope 5\nRHS\n rhs c1 4\nENDATA\n"
    )
    with pytest.raises(ZemlorError) as info:
        zemlorpy.read(str(path), talk)
    assert str(info.value) == (
        f"Unable to read file '{path}', line 7: column 'x' has an entry in row 'nope', "
        "which ROWS does not declare"
    )


MARKED = """NAME n
ROWS
 N obj
 L c
COLUMNS
 M1 'MARKER' 'INTORG'
 k obj -1 c 1
 a obj -3 c 1
 b obj -2 c 1
 M2 'MARKER' 'INTEND'
 y obj -0.5 c 1
RHS
 rhs c 5.5
BOUNDS
 UP BND k 4
ENDATA
"""


@pytest.mark.parametrize(
    "bounds, objective, warning",
    [
        # a and b have no bound: read on [0, inf), said once for the file.
        (
            "",
            -15.25,
            "line 8: 2 integer columns between markers without bounds, the first 'a', read on [0, infinity): "
            "other readers take such columns as binaries",
        ),
        (" LO BND a 0\n PL BND b\n", -15.25, None),
        (" UP BND a 1\n UP BND b 1\n", -8.25, None),
    ],
)
def test_unbounded_marker_integers_keep_our_reading_and_are_warned_of_once(
    talk, log, tmp_path, bounds, objective, warning
):
    path = tmp_path / "n.mps"
    path.write_text(MARKED.replace("ENDATA\n", bounds + "ENDATA\n"))
    m = zemlorpy.read(str(path), talk)
    try:
        m.optimize()
        assert m.ObjVal == pytest.approx(objective)
    finally:
        m.dispose()
    warnings = [line.rstrip("\n") for line in log.lines if line.startswith("Warning:")]
    assert warnings == ([f"Warning: file '{path}', {warning}"] if warning else [])
