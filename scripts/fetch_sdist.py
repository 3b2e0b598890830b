"""Fetches one source distribution from a package index's simple API and
keeps it only if it has the size and the SHA-256 it is pinned to. Run by
build-highs.sh with the interpreter that runs the build, which may be a
build environment without pip (pip's and uv's isolated builds): the
standard library only.

    python fetch_sdist.py PROJECT FILENAME SHA256 SIZE DEST

The index is the one pip is set to use, read as pip reads its settings:
PIP_INDEX_URL, else the index-url of pip's configuration files (the file
PIP_CONFIG_FILE names, then the site's, the user's and the machine's, each
in its [download], [install] or [global] section), then pip's extra
indexes (extra-index-url) where that one does not list the file.
ZEMLOR_HIGHS_INDEX_URL comes before all of them, alone; uv's
UV_DEFAULT_INDEX or UV_INDEX_URL after them. Where nothing names an index, it is pip's own default, asked of the
pip of this interpreter or of the one it was made from; with no pip either,
the fetch stops and says to set PIP_INDEX_URL. pip's certificate bundle,
proxy and timeout settings are read in the same way.

The index may be an http(s) or a file: URL, and is read as JSON (the
simple API's JSON form) or as HTML. A file: URL is followed only from a
file: index, and only to a regular file. No more than SIZE bytes are read
(and the index page is capped too), so a wrong file is refused without
reading it through. The file is written to DEST.part first and renamed to
DEST once its size and hash match, so DEST is never a partial or unchecked
file. On failure the last line on stderr says what was fetched from where
and why it failed; the exit code is 1.
"""

import configparser
import hashlib
import html.parser
import json
import os
import ssl
import stat
import subprocess
import sys
import urllib.parse
import urllib.request

TIMEOUT = 60
ATTEMPTS = 3
PAGE_LIMIT = 32 << 20
SECTIONS = ("global", "install", "download")
ASK_PIP = "from pip._internal.models.index import PyPI; print(PyPI.simple_url)"


class Failure(Exception):
    pass


def pip_config_files():
    """pip's configuration files in the order pip reads them, a later one
    overriding an earlier one."""
    named = os.environ.get("PIP_CONFIG_FILE")
    if named == os.devnull:
        return []
    dirs = os.environ.get("XDG_CONFIG_DIRS", "").strip() or "/etc/xdg"
    files = [os.path.join(d, "pip", "pip.conf") for d in dirs.split(os.pathsep) if d]
    files.append("/etc/pip.conf")
    # pip leaves out the user's files when PIP_CONFIG_FILE names one that exists.
    if not (named and os.path.exists(named)):
        home = os.path.expanduser("~")
        config_home = os.environ.get("XDG_CONFIG_HOME", "").strip() or os.path.join(home, ".config")
        files += [os.path.join(home, ".pip", "pip.conf"), os.path.join(config_home, "pip", "pip.conf")]
    for prefix in (sys.prefix, os.environ.get("VIRTUAL_ENV")):
        if prefix and os.path.join(prefix, "pip.conf") not in files:
            files.append(os.path.join(prefix, "pip.conf"))
    if named:
        files.append(named)
    return files


def pip_settings():
    """The settings pip's download command sees: its files' [global],
    [install] and [download] sections (a command's section over [global],
    whichever file each is in), then PIP_ variables over all of them."""
    merged = {section: {} for section in SECTIONS}
    for path in pip_config_files():
        parser = configparser.RawConfigParser()
        try:
            parser.read(path, encoding="utf-8")
        except (configparser.Error, UnicodeDecodeError) as failure:
            raise Failure(f"pip's configuration file {path} cannot be read: {failure}") from None
        for section in SECTIONS:
            if parser.has_section(section):
                for key, value in parser.items(section):
                    merged[section][key.lower().replace("_", "-").removeprefix("--")] = value
    settings = {}
    for section in SECTIONS:
        settings.update(merged[section])
    for name, value in os.environ.items():
        if name.startswith("PIP_") and value:
            settings[name[4:].lower().replace("_", "-")] = value
    return settings


