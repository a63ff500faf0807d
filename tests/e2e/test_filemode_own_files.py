"""File mode never takes the relay's own files: a watched directory that is
the working directory holds the configuration file (with the provider
token) and often the log file. They are skipped by the initial scan and by
the watcher, with one info line each, and a warning says at start-up that
the watched directory is the working directory."""
import datetime
import re
import time

import pytest

from conftest import TOKEN, make_config
from delivery_support import deliveries, wait_deliveries, wait_gone
from filemode_support import wait_watching

# A rotated copy of the log, recent enough that the log writer keeps it.
ROTATED = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=1)).strftime(
    "relay-%Y-%m-%dT%H-%M-%S.123.log.gz")
WARNING = re.compile(r"^The watched directory (\S+) is the working directory: ")


def own_lines(relay, name, kind):
    return [m for m in relay.messages("info")
            if re.fullmatch(rf"\S*{re.escape(name)} is the relay's own {kind}\. Skipping", m)]


def test_config_and_log_in_the_watched_directory_are_neither_sent_nor_deleted(
        tmp_path, cloud, run_relay):
    work = tmp_path / "site"
    work.mkdir()
    (work / ROTATED).write_bytes(b"an old log, compressed")
    (work / "waiting.xml").write_bytes(b"<call>waiting</call>")
    config = make_config("", LogFile="relay.log")
    relay = run_relay(config, cwd=work)
    config_text = (work / "config.json").read_text()

    first = wait_deliveries(cloud, 1)
    assert first[0].file_data() == b"<call>waiting</call>"
    wait_watching(relay, work, shown=".")
    # The administrator edits the configuration while the relay runs, and the
    # CAD system writes a call: only the call is taken.
    (work / "config.json").write_text(config_text)
    (work / "call.xml").write_bytes(b"<call>new</call>")
    reqs = wait_deliveries(cloud, 2)
    wait_gone(work / "processing" / "call.xml")
    time.sleep(0.3)  # room for a wrongly taken file to show up

    assert [r.file_data() for r in reqs] == [b"<call>waiting</call>", b"<call>new</call>"]
    assert len(deliveries(cloud)) == 2
    for r in deliveries(cloud):
        assert TOKEN not in r.body.decode("utf-8", "replace")
    assert (work / "config.json").read_text() == config_text
    assert (work / "relay.log").exists() and (work / ROTATED).exists()
    assert list((work / "processing").iterdir()) == []

    warnings = [m for m in relay.messages("warning") if WARNING.match(m)]
    assert len(warnings) == 1, relay.log_text()
    # One line each, however often the file is written (the log all the time).
    assert len(own_lines(relay, "config.json", "configuration file")) == 1
    assert len(own_lines(relay, "relay.log", "log file")) == 1
    assert len(own_lines(relay, ROTATED, "log file")) == 1
    assert not [m for m in relay.messages() if "config.json" in m and "Skipping" not in m]


@pytest.mark.parametrize("path, warned", [
    ("", True),
    (".", True),
    ("{work}", True),
    ("{work}/sub/..", True),
    ("{work}/in", False),
])
def test_warning_when_the_watched_directory_is_the_working_directory(
        tmp_path, cloud, run_relay, path, warned):
    work = tmp_path / "site"
    (work / "in").mkdir(parents=True)
    (work / "sub").mkdir()
    relay = run_relay(make_config(path.format(work=work), Files={"NoScan": True}), cwd=work)
    relay.wait_for(r"^Adding directory watcher for ")
    warnings = [m for m in relay.messages("warning") if WARNING.match(m)]
    assert len(warnings) == (1 if warned else 0), relay.log_text()
    if warned:
        assert WARNING.match(warnings[0]).group(1) == (path.format(work=work) or '""')
