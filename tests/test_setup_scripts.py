"""The set-up's roads: the fetch of HiGHS's source release (from the index
pip is set to use, capped at the pinned size, never to a local device or
file a remote index names), the HiGHS build's refusals and its fallback
without OpenBLAS, and the scripts' refusal of an unsupported Python before
anything is set up."""

import hashlib
import http.server
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCRIPTS = ROOT / "scripts"
SDIST = "highspy-1.16.1.tar.gz"
UNREACHABLE = "http://127.0.0.1:1/simple"
PAYLOAD = b"a source release\n" * 600
DIGEST = hashlib.sha256(PAYLOAD).hexdigest()


class Index(http.server.BaseHTTPRequestHandler):
    """A package index's simple API on the loopback: the project page names
    the file by `link` (absolute or relative to the page), and the file is
    `payload`, or an endless stream when that is None."""

    link = f"/files/{SDIST}"
    payload = PAYLOAD
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        if self.path == "/simple/highspy/":
            body = json.dumps({"files": [{"filename": SDIST, "url": self.link}]}).encode()
            self.answer(body, "application/vnd.pypi.simple.v1+json")
        elif self.path == f"/files/{SDIST}":
            if self.payload is not None:
                self.answer(self.payload, "application/octet-stream")
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"\0" * (1 << 16))
            except OSError:
                pass
        else:
            self.send_error(404)

    def answer(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(handler):
    """A loopback server of handler, with the handler at hand."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    server.handler = handler
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture
def index():
    """The index's URL; the test sets what it serves through the handler's
    class attributes."""
    yield from serve(type("TestIndex", (Index,), {}))


def url_of(server):
    return f"http://127.0.0.1:{server.server_port}/simple"


def clean_env(tmp_path, **extra):
    """The environment without the machine's index settings: no PIP_, UV_
    or ZEMLOR_HIGHS_ variable, a home and configuration folders of the
    test's own (the machine-wide /etc/pip.conf stays: every case here sets
    something that comes before it). A sanitizer's runtime preloaded for the
    project's own code is dropped too: in the machine's build tools it only
    finds their faults, not ours."""
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith(("PIP_", "UV_", "ZEMLOR_HIGHS_", "XDG_CONFIG", "VIRTUAL_ENV"))
        and k != "LD_PRELOAD"
    }
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    env.update(HOME=str(home), XDG_CONFIG_DIRS=str(tmp_path / "xdg"), **extra)
    return env


def fetch(tmp_path, env, size=len(PAYLOAD), digest=DIGEST):
    dest = tmp_path / "out" / SDIST
    dest.parent.mkdir(exist_ok=True)
    proc = subprocess.run(
        [sys.executable, str(SCRIPTS / "fetch_sdist.py"), "highspy", SDIST, digest, str(size), str(dest)],
        capture_output=True,
        text=True,
        timeout=30,
        env=env,
    )
    return proc, dest


def local_index(tmp_path, link):
    """A file: index whose project page names `link`."""
    page = tmp_path / "local/simple/highspy"
    page.mkdir(parents=True)
    (page / "index.html").write_text(f'<a href="{link}">{SDIST}</a>')
    return (tmp_path / "local/simple").as_uri()


@pytest.mark.parametrize(
    "link, payload, said",
    [
        # A remote index that names local files or devices: none is opened.
        (
            "file:///dev/zero",
            PAYLOAD,
            "names file:///dev/zero, a file URL, which is not followed from this index",
        ),
        ("file:///dev/stdin", PAYLOAD, "names file:///dev/stdin, a file URL, which is not followed"),
        ("file:///etc/passwd", PAYLOAD, "names file:///etc/passwd, a file URL, which is not followed"),
        # Sizes other than the pinned one: refused by the length it states,
        # or after one byte too many where it states none.
        (None, PAYLOAD * 2, f"the file has {2 * len(PAYLOAD)} bytes, not the pinned {len(PAYLOAD)}"),
        (None, PAYLOAD[:-1], f"the file has {len(PAYLOAD) - 1} bytes, not the pinned {len(PAYLOAD)}"),
        (None, None, f"the file is larger than the pinned {len(PAYLOAD)} bytes: not read further"),
    ],
)
def test_a_remote_index_gets_no_local_file_and_no_more_than_the_pinned_size(
    tmp_path, index, link, payload, said
):
    if link is not None:
        index.handler.link = link
    index.handler.payload = payload
    proc, dest = fetch(tmp_path, clean_env(tmp_path, PIP_INDEX_URL=url_of(index)))
    assert proc.returncode == 1, proc.stderr
    assert said in proc.stderr
    assert proc.stderr.splitlines()[-1].startswith(f"could not fetch {SDIST} (SHA-256 {DIGEST}) from ")
    # No hash of what was read is given away, and nothing is kept.
    assert "SHA-256 is" not in proc.stderr
    assert list(dest.parent.iterdir()) == []


@pytest.mark.parametrize("kind", ["device", "fifo"])
def test_a_local_index_is_followed_to_regular_files_only(tmp_path, kind):
    target = tmp_path / "files" / SDIST
    target.parent.mkdir()
    if kind == "device":
        target.symlink_to("/dev/zero")
    else:
        os.mkfifo(target)
    url = local_index(tmp_path, target.as_uri())
    proc, dest = fetch(tmp_path, clean_env(tmp_path, PIP_INDEX_URL=url))
    assert proc.returncode == 1, proc.stderr
    assert f"{target.as_uri()}: not a regular file" in proc.stderr
    assert list(dest.parent.iterdir()) == []


def test_a_local_index_may_name_a_local_file(tmp_path):
    (tmp_path / SDIST).write_bytes(PAYLOAD)
    url = local_index(tmp_path, (tmp_path / SDIST).as_uri())
    proc, dest = fetch(tmp_path, clean_env(tmp_path, PIP_INDEX_URL=url))
    assert proc.returncode == 0, proc.stderr
    assert dest.read_bytes() == PAYLOAD


def write_conf(path, extra=None, **sections):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("".join(f"[{name}]\nindex-url = {url}\n" for name, url in sections.items()))
    if extra:
        path.write_text(path.read_text() + f"extra-index-url =\n    {UNREACHABLE}/other\n    {extra}\n")
    return path


# Where the index is named, with the losing settings pointing at a port
# nothing listens on: the fetch succeeds only from the setting pip itself
# would use.
@pytest.mark.parametrize(
    "case",
    [
        "PIP_CONFIG_FILE global",
        "PIP_CONFIG_FILE download over global",
        "user config install",
        "user legacy config",
        "PIP_CONFIG_FILE over user config",
        "site config of VIRTUAL_ENV",
        "PIP_INDEX_URL over PIP_CONFIG_FILE",
        "ZEMLOR_HIGHS_INDEX_URL over PIP_INDEX_URL",
        "pip config over UV_INDEX_URL",
        "extra index where the index fails",
    ],
)
def test_the_index_is_the_one_pip_s_settings_name(tmp_path, index, case):
    good = url_of(index)
    env = clean_env(tmp_path)
    home = pathlib.Path(env["HOME"])
    named = tmp_path / "named/pip.conf"
    if case == "PIP_CONFIG_FILE global":
        env["PIP_CONFIG_FILE"] = str(write_conf(named, **{"global": good}))
    elif case == "PIP_CONFIG_FILE download over global":
        env["PIP_CONFIG_FILE"] = str(write_conf(named, **{"global": UNREACHABLE, "download": good}))
    elif case == "user config install":
        write_conf(home / ".config/pip/pip.conf", install=good)
    elif case == "user legacy config":
        write_conf(home / ".pip/pip.conf", **{"global": good})
    elif case == "PIP_CONFIG_FILE over user config":
        write_conf(home / ".config/pip/pip.conf", **{"global": UNREACHABLE})
        env["PIP_CONFIG_FILE"] = str(write_conf(named, **{"global": good}))
    elif case == "site config of VIRTUAL_ENV":
        write_conf(home / ".config/pip/pip.conf", **{"global": UNREACHABLE})
        write_conf(tmp_path / "venv/pip.conf", **{"global": good})
        env["VIRTUAL_ENV"] = str(tmp_path / "venv")
    elif case == "PIP_INDEX_URL over PIP_CONFIG_FILE":
        env["PIP_CONFIG_FILE"] = str(write_conf(named, **{"global": UNREACHABLE}))
        env["PIP_INDEX_URL"] = good
    elif case == "ZEMLOR_HIGHS_INDEX_URL over PIP_INDEX_URL":
        env.update(PIP_INDEX_URL=UNREACHABLE, ZEMLOR_HIGHS_INDEX_URL=good)
    elif case == "pip config over UV_INDEX_URL":
        write_conf(home / ".config/pip/pip.conf", **{"global": good})
        env["UV_INDEX_URL"] = UNREACHABLE
    elif case == "extra index where the index fails":
        env["PIP_CONFIG_FILE"] = str(write_conf(named, extra=good, **{"global": UNREACHABLE}))
    proc, dest = fetch(tmp_path, env)
    assert proc.returncode == 0, proc.stderr
    assert dest.read_bytes() == PAYLOAD
    assert proc.stderr.strip() == f"fetched {SDIST} from {good.removesuffix('/simple')}/files/{SDIST}"


def test_zemlor_highs_index_url_is_the_only_index_looked_at(tmp_path, index):
    env = clean_env(tmp_path, ZEMLOR_HIGHS_INDEX_URL=UNREACHABLE)
    env["PIP_CONFIG_FILE"] = str(
        write_conf(tmp_path / "pip.conf", extra=url_of(index), **{"global": url_of(index)})
    )
    proc, dest = fetch(tmp_path, env)
    assert proc.returncode == 1
    assert proc.stderr.startswith(f"could not fetch {SDIST} (SHA-256 {DIGEST}) from {UNREACHABLE}/highspy/: ")
    assert url_of(index) not in proc.stderr


def test_with_no_index_named_the_fetch_takes_pip_s_own_default_or_says_what_to_set(tmp_path, monkeypatch):
    pip_index = pytest.importorskip("pip._internal.models.index")
    monkeypatch.syspath_prepend(str(SCRIPTS))
    import fetch_sdist

    for name in ("ZEMLOR_HIGHS_INDEX_URL", "UV_DEFAULT_INDEX", "UV_INDEX_URL"):
        monkeypatch.delenv(name, raising=False)
    assert fetch_sdist.index_url({}) == pip_index.PyPI.simple_url
    # Neither pip nor any setting names an index: no host is made up.
    monkeypatch.setattr(fetch_sdist, "pip_default_index", lambda: None)
    with pytest.raises(fetch_sdist.Failure, match="set PIP_INDEX_URL to the simple API of an index"):
        fetch_sdist.index_url({})


# ---- the HiGHS build ----


def tool(name):
    return shutil.which(name, path=os.path.dirname(sys.executable)) or shutil.which(name)


def build_highs(root, tmp_path, **env):
    """scripts/build-highs.sh on the cache folder root, with no index
    reachable, so that a run which gets as far as fetching stops there."""
    env = {
        **clean_env(tmp_path),
        "ZEMLOR_HIGHS_CACHE": str(root),
        "ZEMLOR_HIGHS_INDEX_URL": UNREACHABLE,
        "CMAKE": tool("cmake") or "cmake",
        "CMAKE_GENERATOR": "Unix Makefiles",
        **env,
    }
    env.pop("HIGHS_ROOT", None)
    return subprocess.run(
        ["bash", str(SCRIPTS / "build-highs.sh")], capture_output=True, text=True, timeout=300, env=env
    )


def hide_blas(tmp_path):
    """A toolchain file (read by CMake from the environment) under which
    find_package(BLAS) finds nothing, as on a machine without OpenBLAS's
    development files."""
    toolchain = tmp_path / "no-blas.cmake"
    toolchain.write_text("set(CMAKE_DISABLE_FIND_PACKAGE_BLAS ON)\n")
    return {"CMAKE_TOOLCHAIN_FILE": str(toolchain)}


NO_BLAS_LINE = (
    "highs: OpenBLAS's development files were not found (Debian and Ubuntu: apt-get install libopenblas-dev): "
    "HiGHS is built without HiPO, and its barrier runs IPX instead"
)


def missing_build(stderr):
    found = re.search(r"no HiGHS 1\.16\.1 build in \S*/(highs-1\.16\.1-[0-9a-f]{12}):", stderr)
    return found and found.group(1)


def test_without_openblas_highs_is_built_without_hipo_in_a_folder_of_its_own(tmp_path):
    if tool("cmake") is None:
        pytest.skip("no CMake")
    (tmp_path / "a").mkdir(mode=0o755)
    (tmp_path / "b").mkdir(mode=0o755)
    with_blas = build_highs(tmp_path / "a", tmp_path)
    without = build_highs(tmp_path / "b", tmp_path, **hide_blas(tmp_path))
    assert NO_BLAS_LINE not in with_blas.stderr
    assert NO_BLAS_LINE in without.stderr.splitlines()
    # Each stops at the fetch, for builds of different folders: a HiGHS
    # built without HiPO is not taken for one with it once OpenBLAS is there.
    assert missing_build(with_blas.stderr) and missing_build(without.stderr), without.stderr
    assert missing_build(with_blas.stderr) != missing_build(without.stderr)


def test_without_openblas_the_highs_configure_step_passes(tmp_path):
    sdist = (
        pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) / "zemlorpy" / SDIST
    )
    if tool("cmake") is None or not sdist.is_file():
        pytest.skip("no CMake, or no cached HiGHS source release")
    # The real configure step; the compile step, which takes minutes, is
    # refused by a stand-in that passes everything else on to CMake.
    cmake = tmp_path / "cmake"
    cmake.write_text(
        f'#!/bin/sh\nfor a in "$@"; do [ "$a" = --build ] && {{ echo "no build in this test" >&2; exit 3; }}; done\n'
        f'exec {tool("cmake")} "$@"\n'
    )
    cmake.chmod(0o755)
    (tmp_path / "cache").mkdir(mode=0o755)
    proc = build_highs(
        tmp_path / "cache", tmp_path, CMAKE=str(cmake), ZEMLOR_HIGHS_SDIST=str(sdist), **hide_blas(tmp_path)
    )
    assert proc.returncode != 0
    assert "no build in this test" in proc.stderr, proc.stderr[-3000:]
    assert NO_BLAS_LINE in proc.stderr
    assert "Could NOT find BLAS" not in proc.stderr
    assert "-- Build HIPO: OFF" in proc.stderr


def read_only(folder):
    """Makes folder read-only for this process: a read-only bind mount in a
    mount namespace of its own for root (whom permissions do not stop), the
    mode for anyone else. Returns the command prefix that sees it so."""
    if os.geteuid() != 0:
        folder.chmod(0o555)
        return []
    if shutil.which("unshare") is None:
        pytest.skip("no unshare to mount the folder read-only")
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no mount namespace for this process")
    return ["unshare", "-m", "sh", "-c", f'mount --bind -o ro "{folder}" "{folder}" && exec "$0" "$@"']


def test_a_read_only_cache_says_which_variable_to_set(tmp_path):
    root = tmp_path / "cache"
    root.mkdir(mode=0o755)
    prefix = read_only(root)
    env = {**clean_env(tmp_path), "ZEMLOR_HIGHS_CACHE": str(root), "ZEMLOR_HIGHS_INDEX_URL": UNREACHABLE}
    proc = subprocess.run(
        [*prefix, "bash", str(SCRIPTS / "build-highs.sh")],
        capture_output=True,
        text=True,
        timeout=120,
        env=env,
    )
    assert (proc.returncode, proc.stdout) == (1, ""), proc.stderr
    assert proc.stderr.splitlines()[-1] == (
        f"highs: error: the HiGHS cache {root} is not writable (read-only file system or permissions): "
        "HiGHS cannot be built there. Set ZEMLOR_HIGHS_CACHE to a writable folder of your own."
    )


# ---- the interpreter ----


def supported_pythons():
    text = (SCRIPTS / "find-python.sh").read_text()
    return re.search(r"^SUPPORTED_PYTHONS=\((.*)\)$", text, re.M).group(1).split()


def test_the_scripts_support_the_pythons_the_package_requires():
    spec = re.search(
        r'^requires-python = ">=3\.(\d+),<3\.(\d+)"$', (ROOT / "pyproject.toml").read_text(), re.M
    )
    low, high = spec.groups()
    assert supported_pythons() == [f"3.{m}" for m in range(int(low), int(high))]


@pytest.mark.parametrize(
    "script, python",
    [
        ("example.sh", "python3.9"),
        ("setup.sh", "python3.9"),
        ("test.sh", "{bin}/python3.9"),
        ("check-install.sh", "python3.9"),
        ("setup.sh", None),
    ],
)
def test_an_unsupported_python_is_refused_before_any_set_up(tmp_path, script, python):
    # A copy of the scripts whose first set-up step leaves a mark, and an
    # interpreter that says it is Python 3.9 (also as python3, the default).
    tree = tmp_path / "tree"
    shutil.copytree(SCRIPTS, tree / "scripts")
    mark = tmp_path / "set-up started"
    (tree / "scripts/ci-system-packages.sh").write_text(f"#!/bin/sh\ntouch '{mark}'\n")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name in ("python3.9", "python3"):
        (bin_dir / name).write_text("#!/bin/sh\necho 3.9\n")
        (bin_dir / name).chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHON", "VENV")}
    env["PATH"] = f"{bin_dir}:{env['PATH']}"
    if python is not None:
        env["PYTHON"] = python.format(bin=bin_dir)
    proc = subprocess.run(
        ["bash", str(tree / "scripts" / script)],
        capture_output=True,
        text=True,
        timeout=60,
        env=env,
        cwd=tmp_path,
    )
    assert proc.returncode == 1
    shown = python.format(bin=bin_dir) if python else "python3"
    assert proc.stderr.strip() == (
        f"error: PYTHON={shown} is Python 3.9, which zemlorpy does not support: it needs Python "
        f"{', '.join(supported_pythons()[:-1])} or {supported_pythons()[-1]} "
        f"(set PYTHON to one, e.g. PYTHON=python{supported_pythons()[-1]})"
    )
    assert not mark.exists()
    assert sorted(p.name for p in tree.iterdir()) == ["scripts"]


# ---- credentials, slow servers, several links, no index ----


class Routes(Index):
    """An index on the loopback serving `routes` (path: (body, type)),
    where a body may be a callable that writes the answer itself. Where
    `password` is set, every request must carry it as HTTP Basic
    authentication (401 otherwise). Each request's path and Authorization
    header are kept in `seen`."""

    routes = {}
    password = None
    seen = []

    def do_GET(self):
        auth = self.headers.get("Authorization")
        self.seen.append((self.path, auth))
        if self.password is not None and auth != self.password:
            self.send_error(401)
            return
        if self.path not in self.routes:
            self.send_error(404)
            return
        body, kind = self.routes[self.path]
        if callable(body):
            body(self)
        else:
            self.answer(body, kind)


@pytest.fixture
def routes():
    yield from serve(type("TestRoutes", (Routes,), {"routes": {}, "seen": []}))


def json_page(*urls):
    files = [{"filename": SDIST, "url": url} for url in urls]
    return json.dumps({"files": files}).encode(), "application/vnd.pypi.simple.v1+json"


def basic(user, password):
    import base64

    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


USER, SECRET = "us@er", "s:cr/et-word"
# As written in a URL: percent-encoded, and pip decodes both before use.
USERINFO = "us%40er:s%3Acr%2Fet-word"


@pytest.mark.parametrize("where", ["PIP_INDEX_URL", "pip.conf", "ZEMLOR_HIGHS_INDEX_URL"])
@pytest.mark.parametrize("outcome", ["fetched", "wrong file", "no page"])
def test_credentials_in_the_index_url_are_sent_as_pip_sends_them_and_never_shown(
    tmp_path, routes, where, outcome
):
    # They were printed in clear, and the index never reached: the whole
    # user:password@host was taken for the host name.
    routes.handler.password = basic(USER, SECRET)
    if outcome != "no page":
        routes.handler.routes["/simple/highspy/"] = json_page(f"/files/{SDIST}")
    routes.handler.routes[f"/files/{SDIST}"] = (PAYLOAD if outcome == "fetched" else b"x" * len(PAYLOAD), "")
    host = f"127.0.0.1:{routes.server_port}"
    url = f"http://{USERINFO}@{host}/simple"
    env = clean_env(tmp_path)
    if where == "pip.conf":
        env["PIP_CONFIG_FILE"] = str(write_conf(tmp_path / "pip.conf", **{"global": url}))
    else:
        env[where] = url
    proc, dest = fetch(tmp_path, env)
    for secret in (SECRET, "s%3Acr%2Fet-word", "cr/et", "et-word"):
        assert secret not in proc.stderr
    # Every request carried them, to the index's host.
    assert routes.handler.seen and all(auth == basic(USER, SECRET) for _, auth in routes.handler.seen)
    if outcome == "fetched":
        assert proc.returncode == 0, proc.stderr
        assert dest.read_bytes() == PAYLOAD
    elif outcome == "wrong file":
        assert proc.returncode == 1
        assert f"from http://{host}/files/{SDIST}: the file's SHA-256 is " in proc.stderr
    else:
        assert proc.returncode == 1
        assert f"from http://us%40er:****@{host}/simple/highspy/: HTTP Error 404" in proc.stderr


def test_a_configuration_line_quoted_in_an_error_shows_no_password(tmp_path):
    conf = tmp_path / "pip.conf"
    # No section header: the error quotes the line.
    conf.write_text(f"index-url = http://{USERINFO}@127.0.0.1:1/simple\n")
    proc, _ = fetch(tmp_path, clean_env(tmp_path, PIP_CONFIG_FILE=str(conf)))
    assert proc.returncode == 1
    assert f"pip's configuration file {conf} cannot be read" in proc.stderr
    assert "us%40er:****@127.0.0.1:1" in proc.stderr and "et-word" not in proc.stderr


def redirect_to(url):
    def answer(handler):
        handler.send_response(302)
        handler.send_header("Location", url)
        handler.send_header("Content-Length", "0")
        handler.end_headers()

    return answer


@pytest.mark.parametrize("how", ["named", "redirected"])
def test_credentials_go_to_their_own_host_only_and_netrc_names_another_s(tmp_path, routes, how):
    # The file is on another host name of the same server, named by the
    # page or reached by a redirect: the index's credentials are not sent
    # there; the .netrc file's for that name are, as pip reads them.
    port = routes.server_port
    elsewhere = f"http://localhost:{port}/files/{SDIST}"
    if how == "named":
        routes.handler.routes["/simple/highspy/"] = json_page(elsewhere)
    else:
        routes.handler.routes["/simple/highspy/"] = json_page(f"/moved/{SDIST}")
        routes.handler.routes[f"/moved/{SDIST}"] = (redirect_to(elsewhere), "")
    routes.handler.routes[f"/files/{SDIST}"] = (PAYLOAD, "")
    env = clean_env(tmp_path, PIP_INDEX_URL=f"http://{USERINFO}@127.0.0.1:{port}/simple")
    (pathlib.Path(env["HOME"]) / ".netrc").write_text("machine localhost login other password netrc-word\n")
    proc, dest = fetch(tmp_path, env)
    assert proc.returncode == 0, proc.stderr
    index_auth, other_auth = basic(USER, SECRET), basic("other", "netrc-word")
    assert routes.handler.seen == [
        ("/simple/highspy/", index_auth),
        *([(f"/moved/{SDIST}", index_auth)] if how == "redirected" else []),
        (f"/files/{SDIST}", other_auth),
    ]


def test_the_build_shows_the_index_without_its_password(tmp_path):
    if tool("cmake") is None:
        pytest.skip("no CMake")
    (tmp_path / "cache").mkdir(mode=0o755)
    proc = build_highs(
        tmp_path / "cache", tmp_path, ZEMLOR_HIGHS_INDEX_URL="http://user:topsecret@127.0.0.1:1/simple"
    )
    assert proc.returncode == 1
    assert "topsecret" not in proc.stderr + proc.stdout
    assert "from http://user:****@127.0.0.1:1/simple/highspy/: " in proc.stderr


def trickle(handler):
    """An answer that comes a byte at a time, each within any read's
    timeout, and would take hours in all."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/vnd.pypi.simple.v1+json")
    handler.send_header("Content-Length", str(len(PAYLOAD)))
    handler.end_headers()
    try:
        for byte in PAYLOAD:
            handler.wfile.write(bytes([byte]))
            handler.wfile.flush()
            time.sleep(0.2)
    except OSError:
        pass


