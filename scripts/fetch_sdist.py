"""Fetches one source distribution from a package index's simple API and
keeps it only if it has the SHA-256 it is pinned to. Run by build-highs.sh
with the interpreter that runs the build, which may be a build environment
without pip (pip's and uv's isolated builds): the standard library only.

    python fetch_sdist.py PROJECT FILENAME SHA256 DEST

The index is ZEMLOR_HIGHS_INDEX_URL, else PIP_INDEX_URL, else
UV_DEFAULT_INDEX or UV_INDEX_URL, else PyPI; it may be an http(s) or a
file: URL, and is read as JSON (the simple API's JSON form) or as HTML.
The file is written to DEST.part first and renamed to DEST once its hash
matches, so DEST is never a partial or unchecked file. On failure the last
line on stderr says what was fetched from where and why it failed; the exit
code is 1.
"""

import hashlib
import html.parser
import json
import os
import ssl
import sys
import urllib.parse
import urllib.request

PYPI = "https://pypi.org/simple/"
TIMEOUT = 60
ATTEMPTS = 3


class Failure(Exception):
    pass


def index_url():
    for name in ("ZEMLOR_HIGHS_INDEX_URL", "PIP_INDEX_URL", "UV_DEFAULT_INDEX", "UV_INDEX_URL"):
        value = os.environ.get(name, "").strip()
        if value:
            # pip's and uv's variables may hold several, space-separated: the
            # first is the main index.
            return value.split()[0]
    return PYPI


def ssl_context():
    # pip's certificate bundle setting, where the machine gives one;
    # otherwise the system's (SSL_CERT_FILE is read by ssl itself).
    cafile = os.environ.get("PIP_CERT") or None
    return ssl.create_default_context(cafile=cafile)


def open_url(url, accept=None):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == "file":
        path = urllib.request.url2pathname(parts.path)
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        return open(path, "rb"), "text/html"
    request = urllib.request.Request(url, headers={"Accept": accept} if accept else {})
    response = urllib.request.urlopen(request, timeout=TIMEOUT, context=ssl_context())
    return response, response.headers.get("Content-Type", "")


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            href = dict(attrs).get("href")
            if href:
                self.links.append(href)


def file_url(project, filename):
    """The URL of FILENAME in the index's page for PROJECT."""
    page = urllib.parse.urljoin(index_url().rstrip("/") + "/", project + "/")
    try:
        response, kind = open_url(page, "application/vnd.pypi.simple.v1+json, text/html;q=0.1")
        with response:
            body = response.read()
    except (OSError, ValueError) as failure:
        raise Failure(f"{page}: {failure}") from None
    if "json" in kind:
        urls = [f.get("url", "") for f in json.loads(body).get("files", []) if f.get("filename") == filename]
    else:
        parser = Links()
        parser.feed(body.decode("utf-8", "replace"))
        urls = [u for u in parser.links if urllib.parse.urlsplit(u).path.rsplit("/", 1)[-1] == filename]
    if not urls:
        raise Failure(f"{page}: the index lists no {filename}")
    return urllib.parse.urljoin(page, urls[0]).split("#", 1)[0]


def download(url, part, sha256):
    digest = hashlib.sha256()
    response, _ = open_url(url)
    with response, open(part, "wb") as out:
        while chunk := response.read(1 << 16):
            digest.update(chunk)
            out.write(chunk)
    if digest.hexdigest() != sha256:
        raise Failure(f"{url}: the file's SHA-256 is {digest.hexdigest()}, not the pinned {sha256}")


def fetch(project, filename, sha256, dest):
    url = file_url(project, filename)
    part = dest + ".part"
    failure = None
    for _ in range(ATTEMPTS):
        try:
            download(url, part, sha256)
            os.replace(part, dest)
            return url
        except Failure as hash_failure:
            failure = hash_failure
            break  # the same bytes would come again
        except (OSError, ValueError) as transfer_failure:
            failure = Failure(f"{url}: {transfer_failure}")
        finally:
            if os.path.exists(part):
                os.unlink(part)
    raise failure


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    project, filename, sha256, dest = argv[1:]
    try:
        url = fetch(project, filename, sha256, dest)
    except Failure as failure:
        print(f"could not fetch {filename} (SHA-256 {sha256}) from {failure}", file=sys.stderr)
        return 1
    print(f"fetched {filename} from {url}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
