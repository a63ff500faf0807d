"""Database mode against a private MariaDB server, through the native client
("mysql") and through the MariaDB ODBC driver ("odbc"): the value texts of
every column type, rows across polls, query files, positions, failures at
start-up and a server that restarts while the relay runs."""
import json
import re
import time

import pytest

from conftest import TOKEN
from database_support import database_config, delivered_rows, posts, rows_of, wait_positions, wait_rows
from mariadb_server import PASSWORD, USER, MariaDbServer


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    s = MariaDbServer(tmp_path_factory.mktemp("mariadb")).start()
    yield s
    s.stop()


@pytest.fixture
def db(server, request):
    """A fresh database for the test."""
    name = "cad_" + re.sub(r"\W", "_", request.node.name)[:40]
    server.sql(f"DROP DATABASE IF EXISTS {name}; CREATE DATABASE {name}")
    return name


def section(kind, server, name, **extra):
    if kind == "mysql":
        base = {"Type": "mysql", "Host": "127.0.0.1", "Port": server.port, "User": USER,
                "Password": PASSWORD, "DatabaseName": name}
    else:
        base = {"Type": "odbc", "OdbcUri": f"Driver={{MariaDB Unicode}};Server=127.0.0.1;Port={server.port};"
                                           f"Database={name};UID={USER};PWD={PASSWORD}"}
    return {**base, **extra}


def go_json(obj):
    """Compact JSON with sorted keys, and <, >, &, U+2028, U+2029 and U+FFFD
    escaped, as the relay writes rows."""
    text = json.dumps(obj, separators=(",", ":"), ensure_ascii=False, sort_keys=True)
    for c in "<>&\u2028\u2029\ufffd":
        text = text.replace(c, "\\u%04x" % ord(c))
    return text


TYPES_TABLE = r"""
SET SESSION sql_mode = '';
CREATE TABLE types (
  id INT, tiny TINYINT, big BIGINT UNSIGNED, yr YEAR, f FLOAT, f_big FLOAT, d DOUBLE, d_small DOUBLE,
  dec_ DECIMAL(10,3), s VARCHAR(50), txt TEXT, dt DATETIME(6), dte DATE, ts TIMESTAMP NULL, tm TIME,
  bit1 BIT(1), bit8 BIT(8), bin VARBINARY(4), zero DATETIME, nul VARCHAR(5), nulbyte TEXT, created DATETIME);
INSERT INTO types VALUES (1, -5, 18446744073709551615, 2024, 3.14159, 1000000, 0.1, 0.000025,
  12.5, 'Fire <&> ü 🚒', 'line\n\ttab "q" \\', '2024-02-29 13:14:15.123456', '2024-02-29',
  '2024-03-01 00:00:00', '13:14:15', 1, b'01000001', 0xFF00, '0000-00-00 00:00:00', NULL,
  x'4a616e6500446f65', NOW());
"""

COMMON_TEXTS = {
    "id": "1", "tiny": "-5", "big": "18446744073709551615", "yr": "2024", "f": "3.14159", "f_big": "1e+06",
    "d": "0.1", "d_small": "2.5e-05", "dec_": "12.500", "s": "Fire <&> ü 🚒", "txt": 'line\n\ttab "q" \\',
    "dt": "2024-02-29T13:14:15.123456Z", "dte": "2024-02-29T00:00:00Z", "ts": "2024-03-01T00:00:00Z",
    "bit8": "A", "bin": "\ufffd\u0000", "nul": "",
}
TEXTS = {
    # The native client passes TIME and BIT on as the server sends them.
    "mysql": {**COMMON_TEXTS, "tm": "13:14:15", "bit1": "\u0001", "zero": "0001-01-01T00:00:00Z",
              "nulbyte": "Jane\u0000Doe"},  # a NUL byte inside a text is part of it
    # ODBC knows them as a time of day and a bit.
    # MariaDB's ODBC driver ends its own conversion of a text to UTF-16 at a
    # NUL byte: what follows never reaches the relay.
    "odbc": {**COMMON_TEXTS, "tm": "0001-01-01T13:14:15Z", "bit1": "true", "zero": "", "nulbyte": "Jane"},
}


@pytest.mark.parametrize("kind", ["mysql", "odbc"])
def test_every_column_type_becomes_its_text(kind, server, db, cloud, run_relay):
    server.sql(TYPES_TABLE, database=db)
    relay = run_relay(database_config(section(kind, server, db, QueryMode="custom",
                                              Query="SELECT * FROM types WHERE created > @DateVal",
                                              TimeOffset=3600)))
    (row,) = wait_rows(cloud, 1)
    text, _ = rows_of(posts(cloud)[0])
    created = row.pop("created")
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", created)
    assert row == TEXTS[kind]
    assert text == "[" + go_json({**TEXTS[kind], "created": created}) + "]"
    assert "\\u003c\\u0026\\u003e" in text
    relay.assert_no_secret(TOKEN, PASSWORD)


CALLS_TABLE = "CREATE TABLE calls (id INT PRIMARY KEY, name VARCHAR(40), created DATETIME);"


