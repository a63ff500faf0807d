"""Flex mode loses no answer: the DataExchange server's state changes at
every poll while the cloud service fails for longer than every retry, and
the relay is killed with answers waiting in its spool. Every state the
server gave must reach the service at least once; the duplicates are
counted."""
import collections
import pathlib
import sys
import threading
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from dex_standin import Answer, DexStandin  # noqa: E402
from fault_support import report  # noqa: E402
from flex_support import ENV, flex_config  # noqa: E402

FAST = {**ENV, "TANDREL_TEST_TIME_SCALE": "0.02"}


class ChangingServer:
    """A DataExchange stand-in whose answer is new at every request."""

    def __init__(self):
        self.given = []
        self._lock = threading.Lock()
        self.dex = DexStandin()
        self.dex.responder = self._answer
        self.dex.start()

    def _answer(self, request):
        with self._lock:
            body = f"<Incidents state='{len(self.given) + 1}'/>".encode()
            self.given.append(body)
        return Answer(body=body)

    def check(self, name, cloud, timeout=30, excused=()):
        """Every answer given reaches the service, but those `excused`."""
        deadline = time.monotonic() + timeout
        while True:
            counts = collections.Counter(r.file_data() for r in cloud.deliveries())
            with self._lock:
                missing = [b for b in self.given if b not in counts and b not in excused]
                given = len(self.given)
            if not missing or time.monotonic() > deadline:
                break
            time.sleep(0.3)
        report(name, answers=given, delivered=len(counts),
               duplicates=sum(c - 1 for c in counts.values()), missing=len(missing))
        assert not missing, f"{len(missing)} of {given} answers never delivered: {missing[:5]}"


@pytest.fixture
def server():
    changing = ChangingServer()
    yield changing
    changing.dex.stop()


def config(dex):
    return {**flex_config(dex.port), "Workers": 2}


def test_every_state_reaches_the_service_through_an_outage(server, flaky_cloud, run_relay):
    relay = run_relay(config(server.dex), env=FAST)
    server.dex.wait_requests(2)
    flaky_cloud.fault = "503"
    time.sleep(8)  # eight polls, eight states, every delivery failing
    assert relay.messages("error")
    flaky_cloud.fault = None
    server.dex.wait_requests(len(server.given) + 2)
    server.dex.responder = lambda request: Answer(body=server.given[-1])  # still now
    server.check("flex: 503 for 8 s, a new state every second", flaky_cloud)
    assert relay.proc.poll() is None


def test_a_kill_with_answers_in_the_spool_loses_none(tmp_path, server, flaky_cloud, run_relay):
    work = tmp_path / "relay"
    flaky_cloud.fault = "503"
    relay = run_relay(config(server.dex), env=FAST, cwd=work)
    relay.wait_for(r"^\[ERROR - 14\] Delivery failed, keeping .* in the spool; ", count=3)
    relay.kill()
    # Every answer is on disk before its first attempt; only the one the
    # kill met in its exchange, not yet written, may be gone.
    in_exchange = server.given[-1]
    kept = len(list((work / "state" / "spool").glob("*.rec")))
    assert kept >= len(server.given) - 1
    flaky_cloud.fault = None
    again = run_relay(config(server.dex), env=FAST, cwd=work)
    again.wait_for(f"^{kept} kept items wait in the spool$")
    server.dex.wait_requests(len(server.dex.snapshot()) + 2)
    server.dex.responder = lambda request: Answer(body=server.given[-1])
    server.check("flex: kill -9 with answers spooled", flaky_cloud, excused=(in_exchange,))