def pip_default_index():
    """The index pip uses when nothing names one, as pip itself states it:
    the pip of this interpreter, else that of the one this interpreter (a
    virtual or build environment's) was made from, each run without the
    build's environment variables (-I)."""
    try:
        from pip._internal.models.index import PyPI

        return PyPI.simple_url
    except Exception:
        pass
    for python in dict.fromkeys([sys.executable, getattr(sys, "_base_executable", "")]):
        if not python:
            continue
        try:
            proc = subprocess.run(
                [python, "-I", "-c", ASK_PIP], capture_output=True, text=True, timeout=TIMEOUT
            )
        except (OSError, subprocess.SubprocessError):
            continue
        if proc.returncode == 0 and proc.stdout.strip():
            return proc.stdout.strip()
    return None


def first(value):
    # pip's and uv's variables may hold several, space-separated: the first
    # is the main index.
    return value.split()[0] if value and value.split() else None


def index_url(settings):
    url = first(os.environ.get("ZEMLOR_HIGHS_INDEX_URL", ""))
    url = url or first(settings.get("index-url", ""))
    url = url or first(os.environ.get("UV_DEFAULT_INDEX", "")) or first(os.environ.get("UV_INDEX_URL", ""))
    url = url or pip_default_index()
    if not url:
        raise Failure(
            "a package index: none is set, and no pip states its default: "
            "set PIP_INDEX_URL to the simple API of an index that carries it"
        )
    return url


def index_urls(settings):
    """The index, then pip's extra indexes, looked at in that order as pip
    does; ZEMLOR_HIGHS_INDEX_URL names the one index to use."""
    extras = (
        []
        if os.environ.get("ZEMLOR_HIGHS_INDEX_URL", "").strip()
        else settings.get("extra-index-url", "").split()
    )
    return list(dict.fromkeys([index_url(settings), *extras]))


class HttpOnlyRedirects(urllib.request.HTTPRedirectHandler):
    """A remote index is followed only to http(s) URLs, never to a local
    file or another scheme."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        scheme = urllib.parse.urlsplit(urllib.parse.urljoin(req.full_url, newurl)).scheme
        if scheme not in ("http", "https"):
            raise Failure(f"{req.full_url}: redirected to a {scheme}: URL, which is not followed")
        return super().redirect_request(req, fp, code, msg, headers, newurl)


class Fetcher:
    def __init__(self, settings):
        self.timeout = TIMEOUT
        try:
            self.timeout = float(settings.get("timeout") or settings.get("default-timeout") or TIMEOUT)
        except ValueError:
            pass
        # pip's certificate bundle, where it names one; otherwise the
        # system's (SSL_CERT_FILE is read by ssl itself).
        context = ssl.create_default_context(cafile=settings.get("cert") or None)
        proxy = settings.get("proxy")
        handlers = [
            urllib.request.ProxyHandler({"http": proxy, "https": proxy} if proxy else None),
            urllib.request.HTTPHandler(),
            urllib.request.HTTPSHandler(context=context),
            HttpOnlyRedirects(),
            urllib.request.HTTPDefaultErrorHandler(),
            urllib.request.HTTPErrorProcessor(),
        ]
        self.opener = urllib.request.OpenerDirector()
        for handler in handlers:
            self.opener.add_handler(handler)

    def open(self, url, accept=None):
        """(stream, content type, size or None) of url, an http(s) URL or a
        local regular file."""
        parts = urllib.parse.urlsplit(url)
        if parts.scheme == "file":
            path = urllib.request.url2pathname(parts.path)
            if os.path.isdir(path):
                path = os.path.join(path, "index.html")
            # Non-blocking, so that a named pipe does not hang the open;
            # anything but a regular file (a device, a pipe) is refused.
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode):
                os.close(fd)
                raise Failure(f"{url}: not a regular file")
            os.set_blocking(fd, True)
            return os.fdopen(fd, "rb"), "text/html", info.st_size
        if parts.scheme not in ("http", "https"):
            raise Failure(f"{url}: a {parts.scheme or 'schemeless'} URL is not fetched")
        request = urllib.request.Request(url, headers={"Accept": accept} if accept else {})
        response = self.opener.open(request, timeout=self.timeout)
        length = response.headers.get("Content-Length", "")
        return response, response.headers.get("Content-Type", ""), int(length) if length.isdigit() else None


def read_capped(stream, limit, url, what):
    body = stream.read(limit + 1)
    if len(body) > limit:
        raise Failure(f"{url}: {what} is larger than {limit} bytes: not read further")
    return body


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            href = dict(attrs).get("href")
            if href:
                self.links.append(href)


def file_url(fetcher, index, project, filename):
    """The URL of FILENAME in the index's page for PROJECT."""
    page = urllib.parse.urljoin(index.rstrip("/") + "/", project + "/")
    try:
        response, kind, _ = fetcher.open(page, "application/vnd.pypi.simple.v1+json, text/html;q=0.1")
        with response:
            body = read_capped(response, PAGE_LIMIT, page, "the project page")
    except (OSError, ValueError) as failure:
        raise Failure(f"{page}: {failure}") from None
    try:
        if "json" in kind:
            files = json.loads(body).get("files", [])
            urls = [f.get("url", "") for f in files if isinstance(f, dict) and f.get("filename") == filename]
        else:
            parser = Links()
            parser.feed(body.decode("utf-8", "replace"))
            urls = [u for u in parser.links if urllib.parse.urlsplit(u).path.rsplit("/", 1)[-1] == filename]
    except (ValueError, AttributeError) as failure:
        raise Failure(f"{page}: not a simple API page: {failure}") from None
    if not urls:
        raise Failure(f"{page}: the index lists no {filename}")
    url = urllib.parse.urljoin(page, urls[0]).split("#", 1)[0]
    scheme = urllib.parse.urlsplit(url).scheme
    allowed = ("http", "https", "file") if urllib.parse.urlsplit(page).scheme == "file" else ("http", "https")
    if scheme not in allowed:
        raise Failure(
            f"{page}: names {url}, a {scheme or 'schemeless'} URL, which is not followed from this index"
        )
    return url


