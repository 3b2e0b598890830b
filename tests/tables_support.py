"""The rows of the library's tables (libzemlor/tables/*.def) by name, in
table order: the counts the tests compare with are read where they are
written (a table's row count is pinned once, beside the table's own checks
in the library), never typed again."""

import pathlib
import re

TABLES = pathlib.Path(__file__).resolve().parents[1] / "libzemlor" / "tables"


def row_names(table):
    """The names of the rows of `table` (e.g. "params" for params.def)."""
    text = (TABLES / f"{table}.def").read_text(encoding="utf-8")
    return re.findall(r"^ZMR_\w+\((\w+)", text, re.M)
