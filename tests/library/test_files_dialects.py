"""Model files as other tools write them: MPS quadratic sections with the
meaning each dialect gives them, '$' comments, entries of undeclared rows,
names left out in fixed MPS; LP sections that share lines, products written
without '*'. What no tool reads stays refused with the line and what was
expected."""

import pathlib
import re

import pytest

from conftest import INF, LOGCB
from files_support import ERROR_FILE_READ, bind, dump, read_model


@pytest.fixture(scope="module")
def flib(lib):
    return bind(lib)


def read_text(flib, env, tmp_path, text, suffix):
    path = tmp_path / f"m.{suffix}"
    path.write_text(text)
    code, h = read_model(flib, env, path)
    if code:
        return code, flib.ZMRgeterrormsg(env).decode(), None
    try:
        return 0, "", dump(flib, h, names=False)
    finally:
        flib.ZMRfreemodel(h)


def read_ok(flib, env, tmp_path, text, suffix):
    code, message, d = read_text(flib, env, tmp_path, text, suffix)
    assert code == 0, message
    return d


DATA = pathlib.Path(__file__).resolve().parents[1] / "data"


def fixed(*fields):
    """A fixed-MPS data line: fields 1-6 start in columns 2, 5, 15, 25, 40, 50."""
    line = [" "] * 61
    for start, text in zip((1, 4, 14, 24, 39, 49), fields):
        line[start : start + len(text)] = text
    return "".join(line).rstrip()


# ---- MPS quadratic objective sections ----

QP_HEAD = "NAME qp\nROWS\n N obj\n L c\nCOLUMNS\n x obj -2 c 1\n y obj -3 c 1\nRHS\n rhs c 10\n"
TRIANGLE = " x x 2\n x y 1.5\n y y 2\n"
# 1/2 (2 x^2 + 2 * 1.5 x y + 2 y^2): x^2 + 1.5 x y + y^2.
Q_EXPECTED = [(0, 0, 1.0), (0, 1, 1.5), (1, 1, 1.0)]


@pytest.mark.parametrize(
    "header,body",
    [
        ("QUADOBJ", TRIANGLE),
        ("QSECTION", TRIANGLE),
        ("QSECTION obj", TRIANGLE),
        ("QSECTION obj", " y x 1.5\n x x 2\n y y 2\n"),  # the other triangle
        ("QMATRIX", " x x 2\n x y 1.5\n y x 1.5\n y y 2\n"),  # the whole matrix
    ],
)
def test_quadratic_objective_sections_mean_the_same_q(flib, env, tmp_path, header, body):
    d = read_ok(flib, env, tmp_path, f"{QP_HEAD}{header}\n{body}ENDATA\n", "mps")
    assert d["Q"] == Q_EXPECTED and d[b"NumQConstrs"] == 0


def test_fixed_qsection_of_the_objective(flib, env, tmp_path):
    text = "\n".join(
        [
            "NAME          qp",
            "ROWS",
            fixed("N", "cost"),
            fixed("L", "c 1"),
            "COLUMNS",
            fixed("", "x", "cost", "-2", "c 1", "1"),
            fixed("", "y", "cost", "-3", "c 1", "1"),
            "RHS",
            fixed("", "rhs", "c 1", "10"),
            "QSECTION      cost",
            fixed("", "x", "x", "2"),
            fixed("", "x", "y", "1.5"),
            fixed("", "y", "y", "2"),
            "ENDATA",
            "",
        ]
    )
    assert read_ok(flib, env, tmp_path, text, "mps")["Q"] == Q_EXPECTED


@pytest.mark.parametrize("header", ["QSECTION c", "QMATRIX c"])
def test_objective_sections_naming_a_constraint_are_refused(flib, env, tmp_path, header):
    # No reader we know takes these for a quadratic constraint; QCMATRIX is
    # the section for one.
    code, message, _ = read_text(flib, env, tmp_path, f"{QP_HEAD}{header}\n{TRIANGLE}ENDATA\n", "mps")
    assert code == ERROR_FILE_READ
    assert f"line 10: {header.split()[0]} is read for the objective only" in message


# ---- '$' comments in MPS ----

