"""Model files through the module: a file cut short is refused with the
library's text, and what the reader skips reaches the log."""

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
    assert str(info.value) == (f"Unable to read file '{path}', line 4: the 'End' line is missing: "
                               "the file may be cut short")
    path.write_text("Minimize\n obj: x\nSubject To\n c: x >= 1\nEnd\n")
    m = zemlorpy.read(str(path), env)
    assert m.NumConstrs == 1
    m.dispose()


def test_skipped_mps_entry_is_logged(talk, log, tmp_path):
    path = tmp_path / "u.mps"
    path.write_text("NAME u\nROWS\n N obj\n L c1\nCOLUMNS\n x obj -1 c1 1\n x nope 5\nRHS\n rhs c1 4\nENDATA\n")
    m = zemlorpy.read(str(path), talk)
    try:
        assert (m.NumVars, m.NumConstrs, m.NumNZs) == (1, 1, 1)
    finally:
        m.dispose()
    assert (f"Warning: file '{path}', line 7: entry of column 'x' in row 'nope', which ROWS does not declare, "
            "is skipped") in [line.rstrip("\n") for line in log.lines]
