"""Database mode with ODBC sources that need no server: SQLite through its
ODBC driver, and the start-up failures of every database type (SQL Server
cannot run here: only its client's error path is tested)."""
import datetime
import sqlite3
import time

import pytest

from cloud_standin import Response
from conftest import TOKEN
from database_support import database_config, posts, rows_of, sqlite_uri, wait_rows
from metrics_scrape import PORT, scrape
from notify_socket import NotifySocket

PASSWORD = "s3cret;pw}"


def local(delta_seconds=0):
    """A local clock reading as SQLite stores it, `delta_seconds` from now."""
    t = datetime.datetime.now() + datetime.timedelta(seconds=delta_seconds)
    return t.strftime("%Y-%m-%d %H:%M:%S")


@pytest.fixture
def calls_db(tmp_path):
    path = tmp_path / "cad.db"
    with sqlite3.connect(path) as con:
        con.execute("CREATE TABLE calls (id INTEGER PRIMARY KEY, kind TEXT, place TEXT, created TIMESTAMP)")
    return path


def insert(path, *rows):
    with sqlite3.connect(path) as con:
        con.executemany("INSERT INTO calls VALUES (?, ?, ?, ?)", rows)


def test_sqlite_rows_newer_than_the_reference_time_are_delivered_once(
        tmp_path, calls_db, cloud, run_relay):
    insert(calls_db, (1, "Fire", "Main St & 3rd <north>", local(-30)),
           (2, "Old", "", local(-7200)))  # before the reference time
    notify = NotifySocket(tmp_path / "notify")
    relay = run_relay(database_config({
        "Type": "odbc", "OdbcUri": sqlite_uri(calls_db), "QueryMode": "custom", "TimeOffset": 120,
        "Query": "SELECT id, kind, place FROM calls WHERE created > @DateVal OR created > @DateVal ORDER BY id"}),
        env={"NOTIFY_SOCKET": notify.path, "TANDREL_METRICS_LISTEN": str(PORT)})
    assert wait_rows(cloud, 1) == [{"id": "1", "kind": "Fire", "place": "Main St & 3rd <north>"}]
    insert(calls_db, (3, "EMS", "ü 🚒", local()))
    rows = wait_rows(cloud, 2)
    assert [r["id"] for r in rows] == ["1", "3"] and rows[1]["place"] == "ü 🚒"
    text, _ = rows_of(posts(cloud)[0])
    assert text == '[{"id":"1","kind":"Fire","place":"Main St \\u0026 3rd \\u003cnorth\\u003e"}]'
    assert posts(cloud)[0].json()["file"]["path"] == "odbc"
    relay.wait_for("^Ignoring cached record: ", count=2)
    assert len(posts(cloud)) == 2

    # Operators see the polls and the rows.
    metrics = scrape()
    db = (("mode", "database"),)
    assert metrics[("tandrel_rows_total", ())] == 2
    assert metrics[("tandrel_polls_total", (*db, ("result", "ok")))] >= 2
    assert metrics[("tandrel_polls_total", (*db, ("result", "failed")))] == 0
    assert metrics[("tandrel_poll_duration_seconds_count", db)] >= 2
    assert metrics[("tandrel_duplicates_dropped_total", db)] >= 2
    assert metrics[("tandrel_cache_entries", ())] == 2
    assert metrics[("tandrel_items_waiting", (("kind", "spooled"),))] == 0
    assert notify.wait_for(lambda m: m.get("STATUS", "").startswith(
        "database mode: 2 delivered, 0 waiting, 2 rows, last poll "))


def test_a_query_directory_without_query_files_ends_the_relay(tmp_path, calls_db, cloud, run_relay):
    (tmp_path / "queries").mkdir()
    relay = run_relay(database_config({"Type": "odbc", "OdbcUri": sqlite_uri(calls_db), "QueryMode": "file",
                                       "QueryDirectory": str(tmp_path / "queries")}))
    assert relay.wait_exit(15) == 1
    msgs = relay.messages()
    assert msgs[-1] == "[ERROR - 33] No query files parsed from specified directory. Nothing to run"
    assert msgs.index("Connecting to database...") < len(msgs) - 1
    assert "Database watcher started" not in msgs


