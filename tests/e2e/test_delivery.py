"""Deliveries to the cloud service as the send workers make them: the request,
the payload, the answers that count as delivered, refused or worth another
attempt, redirects, and what happens to the file afterwards."""
import base64
import json
import platform
import re
import socket
import threading
import time

import pytest

from conftest import DESTINATION, DEV_HOST, TOKEN, Response, make_config
from delivery_support import (MOD_TIME, answer_deliveries, deliveries, processed,
                              wait_deliveries, wait_gone, write_files)

DISPATCH_URL_SHOWN = f"https://{DEV_HOST}/api/2.2/dispatch/{DESTINATION}?providerToken=****"
CONTENTS = b"<call id=\"7\">Fire & <b>smoke</b>\xe2\x80\xa8</call>"


def start(tmp_path, run_relay, files=None, env=None, **sections):
    watch = tmp_path / "in"
    write_files(watch, files or {"call.xml": CONTENTS})
    return run_relay(make_config(watch, **{"Workers": 1, **sections}), env=env), watch


class PlainListener:
    """A plain-HTTP port that records what any client sends it and answers
    nothing: whatever arrives here went over the wire in clear text."""

    def __init__(self):
        self._sock = socket.create_server(("127.0.0.1", 0))
        self.port = self._sock.getsockname()[1]
        self.received = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(2)
                try:
                    self.received.append(conn.recv(65536))
                except OSError:
                    self.received.append(b"")

    def close(self):
        self._sock.close()


def test_dispatch_payload_reaches_the_service_and_the_file_is_removed(tmp_path, cloud, run_relay):
    before = time.time()
    relay, watch = start(tmp_path, run_relay)
    path = processed(watch, "call.xml")
    relay.wait_for(rf"^Removing {re.escape(str(path))}$")
    (req,) = deliveries(cloud)

    assert req.method == "POST"
    assert req.target == f"/api/2.2/dispatch/{DESTINATION}?providerToken={TOKEN}"
    assert req.headers["content-type"] == "application/json"
    assert req.headers["content-length"] == str(len(req.body))
    assert "expect" not in req.headers
    assert req.body.endswith(b"}"), "no trailing newline"
    payload = json.loads(req.body, object_pairs_hook=lambda pairs: pairs)
    assert [k for k, _ in payload] == ["host", "file", "ts"]
    host, file = dict(payload[0][1]), dict(payload[1][1])
    assert [k for k, _ in payload[0][1]] == ["pid", "name", "platform", "service", "serviceVersion"]
    assert [k for k, _ in payload[1][1]] == ["path", "encoding", "data", "modTime"]
    arch = {"x86_64": "amd64", "aarch64": "arm64"}[platform.machine()]
    assert host == {"pid": relay.proc.pid, "name": socket.gethostname(), "platform": f"linux/{arch}",
                    "service": host["service"], "serviceVersion": "v2.3.0"}
    assert host["service"].startswith("dispatch-tandrel")
    assert file == {"path": str(path), "encoding": "base64",
                    "data": base64.b64encode(CONTENTS).decode(), "modTime": MOD_TIME}
    assert f'"modTime":{MOD_TIME}}}'.encode() in req.body
    assert before <= payload[2][1] <= time.time()

    msgs = relay.messages()
    assert f"Sending {path} to {DISPATCH_URL_SHOWN} (proxy = false)" in msgs
    assert "Sent with HTTP code: 200" in msgs
    wait_gone(path)
    relay.assert_no_secret()


def test_avl_endpoint_posts_the_data_unchanged(tmp_path, cloud, run_relay):
    relay, watch = start(tmp_path, run_relay, Cloud={"Endpoint": "avl"})
    path = processed(watch, "call.xml")
    relay.wait_for(r"^Removing ")
    (req,) = deliveries(cloud)
    assert req.target == f"/api/2.2/external/avl/{TOKEN}"
    assert req.body == base64.b64encode(CONTENTS)
    assert req.headers["content-type"] == "application/json"
    assert f"Sending {path} to https://{DEV_HOST}/api/2.2/external/avl/**** (proxy = false)" in relay.messages()
    relay.assert_no_secret()


@pytest.mark.parametrize("status", [201, 204, 304, 399])
def test_any_status_below_400_is_delivered(tmp_path, cloud, run_relay, status):
    answer_deliveries(cloud, Response(status))
    relay, watch = start(tmp_path, run_relay)
    relay.wait_for(r"^Removing ")
    assert f"Sent with HTTP code: {status}" in relay.messages()
    assert len(deliveries(cloud)) == 1
    wait_gone(processed(watch, "call.xml"))


