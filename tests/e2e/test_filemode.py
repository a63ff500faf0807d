"""File mode end to end with real files and real inotify: the debounce, the
filter of events, moving or copying into the processing directory, the
duplicate check, and files that wait for a worker."""
import base64
import os
import pathlib
import re
import shutil
import tempfile
import threading
import time

import pytest

from conftest import Response, make_config
from delivery_support import answer_deliveries, deliveries, wait_deliveries, wait_gone
from filemode_support import handled, wait_watching, write_in_pieces

SETTLE = 0.3  # long enough for any further handler run (25 ms debounce) to show


def start(run_relay, watch, workers=2, **files):
    watch.mkdir(parents=True, exist_ok=True)
    relay = run_relay(make_config(watch, Workers=workers, Files=files))
    wait_watching(relay, watch)
    return relay


def test_pieces_within_the_debounce_are_handled_once(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    relay = start(run_relay, watch)
    # A busy machine may stretch a pause past the debounce: then try again,
    # with contents of its own (the same contents would be a duplicate).
    for attempt in range(5):
        pieces = [b"<call n='%d'>" % attempt, b"<unit>E12</unit>", b"<unit>L3</unit>", b"</call>"]
        path = watch / f"call{attempt}.xml"
        if write_in_pieces(path, pieces) < 0.015:
            break
        wait_deliveries(cloud, attempt + 1)
    else:
        raise AssertionError("no burst of writes with pauses under 15 ms")

    reqs = wait_deliveries(cloud, attempt + 1)
    assert reqs[-1].file_data() == b"".join(pieces)
    assert reqs[-1].json()["file"]["path"] == str(watch / "processing" / path.name)
    time.sleep(SETTLE)
    # The handler reports the write that created the timer.
    assert handled(relay, path) == [f'Handling event: WRITE         "{path}"']
    assert relay.messages().count("Creating timer") == attempt + 1
    assert len(deliveries(cloud)) == attempt + 1


def test_rewrite_after_the_debounce_is_handled_again_as_a_duplicate(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    relay = start(run_relay, watch, Keep=True)
    path = watch / "call.xml"
    path.write_bytes(b"same call")
    written = time.monotonic()
    relay.wait_for(rf'^Handling event: WRITE +"{re.escape(str(path))}"$')
    time.sleep(max(0.0, 0.1 - (time.monotonic() - written)))
    path.write_bytes(b"same call")

    relay.wait_for(r"^File matched cache value of another file\. Skipping$")
    time.sleep(SETTLE)
    assert len(handled(relay, path)) == 2
    assert len(deliveries(cloud)) == 1
    assert (watch / "processing" / "call.xml").read_bytes() == b"same call"


def test_same_content_under_another_name_is_removed(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    relay = start(run_relay, watch)
    (watch / "a.xml").write_bytes(b"<call id='1'/>")
    wait_deliveries(cloud, 1)
    (watch / "b.xml").write_bytes(b"<call id='1'/>")
    second = watch / "processing" / "b.xml"
    relay.wait_for(rf"^Removing {re.escape(str(second))}$")
    msgs = relay.messages()
    assert msgs.index("File matched cache value of another file. Skipping") < msgs.index(f"Removing {second}")
    time.sleep(SETTLE)
    assert not second.exists()
    assert len(deliveries(cloud)) == 1


def test_copy_mode_delivers_the_copy_and_leaves_the_original(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    relay = start(run_relay, watch, ProcessingCopy=True)
    original = watch / "call.xml"
    original.write_bytes(b"\x00binary\xffcall")
    copy = watch / "processing" / "call.xml"

    (req,) = wait_deliveries(cloud, 1)
    relay.wait_for(rf"^Removing {re.escape(str(copy))}$")
    file = req.json()["file"]
    assert file["path"] == str(copy)
    assert base64.b64decode(file["data"]) == b"\x00binary\xffcall"
    assert file["modTime"] == int(original.stat().st_mtime)
    assert f"Copying {original} to {copy}" in relay.messages()
    assert original.read_bytes() == b"\x00binary\xffcall"
    time.sleep(SETTLE)
    assert not copy.exists()


def test_without_allow_creates_only_writes_count(tmp_path, cloud, run_relay):
    watch, outside = tmp_path / "in", tmp_path / "outside"
    outside.mkdir()
    watch.mkdir()
    (watch / "old.txt").write_bytes(b"waiting before the start")
    relay = start(run_relay, watch, NoScan=True)

    (outside / "moved.xml").write_bytes(b"moved in")
    os.rename(outside / "moved.xml", watch / "moved.xml")
    (watch / "empty.xml").touch()
    os.chmod(watch / "old.txt", 0o600)
    os.rename(watch / "old.txt", watch / "renamed.txt")
    os.remove(watch / "renamed.txt")

    relay.wait_for(r'^EVENT: REMOVE +".*/renamed\.txt": true$')
    time.sleep(SETTLE)
    ignore = "Ignoring event {} as it is not WRITE or CREATE"
    assert events_and_verdicts(relay, watch) == [
        (f'EVENT: CREATE        "{watch}/moved.xml": true', ignore.format("CREATE")),
        (f'EVENT: CREATE        "{watch}/empty.xml": true', ignore.format("CREATE")),
        (f'EVENT: CHMOD         "{watch}/old.txt": true', ignore.format("CHMOD")),
        (f'EVENT: RENAME        "{watch}/old.txt": true', ignore.format("RENAME")),
        (f'EVENT: CREATE        "{watch}/renamed.txt" \u2190 "{watch}/old.txt": true',
         ignore.format("CREATE")),
        (f'EVENT: REMOVE        "{watch}/renamed.txt": true', ignore.format("REMOVE"))]
    assert not [m for m in relay.messages() if m.startswith("Handling event")]
    assert deliveries(cloud) == []


def events_and_verdicts(relay, watch):
    """Each event line of an entry in `watch` with the loop's next verdict
    (an "Ignoring event" or "Creating timer" line)."""
    msgs = relay.messages()
    pairs = []
    for i, m in enumerate(msgs):
        # A close after writing only ends a write: it has no verdict.
        if m.startswith("EVENT: CLOSE_WRITE "):
            continue
        if m.startswith("EVENT: ") and f'"{watch}":' not in m:
            verdict = next(v for v in msgs[i + 1:] if v.startswith(("Ignoring event", "Creating timer")))
            pairs.append((m, verdict))
    return pairs


def test_allow_creates_takes_created_and_moved_in_files(tmp_path, cloud, run_relay):
    watch, outside = tmp_path / "in", tmp_path / "outside"
    outside.mkdir()
    relay = start(run_relay, watch, AllowCreates=True)

    (watch / "written.xml").write_bytes(b"created then written")
    (outside / "moved.xml").write_bytes(b"moved in")
    os.rename(outside / "moved.xml", watch / "moved.xml")
    (watch / "empty1.xml").touch()
    wait_deliveries(cloud, 3)
    (watch / "empty2.xml").touch()
    relay.wait_for(r"^File matched cache value of another file\. Skipping$")
    time.sleep(SETTLE)

    data = sorted(r.file_data() for r in deliveries(cloud))
    assert data == [b"", b"created then written", b"moved in"]
    assert handled(relay, watch / "written.xml") == [
        f'Handling event: CREATE        "{watch}/written.xml"']
    assert len(handled(relay, watch / "moved.xml")) == 1


def test_subdirectories_are_skipped_and_not_watched(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    relay = start(run_relay, watch, AllowCreates=True)
    (watch / "sub").mkdir()
    relay.wait_for(rf"^{re.escape(str(watch / 'sub'))} is a directory\. Skipping$")
    (watch / "sub" / "inner.xml").write_bytes(b"not watched")
    time.sleep(SETTLE)
    assert not [m for m in relay.messages() if "inner.xml" in m]
    assert deliveries(cloud) == []


@pytest.mark.parametrize("where, files", [
    ("watched", {}),                        # met by the initial scan, would be moved
    ("watched", {"ProcessingCopy": True}),  # met by the initial scan, would be copied
    ("processing", {}),                     # among the files left there by a last run
    ("later", {"AllowCreates": True}),      # made while the relay runs: its event
    ("later", {}),                          # made while the relay runs: found by a sweep
])
def test_symbolic_links_are_named_once_and_never_followed(tmp_path, cloud, run_relay, where, files):
    # Whoever may write the watched directory links a file only the relay's
    # user may read.
    secret = tmp_path / "config.yaml"
    secret.write_bytes(b"Cloud: {ProviderToken: not-for-the-cad-user}")
    secret.chmod(0o600)
    watch = tmp_path / "in"
    processing = watch / "processing"
    processing.mkdir(parents=True)
    link = (processing if where == "processing" else watch) / "call.xml"
    if where != "later":
        link.symlink_to(secret)
    # Sweeps every 0.6 s: each would name the link again if it were not remembered.
    relay = run_relay(make_config(watch, Workers=1, Verbose=True, Files=files),
                      env={"TANDREL_TEST_TIME_SCALE": "0.002"})
    wait_watching(relay, watch)
    if where == "later":
        link.symlink_to(secret)
    named = f"[ERROR - 17] {link} is a symbolic link: it is not read and stays where it is"
    relay.wait_for(rf"^{re.escape(named)}$")
    sweeps = len([m for m in relay.messages() if m.startswith("Sweeping ")])
    relay.wait_for(r"^Sweeping ", count=sweeps + 2)
    (watch / "after.xml").write_bytes(b"<call>after</call>")
    relay.wait_for(r"^Removing .*after\.xml$")
    wait_gone(processing / "after.xml")  # the line goes out before the removal

    assert [r.file_data() for r in deliveries(cloud)] == [b"<call>after</call>"]
    assert [e for e in relay.entries() if e[0] not in ("debug", "info")] == [("error", named)]
    assert link.is_symlink() and link.readlink() == secret
    assert sorted(p.name for p in processing.iterdir()) == (["call.xml"] if where == "processing" else [])
    relay.assert_no_secret("not-for-the-cad-user")


def test_three_workers_take_three_items_and_the_scan_waits(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    for n in range(5):
        (watch / f"call{n}.xml").write_bytes(f"call {n}".encode())
    release = threading.Event()
    answer_deliveries(cloud, then=Response(hold=release))
    relay = run_relay(make_config(watch, Workers=3))
    try:
        wait_deliveries(cloud, 3)
        relay.wait_for(r'^event: ".*/call3\.xml": SCAN$')
        time.sleep(0.5)
        assert len(deliveries(cloud)) == 3
        msgs = relay.messages()
        assert "Initial scan completed successfully" not in msgs
        assert not [m for m in msgs if "call4.xml" in m]
    finally:
        release.set()
    relay.wait_for(r"^Initial scan completed successfully$")
    reqs = wait_deliveries(cloud, 5)
    assert sorted(r.file_data() for r in reqs) == [f"call {n}".encode() for n in range(5)]


def test_initial_scan_moves_files_in_name_order_and_skips_directories(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    (watch / "b.xml").write_bytes(b"b")
    (watch / "a.xml").write_bytes(b"a")
    (watch / "sub").mkdir()
    os.utime(watch / "a.xml", (1000, 1000))
    relay = run_relay(make_config(watch, Workers=1))
    relay.wait_for(r"^Initial scan completed successfully$")
    processing = watch / "processing"
    msgs = relay.messages()
    scan = msgs[msgs.index("Performing initial directory scan..."):
                msgs.index("Initial scan completed successfully") + 1]
    assert [m for m in scan if "SCAN" in m or "Skipping" in m or m.startswith("Moving")] == [
        f'event: "{watch}/a.xml": SCAN', f"Moving {watch}/a.xml to {processing}",
        f'event: "{watch}/b.xml": SCAN', f"Moving {watch}/b.xml to {processing}",
        f'event: "{processing}": SCAN', f"{processing} is a directory. Skipping",
        f'event: "{watch}/sub": SCAN', f"{watch}/sub is a directory. Skipping"]
    reqs = wait_deliveries(cloud, 2)
    files = sorted((r.json()["file"] for r in reqs), key=lambda f: f["path"])
    assert [f["path"] for f in files] == [str(processing / "a.xml"), str(processing / "b.xml")]
    assert files[0]["modTime"] == 1000


def test_no_scan_leaves_waiting_files_until_written(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    (watch / "old.xml").write_bytes(b"old")
    relay = start(run_relay, watch, NoScan=True)
    time.sleep(SETTLE)
    assert deliveries(cloud) == []
    assert "Performing initial directory scan..." not in relay.messages()
    with open(watch / "old.xml", "ab") as f:
        f.write(b" and new")
    (req,) = wait_deliveries(cloud, 1)
    assert req.file_data() == b"old and new"


def test_relative_processing_path_lies_under_the_cleaned_watch_path(tmp_path, cloud, run_relay):
    work = tmp_path / "work"
    (work / "in").mkdir(parents=True)
    (work / "in" / "call.xml").write_bytes(b"relative")
    cfg = make_config("in//./", Workers=1)
    relay = run_relay(cfg, cwd=work)
    relay.wait_for(r"^Initial scan completed successfully$")
    msgs = relay.messages()
    assert "Creating directory: in/processing" in msgs
    assert 'event: "in/call.xml": SCAN' in msgs
    (req,) = wait_deliveries(cloud, 1)
    assert req.json()["file"]["path"] == "in/processing/call.xml"
    relay.wait_for(r"^Adding directory watcher for in$")


def test_absolute_processing_path_is_used_unchanged(tmp_path, cloud, run_relay):
    watch, processing = tmp_path / "in", tmp_path / "elsewhere" / "deep"
    watch.mkdir()
    (watch / "call.xml").write_bytes(b"absolute")
    old = os.umask(0o027)
    try:
        relay = run_relay(make_config(watch, Workers=1, Files={"ProcessingPath": str(processing)}))
        relay.wait_for(r"^Initial scan completed successfully$")
    finally:
        os.umask(old)
    assert f"Creating directory: {processing}" in relay.messages()
    assert oct(processing.stat().st_mode & 0o777) == "0o750"
    (req,) = wait_deliveries(cloud, 1)
    assert req.json()["file"]["path"] == str(processing / "call.xml")


def test_without_processing_path_files_are_delivered_in_place(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    (watch / "call.xml").write_bytes(b"in place")
    legacy = make_config(watch)
    flat = {"Path": str(watch), "ProviderToken": legacy["Cloud"]["ProviderToken"],
            "DestinationId": legacy["Cloud"]["DestinationId"], "Server": legacy["Cloud"]["Server"],
            "Endpoint": "dispatch", "Workers": 1}
    relay = run_relay(flat)
    (req,) = wait_deliveries(cloud, 1)
    assert req.json()["file"]["path"] == str(watch / "call.xml")
    relay.wait_for(rf"^Removing {re.escape(str(watch / 'call.xml'))}$")
    assert not [m for m in relay.messages() if m.startswith(("Creating directory", "Moving"))]
    wait_watching(relay, watch)
    (watch / "new.xml").write_bytes(b"new")
    reqs = wait_deliveries(cloud, 2)
    assert reqs[1].json()["file"]["path"] == str(watch / "new.xml")


def test_refused_file_stays_in_processing_and_a_restart_delivers_it(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    answer_deliveries(cloud, Response(status=404))
    relay = start(run_relay, watch)
    (watch / "call.xml").write_bytes(b"refused once")
    kept = watch / "processing" / "call.xml"
    relay.wait_for(r"^Error making request: ")
    time.sleep(SETTLE)
    assert kept.read_bytes() == b"refused once"
    relay.kill()

    relay = run_relay(make_config(watch))
    reqs = wait_deliveries(cloud, 2)
    assert reqs[1].file_data() == b"refused once"
    assert reqs[1].json()["file"]["path"] == str(kept)
    relay.wait_for(rf"^Removing {re.escape(str(kept))}$")
    msgs = relay.messages()
    assert msgs.index(f'event: "{kept}": SCAN') < msgs.index(f'event: "{watch}/processing": SCAN')
    time.sleep(SETTLE)
    assert not kept.exists()


def test_with_keep_the_processing_directory_is_not_sent_again(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    (watch / "processing").mkdir(parents=True)
    (watch / "processing" / "delivered.xml").write_bytes(b"delivered earlier")
    relay = run_relay(make_config(watch, Files={"Keep": True}))
    relay.wait_for(r"^Initial scan completed successfully$")
    wait_watching(relay, watch)
    assert deliveries(cloud) == []


@pytest.fixture
def other_file_system():
    """A directory on another file system than the tests' (/dev/shm is a
    tmpfs of its own), where no rename from here can go."""
    path = tempfile.mkdtemp(prefix="filemode-elsewhere.", dir="/dev/shm")
    yield pathlib.Path(path)
    shutil.rmtree(path)


def test_failed_moves_are_retried_then_the_file_is_read_in_place(tmp_path, cloud, run_relay,
                                                                 other_file_system):
    watch = tmp_path / "in"
    relay = start(run_relay, watch, ProcessingPath=str(other_file_system))
    (watch / "call.xml").write_bytes(b"stuck")
    (req,) = wait_deliveries(cloud, 1, timeout=15)
    src, dst = watch / "call.xml", other_file_system / "call.xml"
    assert req.json()["file"]["path"] == str(src)
    msgs = relay.messages()
    assert msgs.count(f"Moving {src} to {dst}") == 25
    failed = [m for m in msgs if m.startswith("[ERROR - 16] Could not move file, retrying: ")]
    assert len(failed) == 25
    assert failed[0] == (f"[ERROR - 16] Could not move file, retrying: rename {src} {dst}: "
                         "invalid cross-device link")
    waits = [m for m in msgs if m.startswith("Retrying in ")]
    assert len(waits) == 24
    assert (f"[ERROR - 16] Error moving/copying file after multiple retries - rename {src} {dst}: "
            f"invalid cross-device link: {src} -> {dst}") in msgs


def test_failed_copies_are_retried_then_the_file_is_read_in_place(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    relay = start(run_relay, watch, ProcessingCopy=True)
    # A file where the processing directory was makes every copy fail.
    (watch / "processing").rmdir()
    (watch / "processing").write_bytes(b"")
    (watch / "call.xml").write_bytes(b"stuck")
    (req,) = wait_deliveries(cloud, 1, timeout=15)
    src, dst = watch / "call.xml", watch / "processing" / "call.xml"
    assert req.json()["file"]["path"] == str(src)
    failed = [m for m in relay.messages() if m.startswith("[ERROR - 16] Could not create copy")]
    assert failed == [f"[ERROR - 16] Could not create copy of file {dst}, retrying: "
                      f"open {dst}: not a directory"] * 25


def test_scan_delivers_a_file_it_cannot_move_from_where_it_lies(tmp_path, cloud, run_relay,
                                                               other_file_system):
    watch = tmp_path / "in"
    watch.mkdir()
    (watch / "call.xml").write_bytes(b"stuck")
    relay = run_relay(make_config(watch, Files={"ProcessingPath": str(other_file_system)}))
    (req,) = wait_deliveries(cloud, 1, timeout=15)
    src, dst = watch / "call.xml", other_file_system / "call.xml"
    assert req.json()["file"]["path"] == str(src)
    msgs = relay.messages()
    assert msgs.count(f"Moving {src} to {other_file_system}") == 1
    assert len([m for m in msgs if m.startswith("Retrying in ")]) == 24
    assert (f"[ERROR - 08] Error moving file - rename {src} {dst}: invalid cross-device link: "
            f"{src} -> {dst}") in msgs


def test_unusable_directories_end_the_relay(tmp_path, cloud, run_relay):
    relay = run_relay(make_config(tmp_path / "missing",
                                  Files={"ProcessingPath": str(tmp_path / "processing")}))
    assert relay.wait_exit() == 1
    assert relay.messages("fatal") == [
        f"[ERROR - 07] Unable to scan directory: open {tmp_path}/missing: no such file or directory"]

    (tmp_path / "file").write_text("")
    relay = run_relay(make_config(tmp_path / "file"))
    assert relay.wait_exit() == 1
    assert relay.messages("fatal") == [
        f"[ERROR - 06] Unable to create processing path: mkdir {tmp_path}/file: not a directory"]