@pytest.mark.parametrize("database, line, reason", [
    # SQL Server through FreeTDS: nothing listens on port 1.
    ({"Type": "mssql", "Host": "127.0.0.1:1", "Port": 1433, "User": "sa", "Password": PASSWORD,
      "DatabaseName": "CAD"}, "[ERROR - 22] Error validating connection: ", "FreeTDS"),
    ({"Type": "mssql", "Host": "db:port", "Port": 1433, "User": "sa", "Password": PASSWORD,
      "DatabaseName": "CAD"}, "[ERROR - 21] Error opening connection: ", "invalid port"),
    ({"Type": "odbc", "OdbcUri": f"Driver=NoSuchDriver;PWD={PASSWORD}"},
     "[ERROR - 22] Error validating connection: ", "NoSuchDriver"),
    ({"Type": "mysql", "Host": "127.0.0.1", "Port": 1, "User": "u", "Password": PASSWORD, "DatabaseName": "x"},
     "[ERROR - 22] Error validating connection: ", "Can't connect"),
])
def test_a_database_that_cannot_be_reached_ends_the_relay_with_255(database, line, reason, cloud, run_relay):
    relay = run_relay(database_config({**database, "QueryMode": "custom", "Query": "SELECT 1"}))
    assert relay.wait_exit(30) == 255
    entries = relay.entries()
    assert entries[-1][0] == "error" and entries[-1][1].startswith(line), entries[-3:]
    assert reason in entries[-1][1]
    assert "Database watcher started" not in relay.messages()
    relay.assert_no_secret(TOKEN, PASSWORD)


def test_a_value_of_megabytes_and_binary_data_with_nul_bytes_arrive_whole(tmp_path, calls_db, cloud, run_relay):
    big = "".join(f"{i} Main St & 3rd <north> ü 🚒\n" for i in range(120_000))  # over 4 MiB
    with sqlite3.connect(calls_db) as con:
        con.execute("ALTER TABLE calls ADD COLUMN raw BLOB")
        con.execute("INSERT INTO calls VALUES (?, ?, ?, ?, ?)", (1, "Fire", big, local(-30), b"Jane\0Doe"))
    relay = run_relay(database_config({
        "Type": "odbc", "OdbcUri": sqlite_uri(calls_db), "QueryMode": "custom", "TimeOffset": 120,
        "Query": "SELECT id, place, raw FROM calls WHERE created > @DateVal"}))
    (row,) = wait_rows(cloud, 1, timeout=30)
    assert len(row["place"]) == len(big) and row["place"] == big
    assert row["raw"] == "Jane\u0000Doe"
    text, _ = rows_of(posts(cloud)[0])
    (line,) = [m for m in relay.messages() if m.startswith("Serialized rows: ")]
    assert line == "Serialized rows: " + text
    assert text.endswith(',"raw":"Jane\\u0000Doe"}]')


def test_a_poll_of_over_16_mib_goes_from_its_file_byte_for_byte_through_a_refusal_and_the_spool(
        tmp_path, calls_db, cloud, run_relay):
    # Some 19 MB of JSON: the rows wait in a file without a name and are
    # encoded as they are sent, also for the spool.
    rows = [(i, "Fire", f"{i} Main St & 3rd <north> ü 🚒 " + "x" * 1500, local(-30)) for i in range(12_000)]
    insert(calls_db, *rows)
    refusals = [Response(status=400)]  # for the first delivery, not the heartbeat
    cloud.responder = lambda r: refusals.pop() if r.method == "POST" and refusals else Response()
    relay = run_relay(database_config({
        "Type": "odbc", "OdbcUri": sqlite_uri(calls_db), "QueryMode": "custom", "TimeOffset": 120,
        "Query": "SELECT id, place FROM calls WHERE created > @DateVal ORDER BY id"}),
        env={"TANDREL_TEST_TIME_SCALE": "0.02"})
    cloud.wait_posts(1, timeout=30)
    with sqlite3.connect(calls_db) as con:  # later polls find little to log
        con.execute("DELETE FROM calls")
    cloud.wait_posts(2, timeout=30)
    refused, again = posts(cloud)[:2]
    assert refused.body == again.body  # kept as it was sent, ts included
    text, got = rows_of(again)
    assert [(r["id"], r["place"]) for r in got] == [(str(i), place) for i, _, place, _ in rows]
    spool = relay.cwd / "state" / "spool"
    deadline = time.monotonic() + 10
    while list(spool.glob("*.rec")) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not list(spool.glob("*.rec"))  # delivered from there
    messages = relay.messages()
    (line,) = [m for m in messages if m.startswith("Serialized rows: ")]
    assert line == "Serialized rows: " + text
    assert any(m.startswith("[ERROR - 14] Delivery refused with HTTP code 400, keeping odbc in the spool")
               for m in messages)
