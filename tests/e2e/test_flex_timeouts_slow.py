"""Flex mode when the DataExchange server is slow or silent: the time limit
of an exchange, the retries of the request phase, and the end of the relay
after ten failed exchanges in a row."""
import time

from delivery_support import wait_deliveries
from dex_standin import Answer
from flex_support import ENV, dex, flex_config  # noqa: F401


def test_a_server_that_never_acknowledges_costs_one_time_limit_and_the_retry_delays(
        cloud, dex, run_relay):
    dex.answer_with(Answer(never_ack=True), then=Answer(body=b"<later/>"))
    relay = run_relay(flex_config(dex.port, SocketTimeout=2, PollingInterval=1), env=ENV)
    first = dex.wait_requests(1)[0]
    relay.wait_for(r"^\[ERROR - 43\]", timeout=15)
    failed_at = time.monotonic()
    errors = relay.messages("error")
    assert errors == (["[ERROR - 42] Error receiving ACK from Flex: read: i/o timeout"] +
                      ["[ERROR - 40] Error writing message length to Flex connection for query: "
                       "write: i/o timeout"] * 4 +
                      ["[ERROR - 43] Error executing query after 5 attempts: write: i/o timeout"])
    assert len([m for m in relay.messages("info") if m.startswith("Retrying in ")]) == 4
    # The time limit (2 s) plus delays of 100, 200, 400 and 800 ms, each
    # varied by up to half either way.
    took = failed_at - first.at
    assert 2 + 0.75 - 0.1 < took < 2 + 2.25 + 1.0, took
    # The later attempts never reached the server, and the next cycle works.
    assert [r.connection for r in dex.snapshot()].count(first.connection) == 1
    assert wait_deliveries(cloud, 1, timeout=10)[0].file_data() == b"<later/>"


def test_a_response_slower_than_the_time_limit_fails_without_a_retry(cloud, dex, run_relay):
    dex.answer_with(Answer(delay=2.5), then=Answer(body=b"<on-time/>"))
    relay = run_relay(flex_config(dex.port, SocketTimeout=1), env=ENV)
    relay.wait_for(r"^\[ERROR - 44\]", timeout=10)
    assert relay.messages("error") == [
        "[ERROR - 44] Error receiving response length from Flex: read: i/o timeout"]
    assert wait_deliveries(cloud, 1, timeout=10)[0].file_data() == b"<on-time/>"
    assert not any(m.startswith("Retrying in") for m in relay.messages())


def test_ten_failed_exchanges_in_a_row_end_the_relay(cloud, dex, run_relay):
    # A time limit of 0 s has passed before the first write: every exchange
    # fails in the request phase and nothing reaches the server.
    relay = run_relay(flex_config(dex.port, SocketTimeout=0, PollingInterval=0), env=ENV)
    assert relay.wait_exit(timeout=60) == 1
    assert relay.messages("fatal") == [
        "[ERROR - 46] Too many failures attempting to query Flex. Exiting and marking interface "
        "offline."]
    assert relay.messages("error").count(
        "[ERROR - 43] Error executing query after 5 attempts: write: i/o timeout") == 10
    assert dex.snapshot() == []
    assert dex.connections == 10
