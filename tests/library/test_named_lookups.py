"""The library names the attributes and parameters it reads itself by the ids
generated from its tables (tables/table_ids.h), so that a misspelt name fails
to compile. A name written as a text would only fail when its line runs: no
text in the library's sources may spell an attribute or parameter name,
except where a file format uses the same word for its own purpose."""

import re

from conftest import ROOT

TABLES = ROOT / "libzemlor" / "tables"
SOURCES = ROOT / "libzemlor" / "src"

# Words of the file formats that happen to be table names: keys of the JSON
# solution and the MPS section of right-hand sides.
FORMAT_WORDS = {
    "file/file_json.cpp": {"Status", "SolCount", "VarName", "ConstrName", "QCName"},
    "file/file_mps.cpp": {"RHS"},
}


def table_names():
    names = set()
    for table in ("attributes.def", "batch_attributes.def", "params.def"):
        names.update(re.findall(r"^ZMR_\w+\((\w+)", (TABLES / table).read_text(), re.M))
    return names


def texts_naming_table_rows(root):
    names = table_names()
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        where = path.relative_to(root).as_posix()
        for number, line in enumerate(path.read_text().splitlines(), 1):
            code = re.sub(r"//.*", "", line)
            for text in re.findall(r'"((?:[^"\\]|\\.)*)"', code):
                if text in names and text not in FORMAT_WORDS.get(where, ()):
                    found.append(f"{where}:{number}: \"{text}\"")
    return found


def test_no_attribute_or_parameter_is_named_by_a_text_in_the_library():
    assert table_names() >= {"ObjVal", "X", "Threads", "BatchStatus"}
    assert texts_naming_table_rows(SOURCES) == []
