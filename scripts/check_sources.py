"""The checks that read the tree's sources and documents, run by
scripts/lint.sh: the number of ZMR calls the library README states, the
files and folders the documents name, no include that climbs out of its
folder, no attribute or parameter of the library named by a text, and the
engine routing table as the solving layer's README states it.

Each check is a function returning its findings (empty when it passes);
the script prints every finding and fails when there is one. It needs
nothing but the standard library."""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


# ---- the library README counts the declared calls ----


def declared_calls(header_text):
    text = re.sub(r"/\*.*?\*/", "", header_text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.findall(r"^ZMR_API\b[^;#]*?\b(ZMR\w+)\s*\(", text, flags=re.M)


def call_count_findings(root=ROOT):
    calls = declared_calls((root / "libzemlor/include/zemlor_c.h").read_text(encoding="utf-8"))
    findings = [
        f"zemlor_c.h declares {name} twice" for name in sorted({c for c in calls if calls.count(c) > 1})
    ]
    readme = (root / "libzemlor/README.md").read_text(encoding="utf-8")
    stated = re.search(r"a C interface of (\d+)\s+`ZMR` calls", readme)
    if not stated:
        findings.append("libzemlor/README.md no longer states its number of calls")
    elif int(stated.group(1)) != len(calls):
        findings.append(
            f"libzemlor/README.md states {stated.group(1)} calls, zemlor_c.h declares {len(calls)}"
        )
    return findings


# ---- every path a document names exists ----

# Names of the installed layout and of build outputs, not of the source tree.
INSTALLED = {"zemlorpy.libs/", "bin/", "pyscipopt.libs/"}
BUILT = "build/"
# What a name in backticks ends with when it names a file of the tree.
FILE_SUFFIXES = (".h", ".cpp", ".def", ".md", ".py", ".sh", ".cmake", ".toml", ".txt")
# Not a path whatever it ends with: patterns, placeholders, variables, code.
NOT_A_PATH = re.compile(r"[\s*<>$(){}=,:;\"']")
# SCIP's settings are named by category and name, as paths are.
ENGINE_SETTING = re.compile(
    r"^(numerics|limits|presolving|lp|constraints|display|separating|heuristics|branching|propagating|misc)/"
)


def documents(root):
    return sorted(
        p
        for p in [
            root / "README.md",
            root / "ARCHITECTURE.md",
            *root.glob("src/**/README.md"),
            *root.glob("libzemlor/**/README.md"),
        ]
        if p.exists()
    )


def named_paths(doc):
    text = doc.read_text(encoding="utf-8")
    # Indented blocks are shell sessions, not names of the tree.
    text = "\n".join(line for line in text.splitlines() if not line.startswith("    "))
    for token in re.findall(r"`([^`\n]+)`", text):
        if (
            token in INSTALLED
            or token.startswith((BUILT, "-"))
            or NOT_A_PATH.search(token)
            or ENGINE_SETTING.match(token)
        ):
            continue
        if "/" in token or token.endswith(FILE_SUFFIXES):
            yield token


def resolves(root, doc, token, context=()):
    """A name with a folder is read from the document's folder or one above
    it (up to the root), or from a folder the document names (a list of a
    folder's contents names them from there); a bare file name, as the
    sources include headers, is any file of that name in the tree."""
    if "/" not in token:
        return any(root.glob(f"**/{token}"))
    bases = [doc.parent, *doc.parent.parents[: len(doc.parent.relative_to(root).parts)], *context]
    return any((base / token.rstrip("/")).exists() for base in bases)


def unresolved(root, doc):
    tokens = list(named_paths(doc))
    # The folders the document names, wherever it names them, are bases for
    # the rest: "`libzemlor/src/`: `env/`, `model/`, ...".
    folders = []
    while True:
        found = {
            (b / t).resolve()
            for t in tokens
            if t.endswith("/")
            for b in [doc.parent, *folders]
            if (b / t).is_dir()
        } - {doc.parent, *folders}
        if not found:
            break
        folders += found
    return [t for t in tokens if not resolves(root, doc, t, folders)]


def document_path_findings(root=ROOT):
    findings = []
    for doc in documents(root):
        missing = unresolved(root, doc)
        if missing:
            findings.append(f"{doc.relative_to(root)} names what the tree does not hold: {missing}")
    return findings


# ---- no include climbs out of its folder ----


def include_findings(root=ROOT):
    # A quoted include is looked up beside the including file before the
    # include path, so "../model/model.h" would reach a layer that the
    # build keeps out of sight.
    sources = sorted(
        p
        for folder in ("src", "libzemlor/src", "libzemlor/worker")
        for p in (root / folder).rglob("*")
        if p.suffix in (".h", ".cpp")
    )
    if not sources:
        return ["no sources found under src/, libzemlor/src/ and libzemlor/worker/"]
    return [
        f"{p.relative_to(root)}:{n}: an include climbs out of its folder"
        for p in sources
        for n, line in enumerate(p.read_text(encoding="utf-8").splitlines(), 1)
        if re.match(r'\s*#\s*include\s*"[^"]*\.\.', line)
    ]


# ---- HiGHS through its public calls ----
# The library reaches HiGHS through its C interface and, for its task
# scheduler, public calls (scripts/highs-scheduler.patch adds the ones it
# needs). A private member named through an explicit instantiation, the
# one way C++ lets code outside a class name one, would compile against a
# HiGHS that changed what the member means and fail only at run time.
PRIVATE_HIGHS = re.compile(
    r"template\s+(struct|class)\s+\w+\s*<[^;]*&\s*Highs\w*::"
    r"|\b(threadLocalExecutorHandle|threadLocalWorkerDeque|globalExecutorHandle|run_worker"
    r"|workerBunk|workerDeques|workerThreads|referenceCount)\b"
)


def private_highs_findings(root=ROOT):
    folder = root / "libzemlor" / "src"
    return [
        f"{p.relative_to(root)}:{n}: reaches a private HiGHS name"
        for p in sorted(folder.rglob("*"))
        if p.suffix in (".h", ".cpp")
        for n, line in enumerate(p.read_text(encoding="utf-8").splitlines(), 1)
        if PRIVATE_HIGHS.search(line)
    ]


# ---- the library names attributes and parameters by their ids ----
# The library names the attributes and parameters it reads itself by the
# ids generated from its tables (tables/table_ids.h), so that a misspelt name
# fails to compile. A name written as a text would only fail when its line
# runs: no text in the library's sources may spell an attribute or parameter
# name, except where a file format uses the same word for its own purpose.

# Words of the file formats that happen to be table names: keys of the JSON
# solution and the MPS section of right-hand sides.
FORMAT_WORDS = {
    "file/file_json.cpp": {"Status", "SolCount", "VarName", "ConstrName", "QCName"},
    "file/file_mps.cpp": {"RHS"},
}


def table_names(tables):
    names = set()
    for table in ("attributes.def", "batch_attributes.def", "params.def"):
        names.update(re.findall(r"^ZMR_\w+\((\w+)", (tables / table).read_text(encoding="utf-8"), re.M))
    return names


def texts_naming_table_rows(sources, names):
    found = []
    for path in sorted(sources.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        where = path.relative_to(sources).as_posix()
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            code = re.sub(r"//.*", "", line)
            for text in re.findall(r'"((?:[^"\\]|\\.)*)"', code):
                if text in names and text not in FORMAT_WORDS.get(where, ()):
                    found.append(f'libzemlor/src/{where}:{number}: "{text}" names a table row by a text')
    return found


def named_lookup_findings(root=ROOT):
    names = table_names(root / "libzemlor" / "tables")
    if not names >= {"ObjVal", "X", "Threads", "BatchStatus"}:
        return ["the attribute and parameter tables could not be read"]
    return texts_naming_table_rows(root / "libzemlor" / "src", names)


# ---- the engine routing table and the solving README ----


def engine_table_findings(root=ROOT):
    """tables/engines.def's routing rows as (feature, ENGINES, condition),
    with the engines of a row in their order of preference, against the table
    of libzemlor/src/solve/README.md; the top-level README points to that
    table instead of restating it. A new layout of the table needs only the
    two patterns below."""
    table = re.findall(
        r"^ZMR_ENGINE_ROUTE\((\w+),\s*\(([\w ,]+)\),\s*(\w+),",
        (root / "libzemlor/tables/engines.def").read_text(encoding="utf-8"),
        re.M,
    )
    stated = re.findall(
        r"^\| `(\w+)` \|[^|]*\| ([\w ,]+?) \| (\w+) \|$",
        (root / "libzemlor/src/solve/README.md").read_text(encoding="utf-8"),
        re.M,
    )
    rows = [
        [
            (feature, tuple(e.strip().upper() for e in engines.split(",")), condition)
            for feature, engines, condition in found
        ]
        for found in (table, stated)
    ]
    findings = []
    if not rows[0]:
        findings.append("libzemlor/tables/engines.def: no routing row found")
    elif rows[0] != rows[1]:
        only_table = [row for row in rows[0] if row not in rows[1]]
        only_readme = [row for row in rows[1] if row not in rows[0]]
        findings.append(
            "libzemlor/src/solve/README.md differs from tables/engines.def (same rows in another "
            f"order when both are empty): the table alone has {only_table}, the README alone "
            f"{only_readme}"
        )
    if re.search(r"^\| `\w+` \|", (root / "README.md").read_text(encoding="utf-8"), re.M):
        findings.append("README.md restates the routing table instead of pointing to it")
    return findings


CHECKS = [
    call_count_findings,
    document_path_findings,
    include_findings,
    private_highs_findings,
    named_lookup_findings,
    engine_table_findings,
]


def main():
    status = 0
    for check in CHECKS:
        for finding in check():
            print(finding)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