@pytest.mark.parametrize("status", [400, 401, 403, 404, 499])
def test_client_error_ends_at_once_and_keeps_the_file(tmp_path, cloud, run_relay, status):
    answer_deliveries(cloud, then=Response(status, retry_after="1"))
    relay, watch = start(tmp_path, run_relay)
    path = processed(watch, "call.xml")
    kept = (f"[ERROR - 14] Delivery refused with HTTP code {status}, keeping {path}; "
            "sending it again in 1m0s")
    relay.wait_for(f"^{re.escape(kept)}$")
    time.sleep(0.3)  # room for a wrong second attempt to show
    assert len(deliveries(cloud)) == 1
    msgs = relay.messages()
    assert f"Error making request: [ERROR - 13] Aborting due to client error: {status}" in msgs
    assert not [m for m in msgs if m.startswith("Retrying in") or m.startswith("Removing")]
    assert ("error", kept) in relay.entries()
    assert path.read_bytes() == CONTENTS
    relay.assert_no_secret()


def test_server_error_is_retried_with_the_same_body(tmp_path, cloud, run_relay):
    answer_deliveries(cloud, Response(500), Response(502))
    relay, _ = start(tmp_path, run_relay)
    relay.wait_for(r"^Removing ")
    reqs = deliveries(cloud)
    assert len(reqs) == 3
    assert reqs[0].body == reqs[1].body == reqs[2].body, "one body per item, ts included"
    entries = relay.entries()
    assert ("error", "[ERROR - 12] Retrying due to server error: 500") in entries
    assert ("error", "[ERROR - 12] Retrying due to server error: 502") in entries
    waits = [m for m in relay.messages() if m.startswith("Retrying in ")]
    assert len(waits) == 2
    assert len([m for m in relay.messages() if m.startswith("Sending ")]) == 3


# The service timed out waiting for the request, or is too busy: tried again
# like a server error, after the wait its Retry-After asks for (in seconds or
# as an HTTP date, a date that has passed asking for none), else the usual one.
@pytest.mark.parametrize("status, retry_after, wait", [
    (429, "1", r"1s"),
    (429, "Thu, 01 Jan 1970 00:00:00 GMT", r"\d+(\.\d+)?ms"),
    (429, "later", r"\d+(\.\d+)?ms"),
    (408, None, r"\d+(\.\d+)?ms"),
])
def test_busy_answers_are_tried_again_after_the_wait_they_ask_for(
        tmp_path, cloud, run_relay, status, retry_after, wait):
    answer_deliveries(cloud, Response(status, retry_after=retry_after))
    relay, _ = start(tmp_path, run_relay)
    relay.wait_for(r"^Removing ")
    first, second = deliveries(cloud)
    assert first.body == second.body
    entries = relay.entries()
    assert ("error", f"[ERROR - 12] Retrying due to server error: {status}") in entries
    (waited,) = [m for m in relay.messages() if m.startswith("Retrying in ")]
    assert re.fullmatch(f"Retrying in {wait}", waited)
    if retry_after == "1":
        assert second.at - first.at >= 1.0


@pytest.mark.parametrize("status, method, with_body", [
    (301, "GET", False), (302, "GET", False), (303, "GET", False),
    (307, "POST", True), (308, "POST", True),
])
def test_redirects_are_followed(tmp_path, cloud, run_relay, status, method, with_body):
    answer_deliveries(cloud, Response(status, location="/api/2.2/moved"))
    relay, _ = start(tmp_path, run_relay)
    relay.wait_for(r"^Removing ")
    first, second = deliveries(cloud)
    assert (second.method, second.path) == (method, "/api/2.2/moved")
    assert second.body == (first.body if with_body else b"")
    assert "Sent with HTTP code: 200" in relay.messages()
    assert not [m for m in relay.messages() if m.startswith("Retrying in")]


def test_tenth_redirect_fails_the_attempt(tmp_path, cloud, run_relay):
    answer_deliveries(cloud, *[Response(307, location="/api/2.2/loop")] * 10)
    relay, _ = start(tmp_path, run_relay)
    relay.wait_for(r"^Removing ")
    assert len(deliveries(cloud)) == 11, "ten requests in the failed attempt, one in the next"
    assert len([m for m in relay.messages() if m.startswith("Retrying in ")]) == 1
    relay.assert_no_secret()