DOLLAR_PLAIN = (
    "NAME d\nROWS\n N obj\n L c1\nCOLUMNS\n x obj -1 c1 1\n y obj -2\n y c1 1\nRHS\n rhs c1 4\n"
    "BOUNDS\n UP bnd x 3\n FR bnd y\nENDATA\n"
)


@pytest.mark.parametrize(
    "text",
    [
        # Free MPS: a token that begins with '$' after the line's first name.
        "NAME d\nROWS\n N obj $ the objective\n L c1 $c\nCOLUMNS\n x obj -1 c1 1 $ both rows\n"
        " y obj -2 $c1 1\n y c1 1\nRHS\n rhs c1 4 $ tail\nBOUNDS\n UP bnd x 3 $\n FR bnd y $ free\nENDATA\n",
        # Fixed MPS: a '$' where field 3 or field 5 begins (columns 15 and 40).
        "\n".join(
            [
                "NAME          d",
                "ROWS",
                fixed("N", "obj"),
                fixed("L", "c1", "$ row comment"),
                "COLUMNS",
                fixed("", "x", "obj", "-1", "c1", "1"),
                fixed("", "y", "obj", "-2", "$ c1 1"),
                fixed("", "y", "c1", "1"),
                "RHS",
                fixed("", "rhs", "c1", "4", "$ note"),
                "BOUNDS",
                fixed("UP", "bnd", "x", "3", "$"),
                fixed("FR", "bnd", "y"),
                "ENDATA",
                "",
            ]
        ),
    ],
)
def test_dollar_comments_in_mps(flib, env, tmp_path, text):
    assert read_ok(flib, env, tmp_path, text, "mps") == read_ok(flib, env, tmp_path, DOLLAR_PLAIN, "mps")


def test_dollar_inside_a_name_is_part_of_it(flib, env, tmp_path):
    path = tmp_path / "m.mps"
    path.write_text(DOLLAR_PLAIN.replace(" x ", " x$1 "))
    code, h = read_model(flib, env, path)
    assert code == 0, flib.ZMRgeterrormsg(env)
    try:
        d = dump(flib, h)
        assert d[("var", 0)][:2] == [0.0, 3.0] and d[("var", 0)][-1] == "x$1"
    finally:
        flib.ZMRfreemodel(h)


# ---- names that begin with '$' ----

# Declared names beginning with '$' where a comment could also begin: each
# is the name (ROWS and COLUMNS declare names before they are used), and
# a comment is what follows the most fields a line may have.
DOLLAR_NAMES = """NAME d
ROWS
 N obj
 L c
 L $cap $ a comment
COLUMNS
 x obj -1 c 1 $ comment
 x $cap 1
 $x obj -2 c 1
 $x $cap 3
 y obj 1 $cap 1 $cap
RHS
 rhs $cap 4 c 5 $cap
RANGES
 rng $cap 2
BOUNDS
 UP BND $x 4 $x
 FR BND y $x
QUADOBJ
 $x $x 2 $x
ENDATA
"""
NAMES_PLAIN = """NAME d
ROWS
 N obj
 L c
 L cap
COLUMNS
 x obj -1 c 1
 x cap 1
 xx obj -2 c 1
 xx cap 3
 y obj 1 cap 1
RHS
 rhs cap 4 c 5
RANGES
 rng cap 2
BOUNDS
 UP BND xx 4
 FR BND y
QUADOBJ
 xx xx 2
ENDATA
"""


@pytest.mark.parametrize(
    "text, plain",
    [
        (DOLLAR_NAMES, NAMES_PLAIN),
        # Fixed MPS (names with blanks): a declared name where field 3 or 5 begins.
        (
            "\n".join(
                [
                    "NAME          d",
                    "ROWS",
                    fixed("N", "obj"),
                    fixed("L", "c 1"),
                    fixed("L", "$cap"),
                    "COLUMNS",
                    fixed("", "x 1", "obj", "-1", "$cap", "1"),
                    fixed("", "y", "$cap", "2", "$ note"),
                    "RHS",
                    fixed("", "rhs", "$cap", "4", "c 1", "5"),
                    "ENDATA",
                    "",
                ]
            ),
            "\n".join(
                [
                    "NAME          d",
                    "ROWS",
                    fixed("N", "obj"),
                    fixed("L", "c 1"),
                    fixed("L", "cap"),
                    "COLUMNS",
                    fixed("", "x 1", "obj", "-1", "cap", "1"),
                    fixed("", "y", "cap", "2"),
                    "RHS",
                    fixed("", "rhs", "cap", "4", "c 1", "5"),
                    "ENDATA",
                    "",
                ]
            ),
        ),
    ],
)
def test_declared_names_beginning_with_dollar_keep_their_entries(flib, env, tmp_path, text, plain):
    assert read_ok(flib, env, tmp_path, text, "mps") == read_ok(flib, env, tmp_path, plain, "mps")