@pytest.mark.parametrize("slow", ["page", "file"])
def test_a_page_or_file_that_trickles_is_given_up_at_the_deadline(tmp_path, routes, slow):
    # It was read for ever: each byte came within the read's timeout.
    routes.handler.routes["/simple/highspy/"] = (
        (trickle, "") if slow == "page" else json_page(f"/files/{SDIST}")
    )
    routes.handler.routes[f"/files/{SDIST}"] = (trickle, "")
    dest = tmp_path / "out" / SDIST
    dest.parent.mkdir()
    code = (
        f"import sys; sys.path.insert(0, {str(SCRIPTS)!r}); import fetch_sdist; fetch_sdist.DEADLINE = 2; "
        f"sys.exit(fetch_sdist.main(['fetch_sdist.py', 'highspy', {SDIST!r}, {DIGEST!r}, "
        f"'{len(PAYLOAD)}', {str(dest)!r}]))"
    )
    env = clean_env(tmp_path, PIP_INDEX_URL=url_of(routes), PIP_TIMEOUT="30")
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
    assert proc.returncode == 1, proc.stderr
    what = (
        f"{url_of(routes)}/highspy/"
        if slow == "page"
        else f"http://127.0.0.1:{routes.server_port}/files/{SDIST}"
    )
    assert proc.stderr.strip() == (
        f"could not fetch {SDIST} (SHA-256 {DIGEST}) from {what}: "
        "not had within the fetch's deadline of 2 s (it came too slowly)"
    )
    assert list(dest.parent.iterdir()) == []


