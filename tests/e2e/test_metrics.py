"""The metrics endpoint (TANDREL_METRICS_LISTEN) read by Prometheus's own
text parser, and /healthz."""
import socket
import time

from conftest import Response, make_config
from delivery_support import answer_deliveries
from metrics_scrape import PORT, eventually, get, scrape

FILE = (("mode", "file"),)
FAST = {"TANDREL_TEST_TIME_SCALE": "0.01"}  # a send attempt stalls after about 2 s


def sent(metrics, outcome="sent"):
    return metrics[("tandrel_deliveries_total", (*FILE, ("outcome", outcome)))]


def test_metrics_move_with_the_deliveries_and_healthz_tells_a_stuck_relay(
        tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    relay = run_relay(make_config(watch, Workers=1),
                      env={"TANDREL_METRICS_LISTEN": str(PORT), **FAST})
    relay.wait_for(rf"^Serving metrics on http://127.0.0.1:{PORT}/metrics$")
    relay.wait_for(r"^Adding directory watcher ")
    start = scrape()
    assert sent(start) == 0 and sent(start, "failed") == 0
    assert start[("tandrel_last_delivery_timestamp_seconds", ())] == 0
    assert start[("tandrel_making_progress", ())] == 1
    assert start[("process_resident_memory_bytes", ())] > 1e6
    assert start[("process_open_fds", ())] > 3
    assert abs(start[("process_start_time_seconds", ())] - time.time()) < 60
    assert get("/healthz") == (200, "ok\n")

    (watch / "first.xml").write_bytes(b"<call>1</call>")
    one = eventually(lambda: (m := scrape()) and sent(m) == 1 and m)
    assert one[("tandrel_delivery_latency_seconds_count", FILE)] == 1
    assert one[("tandrel_delivery_latency_seconds_bucket", (("le", "+Inf"), *FILE))] == 1
    assert abs(one[("tandrel_last_delivery_timestamp_seconds", ())] - time.time()) < 10
    assert eventually(lambda: scrape()[("tandrel_last_heartbeat_timestamp_seconds", ())] > 0)

    # The same content again is a duplicate, not a delivery.
    (watch / "again.xml").write_bytes(b"<call>1</call>")
    relay.wait_for(r"^File matched cache value of another file. Skipping$")
    again = scrape()
    assert again[("tandrel_duplicates_dropped_total", FILE)] == 1
    assert again[("tandrel_cache_entries", ())] == 1 and sent(again) == 1

    # The service takes the next file and never answers: /healthz says so,
    # and /metrics still answers.
    answer_deliveries(cloud, then=Response(hang=True))
    (watch / "second.xml").write_bytes(b"<call>2</call>")
    status, reason = eventually(lambda: (h := get("/healthz"))[0] == 503 and h)
    assert reason.startswith("send worker 1 has made no progress for ")
    stuck = scrape()
    assert stuck[("tandrel_making_progress", ())] == 0 and sent(stuck) == 1

    answer_deliveries(cloud)
    two = eventually(lambda: (m := scrape()) and sent(m) == 2 and m)
    assert sent(two, "retried") >= 1  # the attempt that stalled
    assert get("/healthz") == (200, "ok\n")


def test_no_endpoint_unless_asked(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    relay = run_relay(make_config(watch), env=FAST)
    relay.wait_for(r"^Adding directory watcher ")
    assert not [m for m in relay.messages() if "metrics" in m]
    with socket.socket() as s:
        assert s.connect_ex(("127.0.0.1", PORT)) != 0


def test_idle_and_slow_clients_do_not_keep_healthz_from_answering(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    relay = run_relay(make_config(watch), env={"TANDREL_METRICS_LISTEN": str(PORT)})
    relay.wait_for(rf"^Serving metrics on http://127.0.0.1:{PORT}/metrics$")
    held = []
    try:
        for n in range(20):
            s = socket.create_connection(("127.0.0.1", PORT))
            if n % 4 == 0:
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # never finished
            held.append(s)
        # get() gives up after 5 s; an endpoint whose every thread waits on
        # a silent client would answer after its request time-out at best.
        assert get("/healthz") == (200, "ok\n")
        assert get("/metrics")[0] == 200
    finally:
        for s in held:
            s.close()
