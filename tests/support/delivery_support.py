"""Helpers for the delivery and heartbeat tests: a relay in file mode with
files already waiting (delivered through the initial scan), and stand-in
answers scripted for deliveries while heartbeats are answered 200.
"""
import os
import re
import time

from cloud_standin import Response

MOD_TIME = 1714571100  # whole seconds, as every producer sets ModTime
UNITS = {"ns": 1e-9, "µs": 1e-6, "ms": 1e-3}


def seconds(text):
    """A logged duration ("62.5ms", "1.5s", "1m2.5s") in seconds."""
    m = re.fullmatch(r"(?:(\d+)m)?([\d.]+)s", text)
    if m:
        return int(m.group(1) or 0) * 60 + float(m.group(2))
    m = re.fullmatch(r"([\d.]+)(ns|µs|ms)", text)
    return float(m.group(1)) * UNITS[m.group(2)]


def answer_deliveries(cloud, *responses, then=None, heartbeat=None):
    """Deliveries (every request but the heartbeat's PUT) get `responses` in
    turn, then `then` (200 when None); heartbeats get `heartbeat` (200)."""
    cloud.answer_with(*responses, then=then)
    delivery_responder = cloud.responder
    cloud.responder = lambda request: ((heartbeat or Response()) if request.method == "PUT"
                                       else delivery_responder(request))


def deliveries(cloud):
    return [r for r in cloud.snapshot() if r.method != "PUT"]


def wait_deliveries(cloud, n, timeout=10.0):
    reqs = cloud.wait_for(lambda rs: sum(r.method != "PUT" for r in rs) >= n, timeout)
    return [r for r in reqs if r.method != "PUT"]


def write_files(watch, files):
    """Creates `watch` with `files` ({name: bytes}) whose mtime is MOD_TIME."""
    watch.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        path = watch / name
        path.write_bytes(data)
        os.utime(path, (MOD_TIME, MOD_TIME))


def processed(watch, name):
    """Where a file of the watched directory waits for its delivery."""
    return watch / "processing" / name


def wait_gone(path, timeout=5.0):
    """Waits until `path` no longer exists (the worker logs before it removes)."""
    deadline = time.monotonic() + timeout
    while path.exists():
        assert time.monotonic() < deadline, f"{path} is still there"
        time.sleep(0.02)
