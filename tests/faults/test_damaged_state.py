"""Damaged state files, database mode over SQLite ODBC: spool records cut
short or changed behind a good header, and a checkpoint that is a directory,
garbage or ahead of the clock. What is damaged is never sent: it is set aside
as <name>.damaged, named once at error level and counted; everything else is
delivered, the rows written while the relay was stopped included."""
import base64
import json
import os
import pathlib
import re
import sys
import time
import zlib

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from fault_support import report  # noqa: E402
from metrics_scrape import eventually, scrape  # noqa: E402
from test_database_no_loss import FAST, CallsTable, config, delivered_ids  # noqa: E402

METRICS = {**FAST, "TANDREL_METRICS_LISTEN": "9464"}


@pytest.fixture
def table(tmp_path):
    return CallsTable(tmp_path / "cad.db")


def rows_in_record(record):
    """The row ids a spool record of a dispatch delivery holds."""
    header, flags, path, body = record.split(b"\n", 3)
    data = json.loads(body)["file"]["data"]
    return [row["id"] for row in json.loads(base64.b64decode(data))]


def wait_all_but(table, cloud, lost, timeout=30):
    """The delivered counts once every row written but `lost` has arrived."""
    deadline = time.monotonic() + timeout
    while True:
        counts = delivered_ids(cloud)
        missing = [i for i in table.written if i not in counts and i not in lost]
        if not missing or time.monotonic() > deadline:
            return counts, missing
        time.sleep(0.3)


def test_damaged_spool_records_are_never_sent_the_others_are(tmp_path, table, flaky_cloud,
                                                             run_relay):
    work = tmp_path / "relay"
    spool = work / "state" / "spool"
    flaky_cloud.fault = "503"
    relay = run_relay(config(table), env=FAST, cwd=work)
    relay.wait_for("^Database watcher started$")
    for n in range(1, 5):
        table.write(2)
        assert eventually(lambda: len(list(spool.glob("*.rec"))) >= n)
    relay.kill()
    records = sorted(spool.glob("*.rec"))
    assert len(records) >= 4
    cut, changed, older = records[0], records[1], records[2]
    lost = rows_in_record(cut.read_bytes()) + rows_in_record(changed.read_bytes())
    # Cut short, as a disk that lost the record's end leaves it.
    cut.write_bytes(cut.read_bytes()[:-7])
    # A good header, a byte of the body changed: still JSON, other rows.
    record = changed.read_bytes()
    at = record.rindex(b'"data":"') + 12
    changed.write_bytes(record[:at] + bytes([record[at] ^ 0x01]) + record[at + 1:])
    # As release 2.3.0 wrote it: the same item without a checksum.
    header, rest = older.read_bytes().split(b"\n", 1)
    assert re.fullmatch(rb"tandrel-spool 2 [0-9a-f]{8}", header)
    older.write_bytes(b"tandrel-spool 1\n" + rest)
    damaged_bodies = [r.read_bytes().split(b"\n", 3)[3] for r in (cut, changed)]

    flaky_cloud.fault = None
    again = run_relay(config(table), env=METRICS, cwd=work)
    again.wait_for("^Database watcher started$")
    table.write(2)
    counts, missing = wait_all_but(table, flaky_cloud, lost)
    report("database: 2 of 4 spool records damaged", written=len(table.written),
           delivered=len(counts), duplicates=sum(c - 1 for c in counts.values()),
           missing=len(missing), damaged_rows=len(lost))
    assert not missing
    assert not [r for r in flaky_cloud.deliveries() if r.body in damaged_bodies]
    assert not [i for i in lost if i in counts], "a damaged record was sent"
    for damaged in (cut, changed):
        name = f"state/spool/{damaged.name}"  # as the relay, in its working directory, says it
        named = [m for m in again.messages("error") if f"{name} is damaged" in m]
        assert named == [f"The state file {name} is damaged (the checksum does not match); "
                         f"it is not used, set aside as {name}.damaged"]
        assert not damaged.exists() and pathlib.Path(f"{damaged}.damaged").exists()
    assert eventually(lambda: scrape()[("tandrel_state_records_damaged_total", ())] == 2)
    assert eventually(lambda: not list(spool.glob("*.rec")))


def damage_directory(checkpoint):
    checkpoint.unlink()
    checkpoint.mkdir()
    (checkpoint / "note").write_text("made by hand")
    return "read "


def damage_garbage(checkpoint):
    checkpoint.write_bytes(b"\x00\x17garbage\n")
    return "not a time"


def damage_ahead(checkpoint):
    # As a relay whose clock was two hours ahead leaves both.
    ahead = int(time.time()) + 7200
    record = f"12:checkpoint/2,10:{ahead},".encode()
    record += f"8:{zlib.crc32(record):08x},".encode()
    for path in (checkpoint, pathlib.Path(f"{checkpoint}.copy")):
        path.write_bytes(record)
    return None


@pytest.mark.parametrize("damage", [damage_directory, damage_garbage, damage_ahead],
                         ids=["directory", "garbage", "ahead"])
def test_a_checkpoint_that_cannot_be_used_is_named_at_start_up_and_loses_no_row(
        tmp_path, table, flaky_cloud, run_relay, damage):
    work = tmp_path / "relay"
    checkpoint = work / "state" / "database.checkpoint"
    relay = run_relay(config(table), env=FAST, cwd=work)
    relay.wait_for("^Database watcher started$")
    table.write_for(2)
    counts, missing = wait_all_but(table, flaky_cloud, [])
    assert not missing
    relay.kill()
    reason = damage(checkpoint)
    ahead = reason is None
    if not ahead:
        # Only the copy knows where the last run stopped.
        table.write(3)
    again = run_relay(config(table), env=FAST, cwd=work)
    again.wait_for("^Database watcher started$")
    entries = again.entries()
    started = entries.index(("info", "Database watcher started"))
    named = [i for i, (level, m) in enumerate(entries) if level == "error" and (
        "is ahead of the clock; polling starts from now" in m if ahead else
        m.startswith(f"The state file state/database.checkpoint is damaged ({reason}")
        and m.endswith("set aside as state/database.checkpoint.damaged"))]
    assert len(named) == 1 and named[0] < started, "\n".join(m for _, m in entries)
    if not ahead:
        assert [m for m in again.messages("info")
                if m.startswith("Resuming where the last run stopped: rows since ")]
    table.write_for(2, seed=2)
    counts, missing = wait_all_but(table, flaky_cloud, [])
    report(f"database: checkpoint {damage.__name__[7:]}", written=len(table.written),
           delivered=len(counts), duplicates=sum(c - 1 for c in counts.values()),
           missing=len(missing))
    assert not missing
    # This run's checkpoint took the place of the damaged one.
    assert checkpoint.is_file() and os.path.getsize(checkpoint) > 0
