"""A Redis server of the test's own (on 127.0.0.1, a free port and a
temporary directory, append-only file on) and the calls the batch tests
make on it. The `redis` fixture of conftest.py starts one per test."""

import shutil
import socket
import subprocess
import time

import zemlorpy as zp

REDIS = shutil.which("redis-server")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def redis_command(port, *args):
    """One command in the Redis protocol; the raw reply."""
    payload = f"*{len(args)}\r\n" + "".join(f"${len(str(a).encode())}\r\n{a}\r\n" for a in args)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(payload.encode())
        return s.recv(65536).decode(errors="replace")


class RedisServer:
    def __init__(self, directory):
        self.dir = directory
        self.port = free_port()
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            [
                REDIS,
                "--bind",
                "127.0.0.1",
                "--port",
                str(self.port),
                "--dir",
                str(self.dir),
                "--appendonly",
                "yes",
                "--appendfsync",
                "always",
                "--save",
                "",
                "--protected-mode",
                "yes",
            ],
            stdout=open(self.dir / "redis.log", "ab"),
            stderr=subprocess.STDOUT,
        )
        deadline = time.monotonic() + 20
        while True:
            try:
                if "PONG" in redis_command(self.port, "PING"):
                    return
            except OSError:
                pass
            assert time.monotonic() < deadline and self.proc.poll() is None, "redis-server did not start"
            time.sleep(0.05)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=20)
        self.proc = None

    @property
    def url(self):
        return f"redis://127.0.0.1:{self.port}"


def redis_env(url, **params):
    e = zp.Env(empty=True)
    e.setParam("OutputFlag", 0)
    e.setParam("RemoteManager", url)
    for name, value in params.items():
        e.setParam(name, value)
    e.start()
    return e
