"""Reads the relay's metrics endpoint (TANDREL_METRICS_LISTEN) as Prometheus
does, through Prometheus's own text parser."""
import time
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

PORT = 9464


def get(path, port=PORT):
    """(status, body) of GET `path` on the endpoint."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def scrape(port=PORT):
    """Every sample of /metrics: {(name, sorted label pairs): value}."""
    status, text = get("/metrics", port)
    assert status == 200
    return {(s.name, tuple(sorted(s.labels.items()))): s.value
            for family in text_string_to_metric_families(text) for s in family.samples}


def eventually(probe, timeout=10.0):
    """The first true value of probe(), asked every 50 ms."""
    deadline = time.monotonic() + timeout
    while not (found := probe()):
        assert time.monotonic() < deadline, "not within the time"
        time.sleep(0.05)
    return found
