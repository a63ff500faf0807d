"""A watch that cannot be attached is tried again after a pause (about ten
seconds, so this file runs on its own)."""
import re
import time

from conftest import make_config
from delivery_support import wait_deliveries
from filemode_support import wait_watching


def test_failed_watch_is_tried_again_after_a_pause(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    cfg = make_config(watch, Files={"NoScan": True, "ProcessingPath": str(tmp_path / "processing")})
    relay = run_relay(cfg)
    relay.wait_for(r"^\[ERROR - 20\] Error attaching directory watcher: no such file or directory$")
    failed_at = time.monotonic()
    watch.mkdir()
    adding = rf"^Adding directory watcher for {re.escape(str(watch))}$"
    relay.wait_for(adding, count=2, timeout=30)
    assert time.monotonic() - failed_at >= 9
    assert [lv for lv, m in relay.entries() if m.startswith("[ERROR - 20]")] == ["error"]
    wait_watching(relay, watch)
    (watch / "call.xml").write_bytes(b"after the second try")
    (req,) = wait_deliveries(cloud, 1, timeout=20)
    assert req.file_data() == b"after the second try"


def test_removed_directory_is_watched_again_once_it_is_back(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    relay = run_relay(make_config(watch, Files={"ProcessingPath": str(tmp_path / "processing")}))
    wait_watching(relay, watch)
    watch.rmdir()
    relay.wait_for(rf'^EVENT: REMOVE +"{re.escape(str(watch))}": true$')
    relay.wait_for(rf"^\[ERROR - 19\] Directory watcher error: the watch on {re.escape(str(watch))} "
                   r"ended: the directory was removed or moved$")
    relay.wait_for(r"^\[ERROR - 20\] Error attaching directory watcher: no such file or directory$")
    watch.mkdir()
    relay.wait_for(rf"^Adding directory watcher for {re.escape(str(watch))}$", count=3, timeout=30)
    wait_watching(relay, watch)
    (watch / "call.xml").write_bytes(b"after the directory came back")
    (req,) = wait_deliveries(cloud, 1, timeout=20)
    assert req.file_data() == b"after the directory came back"
