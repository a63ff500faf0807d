"""The acknowledgement path through faults: the cloud down at start-up, a
close with status 1008, a DataExchange server that refuses connections or
fails comment after comment, and a relay killed while comments wait. Each
ends with every acknowledgement posted as a comment, once, with no restart
by hand. The relay's fault pauses run a hundredth as long; each test prints
its figures (pytest -s shows them)."""
import time

from ack_support import (FAST, ack_message, assert_clean, assert_posted_once, comment_requests,
                         field, start_with_comments, subscribed)
from conftest import DEV_PORT, CloudStandin
from dex_standin import Answer
from flex_support import dex  # noqa: F401 (fixture)

ALERTED = "[VARNEL] Station Alerted: "
FAILURE = "[VARNEL] STATION ALERTING FAILURE: "


def failing_comments(dex, count):
    """The DEx stand-in hangs up after the acknowledgement of the next `count`
    comment exchanges (None: until count[0] is set to 0); queries are answered."""
    left = [count]

    def responder(request):
        if "<PublicSafetyEnvelope" in request.text and (left[0] is None or left[0] > 0):
            if left[0] is not None:
                left[0] -= 1
            return Answer(close_after_ack=True)
        return Answer()
    dex.responder = responder
    return left


def records(directory):
    return sorted(directory.glob("*.rec")) if directory.exists() else []


def wait_records(directory, n, timeout=5.0):
    deadline = time.monotonic() + timeout
    while len(records(directory)) < n:
        assert time.monotonic() < deadline, f"{len(records(directory))} of {n} in {directory}"
        time.sleep(0.01)


def test_the_cloud_down_at_start_up(certs, dex, run_relay):
    relay = start_with_comments(run_relay, dex, env=FAST)
    (first,) = relay.wait_for(
        r"^\[ERROR - 39\] TCP dial error opening WS: dial tcp localhost:\d+: ")
    assert ("warning", first) in relay.entries()
    time.sleep(3)  # attempt after attempt, the pause growing
    cloud = CloudStandin(certs.cert_file, certs.key_file, DEV_PORT).start()
    try:
        session = subscribed(cloud, timeout=5)
        session.push(ack_message("24-1", "e1", "Station 1"))
        session.push(ack_message("24-1", "m1", "Station 1"))
        session.push(ack_message("24-2", "e2", "Station 2", status="failed"))
        print(assert_posted_once(dex, 3, [("24-1", ALERTED + "STATION 1 - E1, M1"),
                                          ("24-2", FAILURE + "STATION 2 - E2")]))
    finally:
        cloud.stop()
    # The failure lasted: its line came once.
    retries = [m for m in relay.messages() if m.startswith("[ERROR - 44] ")]
    assert retries == [f"[ERROR - 44] Varnel websocket reconnect failed: {first}"]
    assert_clean(relay)


def test_a_close_with_status_1008_is_followed_by_a_new_connection(cloud, dex, run_relay):
    relay = start_with_comments(run_relay, dex, env=FAST)
    first = subscribed(cloud)
    first.push(ack_message("24-5", "e5", "Station 5"))
    relay.wait_for("^Received SCU ack: E5 - inc# 24-5$")
    first.close(1008, "invalid token")
    (line,) = relay.wait_for(
        r"^\[ERROR - 40\] Varnel Station ack WebSocket failed to authenticate, dropping\.\.\.$")
    assert ("warning", line) in relay.entries()
    second = subscribed(cloud, 2, timeout=5)
    second.push(ack_message("24-6", "e6", "Station 6"))
    second.push(ack_message("24-7", "e7", "Station 7", status="failed"))
    print(assert_posted_once(dex, 3, [("24-5", ALERTED + "STATION 5 - E5"),
                                      ("24-6", ALERTED + "STATION 6 - E6"),
                                      ("24-7", FAILURE + "STATION 7 - E7")]))
    assert_clean(relay)