@pytest.mark.parametrize(
    "body, fragment",
    [
        # Not a comment: the row of a second entry, whose value is missing.
        (" x c 1 $cap\n", "line 7: expected a column, row and value"),
        (" x c 1 $cap 2 3\n", "line 7: expected a column, row and value"),
        (" x c 1\nRHS\n rhs c 4 $cap\n", "line 9: expected a row and a value"),
        (" x c 1\nRANGES\n rng $cap\n", "line 9: expected a row and a value"),
    ],
)
def test_a_declared_dollar_name_that_leaves_a_line_unreadable_is_refused(flib, env, tmp_path, body, fragment):
    text = f"NAME d\nROWS\n N obj\n L c\n L $cap\nCOLUMNS\n{body}ENDATA\n"
    code, message, _ = read_text(flib, env, tmp_path, text, "mps")
    assert code == ERROR_FILE_READ
    assert message.endswith(
        f", {fragment} ('$cap' is read as the declared name, not as the start of a comment)"
    )


# ---- COLUMNS entries of undeclared rows ----


def capture_log(flib, env):
    lines = []
    callback = LOGCB(lambda msg, _: lines.append(msg.decode()) or 0)
    assert flib.ZMRsetlogcallbackfuncenv(env, callback, None) == 0
    return lines, callback


@pytest.mark.parametrize(
    "columns, line, column, row",
    [
        (" x obj -1 c1 1\n x nope 5\n", 7, "x", "nope"),  # a line's only entry
        (" x obj -1 cl 1\n", 6, "x", "cl"),  # its second entry
        (" x obQ -1 c1 1\n", 6, "x", "obQ"),  # the objective misspelt
    ],
)
def test_an_entry_of_an_undeclared_row_is_refused_with_its_column_and_row(
    flib, env, tmp_path, columns, line, column, row
):
    text = f"NAME u\nROWS\n N obj\n L c1\nCOLUMNS\n{columns} y obj -2 c1 1\nRHS\n rhs c1 4\nENDATA\n"
    code, message, _ = read_text(flib, env, tmp_path, text, "mps")
    assert code == ERROR_FILE_READ
    assert message == (
        f"Unable to read file '{tmp_path / 'm.mps'}', line {line}: column '{column}' has an entry "
        f"in row '{row}', which ROWS does not declare"
    )


def test_every_misspelt_row_of_a_file_we_wrote_is_refused(flib, env, tmp_path):
    # Our files align their fields on the fixed layout: neither the free
    # reading nor the fixed one may take a damaged entry for another model.
    code, h = read_model(flib, env, DATA / "transport.lp")
    assert code == 0
    written = tmp_path / "t.mps"
    assert flib.ZMRwrite(h, str(written).encode()) == 0
    flib.ZMRfreemodel(h)
    lines = written.read_text().splitlines(keepends=True)
    damaged = 0
    for k in range(lines.index("COLUMNS\n") + 1, lines.index("RHS\n")):
        fields = list(re.finditer(r"\S+", lines[k]))
        for row in fields[1:4:2]:
            bad = row.group()[:-1] + ("Q" if row.group()[-1] != "Q" else "R")
            text = (
                "".join(lines[:k])
                + lines[k][: row.start()]
                + bad
                + lines[k][row.end() :]
                + "".join(lines[k + 1 :])
            )
            code, message, _ = read_text(flib, env, tmp_path, text, "mps")
            assert code == ERROR_FILE_READ, (k, bad)
            assert f"line {k + 1}: column '{fields[0].group()}' has an entry in row '{bad}'" in message
            damaged += 1
    assert damaged == 18


