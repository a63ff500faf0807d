"""Flex mode end to end: the relay polls the DataExchange stand-in and
delivers new responses to the cloud stand-in. Framing, acknowledgement bytes,
broken answers, the query list and the ways start-up ends."""
import base64
import hashlib
import re
import struct
import time
from datetime import datetime

from delivery_support import deliveries, wait_deliveries
from dex_standin import Answer
from flex_support import ENV, dex, flex_config, local_dex_time  # noqa: F401
from metrics_scrape import PORT, scrape


def start(run_relay, dex, **flex):
    return run_relay(flex_config(dex.port, **flex), env=ENV)


def test_each_change_is_delivered_once_and_repeats_never(cloud, dex, run_relay):
    dex.answer_with(Answer(body=b"<A/>"), Answer(body=b"<A/>"), Answer(body=b"<B/>"),
                    Answer(body=b"<B/>"), then=Answer(body=b"<A/>"))
    relay = run_relay(flex_config(dex.port,
                                  QueryXML='<Q since="@DateVal" day="@PrevDay" again="@DateVal"/>'),
                      env={**ENV, "TANDREL_METRICS_LISTEN": str(PORT)})
    requests = dex.wait_requests(6, timeout=15)
    time.sleep(0.3)
    got = wait_deliveries(cloud, 3)
    # Back at A: that is the server's state again, and the service learns it.
    assert [base64.b64decode(r.json()["file"]["data"]) for r in deliveries(cloud)] == [
        b"<A/>", b"<B/>", b"<A/>"]
    for delivery, request in zip(got, (requests[0], requests[2])):
        item = delivery.json()["file"]
        assert item["path"] == f"127.0.0.1:{dex.port}"
        mod_time = item["modTime"]
        assert mod_time == int(mod_time)
        # The cycle start, as local wall-clock time, in both places.
        since = local_dex_time(mod_time)
        day = re.search(r'day="([^"]*)"', request.text).group(1)
        assert request.text.startswith(f'<Q since="{since}" day="')
        assert request.text.endswith(f'" again="{since}"/>')
        # One calendar day before the moment of the query, taken afresh.
        assert day in {local_dex_time(mod_time + s, days_back=1) for s in (0, 1, 2)}
    # Cycles begin a polling interval apart, counted in whole seconds: their
    # starts (the "since" of each query) step by one second, though two
    # cycles either side of a second's turn may be only moments apart.
    starts = [datetime.strptime(re.search(r'since="([^"]*)"', r.text).group(1),
                                "%H:%M:%S %m/%d/%Y") for r in requests]
    steps = [(b - a).total_seconds() for a, b in zip(starts, starts[1:])]
    assert all(1 <= s < 3 for s in steps), steps
    gaps = [b.at - a.at for a, b in zip(requests, requests[1:])]
    assert all(g < 3.0 for g in gaps), gaps
    messages = relay.messages()
    assert "Flex comment submission disabled" in messages
    assert "Initializing Flex DataExchange watcher" in messages
    assert "Connected to Flex DataExchange, now polling..." in messages
    assert "New data received after 1 cache hits" in messages
    sending = [m for m in messages if m.startswith(f"Sending 127.0.0.1:{dex.port} to ")]
    assert len(sending) == 3
    metrics = scrape()
    flex = (("mode", "flex"),)
    assert metrics[("tandrel_flex_answers_total", ())] == 3
    assert metrics[("tandrel_duplicates_dropped_total", flex)] >= 2
    assert metrics[("tandrel_polls_total", (*flex, ("result", "ok")))] >= 5
    assert metrics[("tandrel_deliveries_total", (*flex, ("outcome", "sent")))] == 3


def test_query_files_come_first_in_name_order_then_the_single_query(tmp_path, cloud, dex,
                                                                    run_relay):
    queries = tmp_path / "queries"
    queries.mkdir()
    for name, text in (("b.xml", "<b/>"), ("a.xml", "<a/>"), ("C.XML", "<C/>"),
                       ("notes.txt", "<txt/>")):
        (queries / name).write_text(text)
    dex.responder = lambda request: Answer(body=request.body)  # one new response per query
    start(run_relay, dex, QueryDirectory=str(queries), QueryXML="<single/>")
    requests = dex.wait_requests(8, timeout=15)
    assert [r.text for r in requests[:8]] == ["<C/>", "<a/>", "<b/>", "<single/>"] * 2
    assert len(wait_deliveries(cloud, 4)) == 4


def test_a_directory_without_query_files_stops_the_relay(tmp_path, dex, run_relay):
    queries = tmp_path / "queries"
    queries.mkdir()
    (queries / "query.sql").write_text("SELECT 1")
    relay = start(run_relay, dex, QueryDirectory=str(queries), QueryXML="<single/>")
    assert relay.wait_exit() == 0
    assert ("warning", "[ERROR - 33] No query files parsed from specified directory.") in relay.entries()
    assert dex.snapshot() == []


