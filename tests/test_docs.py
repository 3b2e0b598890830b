"""The project's own documents against the tree they describe: the number of
ZMR calls the library README states, the files and folders the READMEs name,
and the one rule of the layer build that include paths cannot hold."""

import re
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
HEADER = ROOT / "libzemlor" / "include" / "zemlor_c.h"
DOCS = sorted(
    p for p in [ROOT / "README.md", ROOT / "ARCHITECTURE.md", *ROOT.glob("src/**/README.md"),
                *ROOT.glob("libzemlor/**/README.md")] if p.exists()
)

# Names of the installed layout and of build outputs, not of the source tree.
INSTALLED = {"zemlorpy.libs/", "bin/", "pyscipopt.libs/"}
BUILT = "build/"
# What a name in backticks ends with when it names a file of the tree.
FILE_SUFFIXES = (".h", ".cpp", ".def", ".md", ".py", ".sh", ".cmake", ".toml", ".txt")
# Not a path whatever it ends with: patterns, placeholders, variables, code.
NOT_A_PATH = re.compile(r"[\s*<>$(){}=,:;\"']")
# SCIP's settings are named by category and name, as paths are.
ENGINE_SETTING = re.compile(r"^(numerics|limits|presolving|lp|constraints|display|separating|heuristics|branching|propagating|misc)/")


def declared_calls(header_text):
    text = re.sub(r"/\*.*?\*/", "", header_text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.findall(r"^ZMR_API\b[^;#]*?\b(ZMR\w+)\s*\(", text, flags=re.M)


def named_paths(doc):
    text = doc.read_text(encoding="utf-8")
    # Indented blocks are shell sessions, not names of the tree.
    text = "\n".join(line for line in text.splitlines() if not line.startswith("    "))
    for token in re.findall(r"`([^`\n]+)`", text):
        if token in INSTALLED or token.startswith((BUILT, "-")) or NOT_A_PATH.search(token) or ENGINE_SETTING.match(token):
            continue
        if "/" in token or token.endswith(FILE_SUFFIXES):
            yield token


def resolves(doc, token, context=()):
    """A name with a folder is read from the document's folder or one above
    it (up to the root), or from a folder the document names (a list of a
    folder's contents names them from there); a bare file name, as the
    sources include headers, is any file of that name in the tree."""
    if "/" not in token:
        return any(ROOT.glob(f"**/{token}"))
    bases = [doc.parent, *doc.parent.parents[: len(doc.parent.relative_to(ROOT).parts)], *context]
    return any((base / token.rstrip("/")).exists() for base in bases)


def unresolved(doc):
    tokens = list(named_paths(doc))
    # The folders the document names, wherever it names them, are bases for
    # the rest: "`libzemlor/src/`: `env/`, `model/`, ...".
    folders = []
    while True:
        found = {
            (b / t).resolve() for t in tokens if t.endswith("/")
            for b in [doc.parent, *folders] if (b / t).is_dir()
        } - {doc.parent, *folders}
        if not found:
            break
        folders += found
    return [t for t in tokens if not resolves(doc, t, folders)]


def test_library_readme_counts_the_declared_calls():
    calls = declared_calls(HEADER.read_text(encoding="utf-8"))
    assert len(calls) == len(set(calls))
    readme = (ROOT / "libzemlor" / "README.md").read_text(encoding="utf-8")
    stated = re.search(r"a C interface of (\d+)\s+`ZMR` calls", readme)
    assert stated, "the library README no longer states its number of calls"
    assert int(stated.group(1)) == len(calls)


def test_declared_calls_reads_multiline_declarations():
    text = """#define ZMR_API __attribute__((visibility("default")))
/* ZMR_API int ZMRcommented(void); */
ZMR_API int ZMRone(ZMRenv* env);
ZMR_API ZMRenv* ZMRtwo(ZMRmodel* model,
                       int num);
// ZMR_API int ZMRlinecomment(void);
"""
    assert declared_calls(text) == ["ZMRone", "ZMRtwo"]


@pytest.mark.parametrize("doc", DOCS, ids=lambda p: str(p.relative_to(ROOT)))
def test_every_path_a_document_names_exists(doc):
    missing = unresolved(doc)
    assert not missing, f"{doc.relative_to(ROOT)} names what the tree does not hold: {missing}"


def test_named_paths_finds_what_it_should(tmp_path, monkeypatch):
    monkeypatch.setattr(sys.modules[__name__], "ROOT", tmp_path)
    (tmp_path / "src" / "core").mkdir(parents=True)
    (tmp_path / "src" / "core" / "names.h").write_text("")
    doc = tmp_path / "src" / "README.md"
    doc.write_text(
        "Names in `core/names.h`, `names.h` and `src/names.h`; not paths:\n"
        "`ZMRoptimize`, `build/<wheel tag>`, `model_build*`, `zemlorpy.libs/`.\n\n"
        "    cmake -S libzemlor -B `build/lib-dev`\n"
    )
    tokens = list(named_paths(doc))
    assert tokens == ["core/names.h", "names.h", "src/names.h"]
    assert unresolved(doc) == ["src/names.h"]


SOURCE_FILES = sorted(
    p for folder in ("src", "libzemlor/src", "libzemlor/worker")
    for p in (ROOT / folder).rglob("*") if p.suffix in (".h", ".cpp")
)


def test_no_include_climbs_out_of_its_folder():
    # A quoted include is looked up beside the including file before the
    # include path, so "../model/model.h" would reach a layer that the
    # build keeps out of sight.
    climbing = [
        f"{p.relative_to(ROOT)}:{n}"
        for p in SOURCE_FILES
        for n, line in enumerate(p.read_text(encoding="utf-8").splitlines(), 1)
        if re.match(r'\s*#\s*include\s*"[^"]*\.\.', line)
    ]
    assert SOURCE_FILES and not climbing, climbing