def test_a_deeply_nested_page_is_refused_with_a_message(tmp_path, routes):
    # It ended in an uncaught RecursionError.
    routes.handler.routes["/simple/highspy/"] = (b"[" * 200000, "application/vnd.pypi.simple.v1+json")
    proc, dest = fetch(tmp_path, clean_env(tmp_path, PIP_INDEX_URL=url_of(routes)))
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr.strip() == (
        f"could not fetch {SDIST} (SHA-256 {DIGEST}) from {url_of(routes)}/highspy/: "
        "not a simple API page: it is nested too deeply to be read"
    )


@pytest.mark.parametrize(
    "first, said",
    [
        ("missing", "HTTP Error 404"),
        ("wrong bytes", "the file's SHA-256 is"),
        ("short", f"the file has {len(PAYLOAD) - 1} bytes, not the pinned {len(PAYLOAD)}"),
        ("file URL", "names file:///dev/zero, a file URL, which is not followed from this index"),
    ],
)
def test_the_next_matching_link_is_tried_when_one_fails(tmp_path, routes, first, said):
    # Only the first link was tried.
    bad = "file:///dev/zero" if first == "file URL" else f"/bad/{SDIST}"
    routes.handler.routes["/simple/highspy/"] = json_page(bad, f"/files/{SDIST}")
    routes.handler.routes[f"/files/{SDIST}"] = (PAYLOAD, "")
    if first != "missing":
        routes.handler.routes[f"/bad/{SDIST}"] = (
            b"y" * len(PAYLOAD) if first == "wrong bytes" else PAYLOAD[:-1],
            "",
        )
    proc, dest = fetch(tmp_path, clean_env(tmp_path, PIP_INDEX_URL=url_of(routes)))
    assert proc.returncode == 0, proc.stderr
    assert dest.read_bytes() == PAYLOAD
    assert proc.stderr.strip() == f"fetched {SDIST} from http://127.0.0.1:{routes.server_port}/files/{SDIST}"
    # With no good link, each failure is named.
    del routes.handler.routes[f"/files/{SDIST}"]
    proc, dest = fetch(tmp_path, clean_env(tmp_path, PIP_INDEX_URL=url_of(routes)))
    assert proc.returncode == 1
    assert said in proc.stderr and f"/files/{SDIST}: HTTP Error 404" in proc.stderr


