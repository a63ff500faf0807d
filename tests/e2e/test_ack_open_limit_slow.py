"""The WebSocket's whole opening (TCP, TLS, upgrade) has 45 seconds: a cloud
host that accepts the connection and then says nothing costs the first
connect 45 seconds, after which the worker tries again."""
import socket
import time

from ack_support import ack_message, assert_clean, start_with_comments, subscribed, wait_comments
from conftest import DEV_PORT, CloudStandin
from flex_support import dex  # noqa: F401 (fixture)


def test_the_opening_ends_after_45_seconds(certs, dex, run_relay):
    silent = socket.socket()
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    silent.bind(("127.0.0.1", DEV_PORT))
    silent.listen(16)  # connections complete in the backlog and are never answered
    try:
        started = time.monotonic()
        relay = start_with_comments(run_relay, dex)
        (line,) = relay.wait_for(r"^\[ERROR - 39\] TCP dial error opening WS: timed out after 45 s",
                                 timeout=60)
        assert 44.5 <= time.monotonic() - started <= 50
        assert ("warning", line) in relay.entries()
    finally:
        silent.close()
    # The next attempt, 2 seconds later, finds the cloud; polling went on.
    cloud = CloudStandin(certs.cert_file, certs.key_file, DEV_PORT).start()
    try:
        polls = len(dex.snapshot())
        dex.wait_requests(polls + 2, timeout=5)
        session = subscribed(cloud, timeout=10)
        session.push(ack_message("24-45", "e4", "Station 4", status="failed"))
        wait_comments(dex, 1, timeout=5)
    finally:
        cloud.stop()
    assert_clean(relay)
