"""File mode under faults a dispatch centre meets: writers that pause between
writes, file names used again, connections that never answer, special files
in the watched directory, deliveries that fail, and files the watch never
reported. Nothing may be lost and nothing may wait for a restart."""
import os
import re
import signal
import socket
import stat
import subprocess
import threading
import time

import pytest

from conftest import Response, make_config
from delivery_support import answer_deliveries, deliveries, wait_deliveries, wait_gone
from filemode_support import handled, wait_watching

SETTLE = 0.3  # long enough for any further handler run (25 ms debounce) to show
# Shortens the relay's long pauses a hundredfold: the no-progress limit of a
# delivery (1.2 s), the pauses before a failed file is sent again (0.6 s
# doubling to 9 s) and the periodic sweep of the watched directory (3 s).
FAST = {"TANDREL_TEST_TIME_SCALE": "0.01"}


def start(run_relay, watch, workers=2, env=None, **files):
    watch.mkdir(parents=True, exist_ok=True)
    relay = run_relay(make_config(watch, Workers=workers, Files=files), env=env)
    wait_watching(relay, watch)
    return relay


def data_of(cloud):
    return [r.file_data() for r in deliveries(cloud)]


# --- writers that pause ------------------------------------------------------

SHELL_WRITER = "{ printf '<call>\\n<part1/>\\n'; sleep 0.1; printf '<part2/></call>\\n'; } > call.xml"
WHOLE = b"<call>\n<part1/>\n<part2/></call>\n"


def python_writer(pause):
    def write(watch):
        with open(watch / "call.xml", "wb") as f:
            f.write(b"<call>\n<part1/>\n")
            f.flush()
            time.sleep(pause)
            f.write(b"<part2/></call>\n")
            f.flush()
            time.sleep(pause)  # still open for writing: nothing may be taken yet
    return write


def shell_writer(watch):
    subprocess.run(["sh", "-c", SHELL_WRITER], cwd=watch, check=True)


@pytest.mark.parametrize("writer", [shell_writer, python_writer(0.1), python_writer(1.0)],
                         ids=["shell-100ms", "pause-100ms", "pause-1s"])
@pytest.mark.parametrize("copy", [False, True], ids=["move", "copy"])
def test_file_written_with_pauses_is_taken_whole_once_its_writer_closed_it(
        tmp_path, cloud, run_relay, writer, copy):
    watch = tmp_path / "in"
    relay = start(run_relay, watch, ProcessingCopy=copy)
    writer(watch)
    (req,) = wait_deliveries(cloud, 1)
    assert req.file_data() == WHOLE
    time.sleep(SETTLE)
    assert data_of(cloud) == [WHOLE]
    assert len(handled(relay, watch / "call.xml")) == 1


def test_file_changed_while_its_delivery_is_under_way_is_kept_and_sent_again(
        tmp_path, cloud, run_relay):
    # The writer opened the file before the relay started, so no event tells
    # that it is still being written; the scan takes the first part.
    watch = tmp_path / "in"
    watch.mkdir()
    release = threading.Event()
    answer_deliveries(cloud, Response(hold=release))
    with open(watch / "call.xml", "wb") as f:
        f.write(b"<call>first part")
        f.flush()
        relay = run_relay(make_config(watch, Workers=1), env=FAST)
        wait_deliveries(cloud, 1)
        f.write(b", second part</call>")
    kept = watch / "processing" / "call.xml"
    release.set()
    reqs = wait_deliveries(cloud, 2, timeout=20)
    assert [r.file_data() for r in reqs] == [b"<call>first part",
                                             b"<call>first part, second part</call>"]
    relay.wait_for(rf"^Removing {re.escape(str(kept))}$")
    wait_gone(kept)


# --- names used again --------------------------------------------------------

@pytest.mark.parametrize("copy", [False, True], ids=["move", "copy"])
def test_a_new_file_never_replaces_one_still_waiting_under_its_name(
        tmp_path, cloud, run_relay, copy):
    watch = tmp_path / "in"
    answer_deliveries(cloud, Response(status=404))
    relay = start(run_relay, watch, env=FAST, ProcessingCopy=copy)
    (watch / "call.xml").write_bytes(b"first version")
    relay.wait_for(r"^\[ERROR - 14\] Delivery refused with HTTP code 404, keeping ")
    (watch / "call.xml").write_bytes(b"second version")
    processing = watch / "processing"
    reqs = wait_deliveries(cloud, 3, timeout=20)
    paths = {r.file_data(): r.json()["file"]["path"] for r in reqs}
    assert sorted(r.file_data() for r in reqs) == [b"first version", b"first version",
                                                  b"second version"]
    assert paths[b"first version"] == str(processing / "call.xml")
    assert paths[b"second version"] == str(processing / "call~2.xml")
    wait_gone(processing / "call.xml")
    wait_gone(processing / "call~2.xml")


