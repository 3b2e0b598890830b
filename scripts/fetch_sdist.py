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
the fetch stops and says to set PIP_INDEX_URL. pip's no-index setting
(PIP_NO_INDEX) leaves the indexes out, as pip does; pip's find-links
(PIP_FIND_LINKS: pages, folders or files) are looked at after the indexes.
pip's certificate bundle, proxy and timeout settings are read in the same
way.

Credentials in a URL (http://user:password@host/...) are used as pip uses
them: sent as HTTP Basic authentication to that host (user and password
percent-decoded), also for the files on it, and never to another host;
where a host has none, ~/.netrc (or the file NETRC names) is read for it,
as pip does. A URL is only ever shown with its password as **** (as pip
writes it).

Every matching link is tried in turn until one gives the pinned file. The
timeout setting (60 s where none is set) bounds each read, and the whole
fetch ends after DEADLINE seconds however slowly the pages or the file
arrive.

The index may be an http(s) or a file: URL, and is read as JSON (the
simple API's JSON form) or as HTML. A file: URL is followed only from a
file: index, and only to a regular file. No more than SIZE bytes are read
(and the index page is capped too), so a wrong file is refused without
reading it through. The file is written to DEST.part first and renamed to
DEST once its size and hash match, so DEST is never a partial or unchecked
file. On failure the last line on stderr says what was fetched from where
and why it failed; the exit code is 1.
"""

import base64
import configparser
import hashlib
import html.parser
import json
import netrc
import os
import pathlib
import re
import signal
import ssl
import stat
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

TIMEOUT = 60
# The whole fetch, pages and file (the pinned file is 2 MB): a server that
# answers a byte at a time within each read's timeout is given up on then.
DEADLINE = 600
ATTEMPTS = 3
PAGE_LIMIT = 32 << 20
SECTIONS = ("global", "install", "download")
ASK_PIP = "from pip._internal.models.index import PyPI; print(PyPI.simple_url)"


class Failure(Exception):
    pass


class Deadline(Failure):
    """The fetch's time is up: no other link is tried."""


def shown(url):
    """url as pip shows it: a password replaced by ****, as is a user name
    given alone (a token)."""
    try:
        parts = urllib.parse.urlsplit(url)
    except ValueError:
        parts = None
    if parts is None or "@" not in parts.netloc:
        return url
    auth, host = parts.netloc.rsplit("@", 1)
    user, colon, _ = auth.partition(":")
    netloc = f"{urllib.parse.quote(urllib.parse.unquote(user))}:****@{host}" if colon else f"****@{host}"
    return urllib.parse.urlunsplit(parts._replace(netloc=netloc))


def split_auth(url):
    """(url without credentials, its host and port, (user, password) or
    None), as pip splits them: the user and the password percent-decoded,
    a user given alone with an empty password."""
    parts = urllib.parse.urlsplit(url)
    if "@" not in parts.netloc:
        return url, parts.netloc, None
    auth, host = parts.netloc.rsplit("@", 1)
    user, _, password = auth.partition(":")
    plain = urllib.parse.urlunsplit(parts._replace(netloc=host))
    return plain, host, (urllib.parse.unquote(user), urllib.parse.unquote(password))


def secrets_of(urls):
    """The passwords (and lone user names) written in urls, as written and
    decoded: taken out of any text shown, should one slip into a message
    that does not come from shown()."""
    found = set()
    for url in urls:
        try:
            netloc = urllib.parse.urlsplit(url).netloc
        except ValueError:
            continue
        if "@" in netloc:
            auth = netloc.rsplit("@", 1)[0]
            secret = auth.partition(":")[2] if ":" in auth else auth
            found.update({secret, urllib.parse.unquote(secret)})
    # A short one would mask common text and is no secret worth the name.
    return sorted((s for s in found if len(s) >= 4), key=len, reverse=True)


def netrc_auth(host):
    """(login, password) for host from the netrc file, as pip reads it
    (NETRC, else ~/.netrc or ~/_netrc); None where none names it."""
    named = os.environ.get("NETRC")
    files = [named] if named else [os.path.expanduser(f"~/{n}") for n in (".netrc", "_netrc")]
    for path in files:
        if not os.path.exists(path):
            continue
        try:
            found = netrc.netrc(path).authenticators(host)
        except (netrc.NetrcParseError, OSError, UnicodeDecodeError):
            return None
        if found:
            return (found[0] or found[1] or "", found[2] or "")
        return None
    return None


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


def flag(settings, name):
    """A yes/no setting of pip's, as pip reads one (PIP_NO_INDEX=1, or
    no-index = true in its configuration)."""
    value = settings.get(name, "").strip().lower()
    if value in ("", "0", "n", "no", "f", "false", "off"):
        return False
    if value in ("1", "y", "yes", "t", "true", "on"):
        return True
    raise Failure(f"pip's {name} setting is {value!r}, which is neither yes nor no")


def index_url(settings):
    url = first(os.environ.get("ZEMLOR_HIGHS_INDEX_URL", ""))
    if url or flag(settings, "no-index"):
        return url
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
    does; ZEMLOR_HIGHS_INDEX_URL names the one index to use. None where pip
    is set to use no index (no-index)."""
    if os.environ.get("ZEMLOR_HIGHS_INDEX_URL", "").strip():
        return [index_url(settings)]
    if flag(settings, "no-index"):
        return []
    return list(dict.fromkeys([index_url(settings), *settings.get("extra-index-url", "").split()]))


def find_links(settings):
    """pip's find-links, each a URL: a path (relative to the current folder,
    as pip takes it) becomes a file: URL. None where ZEMLOR_HIGHS_INDEX_URL
    names the one index to use."""
    if os.environ.get("ZEMLOR_HIGHS_INDEX_URL", "").strip():
        return []
    out = []
    for entry in settings.get("find-links", "").split():
        if "://" in entry or entry.startswith("file:"):
            out.append(entry)
        else:
            out.append(pathlib.Path(os.path.abspath(os.path.expanduser(entry))).as_uri())
    return out


class HttpOnlyRedirects(urllib.request.HTTPRedirectHandler):
    """A remote index is followed only to http(s) URLs, never to a local
    file or another scheme."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        scheme = urllib.parse.urlsplit(urllib.parse.urljoin(req.full_url, newurl)).scheme
        if scheme not in ("http", "https"):
            raise Failure(f"{shown(req.full_url)}: redirected to a {scheme}: URL, which is not followed")
        return super().redirect_request(req, fp, code, msg, headers, newurl)


class BasicAuth(urllib.request.BaseHandler):
    """Adds each host's credentials to every request to it, redirected ones
    too: sent as a header that a redirect does not carry on, so another host
    gets only its own."""

    def __init__(self, credentials):
        self.credentials = credentials

    def http_request(self, req):
        host = urllib.parse.urlsplit(req.full_url)
        auth = self.credentials.get(host.netloc) or netrc_auth(host.hostname or "")
        if auth is not None:
            pair = f"{auth[0]}:{auth[1]}"
            try:
                raw = pair.encode("latin-1")
            except UnicodeEncodeError:
                raw = pair.encode("utf-8")
            req.add_unredirected_header("Authorization", "Basic " + base64.b64encode(raw).decode("ascii"))
        return req

    https_request = http_request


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
        # The credentials of each host (its netloc) met so far, kept as pip
        # keeps them: those of an index's URL serve the files on its host.
        self.credentials = {}
        handlers = [
            urllib.request.ProxyHandler({"http": proxy, "https": proxy} if proxy else None),
            BasicAuth(self.credentials),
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
        reading[0] = url
        parts = urllib.parse.urlsplit(url)
        if parts.scheme == "file":
            path = urllib.request.url2pathname(parts.path)
            if os.path.isdir(path):
                path = os.path.join(path, "index.html")
            # Non-blocking, so that a named pipe does not hang the open;
            # anything but a regular file (a device, a pipe) is refused.
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            info = os.fstat(fd)
            if stat.S_ISDIR(info.st_mode):
                os.close(fd)
                raise Failure(f"{shown(url)}: a folder")
            if not stat.S_ISREG(info.st_mode):
                os.close(fd)
                raise Failure(f"{shown(url)}: not a regular file")
            os.set_blocking(fd, True)
            return os.fdopen(fd, "rb"), "text/html", info.st_size
        if parts.scheme not in ("http", "https"):
            raise Failure(f"{shown(url)}: a {parts.scheme or 'schemeless'} URL is not fetched")
        # The host is what follows the credentials: they go in a header.
        plain, host, auth = split_auth(url)
        if auth is not None:
            self.credentials[host] = auth
        request = urllib.request.Request(plain, headers={"Accept": accept} if accept else {})
        try:
            response = self.opener.open(request, timeout=self.timeout)
        except urllib.error.HTTPError as refused:
            refused.close()
            if refused.code == 401:
                raise Failure(
                    f"{shown(url)}: HTTP Error 401: the index asks for credentials"
                    " (give them in its URL, https://user:password@host/..., or in ~/.netrc)"
                ) from None
            raise
        length = response.headers.get("Content-Length", "")
        return response, response.headers.get("Content-Type", ""), int(length) if length.isdigit() else None


def chunks(stream, limit):
    """What stream holds, up to limit + 1 bytes, in the pieces each read
    gives: a read returns what has come (within the read's timeout) instead
    of waiting for a whole buffer, so a slow stream is given up on at the
    deadline rather than at the end of a buffer it trickles into."""
    got = 0
    while got <= limit:
        chunk = stream.read1(min(1 << 16, limit + 1 - got))
        if not chunk:
            return
        got += len(chunk)
        yield chunk


def read_capped(stream, limit, url, what):
    body = b"".join(chunks(stream, limit))
    if len(body) > limit:
        raise Failure(f"{shown(url)}: {what} is larger than {limit} bytes: not read further")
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


def file_name(url):
    return urllib.parse.unquote(urllib.parse.urlsplit(url).path.rsplit("/", 1)[-1])


def file_urls(fetcher, page, filename, what="the index"):
    """The URLs of FILENAME in a page (a project's page of an index, or a
    find-links page), in the page's order, a link that is not followed
    from it as a Failure; a find-links entry that is a local folder or the
    file itself gives the file."""
    parts = urllib.parse.urlsplit(page)
    if parts.scheme == "file":
        path = urllib.request.url2pathname(parts.path)
        if what != "the index" and os.path.isdir(path):
            # A folder of files, as pip takes one.
            return [pathlib.Path(path, filename).as_uri()]
        if file_name(page) == filename:
            return [page]
    elif what != "the index" and file_name(page) == filename:
        return [page]
    try:
        response, kind, _ = fetcher.open(page, "application/vnd.pypi.simple.v1+json, text/html;q=0.1")
        with response:
            body = read_capped(response, PAGE_LIMIT, page, "the page")
    except (OSError, ValueError) as failure:
        raise Failure(f"{shown(page)}: {failure}") from None
    try:
        if "json" in kind:
            files = json.loads(body).get("files", [])
            urls = [f.get("url", "") for f in files if isinstance(f, dict) and f.get("filename") == filename]
        else:
            parser = Links()
            parser.feed(body.decode("utf-8", "replace"))
            urls = [u for u in parser.links if file_name(u) == filename]
    except RecursionError:
        raise Failure(f"{shown(page)}: not a simple API page: it is nested too deeply to be read") from None
    except (ValueError, AttributeError) as failure:
        raise Failure(f"{shown(page)}: not a simple API page: {failure}") from None
    if not urls:
        raise Failure(f"{shown(page)}: {what} lists no {filename}")
    allowed = ("http", "https", "file") if parts.scheme == "file" else ("http", "https")
    # The page's address without its credentials: a link relative to it
    # carries none, and gets the host's own when fetched.
    plain = split_auth(page)[0]
    out = []
    for link in dict.fromkeys(urllib.parse.urljoin(plain, u).split("#", 1)[0] for u in urls):
        scheme = urllib.parse.urlsplit(link).scheme
        if scheme in allowed:
            out.append(link)
        else:
            out.append(
                Failure(
                    f"{shown(page)}: names {shown(link)}, a {scheme or 'schemeless'} URL, "
                    f"which is not followed from this {'index' if what == 'the index' else 'page'}"
                )
            )
    return out


def candidates(settings, fetcher, project, filename):
    """Each place the file may be had from, in the order pip looks: the
    URLs its indexes' pages name, then its find-links; a place that fails
    (its page cannot be read) yields its Failure instead."""
    indexes = index_urls(settings)
    links = find_links(settings)
    if not indexes and not links:
        raise Failure(
            "no package index: pip is set to use none (PIP_NO_INDEX, or no-index in pip's "
            f"configuration) and names no find-links: set PIP_FIND_LINKS to a folder or page that holds "
            f"{filename}, or ZEMLOR_HIGHS_INDEX_URL to an index that carries it"
        )
    pages = [(urllib.parse.urljoin(i.rstrip("/") + "/", project + "/"), "the index") for i in indexes]
    pages += [(link, "the find-links entry") for link in links]
    for page, what in pages:
        try:
            yield from file_urls(fetcher, page, filename, what)
        except Deadline:
            raise
        except Failure as failure:
            yield failure


def download(fetcher, url, part, sha256, size):
    digest = hashlib.sha256()
    response, _, length = fetcher.open(url)
    with response, open(part, "wb") as out:
        if length is not None and length != size:
            raise Failure(f"{shown(url)}: the file has {length} bytes, not the pinned {size}")
        got = 0
        for chunk in chunks(response, size):
            got += len(chunk)
            if got > size:
                raise Failure(
                    f"{shown(url)}: the file is larger than the pinned {size} bytes: not read further"
                )
            digest.update(chunk)
            out.write(chunk)
    if got != size:
        raise Failure(f"{shown(url)}: the file has {got} bytes, not the pinned {size}")
    if digest.hexdigest() != sha256:
        raise Failure(f"{shown(url)}: the file's SHA-256 is {digest.hexdigest()}, not the pinned {sha256}")


def fetch_one(fetcher, url, part, dest, sha256, size):
    """Fetches url to dest; a transfer that breaks off is tried again, a
    file refused (its size or hash) is not: the same bytes would come."""
    failure = None
    for _ in range(ATTEMPTS):
        try:
            download(fetcher, url, part, sha256, size)
            os.replace(part, dest)
            return
        except Failure:
            raise
        except (OSError, ValueError) as transfer_failure:
            failure = Failure(f"{shown(url)}: {transfer_failure}")
        finally:
            if os.path.exists(part):
                os.unlink(part)
    raise failure


def fetch(project, filename, sha256, size, dest):
    settings = pip_settings()
    fetcher = Fetcher(settings)
    missed = []
    part = dest + ".part"
    for url in candidates(settings, fetcher, project, filename):
        if isinstance(url, Failure):
            missed.append(str(url))
            continue
        try:
            fetch_one(fetcher, url, part, dest, sha256, size)
            return url
        except Deadline:
            raise
        except Failure as failure:
            missed.append(str(failure))
    raise Failure("; ".join(missed))


def all_secrets(settings):
    """Every credential the settings hold, to be kept out of what is shown."""
    named = [os.environ.get(n, "") for n in ("ZEMLOR_HIGHS_INDEX_URL", "UV_DEFAULT_INDEX", "UV_INDEX_URL")]
    named += [settings.get(k, "") for k in ("index-url", "extra-index-url", "find-links", "proxy")]
    return secrets_of(" ".join(named).split())


# What is being read, for the deadline's message.
reading = ["the index"]


def on_deadline(signum, frame):
    raise Deadline(
        f"{shown(reading[0])}: not had within the fetch's deadline of {DEADLINE} s (it came too slowly)"
    )


def main(argv):
    if len(argv) != 6 or not argv[4].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    project, filename, sha256, size, dest = argv[1:]
    try:
        secrets = all_secrets(pip_settings())
    except Failure:
        secrets = []
    previous = signal.signal(signal.SIGALRM, on_deadline)
    signal.setitimer(signal.ITIMER_REAL, DEADLINE)
    try:
        url = fetch(project, filename, sha256, int(size), dest)
        said = f"fetched {filename} from {shown(url)}"
    except Failure as failure:
        said = f"could not fetch {filename} (SHA-256 {sha256}) from {failure}"
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        if os.path.exists(dest + ".part"):
            os.unlink(dest + ".part")
    for secret in secrets:
        said = said.replace(secret, "****")
    # And any URL's credentials in a text quoted from elsewhere (a line of a
    # configuration file that cannot be read, say).
    said = re.sub(r"(://[^/@\s:]*):[^/@\s]*@", r"\1:****@", said)
    said = re.sub(r"://[^/@\s:]+@", "://****@", said)
    print(said, file=sys.stderr)
    return 0 if said.startswith("fetched ") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