def insert_call(server, db, id_, name, age="0 SECOND"):
    server.sql(f"INSERT INTO calls VALUES ({id_}, '{name}', NOW() - INTERVAL {age})", database=db)


@pytest.mark.parametrize("kind", ["mysql", "odbc"])
def test_new_rows_are_delivered_once_across_polls(kind, server, db, cloud, run_relay):
    server.sql(CALLS_TABLE, database=db)
    insert_call(server, db, 1, "first")
    insert_call(server, db, 9, "too old", age="2 HOUR")  # before the reference time
    started = time.time()
    relay = run_relay(database_config(section(kind, server, db, QueryMode="simple", Table="calls",
                                              DateCol="created", TimeOffset=3600)))
    assert [r["id"] for r in wait_rows(cloud, 1)] == ["1"]
    insert_call(server, db, 2, "second")
    relay.wait_for(r"^Ignoring cached record: ", count=2)
    assert [[r["id"] for r in rows_of(p)[1]] for p in posts(cloud)] == [["1"], ["2"]]
    relay.wait_for("^Query returned no results$")

    first = posts(cloud)[0].json()["file"]
    assert first["path"] == (db if kind == "mysql" else "odbc")
    assert isinstance(first["modTime"], int) and started - 1 <= first["modTime"] <= time.time()
    msgs = relay.messages()
    assert msgs.index("Connecting to database...") < msgs.index("Database watcher started")
    assert msgs.count("Ignoring cached record: " + rows_of(posts(cloud)[0])[0][1:-1]) >= 2
    assert any(m.startswith("Sending rows to https://") and m.endswith("(proxy = false)") for m in msgs)
    # The reference time is a second before the loop's start less the
    # offset, in local time.
    executing = [m for m in msgs if m.startswith("Executing query SELECT * FROM calls WHERE created > @DateVal - ")]
    first_ref = time.mktime(time.strptime(executing[0].rsplit(" - ", 1)[1].rsplit(" ", 2)[0], "%Y-%m-%d %H:%M:%S"))
    assert started - 3600 - 2 <= first_ref <= started - 3600 + 1
    relay.assert_no_secret(TOKEN, PASSWORD)


def test_query_files_run_in_name_order_into_one_delivery(tmp_path, server, db, cloud, run_relay):
    server.sql(CALLS_TABLE, database=db)
    insert_call(server, db, 1, "a")
    insert_call(server, db, 2, "b")
    queries = tmp_path / "queries"
    queries.mkdir()
    (queries / "20-second.sql").write_text("SELECT id, 'second' AS src FROM calls WHERE created > @DateVal ORDER BY id\n")
    (queries / "10-first.SQL").write_text("-- newest first\nSELECT id, 'first' AS src FROM calls\n"
                                          "WHERE created > @DateVal ORDER BY id DESC")
    (queries / "notes.txt").write_text("not a query")
    relay = run_relay(database_config(section("mysql", server, db, QueryMode="file",
                                              QueryDirectory=str(queries), TimeOffset=3600)))
    rows = wait_rows(cloud, 4)
    assert [(r["src"], r["id"]) for r in rows] == [("first", "2"), ("first", "1"), ("second", "1"), ("second", "2")]
    assert len(posts(cloud)) == 1
    assert "notes.txt is not a sql file. Skipping" in relay.messages()


def test_duplicate_names_nulls_and_rows_found_twice_in_one_poll(tmp_path, server, db, cloud, run_relay):
    server.sql(CALLS_TABLE, database=db)
    insert_call(server, db, 1, "a")
    queries = tmp_path / "queries"
    queries.mkdir()
    twice = ("SELECT id, name AS Id, 'early' AS dup, 'later' AS dup, NULL AS nothing "
             "FROM calls WHERE created > @DateVal")
    (queries / "1.sql").write_text(twice)
    (queries / "2.sql").write_text(twice)
    run_relay(database_config(section("mysql", server, db, QueryMode="file", QueryDirectory=str(queries),
                                      TimeOffset=3600)))
    wait_rows(cloud, 1)
    time.sleep(0.5)
    text, rows = rows_of(posts(cloud)[0])
    assert text == '[{"Id":"a","dup":"later","id":"1","nothing":""}]'


def test_a_failing_query_does_not_stop_the_others(tmp_path, server, db, cloud, run_relay):
    server.sql(CALLS_TABLE, database=db)
    insert_call(server, db, 1, "a")
    queries = tmp_path / "queries"
    queries.mkdir()
    (queries / "1.sql").write_text("SELECT * FROM no_such_table WHERE created > @DateVal")
    (queries / "2.sql").write_text("SELECT id FROM calls WHERE created > @DateVal")
    relay = run_relay(database_config(section("mysql", server, db, QueryMode="file", QueryDirectory=str(queries),
                                              TimeOffset=3600)))
    assert wait_rows(cloud, 1) == [{"id": "1"}]
    (line,) = relay.wait_for(r"^\[ERROR - 23\] Unable to execute query: ")[:1]
    assert "no_such_table" in line
    assert ("error", line) in relay.entries()


