"""SIGTERM stops the relay cleanly: it takes no new work, lets the deliveries
under way finish for a bounded time, keeps what is not delivered, and exits
with status 0 well within 15 seconds. After a start, everything arrives:
duplicates are allowed, a loss is not."""
import pathlib
import signal
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from conftest import e2e  # noqa: E402
from fault_support import Calls, report, wait_all_delivered  # noqa: E402
from test_database_no_loss import FAST, CallsTable, check, config  # noqa: E402

STOP_BOUND = 15  # seconds from SIGTERM to the exit, whatever is under way


def stop(relay, ended):
    """SIGTERM; the seconds until the exit, once it exited with status 0 and
    its last line was `ended`."""
    sent = time.monotonic()
    relay.proc.send_signal(signal.SIGTERM)
    status = relay.wait_exit(timeout=STOP_BOUND)
    took = time.monotonic() - sent
    assert status == 0, f"exit status {status}\n{relay.stderr[-3000:]}"
    relay.wait_for(r"^Stopping: SIGTERM received; no new work is taken")
    assert relay.messages()[-1] == ended
    return took


def test_a_stop_during_a_burst_of_files_loses_none(tmp_path, flaky_cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    work = tmp_path / "relay"
    cfg = e2e.make_config(watch, Workers=4)
    calls = Calls(seed=25)
    flaky_cloud.fault = "hold"  # every answer takes a while: deliveries are under way
    # A tenth: the deliveries under way have 1.5 s to finish, and do.
    tenth = {"TANDREL_TEST_TIME_SCALE": "0.1"}
    relay = run_relay(cfg, env=tenth, cwd=work)
    relay.wait_for("^Adding directory watcher for ")

    def write(count):
        for _ in range(count):
            n, data = calls.make()
            (watch / f"call{n}.xml").write_bytes(data)

    write(100)
    writer = threading.Thread(target=write, args=(100,))
    writer.start()
    relay.wait_for(r"^Removing ", count=5, timeout=30)
    took = stop(relay, "Stopped")
    writer.join()

    flaky_cloud.fault = None
    run_relay(cfg, env=tenth, cwd=work)
    times, broken, missing = wait_all_delivered(calls, flaky_cloud, timeout=60)
    assert not missing, f"not delivered: {missing[:20]} ({len(missing)})"
    assert broken == []
    report("stop: SIGTERM during a burst of 200 files", seconds_to_exit=round(took, 2),
           duplicates=sum(t - 1 for t in times.values()))


def test_a_stop_during_a_database_outage_loses_no_row(tmp_path, flaky_cloud, run_relay):
    table = CallsTable(tmp_path / "cad.db")
    work = tmp_path / "relay"
    relay = run_relay(config(table), env=FAST, cwd=work)
    relay.wait_for("^Database watcher started$")
    table.write_for(1)
    flaky_cloud.fault = "hang"  # the service takes the requests and never answers
    attempts = flaky_cloud.attempts()
    table.write_for(2, seed=2)
    deadline = time.monotonic() + 10
    while flaky_cloud.attempts() < attempts + 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    # The deliveries under way wait for an answer longer than the stop's
    # limit (0.3 s at this scale): the relay ends without them, and keeps
    # their rows in the spool.
    took = stop(relay, "Stopped: deliveries still under way are kept for the next start")
    assert list((work / "state" / "spool").glob("*.rec")), "nothing was kept in the spool"

    flaky_cloud.fault = None
    run_relay(config(table), env=FAST, cwd=work)
    table.write_for(1, seed=3)
    check("stop: SIGTERM during a database outage", table, flaky_cloud)
    report("stop: SIGTERM during a database outage", seconds_to_exit=round(took, 2))