def test_fixed_names_with_blanks_are_not_taken_for_undeclared_rows(flib, env, tmp_path):
    # Read as free MPS, "a 1 2" would be column "a" with an entry in a row
    # "1" to skip; the fixed reading needs no skipping and is the one taken.
    lines, _keep = capture_log(flib, env)
    path = tmp_path / "m.mps"
    path.write_text(
        "\n".join(
            [
                "NAME          blanks",
                "ROWS",
                fixed("N", "obj"),
                fixed("L", "c1"),
                "COLUMNS",
                fixed("", "a 1 2", "obj", "1"),
                fixed("", "a 1 2", "c1", "1"),
                "RHS",
                fixed("", "rhs", "c1", "4"),
                "ENDATA",
                "",
            ]
        )
    )
    code, h = read_model(flib, env, path)
    assert code == 0, flib.ZMRgeterrormsg(env)
    try:
        d = dump(flib, h)
        assert d[b"NumVars"] == 1 and d[("var", 0)][-1] == "a 1 2" and d[("row", 0)][0] == [(0, 1.0)]
    finally:
        flib.ZMRfreemodel(h)
    assert not [line for line in lines if line.startswith("Warning:")]


# ---- fixed MPS with the name field left blank ----


def test_fixed_mps_blank_name_continues_the_previous_column(flib, env, tmp_path):
    text = "\n".join(
        [
            "NAME          blank",
            "ROWS",
            fixed("N", "obj"),
            fixed("L", "c 1"),
            fixed("L", "c2"),
            "COLUMNS",
            fixed("", "x 1", "obj", "-1", "c 1", "1"),
            fixed("", "", "c2", "1"),
            fixed("", "y", "obj", "-2"),
            fixed("", "", "c 1", "1", "c2", "3"),
            "RHS",
            fixed("", "rhs", "c 1", "4"),
            fixed("", "", "c2", "9"),
            "ENDATA",
            "",
        ]
    )
    d = read_ok(flib, env, tmp_path, text, "mps")
    assert d[b"NumVars"] == 2
    assert [d[("row", r)][0] for r in range(2)] == [[(0, 1.0), (1, 1.0)], [(0, 1.0), (1, 3.0)]]
    assert [d[("row", r)][2] for r in range(2)] == [4.0, 9.0]


# ---- LP sections and statements on shared lines ----


@pytest.mark.parametrize(
    "text,same_as",
    [
        (
            "Minimize a subject to a >= 1 bounds a <= 0 end\n",
            "Minimize\n a\nSubject To\n a >= 1\nBounds\n a <= 0\nEnd\n",
        ),
        (
            "Maximize obj: x + 2 y st c1: x + y <= 4\n c2: x - y >= -2 Bounds x <= 3 y >= -1 General y End\n",
            "Maximize\n obj: x + 2 y\nSubject To\n c1: x + y <= 4\n c2: x - y >= -2\nBounds\n x <= 3\n y >= -1\n"
            "General\n y\nEnd\n",
        ),
        # Two-word and hyphenated keywords, and a keyword used as a label.
        (
            "min obj: x + y + z such that end: x + y >= 2 semi-continuous z binary y end\n",
            "Minimize\n obj: x + y + z\nSubject To\n end: x + y >= 2\nSemi-Continuous\n z\nBinary\n y\nEnd\n",
        ),
        # An extension section opened mid-line takes the rest of the line.
        (
            "Minimize\n obj: x + y\nBounds x <= 5 GenConstrs g: y = ABS ( x )\nEnd\n",
            "Minimize\n obj: x + y\nBounds\n x <= 5\nGenConstrs\n g: y = ABS ( x )\nEnd\n",
        ),
    ],
)
def test_lp_sections_may_share_lines(flib, env, tmp_path, text, same_as):
    assert read_ok(flib, env, tmp_path, text, "lp") == read_ok(flib, env, tmp_path, same_as, "lp")


# ---- LP quadratic terms as other writers write them ----


@pytest.mark.parametrize(
    "text",
    [
        # The blank as the product.
        "Minimize\n obj: x + [ 2 x ^ 2 + 3 x y ] / 2\nSubject To\n q: [ x y + y ^ 2 ] <= 4\nEnd\n",
        # No blanks around '^' and '*'.
        "Minimize\n obj: x + [ 2 x^2 + 3 x*y ] / 2\nSubject To\n q: [x*y+y^2] <= 4\nEnd\n",
    ],
)
def test_lp_products_and_squares_without_blanks_or_star(flib, env, tmp_path, text):
    d = read_ok(flib, env, tmp_path, text, "lp")
    assert d["Q"] == [(0, 0, 1.0), (0, 1, 1.5)]
    assert d[("qc", 0)][1] == [(0, 1, 1.0), (1, 1, 1.0)]


