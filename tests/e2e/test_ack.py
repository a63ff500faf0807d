"""Station acknowledgements end to end: the cloud stand-in pushes them over
its WebSocket, the relay batches them and posts comments into Flex
incidents, which arrive at the DataExchange stand-in as exact envelopes.
Also the connection itself: subscription, reconnection, refused upgrades,
message limits, certificates and the environment's proxy. The faults the
path recovers from are in test_ack_recovery.py."""
import json
import pathlib
import re
import time

from ack_support import (FAST, ack_message, assert_clean, assert_envelope,
                         comment_requests, start_with_comments, subscribed, wait_comments)
from conftest import DEV_HOST, TOKEN
from dex_standin import Answer
from flex_support import dex  # noqa: F401 (fixture)
from metrics_scrape import PORT, scrape
from proxy import PROXY_PASSWORD, PROXY_USER, tinyproxy  # noqa: F401 (fixture)


def gaps(times):
    return [b - a for a, b in zip(times, times[1:])]


def test_acknowledgements_of_an_incident_become_one_comment_5_seconds_after_the_last(
        cloud, dex, run_relay):
    relay = start_with_comments(run_relay, dex, env={"TANDREL_METRICS_LISTEN": str(PORT)})
    session = subscribed(cloud)
    assert session.request.path == "/api/2.2/ws"
    assert session.request.target == f"/api/2.2/ws?apiKey={TOKEN}&varnelType=internal"
    session.push(ack_message("24-000153", "e4", "Station 4"))
    time.sleep(2)
    session.push(ack_message("24-000153", "m4", "Station 4"))
    session.push(ack_message("24-000153", "m4", "Station 9"))  # a repeat: skipped, timer unmoved
    time.sleep(2)
    session.push(ack_message("24-000153", "e1", "Station 1"))
    session.push(ack_message("24-000888", "e1", "Station 1"))  # another incident: its own batch
    last, last_wall = time.monotonic(), time.time()

    comments = wait_comments(dex, 2, timeout=10)
    for comment in comments:
        assert 4.9 <= comment.at - last <= 7.0
    by_incident = {c.text.split("<LongTermCallID>")[1].split("<")[0]: c for c in comments}
    uuid = assert_envelope(by_incident["24-000153"], "24-000153",
                           "[VARNEL] Station Alerted: STATION 1, STATION 4 - E1, E4, M4",
                           (last_wall + 4, time.time()))
    assert_envelope(by_incident["24-000888"], "24-000888",
                    "[VARNEL] Station Alerted: STATION 1 - E1", (last_wall + 4, time.time()))
    relay.wait_for(rf"^Posted comment to Flex for event ID {uuid} - response: <ok/>$")
    info = relay.messages("info")
    assert info.count("Received SCU ack: M4 - inc# 24-000153") == 2
    assert info.count("Skipping duplicate ack for unit M4 on incident 24-000153") == 1
    time.sleep(1.5)
    assert len(comment_requests(dex)) == 2, "one comment per batch"
    metrics = scrape()
    assert metrics[("tandrel_acks_received_total", ())] == 5
    assert metrics[("tandrel_comments_posted_total", ())] == 2
    assert metrics[("tandrel_items_waiting", (("kind", "pending_comments"),))] == 0
    assert metrics[("tandrel_duplicates_dropped_total", (("mode", "flex"),))] >= 1
    assert_clean(relay)


def test_failures_are_commented_at_once_and_pending_is_dropped(cloud, dex, run_relay):
    relay = start_with_comments(run_relay, dex)
    session = subscribed(cloud)
    # Member names in other letter cases, names outside ASCII, sent as UTF-8.
    event = {"TYPE": 5, "Topic": "scu-acks", "ok": True, "Data": {"EVENT": {
        "Status": "pending", "UNIT": {"NAME": "échelle 7"}, "Name": "feuerwache süd",
        "Job": {"ID": "j7", "IncidentID": "24-77"}}}}
    session.push(json.dumps(event, ensure_ascii=False))
    relay.wait_for("^Dropping 'pending' ack for unit ÉCHELLE 7 on incident 24-77$")
    event["Data"]["EVENT"]["Status"] = "failed"
    pushed, pushed_wall = time.monotonic(), time.time()
    session.push(json.dumps(event, ensure_ascii=False))
    (comment,) = wait_comments(dex, 1, timeout=5)
    assert comment.at - pushed < 1.5
    assert_envelope(comment, "24-77", "[VARNEL] STATION ALERTING FAILURE: FEUERWACHE SÜD - ÉCHELLE 7",
                    (pushed_wall, time.time()))

    # Each failure is news, "ACK" is no success, and a station-less one says N/A.
    session.push(json.dumps(event, ensure_ascii=False))
    session.push(ack_message("24-78", "e4", None, status="ACK"))
    comments = wait_comments(dex, 3, timeout=5)
    assert comments[1].text == comment.text.replace(_uuid(comment), _uuid(comments[1])).replace(
        _when(comment), _when(comments[1]))
    assert "<CommentText>[VARNEL] STATION ALERTING FAILURE: N/A - E4</CommentText>" in comments[2].text

    # Unusable messages are logged and skipped; the connection stays.
    session.push('{"type":"5","topic":"scu-acks"}')
    session.push({"type": 5, "topic": "scu-acks", "data": {"event": {"job": {"id": "j9"}}}})
    session.push({"type": 4, "topic": "scu-acks", "data": {}})
    relay.wait_for(r'^\[ERROR - 41\] Error unmarshaling JSON: member "type" holds a string, not an integer$')
    relay.wait_for(r"^\[ERROR - 43\] Missing incidentId for job j9$")
    time.sleep(0.5)
    assert len(cloud.websockets) == 1
    assert len(comment_requests(dex)) == 3
    assert_clean(relay)