def test_the_next_index_is_tried_when_the_first_one_s_file_is_wrong(tmp_path, routes, index):
    routes.handler.routes["/simple/highspy/"] = json_page(f"/files/{SDIST}")
    routes.handler.routes[f"/files/{SDIST}"] = (b"z" * len(PAYLOAD), "")
    env = clean_env(tmp_path)
    env["PIP_CONFIG_FILE"] = str(
        write_conf(tmp_path / "pip.conf", extra=url_of(index), **{"global": url_of(routes)})
    )
    proc, dest = fetch(tmp_path, env)
    assert proc.returncode == 0, proc.stderr
    assert dest.read_bytes() == PAYLOAD


@pytest.mark.parametrize(
    "case",
    [
        "no index alone",
        "no index, index named",
        "find-links folder",
        "find-links page in pip.conf",
        "find-links file",
        "ZEMLOR_HIGHS_INDEX_URL",
        "no index off",
    ],
)
def test_no_index_is_honoured_as_pip_honours_it(tmp_path, routes, case):
    # PIP_NO_INDEX was ignored: the index was read all the same.
    routes.handler.routes["/simple/highspy/"] = json_page(f"/files/{SDIST}")
    routes.handler.routes["/links/"] = (f'<a href="/files/{SDIST}">{SDIST}</a>'.encode(), "text/html")
    routes.handler.routes[f"/files/{SDIST}"] = (PAYLOAD, "")
    folder = tmp_path / "wheelhouse"
    folder.mkdir()
    (folder / SDIST).write_bytes(PAYLOAD)
    env = clean_env(tmp_path, PIP_NO_INDEX="1")
    if case == "no index, index named":
        env["PIP_INDEX_URL"] = url_of(routes)
    elif case == "find-links folder":
        env.update(PIP_INDEX_URL=url_of(routes), PIP_FIND_LINKS=str(folder))
    elif case == "find-links file":
        env["PIP_FIND_LINKS"] = (folder / SDIST).as_uri()
    elif case == "find-links page in pip.conf":
        del env["PIP_NO_INDEX"]
        conf = tmp_path / "pip.conf"
        conf.write_text(
            f"[global]\nno-index = true\nindex-url = {UNREACHABLE}\n"
            f"find-links = http://127.0.0.1:{routes.server_port}/links/\n"
        )
        env["PIP_CONFIG_FILE"] = str(conf)
    elif case == "ZEMLOR_HIGHS_INDEX_URL":
        env["ZEMLOR_HIGHS_INDEX_URL"] = url_of(routes)
    elif case == "no index off":
        env.update(PIP_NO_INDEX="0", PIP_INDEX_URL=url_of(routes))
    proc, dest = fetch(tmp_path, env)
    index_read = ("/simple/highspy/", None) in routes.handler.seen
    if case in ("no index alone", "no index, index named"):
        assert proc.returncode == 1
        assert proc.stderr.strip() == (
            f"could not fetch {SDIST} (SHA-256 {DIGEST}) from no package index: pip is set to use none "
            "(PIP_NO_INDEX, or no-index in pip's configuration) and names no find-links: set PIP_FIND_LINKS "
            f"to a folder or page that holds {SDIST}, or ZEMLOR_HIGHS_INDEX_URL to an index that carries it"
        )
        assert not index_read
    else:
        assert proc.returncode == 0, proc.stderr
        assert dest.read_bytes() == PAYLOAD
        assert index_read == (case in ("ZEMLOR_HIGHS_INDEX_URL", "no index off"))


