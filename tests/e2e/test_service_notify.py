"""How the relay tells systemd of its health through NOTIFY_SOCKET, and
its heartbeat that stops while it is stuck."""
from conftest import Response, make_config
from delivery_support import answer_deliveries
from notify_socket import NotifySocket

RESUMED = "Resuming heartbeats: the relay makes progress again"
FAST = {"TANDREL_TEST_TIME_SCALE": "0.01"}  # a send attempt stalls after about 2 s


def status(prefix):
    return lambda m: m.get("STATUS", "").startswith(prefix)


def test_ready_status_and_watchdog_follow_the_relay_through_a_silent_cloud(
        tmp_path, cloud, run_relay):
    notify = NotifySocket(tmp_path / "notify")
    watch = tmp_path / "in"
    watch.mkdir()
    relay = run_relay(make_config(watch, Workers=1),
                      env={"NOTIFY_SOCKET": notify.path, **FAST})

    ready = notify.wait_for(lambda m: "READY" in m)
    assert ready["READY"] == "1"
    assert ready["STATUS"].startswith("file mode: 0 delivered, 0 waiting, no delivery yet, cloud ")
    assert ready["WATCHDOG"] == "1"
    relay.wait_for(r"^Adding directory watcher ")

    (watch / "first.xml").write_bytes(b"<call>1</call>")
    done = notify.wait_for(status("file mode: 1 delivered, 0 waiting, last delivery "))
    assert done["STATUS"].endswith(" s ago, cloud reachable")
    assert done["WATCHDOG"] == "1"

    # The service takes the next file and never answers: the send worker
    # makes no progress, the watchdog is no longer fed, and the heartbeat
    # stops speaking for the relay.
    answer_deliveries(cloud, then=Response(hang=True))
    (watch / "second.xml").write_bytes(b"<call>2</call>")
    stuck = notify.wait_for(lambda m: "WATCHDOG" not in m)
    assert stuck["STATUS"].startswith("file mode: 1 delivered, ")
    assert "; stuck: send worker 1 has made no progress for " in stuck["STATUS"]
    (skipped,) = relay.wait_for(r"^Skipping heartbeats while ", timeout=12)
    assert skipped.startswith("Skipping heartbeats while send worker 1 has made no progress for ")

    answer_deliveries(cloud)
    back = notify.wait_for(status("file mode: 2 delivered, 0 waiting, "))
    assert "stuck" not in back["STATUS"] and back["WATCHDOG"] == "1"
    relay.wait_for(f"^{RESUMED}$", timeout=12)
    lines = relay.messages()
    assert "Sent heartbeat to API" not in lines[lines.index(skipped):lines.index(RESUMED)]
    assert [level for level, m in relay.entries() if m == skipped] == ["warning"]
    relay.wait_for(r"^Sent heartbeat to API$", count=lines.count("Sent heartbeat to API") + 1)

    relay.proc.terminate()
    assert relay.wait_exit() == 0
    notify.wait_for(lambda m: m.get("STOPPING") == "1")
