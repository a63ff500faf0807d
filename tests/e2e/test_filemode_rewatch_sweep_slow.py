"""A watched directory that is deleted and made again: once it is watched
again (after about ten seconds, so this file runs on its own), the files
written in the meantime are taken and the processing directory inside it
is there again."""
import re
import shutil

from conftest import make_config
from delivery_support import wait_deliveries, wait_gone
from filemode_support import wait_watching


def test_files_written_while_the_directory_was_not_watched_are_taken(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    relay = run_relay(make_config(watch, Workers=1))
    wait_watching(relay, watch)
    shutil.rmtree(watch)
    relay.wait_for(r"^\[ERROR - 19\] Directory watcher error: the watch on ")
    watch.mkdir()
    (watch / "gap.xml").write_bytes(b"written while nobody watched")
    processing = watch / "processing"
    (req,) = wait_deliveries(cloud, 1, timeout=30)
    assert req.file_data() == b"written while nobody watched"
    assert req.json()["file"]["path"] == str(processing / "gap.xml")
    creating = f"Creating directory: {processing}"
    assert relay.messages().count(creating) == 2
    wait_watching(relay, watch)
    (watch / "after.xml").write_bytes(b"written once watched again")
    reqs = wait_deliveries(cloud, 2)
    assert reqs[1].json()["file"]["path"] == str(processing / "after.xml")
    wait_gone(processing / "after.xml")
    assert not [m for m in relay.messages() if m.startswith("[ERROR - 16]")]
    assert not re.search(r"\[ERROR - 16\]", relay.log_text())