def test_an_unreadable_query_directory_is_fatal(tmp_path, dex, run_relay):
    missing = tmp_path / "missing"
    relay = start(run_relay, dex, QueryDirectory=str(missing))
    assert relay.wait_exit() == 1
    fatal = relay.messages("fatal")
    assert len(fatal) == 1
    assert fatal[0].startswith("[ERROR - 32] Unable to read query files from specified directory: ")
    assert str(missing) in fatal[0]


def test_an_unreachable_server_ends_the_relay_with_status_255(cloud, dex, run_relay):
    port = dex.port
    dex.stop()
    relay = run_relay(flex_config(port), env=ENV)
    assert relay.wait_exit(timeout=10) == 255
    errors = relay.messages("error")
    assert errors == [f"[ERROR - 37] Error opening Flex connection: dial tcp 127.0.0.1:{port}: "
                      "connect: connection refused"]


def test_requests_are_framed_and_any_acknowledgement_byte_will_do(tmp_path, cloud, dex, run_relay):
    queries = tmp_path / "queries"
    queries.mkdir()
    (queries / "1-empty.xml").write_text("")
    long_query = "<Q>" + "x" * 291 + "</Q>\u00e9"  # 300 bytes of UTF-8
    (queries / "2-long.xml").write_text(long_query)
    (queries / "3-ack.xml").write_text("<ack/>")
    dex.answer_with(Answer(ack=b"\x00", body=b"<one/>"), Answer(ack=b"\xff", body=b"<two/>"),
                    Answer(ack=b"\x06", body=b"<three/>"), then=Answer(body=b"<three/>"))
    relay = start(run_relay, dex, QueryDirectory=str(queries), QueryXML=None)
    requests = dex.wait_requests(3, timeout=10)
    assert [(r.length, r.body) for r in requests[:3]] == [
        (0, b""), (300, long_query.encode()), (6, b"<ack/>")]
    assert struct.pack(">i", 300) == b"\x00\x00\x01\x2c"
    got = wait_deliveries(cloud, 3)
    # Send workers run side by side, so answers may arrive in any order.
    assert sorted(r.file_data() for r in got) == [b"<one/>", b"<three/>", b"<two/>"]
    assert relay.messages("error") == []


def test_one_exchange_in_debug_lines(cloud, dex, run_relay):
    dex.answer_with(Answer(ack=b"\x0a", body=b"<r>1</r>"), then=Answer(body=b"<r>1</r>"))
    cfg = flex_config(dex.port, QueryXML="<Query/>")
    cfg["Verbose"] = True
    relay = run_relay(cfg, env=ENV)
    relay.wait_for(r"^Passed cache check$")
    messages = relay.messages("debug")
    at = messages.index("Flex: sendQuery - <Query/>")
    assert messages[at:at + 9] == [
        "Flex: sendQuery - <Query/>",
        "Sending message of length 8",
        "Flex Query length send succeeded",
        "Flex Query send succeeded",
        "Received ACK from Flex: a",
        "Flex response length: 8",
        "Flex response: <r>1</r>",
        "Content hash: " + base64.b64encode(hashlib.sha512(b"<r>1</r>").digest()).decode(),
        "Passed cache check",
    ]


def test_an_empty_response_is_not_delivered(cloud, dex, run_relay):
    dex.answer_with(then=Answer(body=b""))
    relay = start(run_relay, dex)
    dex.wait_requests(3, timeout=10)
    time.sleep(0.3)
    assert relay.messages().count("Flex query returned no results") == 1
    assert deliveries(cloud) == []


def test_broken_answers_fail_the_exchange_without_a_retry(cloud, dex, run_relay):
    cases = [
        (Answer(close_after_ack=True), "[ERROR - 44] Error receiving response length from Flex: EOF"),
        (Answer(length=-5), "[ERROR - 45] Error receiving response from Flex: negative response "
                            "length -5"),
        (Answer(length=64 * 1024 * 1024 + 1),
         "[ERROR - 45] Error receiving response from Flex: response length 67108865 is above the "
         "limit of 67108864 bytes"),
        (Answer(body=b"<cut-short/>", body_sent=4),
         "[ERROR - 45] Error receiving response from Flex: unexpected EOF"),
    ]
    dex.answer_with(*[answer for answer, _ in cases], then=Answer(body=b"<fine/>"))
    relay = start(run_relay, dex, PollingInterval=0)
    got = wait_deliveries(cloud, 1)
    assert got[0].file_data() == b"<fine/>"
    assert relay.messages("error")[:4] == [line for _, line in cases]
    # One connection and one request each: the response phase is never retried.
    requests = dex.snapshot()
    assert [r.connection for r in requests[:5]] == [1, 2, 3, 4, 5]
    assert not any(m.startswith("Retrying in") for m in relay.messages())


def test_comments_enabled_start_the_submitter(cloud, dex, run_relay):
    relay = start(run_relay, dex, EnableComments=True)
    relay.wait_for("^Connected to Flex DataExchange, now polling...$")
    messages = relay.messages("info")
    first = messages.index("Starting Varnel Station WebSocket connection for submitting to Flex...")
    assert messages[first + 1] == "Starting Flex comment submitter"
    assert messages.index("Initializing Flex DataExchange watcher") > first
    assert "Flex comment submission disabled" not in messages
