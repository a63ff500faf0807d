"""Database mode loses no row: rows written at any moment, a cloud outage
longer than every retry, a stop and a start, a kill while deliveries wait in
the spool. Each case counts the rows written, those delivered and the
duplicates; every row must arrive at least once, with no restart by hand
beyond the one the case makes."""
import collections
import datetime
import pathlib
import random
import sqlite3
import sys
import threading
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from database_support import database_config, rows_of, sqlite_uri  # noqa: E402
from fault_support import report  # noqa: E402

# Fifty times shorter: attempts of one delivery take about a second in all,
# the spool's first pause 1.2 s.
FAST = {"TANDREL_TEST_TIME_SCALE": "0.02"}


class CallsTable:
    """A SQLite calls table whose `created` column holds whole local seconds,
    as many CAD systems stamp their rows; `clock` gives the local time of the
    database's clock."""

    def __init__(self, path, clock=datetime.datetime.now):
        self.path = path
        self.clock = clock
        self.written = []
        with sqlite3.connect(path) as con:
            con.execute("CREATE TABLE calls (id INTEGER PRIMARY KEY, kind TEXT, created TIMESTAMP)")

    def write(self, n=1, into="calls"):
        with sqlite3.connect(self.path) as con:
            for _ in range(n):
                row_id = len(self.written) + 1
                stamp = self.clock().strftime("%Y-%m-%d %H:%M:%S")
                con.execute(f"INSERT INTO {into} VALUES (?, ?, ?)", (row_id, f"call {row_id}", stamp))
                self.written.append(str(row_id))

    def write_for(self, seconds, pause=(0.05, 0.6), seed=1):
        rand = random.Random(seed)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.write()
            time.sleep(rand.uniform(*pause))


@pytest.fixture
def table(tmp_path):
    return CallsTable(tmp_path / "cad.db")


def config(table, **database):
    return database_config({
        "Type": "odbc", "OdbcUri": sqlite_uri(table.path), "QueryMode": "custom",
        "Query": "SELECT id, kind FROM calls WHERE created > @DateVal ORDER BY id", **database},
        Workers=2)


def delivered_ids(cloud):
    counts = collections.Counter()
    for request in cloud.deliveries():
        for row in rows_of(request)[1]:
            counts[row["id"]] += 1
    return counts


def wait_all(table, cloud, timeout):
    deadline = time.monotonic() + timeout
    while True:
        counts = delivered_ids(cloud)
        missing = [i for i in table.written if i not in counts]
        if not missing or time.monotonic() > deadline:
            return counts, missing
        time.sleep(0.3)


def check(name, table, cloud, timeout=30):
    counts, missing = wait_all(table, cloud, timeout)
    duplicates = sum(c - 1 for c in counts.values())
    report(name, written=len(table.written), delivered=len(counts), duplicates=duplicates,
           missing=len(missing))
    assert not missing, f"{len(missing)} of {len(table.written)} rows never delivered: {missing[:20]}"
    return counts



def test_rows_written_at_random_moments_are_all_delivered(table, flaky_cloud, run_relay):
    relay = run_relay(config(table), env=FAST)
    relay.wait_for("^Database watcher started$")
    table.write_for(8)
    check("database: rows at random moments, TimeOffset 0", table, flaky_cloud)


def test_an_outage_longer_than_every_retry_loses_no_row(table, flaky_cloud, run_relay):
    relay = run_relay(config(table, TimeOffset=5), env=FAST)
    relay.wait_for("^Database watcher started$")
    table.write_for(2)
    flaky_cloud.fault = "503"
    table.write_for(6, pause=(0.1, 0.4), seed=2)
    relay.wait_for(r"^\[ERROR - 14\] Delivery failed, keeping .* in the spool; ", count=2)
    flaky_cloud.fault = None
    table.write_for(3, seed=3)
    check("database: 503 longer than the retries", table, flaky_cloud)
    # Everything kept was sent again and left the spool.
    deadline = time.monotonic() + 10
    spool = relay.cwd / "state" / "spool"
    while any(spool.iterdir()) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert not any(spool.iterdir())


def test_rows_written_while_the_queries_fail_come_with_the_first_poll_that_works(
        table, flaky_cloud, run_relay):
    relay = run_relay(config(table), env=FAST)
    relay.wait_for("^Database watcher started$")
    table.write_for(2)
    # The table is out of the relay's reach for a while (as a server
    # behind a broken link would be), and the CAD system writes on.
    with sqlite3.connect(table.path) as con:
        con.execute("ALTER TABLE calls RENAME TO calls_away")
    relay.wait_for(r"^\[ERROR - 23\] Unable to execute query: ", count=2)
    for _ in range(4):
        table.write(into="calls_away")
        time.sleep(0.5)
    relay.wait_for(r"^\[ERROR - 23\] Unable to execute query: ", count=4)
    with sqlite3.connect(table.path) as con:
        con.execute("ALTER TABLE calls_away RENAME TO calls")
    table.write_for(2, seed=2)
    check("database: queries failing for 3 s", table, flaky_cloud)


def test_rows_written_while_the_relay_was_stopped_are_delivered_after_its_start(
        tmp_path, table, flaky_cloud, run_relay):
    work = tmp_path / "relay"
    relay = run_relay(config(table), env=FAST, cwd=work)
    relay.wait_for("^Database watcher started$")
    table.write_for(3)
    relay.kill()
    table.write_for(4, seed=2)  # nobody polls meanwhile
    again = run_relay(config(table), env=FAST, cwd=work)
    again.wait_for("^Resuming where the last run stopped: rows since ")
    table.write_for(2, seed=3)
    check("database: stopped for 4 s and started again", table, flaky_cloud)


def test_a_kill_with_deliveries_in_the_spool_loses_none(tmp_path, table, flaky_cloud, run_relay):
    work = tmp_path / "relay"
    flaky_cloud.fault = "503"
    relay = run_relay(config(table), env=FAST, cwd=work)
    relay.wait_for("^Database watcher started$")
    writer = threading.Thread(target=table.write_for, args=(4,))
    writer.start()
    relay.wait_for(r"^\[ERROR - 14\] Delivery failed, keeping .* in the spool; ", count=2)
    writer.join()
    relay.kill()
    kept = len(list((work / "state" / "spool").glob("*.rec")))
    assert kept >= 2
    flaky_cloud.fault = None
    again = run_relay(config(table), env=FAST, cwd=work)
    again.wait_for(f"^{kept} kept items wait in the spool$")
    table.write_for(2, seed=2)
    check("database: kill -9 with items spooled", table, flaky_cloud)