def test_lp_terms_as_written_in_minlp_test_files(flib, env, tmp_path):
    text = "Minimize\n obj: x2 + [ -42.18 x2^2 -40.36 x3 x2 ] / 2\nSubject To\n c: x2 + x3 <= 1\nEnd\n"
    assert read_ok(flib, env, tmp_path, text, "lp")["Q"] == [(0, 0, -21.09), (0, 1, -20.18)]


# ---- what no other tool reads either ----


@pytest.mark.parametrize(
    "suffix,text,fragment",
    [
        # '$' in the name field of fixed MPS or in column 1.
        (
            "mps",
            "\n".join(
                [
                    "NAME          d",
                    "ROWS",
                    fixed("N", "obj"),
                    fixed("L", "c 1"),
                    "COLUMNS",
                    fixed("", "x", "obj", "-1", "c 1", "1"),
                    fixed("", "$ note"),
                    "ENDATA",
                    "",
                ]
            ),
            "line 7: expected a column, row and value",
        ),
        ("mps", "NAME d\nROWS\n N obj\nCOLUMNS\n x obj 1\n$ note\nENDATA\n", "line 6: unknown section '$'"),
        # A '$' where a row name is expected leaves the entry without its row.
        (
            "mps",
            "NAME d\nROWS\n N obj\n L c1\nCOLUMNS\n y $obj -2\nENDATA\n",
            "line 6: expected a column, row and value",
        ),
        # A fixed-MPS line without a name and no column before it.
        (
            "mps",
            "\n".join(
                [
                    "NAME          d",
                    "ROWS",
                    fixed("N", "obj"),
                    fixed("L", "c 1"),
                    "COLUMNS",
                    fixed("", "", "c 1", "1"),
                    "ENDATA",
                    "",
                ]
            ),
            "line 6: a line without a column name before the first column",
        ),
        # Quadratic terms outside brackets.
        (
            "lp",
            "Minimize\n obj: x + y\nSubject To\n c: x2^2 + x3 x2 <= 2\nEnd\n",
            "line 4: expected '+' or '-'",
        ),
        ("lp", "Minimize\n obj: [ x y z ]\nEnd\n", "line 2: expected '+' or '-' between quadratic terms"),
    ],
)
def test_files_no_tool_reads_stay_refused(flib, env, tmp_path, suffix, text, fragment):
    code, message, _ = read_text(flib, env, tmp_path, text, suffix)
    assert code == ERROR_FILE_READ and str(tmp_path) in message
    assert fragment in message, message


# ---- entries given twice ----

# HiGHS keeps the first of each with a warning, glpsol refuses the file,
# cbc (allowed to go on) sums COLUMNS entries and objective constants and
# keeps the first RHS and RANGES value and the last bound. What HiGHS and
# cbc agree on is taken; elsewhere the reading stays as it was. One line
# tells the count, the first, and what was taken.
REPEAT_HEAD = "NAME r\nROWS\n N obj\n L c1\n L c2\nCOLUMNS\n"


def repeated(columns=" x obj -1 c1 1\n y obj -2 c2 1\n", rhs=" rhs c1 4\n", ranges="", bounds=""):
    text = REPEAT_HEAD + columns + "RHS\n" + rhs
    if ranges:
        text += "RANGES\n" + ranges
    return text + "BOUNDS\n" + bounds + "ENDATA\n"


