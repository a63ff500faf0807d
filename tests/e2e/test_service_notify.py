"""How the relay tells systemd of its health through NOTIFY_SOCKET, and
its heartbeat that stops while it is stuck."""
import os
import threading

import pytest

from conftest import Response, make_config
from delivery_support import answer_deliveries, wait_deliveries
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


def inotify_watches(pid):
    """How many inotify watches the process holds, as its fdinfo lists them."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") != "anon_inode:inotify":
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                count += sum(line.startswith("inotify wd:") for line in info)
        except FileNotFoundError:
            continue
    return count


def test_ready_only_once_the_directory_is_watched(tmp_path, cloud, run_relay):
    # The initial scan waits for the one send worker, which waits for the
    # service: the watch is attached only after the scan.
    notify = NotifySocket(tmp_path / "notify")
    watch = tmp_path / "in"
    watch.mkdir()
    for n in range(2):
        (watch / f"waiting{n}.xml").write_bytes(b"<call>waiting %d</call>" % n)
    release = threading.Event()
    answer_deliveries(cloud, Response(hold=release))
    relay = run_relay(make_config(watch, Workers=1), env={"NOTIFY_SOCKET": notify.path})
    try:
        wait_deliveries(cloud, 1)
        assert inotify_watches(relay.proc.pid) == 0
        with pytest.raises(AssertionError, match="no such message"):
            notify.wait_for(lambda m: "READY" in m, timeout=1)
    finally:
        release.set()
    notify.wait_for(lambda m: m.get("READY") == "1")
    assert inotify_watches(relay.proc.pid) == 1, "ready means the directory watched"
    (watch / "at-once.xml").write_bytes(b"<call>at once</call>")
    reqs = wait_deliveries(cloud, 3)
    assert sorted(r.file_data() for r in reqs)[0] == b"<call>at once</call>"
    assert not [m for m in relay.messages() if " is not ready after " in m]


def test_a_watch_that_cannot_be_attached_is_reported_started_after_the_limit(
        tmp_path, cloud, run_relay):
    notify = NotifySocket(tmp_path / "notify")
    watch = tmp_path / "missing"
    cfg = make_config(watch, Files={"NoScan": True, "ProcessingPath": str(tmp_path / "processing")})
    relay = run_relay(cfg, env={"NOTIFY_SOCKET": notify.path, **FAST})
    relay.wait_for(r"^\[ERROR - 20\] Error attaching directory watcher: ")
    ready = notify.wait_for(lambda m: "READY" in m)
    assert ready["READY"] == "1"
    # The line is written before READY goes out, but the log may reach its
    # file a moment after the notice reaches the socket.
    relay.wait_for(r"^file mode is not ready after 600ms: telling systemd that the relay has "
                   r"started$")
    assert ("warning", "file mode is not ready after 600ms: telling systemd that the relay has "
            "started") in relay.entries()
    lines = relay.messages()
    assert lines.index("file mode is not ready after 600ms: telling systemd that the relay has "
                       "started") > lines.index(relay.wait_for(r"^\[ERROR - 20\] ")[0])


# A configuration the relay cannot start with: the line `systemctl status`
# then shows (what the relay also prints or logs), and the exit status,
# which stays what it is without systemd.
UNUSABLE = [
    ("syntax", "Mode: file\nCloud: [\n",
     "[ERROR: 01] Attempted to read from config file but was unable to parse:  While parsing "
     "config: line 3, column 1: end of sequence flow not found", 0),
    ("key", {"Mode": "file", "Cloud": {"ProviderToken": "t"}},
     "[WARNING: 01] Attempted read from config file but was not found to be a valid new "
     "format. Trying legacy format... Cloud: (DestinationId: cannot be blank.).", 0),
    ("section", {"Mode": "database", "Cloud": {"ProviderToken": "t", "DestinationId": "d"}},
     "[ERROR: 07] Database section is required in database mode", 0),
    ("proxy", "proxy", "[ERROR - 10] Unable to use HTTP proxy, the URL is invalid", 1),
]


@pytest.mark.parametrize("config, line, exit_status", [case[1:] for case in UNUSABLE],
                         ids=[case[0] for case in UNUSABLE])
def test_a_configuration_error_is_the_status_systemd_shows(
        tmp_path, run_relay, config, line, exit_status):
    notify = NotifySocket(tmp_path / "notify")
    if config == "proxy":
        config = make_config(tmp_path / "in", Cloud={"HTTPProxyURL": ""})
    relay = run_relay(config, fmt="yaml" if isinstance(config, str) else "json",
                      env={"NOTIFY_SOCKET": notify.path})
    assert relay.wait_exit() == exit_status
    assert line in relay.stdout.splitlines() + relay.messages()
    said = notify.wait_for(lambda m: "STATUS" in m)
    assert said == {"STATUS": line}
    # The relay waited until the status was read: nothing comes after it.
    assert notify.wait_for(lambda m: True) == {"BARRIER": "1"}
    assert "READY" not in str(notify.messages)
