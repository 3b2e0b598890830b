"""The checks of scripts/check_sources.py (run by scripts/lint.sh) against
small trees made here: each finds the fault planted for it, and the readers
they share take what they should."""

import importlib.util
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[1] / "scripts" / "check_sources.py"
spec = importlib.util.spec_from_file_location("check_sources", SCRIPT)
checks = importlib.util.module_from_spec(spec)
sys.modules["check_sources"] = checks
spec.loader.exec_module(checks)


def test_declared_calls_reads_multiline_declarations():
    text = """#define ZMR_API __attribute__((visibility("default")))
/* ZMR_API int ZMRcommented(void); */
ZMR_API int ZMRone(ZMRenv* env);
ZMR_API ZMRenv* ZMRtwo(ZMRmodel* model,
                       int num);
// ZMR_API int ZMRlinecomment(void);
"""
    assert checks.declared_calls(text) == ["ZMRone", "ZMRtwo"]


def test_named_paths_finds_what_it_should(tmp_path):
    (tmp_path / "src" / "core").mkdir(parents=True)
    (tmp_path / "src" / "core" / "names.h").write_text("")
    doc = tmp_path / "src" / "README.md"
    doc.write_text(
        "Names in `core/names.h`, `names.h` and `src/names.h`; not paths:\n"
        "`ZMRoptimize`, `build/<wheel tag>`, `model_build*`, `zemlorpy.libs/`.\n\n"
        "    cmake -S libzemlor -B `build/lib-dev`\n"
    )
    assert list(checks.named_paths(doc)) == ["core/names.h", "names.h", "src/names.h"]
    assert checks.unresolved(tmp_path, doc) == ["src/names.h"]


ROUTE = 'ZMR_ENGINE_ROUTE({feature}, (scip), Required, ZMR_ERROR_NOT_SUPPORTED, "text")\n'
README_ROW = "| `{feature}` | what it is | SCIP | Required |\n"


def write(root, relative, text):
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


@pytest.fixture
def tree(tmp_path):
    """A tree every check passes."""
    write(tmp_path, "README.md", "The routing table is in `libzemlor/src/solve/README.md`.\n")
    write(tmp_path, "libzemlor/include/zemlor_c.h", "ZMR_API int ZMRone(void);\nZMR_API int ZMRtwo(int a);\n")
    write(tmp_path, "libzemlor/README.md", "Behind a C interface of 2 `ZMR` calls.\n")
    write(tmp_path, "libzemlor/tables/engines.def", ROUTE.format(feature="FreeSos"))
    write(tmp_path, "libzemlor/src/solve/README.md", README_ROW.format(feature="FreeSos"))
    for table, row in [
        ("attributes.def", "ZMR_ATTR(ObjVal, ...)\nZMR_ATTR(X, ...)\n"),
        ("batch_attributes.def", "ZMR_BATCH_ATTR(BatchStatus, ...)\n"),
        ("params.def", "ZMR_PARAM(Threads, ...)\n"),
    ]:
        write(tmp_path, f"libzemlor/tables/{table}", row)
    write(tmp_path, "libzemlor/src/model/store.cpp", '#include "store.h"\nconst char* kind = "Model";\n')
    write(tmp_path, "src/core/util.cpp", '#include "util.h"\n')
    return tmp_path


FAULTS = {
    "call_count_findings": ("libzemlor/README.md", "Behind a C interface of 3 `ZMR` calls.\n"),
    "document_path_findings": ("README.md", "See `src/core/missing.h`.\n"),
    "include_findings": ("src/core/util.cpp", '#include "../model/model.h"\n'),
    "private_highs_findings": (
        "libzemlor/src/solve/highs/scheduler.cpp",
        "template struct Expose<Key, &HighsTaskExecutor::workerDeques>;\n",
    ),
    "named_lookup_findings": ("libzemlor/src/model/store.cpp", 'double v = read("ObjVal");\n'),
    "engine_table_findings": ("libzemlor/src/solve/README.md", README_ROW.format(feature="FreeIndicator")),
}


@pytest.mark.parametrize("check", sorted(FAULTS))
def test_each_check_finds_its_fault_and_only_there(tree, check):
    assert [name for name in FAULTS if getattr(checks, name)(tree)] == []
    write(tree, *FAULTS[check])
    assert [name for name in FAULTS if getattr(checks, name)(tree)] == [check]


def test_the_routing_table_is_not_restated_at_the_top(tree):
    write(tree, "README.md", README_ROW.format(feature="FreeSos"))
    assert checks.engine_table_findings(tree) == [
        "README.md restates the routing table instead of pointing to it"
    ]


@pytest.mark.parametrize(
    "stated, found",
    [
        ("SCIP, HiGHS", False),  # the same engines in the same order of preference
        ("HiGHS, SCIP", True),  # another order
        ("SCIP", True),  # one engine missing
    ],
)
def test_a_row_of_several_engines_is_compared_in_order(tree, stated, found):
    write(
        tree,
        "libzemlor/tables/engines.def",
        ROUTE.format(feature="FreeSos").replace("(scip)", "(Scip, Highs)"),
    )
    write(tree, "libzemlor/src/solve/README.md", README_ROW.format(feature="FreeSos").replace("SCIP", stated))
    assert bool(checks.engine_table_findings(tree)) == found
