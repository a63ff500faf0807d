"""Deliveries and heartbeats through a real forward proxy (tinyproxy with
Basic auth): the configured proxy, and the environment's proxy that only the
heartbeat honours."""
import re

from conftest import DEV_HOST, TOKEN, make_config
from delivery_support import deliveries, write_files
from proxy import PROXY_PASSWORD, PROXY_USER, tinyproxy  # noqa: F401 (fixture)

TUNNEL = DEV_HOST  # the CONNECT target


def relay_in(tmp_path, run_relay, env=None, **sections):
    watch = tmp_path / "in"
    write_files(watch, {"call.xml": b"<call/>"})
    return run_relay(make_config(watch, Workers=1, **sections), env=env)


def test_configured_proxy_carries_deliveries_and_heartbeats(tmp_path, cloud, run_relay, tinyproxy):
    # no_proxy must not send a configured proxy's traffic around it.
    relay = relay_in(tmp_path, run_relay, env={"no_proxy": "*", "NO_PROXY": "*"},
                     Cloud={"HTTPProxyURL": tinyproxy.url(PROXY_USER, PROXY_PASSWORD)})
    relay.wait_for(r"^Removing ")
    relay.wait_for(r"^Sent heartbeat to API$")
    assert tinyproxy.wait_tunnels(2) == [TUNNEL, TUNNEL]
    msgs = relay.messages()
    assert "Using provided HTTP proxy for sending data" in msgs
    assert "Using provided HTTP proxy for heartbeats" in msgs
    assert [m for m in msgs if re.match(r"Sending .* \(proxy = true\)$", m)]
    assert len(deliveries(cloud)) == 1
    relay.assert_no_secret(TOKEN, PROXY_PASSWORD)


def test_proxy_credentials_are_presented(tmp_path, cloud, run_relay, tinyproxy):
    relay = relay_in(tmp_path, run_relay,
                     Cloud={"HTTPProxyURL": tinyproxy.url(PROXY_USER, "wrong-PASS-13")})
    (msg,) = relay.wait_for(r"^\[ERROR - 16\] ")
    assert re.search(r"CONNECT tunnel failed, response 40[17]", msg), msg
    relay.wait_for(r"^Retrying in ")
    assert not cloud.snapshot()
    relay.assert_no_secret(TOKEN, "wrong-PASS-13")


def test_environment_proxy_serves_heartbeats_not_deliveries(tmp_path, cloud, run_relay, tinyproxy):
    env_proxy = tinyproxy.url(PROXY_USER, PROXY_PASSWORD)
    relay = relay_in(tmp_path, run_relay, env={"HTTPS_PROXY": env_proxy})
    relay.wait_for(r"^Removing ")
    relay.wait_for(r"^Sent heartbeat to API$")
    assert tinyproxy.tunnels() == [TUNNEL], "only the heartbeat's connection went through the proxy"
    assert [m for m in relay.messages() if re.match(r"Sending .* \(proxy = false\)$", m)]
    relay.assert_no_secret(TOKEN, PROXY_PASSWORD)


def test_unreachable_environment_proxy_fails_only_heartbeats(tmp_path, cloud, run_relay):
    relay = relay_in(tmp_path, run_relay, env={"https_proxy": "http://127.0.0.1:1"})
    relay.wait_for(r"^Removing ")
    (msg,) = relay.wait_for(r"^\[ERROR - 16\] ")
    assert "127.0.0.1 port 1" in msg
    assert not cloud.puts()
    relay.assert_no_secret()


def test_empty_proxy_url_stops_the_relay(tmp_path, cloud, run_relay):
    relay = relay_in(tmp_path, run_relay, Cloud={"HTTPProxyURL": ""})
    assert relay.wait_exit() == 1
    msgs = relay.messages()
    fatal = msgs.index("[ERROR - 10] Unable to use HTTP proxy, the URL is invalid")
    assert ("fatal", msgs[fatal]) in relay.entries()
    # Whichever of the send workers and the heartbeat came first said why.
    assert [m for m in msgs[:fatal] if m.startswith("Using provided HTTP proxy for ")]
