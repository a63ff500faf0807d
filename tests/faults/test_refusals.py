"""The service answers 429 (with Retry-After), 408, 401 and 403 for a while
each, as a service under load or renewing its credentials does. 408 and 429
are tried again like a server error, waiting what Retry-After asks; any other
refusal ends the attempts, and the row or Flex answer waits in the spool, on
the pauses of a kept file, until the service takes it. Nothing is lost, and a
refused item is not sent again and again."""
import pathlib
import re
import sys
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from dex_standin import Answer  # noqa: E402
from fault_support import report  # noqa: E402
from flex_support import ENV  # noqa: E402
from test_database_no_loss import check, config, table  # noqa: E402,F401 (fixture)
from test_flex_no_loss import config as flex_config, server  # noqa: E402,F401 (fixture)

# A hundred times shorter: a kept item's pauses begin at 0.6 s.
FAST = {**ENV, "TANDREL_TEST_TIME_SCALE": "0.01"}

# (status, Retry-After) in the order the service answers them, 8 s each.
PHASES = [(429, "2"), (408, None), (401, None), (403, None)]
PHASE_SECONDS = 8


def refuse_in_turn(cloud, name):
    """Runs the phases, then lets the service take everything; returns how
    many attempts each phase saw."""
    attempts = {}
    for status, retry_after in PHASES:
        before = cloud.attempts()
        cloud.fault, cloud.retry_after = status, retry_after
        threading.Event().wait(PHASE_SECONDS)
        attempts[status] = cloud.attempts() - before
    cloud.fault = cloud.retry_after = None
    report(name + ", attempts per phase", **{str(s): n for s, n in attempts.items()})
    return attempts


def assert_refusals_handled(relay, attempts, items):
    entries = relay.entries()
    # Retry-After: 2, through the test time scale: 20 ms, as logged.
    assert ("info", "Retrying in 20ms") in entries
    for busy in (408, 429):
        assert ("error", f"[ERROR - 12] Retrying due to server error: {busy}") in entries
    for refused in (401, 403):
        assert ("info", f"Error making request: [ERROR - 13] Aborting due to client error: {refused}"
                ) in entries
        kept = [m for lv, m in entries if lv == "error" and re.match(
            rf"\[ERROR - 14\] Delivery refused with HTTP code {refused}, keeping .+ in the spool; "
            r"sending it again in \S+$", m)]
        assert kept, f"no error line names the refusal {refused}"
        # One attempt per item, then resends on pauses from 0.6 s up: a
        # handful per item in a phase, never a loop.
        assert attempts[refused] <= 6 * items, attempts


def wait_spool_empty(relay):
    spool = relay.cwd / "state" / "spool"
    relay.wait_for(r"^Sent with HTTP code: 200$")
    deadline = 30
    while any(spool.iterdir()) and deadline > 0:
        threading.Event().wait(0.5)
        deadline -= 0.5
    assert not any(spool.iterdir()), sorted(p.name for p in spool.iterdir())


def test_database_rows_refused_or_throttled_are_all_delivered(table, flaky_cloud, run_relay):  # noqa: F811
    relay = run_relay(config(table), env=FAST)
    relay.wait_for("^Database watcher started$")
    writer = threading.Thread(target=table.write_for,
                              args=(len(PHASES) * PHASE_SECONDS + 4,), kwargs={"pause": (0.9, 1.1)})
    writer.start()
    threading.Event().wait(2)
    name = "database: 429 (Retry-After: 2), 408, 401, 403 for 8 s each"
    attempts = refuse_in_turn(flaky_cloud, name)
    writer.join()
    check(name, table, flaky_cloud, timeout=40)
    assert_refusals_handled(relay, attempts, len(table.written))
    wait_spool_empty(relay)


def test_flex_answers_refused_or_throttled_are_all_delivered(server, flaky_cloud, run_relay):  # noqa: F811
    relay = run_relay(flex_config(server.dex), env=FAST)
    server.dex.wait_requests(2)
    name = "flex: 429 (Retry-After: 2), 408, 401, 403 for 8 s each"
    attempts = refuse_in_turn(flaky_cloud, name)
    server.dex.wait_requests(len(server.given) + 2)
    server.dex.responder = lambda request: Answer(body=server.given[-1])  # still now
    server.check(name, flaky_cloud, timeout=40)
    assert_refusals_handled(relay, attempts, len(server.given))
    wait_spool_empty(relay)