@pytest.mark.parametrize(
    "text, expected, warning",
    [
        # A matrix entry twice: summed, as cbc does (HiGHS keeps the first).
        (
            repeated(columns=" x obj -1 c1 1\n x c1 2\n y obj -2 c2 1\n"),
            {("row", 0): [(0, 3.0)]},
            "line 8: 1 repeated entry, the first column 'x' in row 'c1': 1 in COLUMNS, summed (other readers "
            "differ)",
        ),
        # An objective entry twice, and a column that comes back after another.
        (
            repeated(columns=" x obj -1 c1 1\n y obj -2 c2 1\n x obj -3\n x c1 2 c2 5\n"),
            {("obj", 0): -4.0, ("row", 0): [(0, 3.0)], ("row", 1): [(0, 5.0), (1, 1.0)]},
            "line 9: 2 repeated entries, the first column 'x' in row 'obj': 2 in COLUMNS, summed (other "
            "readers differ)",
        ),
        # A row twice in RHS: the first, as both other readers keep it.
        (
            repeated(rhs=" rhs c1 4\n rhs c1 6 c2 7\n rhs c2 8\n"),
            {("rhs", 0): 4.0, ("rhs", 1): 7.0},
            "line 11: 2 repeated entries, the first row 'c1' in RHS: 2 in RHS, the first kept",
        ),
        # The objective twice in RHS: cbc sums, HiGHS keeps the first.
        (
            repeated(rhs=" rhs obj 4\n rhs obj 6\n"),
            {"ObjCon": -6.0},
            "line 11: 1 repeated entry, the first row 'obj' in RHS: 1 in RHS for the objective, the last kept "
            "(other readers differ)",
        ),
        # A range twice: the first.
        (
            repeated(ranges=" rng c1 2\n rng c1 3\n"),
            {("range", 0): (2.0, 4.0)},
            "line 13: 1 repeated entry, the first row 'c1' in RANGES: 1 in RANGES, the first kept",
        ),
        # A side of a bound twice: cbc keeps the last, HiGHS the first.
        (
            repeated(bounds=" UP bnd x 4\n LO bnd y 1\n UP bnd x 6\n FX bnd y 2\n"),
            {("lb", 0): 0.0, ("ub", 0): 6.0, ("lb", 1): 2.0, ("ub", 1): 2.0},
            "line 14: 2 repeated entries, the first upper bound of column 'x': 2 in BOUNDS, the last kept "
            "(other readers differ)",
        ),
        # Every kind at once: still one line, the first in file order.
        (
            repeated(
                columns=" x obj -1 c1 1\n y obj -2 c2 1\n y c2 1\n",
                rhs=" rhs c1 4\n rhs c1 5\n",
                bounds=" MI bnd y\n FR bnd y\n",
            ),
            {("row", 1): [(1, 2.0)], ("rhs", 0): 4.0, ("lb", 1): -INF, ("ub", 1): INF},
            "line 9: 3 repeated entries, the first column 'y' in row 'c2': 1 in COLUMNS, summed (other "
            "readers differ); 1 in RHS, the first kept; 1 in BOUNDS, the last kept (other readers differ)",
        ),
        # Not repeats: both sides set by two lines, a binary's bounds changed
        # after BV (how binaries with other bounds are written), a column
        # that comes back with entries in other rows.
        (
            repeated(
                columns=" x obj -1 c1 1\n y obj -2\n x c2 1\n y c1 1\n",
                bounds=" MI bnd x\n UP bnd x 3\n BV bnd y\n UP bnd y 0\n",
            ),
            {("lb", 0): -INF, ("ub", 0): 3.0, ("ub", 1): 0.0, ("row", 0): [(0, 1.0), (1, 1.0)]},
            None,
        ),
    ],
)
def test_entries_given_twice_are_read_as_other_readers_agree_and_told_once(
    flib, env, tmp_path, text, expected, warning
):
    lines, _keep = capture_log(flib, env)
    code, message, d = read_text(flib, env, tmp_path, text, "mps")
    assert code == 0, message
    facts = {}
    for key in expected:
        kind, k = key if isinstance(key, tuple) else (key, None)
        if kind == "row":
            facts[key] = d[("row", k)][0]
        elif kind == "rhs":
            facts[key] = d[("row", k)][2]
        elif kind in ("lb", "ub", "obj"):
            facts[key] = d[("var", k)][("lb", "ub", "obj").index(kind)]
        elif kind == "range":
            # A range row is an equality with a range column, the last.
            facts[key] = tuple(d[("var", d[b"NumVars"] - 1)][:2])
        else:
            facts[key] = d[kind]
    assert facts == expected
    shown = [line.rstrip("\n") for line in lines if line.startswith("Warning:")]
    assert shown == ([f"Warning: file '{tmp_path / 'm.mps'}', {warning}"] if warning else [])
