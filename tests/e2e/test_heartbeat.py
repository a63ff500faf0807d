"""The heartbeat as the cloud service sees it, and certificate checks that
differ between heartbeats and deliveries."""
import re
import shutil
import subprocess
import time

from conftest import DEV_HOST, TOKEN, Response, make_config
from delivery_support import answer_deliveries, deliveries, write_files

HEARTBEAT_SHOWN = f"https://{DEV_HOST}/api/2.2/services/tandrel/****"
UNVERIFIED = ("Cloud.IgnoreSSLErrors is true: deliveries do not check the cloud service's "
              "certificate or host name (the heartbeat and the WebSocket still do)")


def relay_in(tmp_path, run_relay, files=None, env=None, **sections):
    watch = tmp_path / "in"
    write_files(watch, files or {})
    return run_relay(make_config(watch, Workers=1, **sections), env=env)


def test_beats_at_once_then_ten_seconds_apart_whatever_the_answer(tmp_path, cloud, run_relay):
    answer_deliveries(cloud, heartbeat=Response(500))
    started = time.monotonic()
    relay = relay_in(tmp_path, run_relay)
    first, second = cloud.wait_for(lambda rs: len([r for r in rs if r.method == "PUT"]) >= 2,
                                   timeout=20)[:2]
    assert first.at - started < 3
    assert 10 <= second.at - first.at < 12
    for beat in (first, second):
        assert beat.method == "PUT"
        assert beat.target == f"/api/2.2/services/tandrel/{TOKEN}"
        assert beat.body == b""
        assert beat.headers.get("content-length", "0") == "0"
        assert "content-type" not in beat.headers
        assert "expect" not in beat.headers
        assert "transfer-encoding" not in beat.headers
    relay.wait_for(r"^Sent heartbeat to API$", count=2)
    relay.assert_no_secret()


def test_unanswered_heartbeat_gives_up_after_five_seconds(tmp_path, cloud, run_relay):
    answer_deliveries(cloud, heartbeat=Response(hang=True))
    relay = relay_in(tmp_path, run_relay)
    (beat,) = cloud.wait_for(lambda rs: rs, timeout=5)
    (msg,) = relay.wait_for(r"^\[ERROR - 16\] ", timeout=10)
    waited = time.monotonic() - beat.at
    assert 4.5 <= waited < 7, waited
    assert msg.startswith(f'[ERROR - 16] Unable to send heartbeat service check: Put "{HEARTBEAT_SHOWN}": ')
    assert "timed out" in msg
    assert ("info", msg) in relay.entries()
    assert "Sent heartbeat to API" not in relay.messages()
    relay.assert_no_secret()


def test_ignore_ssl_errors_applies_to_deliveries_only(tmp_path, untrusted_cloud, run_relay):
    relay = relay_in(tmp_path, run_relay, files={"call.xml": b"<call/>"},
                     Cloud={"IgnoreSSLErrors": True})
    relay.wait_for(r"^Removing ")
    assert [e for e in relay.entries() if e[1].startswith("Cloud.IgnoreSSLErrors")] == [
        ("warning", UNVERIFIED)], "one warning, at start-up"
    (msg,) = relay.wait_for(r"^\[ERROR - 16\] ")
    assert msg.startswith(f'[ERROR - 16] Unable to send heartbeat service check: Put "{HEARTBEAT_SHOWN}": ')
    assert "certificate" in msg
    assert len(deliveries(untrusted_cloud)) == 1
    assert not untrusted_cloud.puts()
    relay.assert_no_secret()


def test_deliveries_verify_the_certificate_by_default(tmp_path, untrusted_cloud, run_relay):
    relay = relay_in(tmp_path, run_relay, files={"call.xml": b"<call/>"})
    relay.wait_for(r"^Retrying in ")
    relay.wait_for(r"^\[ERROR - 16\] .*certificate")
    assert UNVERIFIED not in relay.messages()
    assert not untrusted_cloud.snapshot(), "no request may pass an unverified handshake"
    assert not [m for m in relay.messages() if re.match(r"Sent |Removing ", m)]


def test_token_that_makes_no_url_ends_the_relay(tmp_path, cloud, run_relay):
    token = "tok SECRET"
    relay = relay_in(tmp_path, run_relay, Cloud={"ProviderToken": token})
    assert relay.wait_exit() == 2
    assert ("panic", f'[ERROR - 15] Error creating http client for heartbeats: parse "{HEARTBEAT_SHOWN}": '
            "Bad path") in relay.entries()
    relay.assert_no_secret(token)


def test_trusted_certificates_from_a_directory(tmp_path, certs, cloud, run_relay):
    ca_dir = tmp_path / "ca-dir"
    ca_dir.mkdir()
    shutil.copy(certs.ca_file, ca_dir / "test-ca.pem")
    subprocess.run(["openssl", "rehash", str(ca_dir)], check=True)
    relay = relay_in(tmp_path, run_relay, files={"call.xml": b"<call/>"},
                     env={"SSL_CERT_FILE": "", "SSL_CERT_DIR": str(ca_dir)})
    relay.wait_for(r"^Removing ")
    relay.wait_for(r"^Sent heartbeat to API$")
