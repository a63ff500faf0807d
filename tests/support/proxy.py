"""A real forward proxy for the tests: tinyproxy, optionally with Basic auth.

`Tinyproxy(directory, port, user, password).start()` runs it in the
foreground of a child process; `tunnels()` lists the targets of the CONNECT
requests it has received, whether or not it let them through. The pytest
fixture `tinyproxy` starts one with credentials on PROXY_PORT; import it into
a test module with `from proxy import tinyproxy`.
"""
import pathlib
import re
import socket
import subprocess
import time

import pytest

PROXY_PORT = 18888
PROXY_USER = "proxyuser"
PROXY_PASSWORD = "prox-PASS-77"

_CONNECT = re.compile(r"Request \(file descriptor \d+\): CONNECT (\S+) HTTP/1\.[01]")


class Tinyproxy:
    def __init__(self, directory, port=PROXY_PORT, user=None, password=None):
        self.dir = pathlib.Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.port = port
        self.log = self.dir / "tinyproxy.log"
        lines = [f"Port {port}", "Listen 127.0.0.1", "Timeout 600", "MaxClients 100",
                 "LogLevel Connect"]
        if user is not None:
            lines.append(f"BasicAuth {user} {password}")
        self.conf = self.dir / "tinyproxy.conf"
        self.conf.write_text("\n".join(lines) + "\n")
        self.proc = None

    def url(self, user=None, password=None):
        auth = f"{user}:{password}@" if user is not None else ""
        return f"http://{auth}127.0.0.1:{self.port}"

    def start(self):
        self._log_file = open(self.log, "wb")
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", str(self.conf)],
                                     stdin=subprocess.DEVNULL, stdout=self._log_file,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError(f"tinyproxy did not start:\n{self.log.read_text()}")
                time.sleep(0.05)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self._log_file.close()

    def tunnels(self):
        return _CONNECT.findall(self.log.read_text("utf-8", "replace"))

    def wait_tunnels(self, n, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.tunnels()) < n:
            if time.monotonic() > deadline:
                raise AssertionError(f"fewer than {n} CONNECT requests:\n{self.log.read_text()}")
            time.sleep(0.05)
        return self.tunnels()


@pytest.fixture
def tinyproxy(tmp_path):
    """tinyproxy on PROXY_PORT that asks for PROXY_USER and PROXY_PASSWORD."""
    proxy = Tinyproxy(tmp_path / "tinyproxy", PROXY_PORT, PROXY_USER, PROXY_PASSWORD).start()
    yield proxy
    proxy.stop()
