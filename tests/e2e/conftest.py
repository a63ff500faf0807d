"""Fixtures for the end-to-end tests: the real relay binary, a throwaway CA,
the cloud stand-in on the development cloud host's port, and log parsing.

Each test file runs in a network namespace of its own (see
tests/CMakeLists.txt), so the stand-in can always take the fixed port.
"""
import copy
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from certs import make_certs  # noqa: E402
from cloud_standin import CloudStandin, Request, Response  # noqa: E402,F401

RELAY_BIN = os.environ.get("TANDREL_BIN", str(pathlib.Path(__file__).resolve().parents[2] / "build" / "dispatch-tandrel"))
DEV_HOST = os.environ.get("TANDREL_CLOUD_DEV_HOST", "localhost:18443")
PROD_HOST = os.environ.get("TANDREL_CLOUD_HOST", "api.varnel.com")
DEV_PORT = int(DEV_HOST.rsplit(":", 1)[1]) if ":" in DEV_HOST else 443
TOKEN = "tok-SECRET-5d1c9a7e"
DESTINATION = "dest-42"

PROXY_VARS = ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
              "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY")


# --- log lines --------------------------------------------------------------

_LINE = re.compile(r'^time="([^"]*)" level=(\w+)(?: msg=(.*))?$')
_ESCAPES = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t",
            "v": "\v", "\\": "\\", '"': '"'}


def go_unquote(text):
    """Reverses the logger's quoting of a value ("..." with backslash escapes)."""
    if not text.startswith('"'):
        return text
    out = bytearray()
    i = 1
    while i < len(text) - 1:
        c = text[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        e = text[i + 1]
        if e in _ESCAPES:
            out += _ESCAPES[e].encode()
            i += 2
        elif e == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif e == "u":
            out += chr(int(text[i + 2:i + 6], 16)).encode()
            i += 6
        elif e == "U":
            out += chr(int(text[i + 2:i + 10], 16)).encode()
            i += 10
        else:
            raise ValueError(f"unknown escape in {text!r}")
    return out.decode("utf-8", "replace")


def parse_log(text):
    """[(level, message)] of the plain-form log lines in `text`."""
    entries = []
    for line in text.splitlines():
        m = _LINE.match(line)
        if m:
            entries.append((m.group(2), go_unquote(m.group(3) or "")))
    return entries


# --- the relay process ------------------------------------------------------

class Relay:
    """One running relay. Output is collected as it comes."""

    def __init__(self, cwd, args, env, log_file=None, prefix=()):
        self.cwd = pathlib.Path(cwd)
        self.log_file = log_file
        self._out = {"stdout": bytearray(), "stderr": bytearray()}
        self._cond = threading.Condition()
        self.proc = subprocess.Popen([*prefix, RELAY_BIN, *args], cwd=cwd, env=env,
                                     stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._readers = [threading.Thread(target=self._pump, args=(name, getattr(self.proc, name)),
                                          daemon=True) for name in ("stdout", "stderr")]
        for t in self._readers:
            t.start()

    def _pump(self, name, stream):
        for chunk in iter(lambda: stream.read1(65536), b""):
            with self._cond:
                self._out[name] += chunk
                self._cond.notify_all()

    @property
    def stdout(self):
        with self._cond:
            return self._out["stdout"].decode("utf-8", "replace")

    @property
    def stderr(self):
        with self._cond:
            return self._out["stderr"].decode("utf-8", "replace")

    def log_text(self):
        """The log: the log file when one is configured, else standard error."""
        if self.log_file:
            path = pathlib.Path(self.log_file)
            return path.read_text("utf-8", "replace") if path.exists() else ""
        return self.stderr

    def messages(self, level=None):
        return [m for lv, m in parse_log(self.log_text()) if level is None or lv == level]

    def entries(self):
        return parse_log(self.log_text())

    def wait_for(self, pattern, timeout=10.0, count=1):
        """Waits until `count` log messages match the regular expression; returns them."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            found = [m for m in self.messages() if regex.search(m)]
            if len(found) >= count:
                return found
            if time.monotonic() > deadline:
                raise AssertionError(
                    f"no {count} log line(s) matching {pattern!r} within {timeout}s\n"
                    f"--- stdout:\n{self.stdout}\n--- log:\n{self.log_text()}")
            if self.proc.poll() is not None and not self._alive_readers():
                raise AssertionError(
                    f"relay exited ({self.proc.returncode}) before {pattern!r}\n"
                    f"--- stdout:\n{self.stdout}\n--- log:\n{self.log_text()}")
            with self._cond:
                self._cond.wait(0.05)

    def wait_output(self, stream, text, timeout=10.0):
        """Waits until "stdout" or "stderr" holds `text`; returns all of it. Each
        comes through a pipe of its own, so it may lag a log file."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while text not in self._out[stream].decode("utf-8", "replace"):
                if time.monotonic() > deadline or (self.proc.poll() is not None and not self._alive_readers()):
                    break
                self._cond.wait(0.05)
            return self._out[stream].decode("utf-8", "replace")

    def _alive_readers(self):
        return any(t.is_alive() for t in self._readers)

    def wait_exit(self, timeout=10.0):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"relay still running after {timeout}s\n--- stdout:\n"
                                 f"{self.stdout}\n--- stderr:\n{self.stderr}")
        for t in self._readers:
            t.join(5)
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        for t in self._readers:
            t.join(5)

    def all_output(self):
        text = self.stdout + self.stderr
        if self.log_file and pathlib.Path(self.log_file).exists():
            text += self.log_text()
        return text

    def assert_no_secret(self, *secrets):
        text = self.all_output()
        for secret in secrets or (TOKEN,):
            assert secret not in text, f"secret {secret!r} appears in the output"


def relay_env(extra=None, certs=None):
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARS}
    if certs is not None:
        env["SSL_CERT_FILE"] = certs.ca_file
    env.update(extra or {})
    return env


