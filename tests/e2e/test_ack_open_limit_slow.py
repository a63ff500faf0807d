"""The WebSocket's whole opening (TCP, TLS, upgrade) has 45 seconds: a cloud
host that accepts the connection and then says nothing costs the first
connect 45 seconds, after which the worker gives up."""
import socket
import time

from ack_support import assert_clean, start_with_comments
from conftest import DEV_PORT
from flex_support import dex  # noqa: F401 (fixture)


def test_the_opening_ends_after_45_seconds(dex, run_relay):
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
        polls = len(dex.snapshot())
        dex.wait_requests(polls + 2, timeout=5)
        assert_clean(relay)
    finally:
        silent.close()