def download(fetcher, url, part, sha256, size):
    digest = hashlib.sha256()
    response, _, length = fetcher.open(url)
    with response, open(part, "wb") as out:
        if length is not None and length != size:
            raise Failure(f"{url}: the file has {length} bytes, not the pinned {size}")
        got = 0
        while chunk := response.read(min(1 << 16, size + 1 - got)):
            got += len(chunk)
            if got > size:
                raise Failure(f"{url}: the file is larger than the pinned {size} bytes: not read further")
            digest.update(chunk)
            out.write(chunk)
    if got != size:
        raise Failure(f"{url}: the file has {got} bytes, not the pinned {size}")
    if digest.hexdigest() != sha256:
        raise Failure(f"{url}: the file's SHA-256 is {digest.hexdigest()}, not the pinned {sha256}")


def fetch(project, filename, sha256, size, dest):
    settings = pip_settings()
    fetcher = Fetcher(settings)
    missed = []
    for index in index_urls(settings):
        try:
            url = file_url(fetcher, index, project, filename)
            break
        except Failure as failure:
            missed.append(str(failure))
    else:
        raise Failure("; ".join(missed))
    part = dest + ".part"
    failure = None
    for _ in range(ATTEMPTS):
        try:
            download(fetcher, url, part, sha256, size)
            os.replace(part, dest)
            return url
        except Failure as refusal:
            failure = refusal
            break  # the same bytes would come again
        except (OSError, ValueError) as transfer_failure:
            failure = Failure(f"{url}: {transfer_failure}")
        finally:
            if os.path.exists(part):
                os.unlink(part)
    raise failure


def main(argv):
    if len(argv) != 6 or not argv[4].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    project, filename, sha256, size, dest = argv[1:]
    try:
        url = fetch(project, filename, sha256, int(size), dest)
    except Failure as failure:
        print(f"could not fetch {filename} (SHA-256 {sha256}) from {failure}", file=sys.stderr)
        return 1
    print(f"fetched {filename} from {url}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