def test_a_burst_waits_in_the_queues_and_nothing_is_lost(cloud, dex, run_relay):
    # Slow comment exchanges hold up the worker; acknowledgements pile up in
    # the 100-place queue and then in the connection until it drains.
    def responder(request):
        return Answer(delay=0.02 if "<PublicSafetyEnvelope" in request.text else 0)
    dex.responder = responder
    relay = start_with_comments(run_relay, dex)
    session = subscribed(cloud)
    for n in range(150):
        session.push(ack_message(f"24-{n:03d}", "e1", "Station 1", status="failed"))
    comments = wait_comments(dex, 150, timeout=60)
    assert [c.text.split("<LongTermCallID>")[1].split("<")[0] for c in comments] == [
        f"24-{n:03d}" for n in range(150)]
    assert len(cloud.websockets) == 1
    assert_clean(relay)


def _uuid(request):
    return request.text.split("<UniversalUniqueID>")[1].split("<")[0]


def _when(request):
    return request.text.split("<WhenEnteredByUser>")[1].split("<")[0]


def test_a_lost_connection_is_opened_again_after_2_seconds_with_a_new_subscription(
        cloud, dex, run_relay):
    relay = start_with_comments(run_relay, dex)
    first = subscribed(cloud)
    first.close(1000, "going away")
    second = subscribed(cloud, 2)
    assert 1.9 <= second.opened_at - first.opened_at <= 4.0
    relay.wait_for(r"^\[ERROR - 40\] Varnel WebSocket read error: closed by the server with "
                   r"status 1000: going away, reconnecting\.\.\.$")
    second.push(ack_message("24-9", "e9", "Station 9", status="failed"))
    wait_comments(dex, 1, timeout=5)
    assert_clean(relay)


def test_failed_reconnections_come_after_growing_pauses_and_are_logged_once(
        cloud, dex, run_relay):
    relay = start_with_comments(run_relay, dex, env=FAST)
    first = subscribed(cloud)
    cloud.websocket_refusal = 503
    first.drop()
    # Pauses of 20, 40, 80, 160 ms (a hundredth of 2 to 16 s), plus each attempt's own time.
    deadline = time.monotonic() + 10
    while len(cloud.upgrade_attempts) < 6:
        assert time.monotonic() < deadline, cloud.upgrade_attempts
        time.sleep(0.01)
    refused = gaps(cloud.upgrade_attempts[1:6])
    assert refused[-1] > 2 * refused[0], refused
    assert [m for m in relay.messages() if m.startswith("[ERROR - 44] ")] == [
        "[ERROR - 44] Varnel websocket reconnect failed: [ERROR - 39] TCP dial error opening WS: "
        "websocket: bad handshake (HTTP 503 Service Unavailable)"]
    cloud.websocket_refusal = None
    third = subscribed(cloud, 2, timeout=5)
    third.push(ack_message("24-3", "e3", "Station 3", status="failed"))
    wait_comments(dex, 1, timeout=5)
    assert_clean(relay)


def test_a_refused_first_connection_is_tried_again_while_polling_goes_on(cloud, dex, run_relay):
    cloud.websocket_refusal = 401
    relay = start_with_comments(run_relay, dex, env=FAST)
    (line,) = relay.wait_for(r"^\[ERROR - 39\] TCP dial error opening WS: websocket: bad handshake "
                             r"\(HTTP 401 Unauthorized\)$")
    assert ("warning", line) in relay.entries()
    polls = len(dex.snapshot())
    dex.wait_requests(polls + 2, timeout=5)
    assert len(cloud.upgrade_attempts) > 2
    cloud.websocket_refusal = None
    session = subscribed(cloud, timeout=5)
    session.push(ack_message("24-4", "e4", "Station 4", status="failed"))
    wait_comments(dex, 1, timeout=5)
    assert_clean(relay)


