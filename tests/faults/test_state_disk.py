"""The relay's own disk misbehaves: the state directory's file system fills
during a cloud outage or is full at start-up (a small private tmpfs; CTest
runs this file in a mount namespace of its own), the state directory cannot
be written (as an unprivileged user, or in a read-only working directory),
and a second relay is started on it. What the spool cannot take stays with
the send workers, so nothing is lost: each case counts the rows written,
delivered, duplicated and lost, with no restart by hand."""
import errno
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from test_database_no_loss import FAST, CallsTable, check, config  # noqa: E402
from dex_standin import Answer  # noqa: E402
from test_flex_no_loss import ChangingServer  # noqa: E402
from test_flex_no_loss import FAST as FLEX_FAST  # noqa: E402
from test_flex_no_loss import config as flex_config  # noqa: E402

NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
UNKEPT = r"^\[ERROR - 14\] Unable to keep .* in the spool: .*no space left on device"
AS_BEFORE = r"^The spool .* takes items again$"


@pytest.fixture
def world():
    """A directory everyone may read (pytest's own are root's alone), for
    what a relay run as nobody reads: the database, its configuration, the
    throwaway CA."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="tandrel-world-"))
    path.chmod(0o755)
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def table(world):
    return CallsTable(world / "cad.db")


@pytest.fixture
def small_disk(tmp_path):
    """A 256 KiB file system of its own."""
    disk = tmp_path / "disk"
    disk.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(disk)], check=True)
    yield disk
    subprocess.run(["umount", "-l", str(disk)])


def fill(disk):
    """Takes every byte left on `disk`."""
    fd = os.open(disk / "filler", os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError as e:
        assert e.errno == errno.ENOSPC
    finally:
        os.close(fd)


def count(relay, pattern):
    return len([m for m in relay.messages() if re.search(pattern, m)])


def healthz(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz", timeout=5) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def outage(table, cloud, seconds):
    """The cloud answers 503 for `seconds` while the rows come in."""
    cloud.fault = "503"
    table.write_for(seconds, seed=2)
    cloud.fault = None


@pytest.mark.parametrize("disk_freed_first", [False, True], ids=["cloud-back-first", "disk-freed-first"])
def test_a_state_disk_that_fills_during_an_outage_loses_no_row(
        table, small_disk, flaky_cloud, run_relay, disk_freed_first):
    env = {**FAST, "STATE_DIRECTORY": str(small_disk / "state")}
    relay = run_relay(config(table), env=env)
    relay.wait_for("^Database watcher started$")
    table.write_for(2)
    flaky_cloud.fault = "503"
    table.write_for(2, seed=2)
    relay.wait_for(r"^\[ERROR - 14\] Delivery failed, keeping .* in the spool; ")
    fill(small_disk)
    table.write_for(4, seed=3)
    relay.wait_for(UNKEPT)
    if disk_freed_first:
        (small_disk / "filler").unlink()
        table.write_for(2, seed=4)
        relay.wait_for(AS_BEFORE, timeout=15)
    flaky_cloud.fault = None
    table.write_for(2, seed=5)
    check(f"state disk full during a 503 outage, {'disk freed' if disk_freed_first else 'cloud back'} first",
          table, flaky_cloud, timeout=60)
    # One line as keeping starts to fail, whatever the number of items.
    assert count(relay, r"^\[ERROR - 14\] Unable to keep ") == 1
    assert count(relay, "^Unable to save the database checkpoint: ") <= 1
    assert relay.proc.poll() is None


def test_a_stop_while_the_workers_hold_rows_loses_none(tmp_path, table, small_disk, flaky_cloud,
                                                       run_relay):
    # The spool cannot take what the workers hold, and the stop cannot wait
    # for the service: the rows are read again at the next start, from the
    # checkpoint saved before the disk filled, which did not pass them.
    work, env = tmp_path / "relay", {**FAST, "STATE_DIRECTORY": str(small_disk / "state")}
    relay = run_relay(config(table), env=env, cwd=work)
    relay.wait_for("^Database watcher started$")
    table.write_for(2)
    flaky_cloud.fault = "503"
    fill(small_disk)
    table.write_for(4, seed=2)
    relay.wait_for(UNKEPT)
    relay.proc.send_signal(signal.SIGTERM)
    assert relay.wait_exit(timeout=20) == 0
    assert count(relay, "^Stopped without keeping odbc: the spool cannot be written$") >= 1
    flaky_cloud.fault = None
    again = run_relay(config(table), env=env, cwd=work)
    again.wait_for("^Resuming where the last run stopped: rows since ")
    table.write_for(2, seed=3)
    check("a stop while the workers hold rows, state disk still full", table, flaky_cloud)


def test_a_state_disk_full_at_start_up_loses_no_row_in_an_outage(
        table, small_disk, flaky_cloud, run_relay):
    state = small_disk / "state"
    state.mkdir()
    fill(small_disk)
    env = {**FAST, "STATE_DIRECTORY": str(state), "TANDREL_METRICS_LISTEN": "9464"}
    relay = run_relay(config(table), env=env)
    relay.wait_for(rf"^The state directory {re.escape(str(state))} cannot be used: "
                   r".*no space left on device; deliveries that fail are held in memory")
    relay.wait_for("^Database watcher started$")
    table.write_for(2)
    flaky_cloud.fault = "503"
    table.write_for(3, seed=2)
    code, reason = healthz(9464)
    assert code == 503 and "state directory: the spool cannot be written" in reason, reason
    table.write_for(2, seed=3)
    flaky_cloud.fault = None
    table.write_for(2, seed=4)
    check("state disk full at start-up, then a 503 outage of 5 s", table, flaky_cloud, timeout=60)
    # Saving fails on every poll; it is said once.
    assert count(relay, "^Unable to save the database checkpoint: ") == 1
    assert count(relay, r"^\[ERROR - 14\] Unable to keep ") == 0, "said at start-up already"
    assert not (state / "database.checkpoint").exists()


def unwritable_case(world, table, cloud, run_relay, certs, env, cwd, name):
    ca = world / "ca.pem"
    shutil.copy(certs.ca_file, ca)
    ca.chmod(0o644)
    relay = run_relay(None, env={**FAST, "SSL_CERT_FILE": str(ca), **env}, cwd=cwd, prefix=NOBODY)
    relay.wait_for(r"^The state directory .* cannot be used: .*(permission denied|read-only file system); "
                   "deliveries that fail are held in memory")
    relay.wait_for("^Database watcher started$")
    table.write_for(2)
    outage(table, cloud, 5)
    table.write_for(2, seed=3)
    check(name, table, cloud, timeout=60)
    assert relay.proc.poll() is None


def test_an_unwritable_state_directory_loses_no_row(world, table, flaky_cloud, run_relay, certs):
    state = world / "state"
    state.mkdir()
    os.chown(state, 65534, 65534)
    state.chmod(0o500)
    cwd = world / "run"
    cwd.mkdir()
    (cwd / "config.json").write_text(json.dumps(config(table)))
    unwritable_case(world, table, flaky_cloud, run_relay, certs, {"STATE_DIRECTORY": str(state)},
                    cwd, "state directory mode 0500, relay as nobody, 503 for 5 s")


def test_a_read_only_working_directory_without_state_directory_loses_no_row(
        world, table, flaky_cloud, run_relay, certs):
    cwd = world / "run"
    cwd.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", str(cwd)], check=True)
    try:
        (cwd / "config.json").write_text(json.dumps(config(table)))
        subprocess.run(["mount", "-o", "remount,ro", str(cwd)], check=True)
        unwritable_case(world, table, flaky_cloud, run_relay, certs, {"STATE_DIRECTORY": ""}, cwd,
                        "no STATE_DIRECTORY, read-only working directory, 503 for 5 s")
    finally:
        subprocess.run(["umount", "-l", str(cwd)])


def test_a_second_relay_on_the_same_state_directory_refuses_to_start(
        tmp_path, table, flaky_cloud, run_relay):
    env = {**FAST, "STATE_DIRECTORY": str(tmp_path / "state")}
    first = run_relay(config(table), env=env)
    first.wait_for("^Database watcher started$")
    second = run_relay(config(table), env=env)
    assert second.wait_exit(timeout=20) == 1
    fatal = [m for lv, m in second.entries() if lv == "fatal"]
    assert fatal == [f"The state directory {tmp_path / 'state'} is in use by another relay; two relays "
                     "on one state directory would send its spool twice and fight over its checkpoint"]
    assert not [m for m in second.messages() if m == "Database watcher started"]
    table.write_for(3)
    check("a second relay on the same state directory", table, flaky_cloud)
    assert first.proc.poll() is None


def test_flex_answers_survive_a_state_disk_that_fills_during_an_outage(
        small_disk, flaky_cloud, run_relay):
    server = ChangingServer()
    try:
        env = {**FLEX_FAST, "STATE_DIRECTORY": str(small_disk / "state")}
        relay = run_relay(flex_config(server.dex), env=env)
        server.dex.wait_requests(2)
        flaky_cloud.fault = "503"
        relay.wait_for(r"^\[ERROR - 14\] Delivery failed, keeping .* in the spool; ")
        fill(small_disk)
        relay.wait_for(UNKEPT)
        time.sleep(4)  # the workers hold what they have; the polls wait for them
        flaky_cloud.fault = None
        server.dex.wait_requests(len(server.given) + 2, timeout=30)
        server.dex.responder = lambda request: Answer(body=server.given[-1])  # still now
        server.check("flex: state disk full during a 503 outage", flaky_cloud, timeout=60)
        assert count(relay, r"^\[ERROR - 14\] Unable to keep ") == 1
        assert relay.proc.poll() is None
    finally:
        server.dex.stop()