def test_redirect_to_plain_http_is_a_transport_failure(tmp_path, cloud, run_relay):
    plain = PlainListener()
    target = f"http://127.0.0.1:{plain.port}/api/2.2/moved?providerToken={TOKEN}"
    answer_deliveries(cloud, then=Response(307, location=target),
                      heartbeat=Response(307, location=target))
    relay, watch = start(tmp_path, run_relay, env={"TANDREL_TEST_TIME_SCALE": "0.01"})
    path = processed(watch, "call.xml")
    relay.wait_for(rf"^\[ERROR - 14\] Delivery failed, keeping {re.escape(str(path))}; ")
    refused = 'Protocol "http" not supported or disabled in libcurl'
    (failed,) = [m for m in relay.messages() if m.startswith("Error making request: ")]
    assert failed == f'Error making request: Post "{DISPATCH_URL_SHOWN}": {refused}'
    heartbeat = relay.wait_for(r"^\[ERROR - 16\] Unable to send heartbeat service check: ")[0]
    assert heartbeat.endswith(f": {refused}")
    assert len(deliveries(cloud)) == 10, "each attempt stops at the redirect"
    assert len([m for m in relay.messages() if m.startswith("Retrying in ")]) == 9
    assert path.read_bytes() == CONTENTS
    assert plain.received == [], "nothing goes out in clear text"
    plain.close()
    relay.assert_no_secret()


def test_keep_leaves_the_delivered_file(tmp_path, cloud, run_relay):
    relay, _ = start(tmp_path, run_relay, Files={"Keep": True})
    relay.wait_for(r"^Sent with HTTP code: 200$")
    (req,) = wait_deliveries(cloud, 1)
    time.sleep(0.3)
    assert not [m for m in relay.messages() if m.startswith("Removing")]
    assert open(req.json()["file"]["path"], "rb").read() == CONTENTS


def test_every_worker_delivers(tmp_path, cloud, run_relay):
    files = {f"call{i}.xml": f"<call>{i}</call>".encode() for i in range(6)}
    relay, watch = start(tmp_path, run_relay, files=files, Workers=3)
    relay.wait_for(r"^Removing ", count=6)
    sent = sorted(r.file_data() for r in deliveries(cloud))
    assert sent == sorted(files.values())
    for name in files:
        wait_gone(processed(watch, name))


# Ten send workers would each find the endpoint wrong; the line comes once,
# whichever run it is: "Dispatch" is run five times.
@pytest.mark.parametrize("endpoint", ["AVL", "calls"] + ["Dispatch"] * 5)
def test_unknown_endpoint_stops_the_relay_with_one_line(tmp_path, cloud, run_relay, endpoint):
    watch = tmp_path / "in"
    watch.mkdir()
    relay = run_relay(args=["-t", TOKEN, "-d", DESTINATION, "-e", endpoint, "--Server", DEV_HOST,
                            "-p", str(watch)])
    assert relay.wait_exit() == 1
    fatal = [e for e in relay.entries() if e[0] in ("fatal", "panic")]
    assert fatal == [("fatal", "[ERROR - 09] Invalid endpoint specified - must be either 'avl' or "
                      "'dispatch'. Aborting...")]


def test_large_file_sends_the_same_body_on_every_attempt_and_redirect(tmp_path, cloud, run_relay):
    # Larger than the relay holds in memory: it is read again as it is sent.
    contents = bytes(range(256)) * (5 * 4096) + b"\x00\xff"
    answer_deliveries(cloud, Response(500), Response(307, location="/api/2.2/moved"))
    relay, watch = start(tmp_path, run_relay, files={"big.xml": contents})
    path = processed(watch, "big.xml")
    relay.wait_for(rf"^Removing {re.escape(str(path))}$")
    reqs = deliveries(cloud)
    assert len(reqs) == 3
    assert reqs[0].body == reqs[1].body == reqs[2].body
    assert reqs[2].path == "/api/2.2/moved"
    assert reqs[2].headers["content-length"] == str(len(reqs[2].body))
    assert reqs[2].file_data() == contents
    file = json.loads(reqs[2].body)["file"]
    assert (file["path"], file["modTime"]) == (str(path), MOD_TIME)
    wait_gone(path)