def test_a_message_too_long_or_too_deep_is_skipped_and_the_connection_stays(cloud, dex, run_relay):
    relay = start_with_comments(run_relay, dex)
    session = subscribed(cloud)
    peak_before = peak_memory_kib(relay)
    session.push("[" * (16 << 20))  # about 620 MiB to parse, were it parsed
    deep = "[" * 70 + "]" * 70
    session.push('{"type":5,"topic":"scu-acks","data":{"event":{"job":' + deep + "}}}")
    session.push(ack_message("24-8", "e8", "Station 8", status="failed"))
    relay.wait_for(r"^\[ERROR - 41\] Error unmarshaling JSON: the message is longer than the limit "
                   r"of 1048576 bytes$")
    relay.wait_for(r"^\[ERROR - 41\] Error unmarshaling JSON: the message nests deeper than the "
                   r"limit of 64 levels$")
    wait_comments(dex, 1, timeout=5)
    assert len(cloud.websockets) == 1
    assert len([m for m in relay.messages("error") if m.startswith("[ERROR - 41] ")]) == 2
    growth = peak_memory_kib(relay) - peak_before
    assert growth < 128 << 10, f"the peak resident memory grew by {growth} KiB"
    assert_clean(relay)


def peak_memory_kib(relay):
    status = pathlib.Path(f"/proc/{relay.proc.pid}/status").read_text()
    return int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1))


def test_the_certificate_is_always_verified(untrusted_cloud, dex, run_relay):
    # Neither IgnoreSSLErrors nor the configured proxy applies to the WebSocket.
    cfg_cloud = {"IgnoreSSLErrors": True, "HTTPProxyURL": "http://127.0.0.1:1"}
    relay = start_with_comments(run_relay, dex, cloud=cfg_cloud)
    relay.wait_for(r"^\[ERROR - 39\] TCP dial error opening WS: TLS handshake: certificate verify "
                   r"failed: ")
    assert_clean(relay)


def test_the_environment_proxy_carries_the_websocket(cloud, dex, run_relay, tinyproxy):
    relay = start_with_comments(run_relay, dex,
                                env={"https_proxy": tinyproxy.url(PROXY_USER, PROXY_PASSWORD)})
    session = subscribed(cloud)
    assert DEV_HOST in tinyproxy.tunnels()
    session.push(ack_message("24-6", "e6", "Station 6", status="failed"))
    wait_comments(dex, 1, timeout=5)
    assert_clean(relay)
    relay.assert_no_secret(PROXY_PASSWORD)


def test_no_proxy_and_proxy_credentials(cloud, dex, run_relay, tinyproxy):
    relay = start_with_comments(run_relay, dex,
                                env={"HTTPS_PROXY": tinyproxy.url(PROXY_USER, "wrong-PASS-13")})
    (line,) = relay.wait_for(r"^\[ERROR - 39\] TCP dial error opening WS: proxy CONNECT refused: 40[17] ")
    assert ("warning", line) in relay.entries()
    relay.assert_no_secret(TOKEN, "wrong-PASS-13")
    relay.kill()

    # The cloud host exempted: the same refusing proxy is not asked at all.
    tunnels = len(tinyproxy.tunnels())
    relay = start_with_comments(run_relay, dex, env={
        "HTTPS_PROXY": tinyproxy.url(PROXY_USER, "wrong-PASS-13"), "NO_PROXY": "example.org, localhost"})
    subscribed(cloud)
    relay.wait_for("^Sent heartbeat to API$")
    assert len(tinyproxy.tunnels()) == tunnels
    assert_clean(relay)


def test_the_token_is_form_encoded_and_never_logged(cloud, dex, run_relay):
    token = "tok+en/&=SECRET~x"  # a space would not pass the heartbeat's URL check
    cfg_token = {"ProviderToken": token}
    relay = start_with_comments(run_relay, dex, cloud=cfg_token, verbose=True)
    session = subscribed(cloud)
    assert session.request.query == {"apiKey": token, "varnelType": "internal"}
    assert session.request.target == (
        "/api/2.2/ws?apiKey=tok%2Ben%2F%26%3DSECRET~x&varnelType=internal")
    session.close(1001)
    subscribed(cloud, 2)
    relay.wait_for(r"^\[ERROR - 40\] ")
    relay.assert_no_secret(token, "tok%2Ben")