def test_the_dataexchange_server_refusing_connections_while_acknowledgements_arrive(
        cloud, dex, run_relay):
    # No poll falls within the test: when the poll loop finds the server
    # unreachable it ends the relay (status 255) for its service manager to
    # start again, which the last test covers.
    relay = start_with_comments(run_relay, dex, env=FAST, PollingInterval=3600)
    session = subscribed(cloud)
    dex.refuse_connections()
    session.push(ack_message("24-10", "e1", "Station 1", status="failed"))
    relay.wait_for(r"^\[ERROR - 37\] Error opening Flex connection: dial tcp 127\.0\.0\.1:\d+: "
                   r"connect: connection refused$")
    session.push(ack_message("24-11", "e1", "Station 1"))
    session.push(ack_message("24-11", "m1", "Station 1"))
    session.push(ack_message("24-12", "t2", "Station 2", status="failed"))
    time.sleep(3)
    refusals = len([m for m in relay.messages("error") if m.startswith("[ERROR - 37] ")])
    assert refusals >= 3, "tried again and again"
    assert not comment_requests(dex)
    dex.accept_connections()
    print(assert_posted_once(dex, 4, [("24-10", FAILURE + "STATION 1 - E1"),
                                      ("24-11", ALERTED + "STATION 1 - E1, M1"),
                                      ("24-12", FAILURE + "STATION 2 - T2")]))
    assert relay.proc.poll() is None
    assert_clean(relay)


def test_twelve_failed_comments_in_a_row_then_the_server_back(cloud, dex, run_relay):
    failing_comments(dex, 12)
    relay = start_with_comments(run_relay, dex, env=FAST)
    session = subscribed(cloud)
    for n in range(3):
        session.push(ack_message(f"24-2{n}", f"e{n}", "Station 1", status="failed"))
    # Ten failures, a pause of 5 minutes (3 seconds here), two more.
    print(assert_posted_once(dex, 3, [(f"24-2{n}", FAILURE + f"STATION 1 - E{n}")
                                      for n in range(3)], timeout=20))
    (tenth,) = relay.wait_for(r"^\[ERROR - 46\] Too many failures attempting to submit comment to "
                              r"Flex\. Stopping retry for incident 24-20$")
    assert ("error", tenth) in relay.entries()
    relay.wait_for(r"^Flex comments waiting: 3; posting resumes in 3s$")
    # The first comment, under one UUID, until it was posted; then the others.
    envelopes = comment_requests(dex)
    assert len(envelopes) == 15
    assert all(e.text == envelopes[0].text for e in envelopes[:13])
    assert len(relay.messages("error")) == 12 + 1  # one line per failed exchange, and the tenth's
    assert_clean(relay)


def test_a_relay_killed_while_comments_wait_posts_them_when_started_again(
        cloud, dex, run_relay, tmp_path):
    failing = failing_comments(dex, None)
    site = tmp_path / "site"
    relay = start_with_comments(run_relay, dex, env=FAST, cwd=site)
    session = subscribed(cloud)
    session.push(ack_message("24-30", "e3", "Station 3", status="failed"))
    session.push(ack_message("24-31", "e1", "Station 1"))
    session.push(ack_message("24-31", "m1", "Station 1"))
    # On disk: the comment that failed, and the batch still collecting.
    relay.wait_for(r"^\[ERROR - 44\] Error receiving response length from Flex: EOF$")
    wait_records(site / "state" / "comments", 1)
    wait_records(site / "state" / "acks", 2)
    relay.kill()

    failing[0] = 0
    relay = start_with_comments(run_relay, dex, env=FAST, cwd=site)
    relay.wait_for("^Flex comments of an earlier run waiting to be posted: 1$")
    relay.wait_for("^Acknowledgements of an earlier run batched again: 2$")
    subscribed(cloud, 2)
    print(assert_posted_once(dex, 3, [("24-30", FAILURE + "STATION 3 - E3"),
                                      ("24-31", ALERTED + "STATION 1 - E1, M1")]))
    # The comment kept its UUID through the restart; nothing is left on disk.
    tries = [r for r in comment_requests(dex) if field(r, "LongTermCallID") == "24-30"]
    assert len({field(r, "UniversalUniqueID") for r in tries}) == 1
    assert not records(site / "state" / "comments") and not records(site / "state" / "acks")
    assert_clean(relay)