UNITS_TABLE = """
CREATE TABLE units (unit VARCHAR(10), lat VARCHAR(20), lon VARCHAR(20), alt VARCHAR(10), spd VARCHAR(10),
                    crew VARCHAR(10), created DATETIME);
INSERT INTO units VALUES
  ('E1', '45.3', '-93.15', '250', '40', 'a', NOW()),
  ('E2', NULL, '-93.1', '', '', 'a', NOW()),
  ('E3', ' 45.1', '-93.1', '', '', 'a', NOW()),
  ('E4', '44.9', 'north', '', '', 'a', NOW()),
  ('E5', '44.95', '-93.3', '', '', 'a', NOW()),
  ('E5', '44.95', '-93.3', '', '', 'b', NOW());
"""


@pytest.mark.parametrize("fmt, e1, e5", [
    ("redalert", '"latitude":45.5,"longitude":-93.25', '"latitude":45.583336,"longitude":-93.50001'),
    (None, '"latitude":45.3,"longitude":-93.15', '"latitude":44.95,"longitude":-93.3'),
])
def test_positions_skip_coordinates_that_do_not_convert(fmt, e1, e5, server, db, cloud, run_relay):
    server.sql(UNITS_TABLE, database=db)
    avl = {"IdField": "unit", "LatitudeField": "lat", "LongitudeField": "lon", "AltitudeField": "alt"}
    if fmt:
        avl["CoordinateFormat"] = fmt
    relay = run_relay(database_config(section("mysql", server, db, QueryMode="custom", TimeOffset=3600,
                                              Query="SELECT * FROM units WHERE created > @DateVal ORDER BY unit, crew"),
                                      endpoint="avl", avl=avl))
    bodies = wait_positions(cloud, 2)
    relay.wait_for("^Not sending cached data$")
    assert bodies == ['{"altitude":"250","speed":"",' + e1 + ',"deviceNumber":"E1"}',
                      '{"altitude":"","speed":"",' + e5 + ',"deviceNumber":"E5"}']
    errors = relay.messages("error")
    assert "[ERROR - 29] Unable to convert returned latitude  to float" in errors
    assert "[ERROR - 29] Unable to convert returned latitude  45.1 to float" in errors
    assert "[ERROR - 31] Unable to convert returned longitude north to float" in errors
    relay.wait_for("^Query returned no results$")  # still polling
    assert len(posts(cloud)) == 2
    assert relay.proc.poll() is None


def test_a_position_column_the_query_lacks_ends_the_relay(server, db, cloud, run_relay):
    server.sql(UNITS_TABLE, database=db)
    relay = run_relay(database_config(section("mysql", server, db, QueryMode="custom", TimeOffset=3600,
                                              Query="SELECT unit, lat FROM units WHERE created > @DateVal"),
                                      endpoint="avl", avl={"IdField": "unit", "LatitudeField": "lat",
                                                           "LongitudeField": "longitude"}))
    assert relay.wait_exit(15) == 1
    assert ("fatal", "[ERROR - 30] Provided AVL Longitude Field longitude was not returned by query") in relay.entries()
    assert posts(cloud) == []


@pytest.mark.parametrize("kind, change, reason", [
    ("mysql", {"Password": "wrong-" + PASSWORD}, "Access denied"),
    ("odbc", {"OdbcUri": "Driver={MariaDB Unicode};Server=127.0.0.1;Port=PORT;UID=tandrel;PWD=wrong-" + PASSWORD},
     "Access denied"),
    ("mysql", {"DatabaseName": "no_such_db"}, "Unknown database"),
    ("mysql", {"Port": 1}, "Can't connect"),
])
def test_a_connection_that_cannot_be_verified_ends_the_relay_with_255(kind, change, reason, server, db, cloud,
                                                                       run_relay):
    settings = section(kind, server, db, QueryMode="custom", Query="SELECT 1")
    settings.update({k: v.replace("PORT", str(server.port)) if isinstance(v, str) else v for k, v in change.items()})
    relay = run_relay(database_config(settings))
    assert relay.wait_exit(15) == 255
    entries = relay.entries()
    (failure,) = [m for lv, m in entries if m.startswith("[ERROR - 22] Error validating connection: ")]
    assert ("error", failure) in entries and reason in failure
    assert "Database watcher started" not in relay.messages()
    relay.assert_no_secret(TOKEN, PASSWORD)


@pytest.mark.parametrize("kind", ["mysql", "odbc"])
def test_a_server_restart_needs_no_restart_of_the_relay(kind, server, db, cloud, run_relay):
    server.sql(CALLS_TABLE, database=db)
    insert_call(server, db, 1, "before")
    relay = run_relay(database_config(section(kind, server, db, QueryMode="custom", TimeOffset=3600,
                                              Query="SELECT id FROM calls WHERE created > @DateVal")))
    wait_rows(cloud, 1)
    server.stop()
    try:
        relay.wait_for(r"^\[ERROR - 23\] Unable to execute query: ", timeout=15, count=2)
    finally:
        server.start()
    insert_call(server, db, 2, "after")
    assert [r["id"] for r in wait_rows(cloud, 2, timeout=20)] == ["1", "2"]
    assert relay.proc.poll() is None