def gone(pid):
    """Whether process pid has ended (a zombie no one reaps counts)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.1)
    return True


def test_a_killed_build_ends_its_compilers_and_frees_the_lock_for_the_next(tmp_path):
    # The build went on after its script was killed, holding the cache's
    # lock: the next set-up waited for it.
    import fcntl

    sdist = (
        pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) / "zemlorpy" / SDIST
    )
    if not sdist.is_file():
        pytest.skip("no cached HiGHS source release")
    # CMake's stand-in: configuring passes; building starts a compiler's
    # stand-in (a grandchild of the script) and waits, or fails at once
    # where no mark is asked for.
    cmake = tmp_path / "cmake"
    cmake.write_text(
        '#!/bin/sh\ncase " $* " in *" --build "*)\n'
        '  [ -n "$MARK" ] || { echo "no build in this test" >&2; exit 3; }\n'
        '  sh -c "exec sleep 300" & echo "$!" >"$MARK.part"; mv "$MARK.part" "$MARK"; wait; exit 1;;\nesac\n'
    )
    cmake.chmod(0o755)
    root = tmp_path / "cache"
    root.mkdir(mode=0o755)
    mark = tmp_path / "compiler"
    env = {
        **clean_env(tmp_path),
        "ZEMLOR_HIGHS_CACHE": str(root),
        "ZEMLOR_HIGHS_SDIST": str(sdist),
        "CMAKE": str(cmake),
        "PYTHON": sys.executable,
    }
    with open(tmp_path / "first.err", "w") as err:
        first = subprocess.Popen(
            ["bash", str(SCRIPTS / "build-highs.sh")], stdout=err, stderr=err, env={**env, "MARK": str(mark)}
        )
    compiler = None
    try:
        assert wait_for(mark.exists, 120), (tmp_path / "first.err").read_text()
        compiler = int(mark.read_text())
        first.kill()
        first.wait()
        assert wait_for(lambda: gone(compiler), 20)

        def lock_free():
            with open(root / "highs.lock", "a") as lock:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return True
                except BlockingIOError:
                    return False

        assert wait_for(lock_free, 10)
    finally:
        if compiler is not None and not gone(compiler):
            os.kill(compiler, 9)
    # The next set-up takes over: it removes what the killed one left.
    second = subprocess.run(
        ["bash", str(SCRIPTS / "build-highs.sh")], capture_output=True, text=True, timeout=120, env=env
    )
    assert "no build in this test" in second.stderr, second.stderr
    assert f"removing {root}/build.{first.pid}." in second.stderr


def python_of(version):
    """An interpreter of that version, as the scripts find one; None where
    there is none."""
    found = subprocess.run(
        ["bash", "-c", f'. "{SCRIPTS}/find-python.sh" && find_python {version}'],
        capture_output=True,
        text=True,
    ).stdout.strip()
    return found or None


# On 3.12 and later, an interpreter that ASan, preloaded with its default
# options, runs ends with a leak report and a failing status.
@pytest.mark.parametrize("version", supported_pythons())
def test_sanitize_runs_from_a_clean_environment(tmp_path, version):
    # It stopped right after its build: an interpreter run under the
    # preloaded sanitizers before their options were set ended failing.
    python = python_of(version)
    asan = subprocess.run(
        ["c++", "-print-file-name=libasan.so"], capture_output=True, text=True
    ).stdout.strip()
    if python is None or not os.path.isfile(asan):
        pytest.skip(f"no Python {version}, or no ASan runtime")
    site = tmp_path / "site"
    (site / "zemlorpy.libs").mkdir(parents=True)
    (site / "zemlorpy.libs/libhighs_extras.so").write_bytes(b"")
    # The environment's interpreter: pip installs nothing, the query for the
    # install folder runs the real interpreter, pytest reports what it got.
    venv = tmp_path / "venv"
    (venv / "bin").mkdir(parents=True)
    (venv / "bin/python").write_text(
        "#!/bin/sh\n"
        'case "$1 $2" in\n'
        '  "-m pip") exit 0;;\n'
        f'  "-m pytest") echo "pytest $ASAN_OPTIONS"; exit 0;;\n'
        f'  -c*) exec {python} -c "import sys; print(sys.argv[1])" {site};;\n'
        "esac\nexit 9\n"
    )
    (venv / "bin/python").chmod(0o755)
    proc = subprocess.run(
        [
            "env",
            "-i",
            f"HOME={os.environ['HOME']}",
            f"PATH={os.environ['PATH']}",
            f"VENV={venv}",
            "bash",
            str(SCRIPTS / "sanitize.sh"),
        ],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.splitlines() == ["pytest detect_leaks=0:abort_on_error=1:strict_string_checks=1"] * 2