def make_config(watch_dir, **sections):
    """A valid file-mode configuration for the stand-in; `sections` are merged in
    (a dict merges into the section of that name, anything else replaces it)."""
    cfg = {
        "Mode": "file",
        "Workers": 2,
        "Cloud": {"ProviderToken": TOKEN, "DestinationId": DESTINATION, "Server": DEV_HOST},
        "Files": {"Path": str(watch_dir)},
    }
    for name, value in sections.items():
        if isinstance(value, dict) and isinstance(cfg.get(name), dict):
            cfg[name] = {**cfg[name], **value}
        else:
            cfg[name] = value
    return copy.deepcopy(cfg)


# --- fixtures ---------------------------------------------------------------

@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return make_certs(tmp_path_factory.mktemp("ca"))


@pytest.fixture
def cloud(certs):
    """The cloud stand-in on the development cloud host, answering 200."""
    standin = CloudStandin(certs.cert_file, certs.key_file, DEV_PORT).start()
    yield standin
    standin.stop()


@pytest.fixture
def untrusted_cloud(certs):
    """The stand-in with a certificate that does not verify."""
    standin = CloudStandin(certs.untrusted_cert_file, certs.untrusted_key_file, DEV_PORT).start()
    yield standin
    standin.stop()


@pytest.fixture
def run_relay(tmp_path, certs):
    """Factory: run_relay(config=None, fmt="json", name=None, args=(), env=None, cwd=None,
    prefix=()).

    `config` is a dict (written as JSON) or a text written as-is to
    config.<fmt> (or to `name`) in the working directory, which is a fresh
    directory under tmp_path unless `cwd` is given. The relay trusts the
    test CA and sees no proxy variables unless `env` sets them. `prefix`
    runs it through a command that then executes it (setpriv, as another
    user): the process stays the one the factory knows.
    """
    started = []

    def start(config=None, fmt="json", name=None, args=(), env=None, cwd=None, prefix=()):
        workdir = pathlib.Path(cwd) if cwd else tmp_path / f"run{len(started)}"
        workdir.mkdir(parents=True, exist_ok=True)
        log_file = None
        if config is not None:
            text = json.dumps(config) if isinstance(config, dict) else config
            (workdir / (name or f"config.{fmt}")).write_text(text)
            if isinstance(config, dict) and config.get("LogFile"):
                log_file = str(workdir / config["LogFile"])
        relay = Relay(workdir, list(args), relay_env(env, certs), log_file, prefix)
        started.append(relay)
        return relay

    yield start
    for relay in started:
        relay.kill()