def test_rewrites_of_one_name_before_a_kill_are_all_delivered_after_the_restart(
        tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    release = threading.Event()
    answer_deliveries(cloud, then=Response(hold=release))
    relay = start(run_relay, watch, workers=1)
    for n in range(3):
        (watch / "call.xml").write_bytes(f"version {n}".encode())
        wait_gone(watch / "call.xml")  # moved into the processing directory
    relay.kill()
    release.set()
    answer_deliveries(cloud)
    relay = run_relay(make_config(watch, Workers=1))
    relay.wait_for(r"^Initial scan completed successfully$")
    reqs = wait_deliveries(cloud, 4)
    assert {r.file_data() for r in reqs} == {b"version 0", b"version 1", b"version 2"}
    for name in ("call.xml", "call~2.xml", "call~3.xml"):
        wait_gone(watch / "processing" / name)


# --- connections that never answer --------------------------------------------

def test_connection_that_never_answers_fails_the_attempt_and_the_next_one_goes(
        tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    answer_deliveries(cloud, Response(hang=True), Response(hang=True))
    relay = start(run_relay, watch, workers=1, env=FAST)
    (watch / "call.xml").write_bytes(b"after two hung attempts")
    reqs = wait_deliveries(cloud, 3, timeout=20)
    assert [r.file_data() for r in reqs] == [b"after two hung attempts"] * 3
    relay.wait_for(r"^Sent with HTTP code: 200$")
    assert len([m for m in relay.messages() if m.startswith("Retrying in ")]) == 2
    wait_gone(watch / "processing" / "call.xml")


# --- special files ------------------------------------------------------------

def make_fifo(path):
    os.mkfifo(path)


def make_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(str(path))
    s.close()


def make_device(path):
    os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # like /dev/null


SPECIAL = [make_fifo, make_socket, make_device]
SPECIAL_IDS = ["fifo", "socket", "device"]


@pytest.mark.parametrize("make", SPECIAL, ids=SPECIAL_IDS)
def test_special_file_found_at_start_is_skipped_and_the_rest_goes(tmp_path, cloud, run_relay, make):
    watch = tmp_path / "in"
    watch.mkdir()
    make(watch / "a-special")
    (watch / "b.xml").write_bytes(b"a call")
    relay = run_relay(make_config(watch, Workers=1))
    relay.wait_for(r"^Initial scan completed successfully$")
    wait_watching(relay, watch)
    assert f"{watch}/a-special is not a regular file. Skipping" in relay.messages("info")
    (req,) = wait_deliveries(cloud, 1)
    assert req.file_data() == b"a call"
    assert os.path.lexists(watch / "a-special")


@pytest.mark.parametrize("make", SPECIAL, ids=SPECIAL_IDS)
def test_special_file_created_in_the_watch_is_skipped(tmp_path, cloud, run_relay, make):
    watch = tmp_path / "in"
    relay = start(run_relay, watch, AllowCreates=True)
    make(watch / "special")
    relay.wait_for(rf"^{re.escape(str(watch))}/special is not a regular file\. Skipping$")
    (watch / "call.xml").write_bytes(b"still taken")
    (req,) = wait_deliveries(cloud, 1)
    assert req.file_data() == b"still taken"
    time.sleep(SETTLE)
    assert len(deliveries(cloud)) == 1
    assert os.path.lexists(watch / "special")


def test_fifo_named_like_a_configuration_file_is_passed_over(tmp_path, cloud, run_relay):
    work = tmp_path / "work"
    work.mkdir()
    os.mkfifo(work / "config.json")
    watch = tmp_path / "in"
    watch.mkdir()
    cfg = make_config(watch, Workers=1)
    yaml = "\n".join(["Mode: file", "Workers: 1",
                      "Cloud:"] + [f"  {k}: \"{v}\"" for k, v in cfg["Cloud"].items()] +
                     ["Files:", f"  Path: \"{watch}\""]) + "\n"
    (work / "config.yaml").write_text(yaml)
    relay = run_relay(cwd=work)
    relay.wait_for(r"^starting up with 1 Workers$")
    wait_watching(relay, watch)


# --- deliveries that fail -----------------------------------------------------

def test_failed_files_are_sent_again_in_arrival_order_after_doubling_pauses(
        tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    answer_deliveries(cloud, *[Response(status=404)] * 6)
    relay = start(run_relay, watch, workers=1, env=FAST)
    names = ["c.xml", "a.xml", "b.xml"]
    for name in names:
        (watch / name).write_bytes(name.encode())
        relay.wait_for(rf"^\[ERROR - 14\] Delivery refused with HTTP code 404, "
                       rf"keeping .*/{re.escape(name)}; ")
    reqs = wait_deliveries(cloud, 9, timeout=30)
    sent = [r.file_data().decode() for r in reqs]
    assert sent == names * 3, "arrival order, one copy at a time"
    for name in names:
        kept = watch / "processing" / name
        line = f"[ERROR - 14] Delivery refused with HTTP code 404, keeping {kept}"
        fails = [m for lv, m in relay.entries() if lv == "error" and m.startswith(line)]
        assert fails == [f"{line}; sending it again in 600ms", f"{line}; sending it again in 1.2s"]
        times = [r.at for r in reqs if r.file_data() == name.encode()]
        assert times[1] - times[0] >= 0.6
        assert times[2] - times[1] >= 1.2
        wait_gone(kept)


def test_failed_file_found_at_start_is_sent_again_without_a_restart(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    (watch / "processing").mkdir(parents=True)
    (watch / "processing" / "stranded.xml").write_bytes(b"left by an earlier run")
    answer_deliveries(cloud, Response(status=404))
    relay = run_relay(make_config(watch, Workers=1), env=FAST)
    reqs = wait_deliveries(cloud, 2, timeout=20)
    assert [r.file_data() for r in reqs] == [b"left by an earlier run"] * 2
    relay.wait_for(r"^Sent with HTTP code: 200$")
    wait_gone(watch / "processing" / "stranded.xml")


# --- files the watch never reported --------------------------------------------

def test_files_written_before_the_watch_is_attached_are_swept_in(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    (watch / "a.xml").write_bytes(b"a")
    (watch / "b.xml").write_bytes(b"b")
    release = threading.Event()
    answer_deliveries(cloud, Response(hold=release))
    relay = run_relay(make_config(watch, Workers=1))
    wait_deliveries(cloud, 1)
    relay.wait_for(r'^event: ".*/b\.xml": SCAN$')
    (watch / "late.xml").write_bytes(b"written while the scan waited")
    release.set()
    relay.wait_for(r"^Initial scan completed successfully$")
    reqs = wait_deliveries(cloud, 3)
    assert sorted(r.file_data() for r in reqs) == [b"a", b"b", b"written while the scan waited"]
    wait_gone(watch / "late.xml")


def wait_stopped(pid, timeout=10):
    """Waits until every thread of `pid` has stopped: the signal takes effect
    asynchronously, and a relay still reading would drain the queue."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        states = []
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        if all(state in ("T", "t") for state in states):
            return
        time.sleep(0.01)
    raise AssertionError(f"process {pid} did not stop within {timeout}s")


def test_files_behind_an_event_queue_overflow_are_swept_in(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    relay = start(run_relay, watch)
    limit = int(open("/proc/sys/fs/inotify/max_queued_events").read())
    # Empty files, which the relay leaves alone; alternating between them
    # keeps the kernel from merging the events.
    marks = [watch / "mark1", watch / "mark2"]
    for mark in marks:
        mark.touch()
    relay.proc.send_signal(signal.SIGSTOP)
    wait_stopped(relay.proc.pid)
    try:
        for n in range(limit + 100):
            os.chmod(marks[n % 2], 0o644)
        (watch / "lost.xml").write_bytes(b"its events were lost")
    finally:
        relay.proc.send_signal(signal.SIGCONT)
    # Some 16,000 queued events, two log lines each, come first: a sanitizer
    # build on a busy machine takes its time over them.
    relay.wait_for(r"^\[ERROR - 19\] Directory watcher error: .*overflow", timeout=180)
    (req,) = wait_deliveries(cloud, 1, timeout=60)
    assert req.file_data() == b"its events were lost"
    wait_gone(watch / "lost.xml")


def test_periodic_sweep_takes_what_slipped_and_leaves_what_is_left_alone(
        tmp_path, cloud, run_relay):
    watch, outside = tmp_path / "in", tmp_path / "outside"
    outside.mkdir()
    watch.mkdir()
    (watch / "present.xml").write_bytes(b"present at start, no scan")
    relay = run_relay(make_config(watch, Workers=1, Verbose=True,
                                  Files={"NoScan": True, "ProcessingCopy": True}), env=FAST)
    wait_watching(relay, watch)
    (watch / "copied.xml").write_bytes(b"copied once")
    wait_deliveries(cloud, 1)
    (outside / "moved.xml").write_bytes(b"moved in: only a CREATE")
    os.rename(outside / "moved.xml", watch / "moved.xml")
    (watch / "empty.xml").touch()
    (watch / "sub").mkdir()
    (watch / "sub" / "inner.xml").write_bytes(b"in a subdirectory")
    relay.wait_for(rf"^Sweeping {re.escape(str(watch))}$", count=3, timeout=20)
    reqs = wait_deliveries(cloud, 2)
    time.sleep(SETTLE)
    assert sorted(r.file_data() for r in deliveries(cloud)) == [b"copied once",
                                                               b"moved in: only a CREATE"]
    assert (watch / "present.xml").exists() and (watch / "empty.xml").exists()
    assert (watch / "copied.xml").read_bytes() == b"copied once"
    assert (watch / "sub" / "inner.xml").exists()
    assert len(reqs) == 2
