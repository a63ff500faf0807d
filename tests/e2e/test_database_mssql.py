"""Database mode with Type mssql against the TDS stand-in (tests/support/
tds_standin.py), through the FreeTDS ODBC driver: the reference time as a
datetime parameter, the text of every column type, rows across polls,
positions, a refused login and a server that goes away between polls."""
import datetime
import decimal
import time
from zoneinfo import ZoneInfo

import pytest

from conftest import TOKEN
from database_support import database_config, posts, wait_positions, wait_rows
from mssql_support import AMOUNT, CALL_COLUMNS, DATABASE, LONG_TEXT, PASSWORD, USER, full_row, null_row
from tds_standin import TdsStandin

ZONE = "America/Chicago"  # the relay's local time differs from UTC and from the server's
QUERY = "SELECT * FROM calls WHERE created > @DateVal"


def local_now():
    return datetime.datetime.now(ZoneInfo(ZONE)).replace(tzinfo=None)


def next_second():
    """A local time after every reference time so far, in whole seconds."""
    return local_now().replace(microsecond=0) + datetime.timedelta(seconds=1)


@pytest.fixture
def server():
    s = TdsStandin(USER, PASSWORD, DATABASE).start()
    s.add_table("calls", CALL_COLUMNS)
    yield s
    s.stop()


def mssql(server, **extra):
    return {"Type": "mssql", "Host": server.address, "Port": 1433, "User": USER, "Password": PASSWORD,
            "DatabaseName": DATABASE, **extra}


def texts(row, created):
    """The texts the relay delivers for full_row() and null_row()."""
    if row[1] is None:
        return {name: "" for name, *_ in CALL_COLUMNS} | {"id": str(row[0]), "created": created}
    return {"id": str(row[0]), "big": "-9007199254740993", "flag": "true", "amount": AMOUNT,
            "delta": "-0.50", "price": "-12.3456", "ratio": "0.1", "reading": "3.14159",
            "at_dt": "2024-02-29T13:14:15.123Z", "at_dt2": "2024-02-29T13:14:15.123456Z",
            "at_dto": "2024-02-29T13:14:15.5+02:00", "day": "2024-02-29T00:00:00Z",
            "tod": "0001-01-01T13:14:15.25Z", "guid": "0123456789abcdef", "code": "Café",
            "place": "Fire <&> ü 🚒 Ω", "notes": LONG_TEXT, "raw": "AB\x00C", "created": created}


def test_every_type_arrives_once_and_the_reference_time_is_a_local_datetime(server, cloud, run_relay):
    before = time.time()
    relay = run_relay(database_config(mssql(server, QueryMode="simple", Table="dbo.calls", DateCol="created",
                                            TimeOffset=30)), env={"TZ": ZONE})
    _, _, queries = server.wait_for(lambda logins, requests, queries: queries)
    after = time.time()
    first = queries[0]
    assert first.text == "SELECT * FROM dbo.calls WHERE created > @DateVal"
    reference = first.params["dateval"]
    assert reference.declared == "datetime"
    # A second before the start (rows of its own second may come after it).
    local = [datetime.datetime.fromtimestamp(int(t) - 31, ZoneInfo(ZONE)).replace(tzinfo=None)
             for t in (before, after)]
    assert local[0] <= reference.value <= local[1] and reference.value.microsecond == 0

    created = next_second()
    server.insert("calls", full_row(1, created), null_row(2, created))
    stamp = created.isoformat() + "Z"
    assert wait_rows(cloud, 2) == [texts(full_row(1, created), stamp), texts(null_row(2, created), stamp)]
    later = next_second()
    server.insert("calls", null_row(3, later))
    rows = wait_rows(cloud, 3)
    assert rows[2] == texts(null_row(3, later), later.isoformat() + "Z")
    relay.wait_for("^Ignoring cached record: ", count=3)
    assert len(posts(cloud)) == 2 and posts(cloud)[0].json()["file"]["path"] == DATABASE

    logins, _, _ = server.snapshot()
    assert {(l.user, l.password, l.database, l.app_name, l.tds_version) for l in logins} == \
        {(USER, PASSWORD, DATABASE, "Varnel Dispatch Tandrel", 0x74000004)}
    relay.assert_no_secret(TOKEN, PASSWORD)


def test_positions_from_sql_server_reach_the_avl_endpoint(server, cloud, run_relay):
    server.add_table("units", [("unit", "varchar(10)"), ("lat", "float"), ("lon", "decimal(9,6)"),
                               ("speed", "real"), ("alt", "int"), ("reported", "datetime2(0)")])
    now = next_second()
    server.insert("units", ("E1", 45.5, decimal.Decimal("-93.25"), 35.5, 12, now),
                  ("E2", None, decimal.Decimal("-93.5"), None, None, now),  # no position fix
                  ("M4", -0.000125, decimal.Decimal("0.000001"), 0.0, -3, now))
    relay = run_relay(database_config(
        mssql(server, QueryMode="custom", Query="SELECT * FROM units WHERE reported > @DateVal", TimeOffset=30),
        endpoint="avl", avl={"IdField": "unit", "LatitudeField": "lat", "LongitudeField": "lon",
                             "SpeedField": "speed", "AltitudeField": "alt"}), env={"TZ": ZONE})
    assert wait_positions(cloud, 2) == [
        '{"altitude":"12","speed":"35.5","latitude":45.5,"longitude":-93.25,"deviceNumber":"E1"}',
        '{"altitude":"-3","speed":"0","latitude":-0.000125,"longitude":0.000001,"deviceNumber":"M4"}']
    assert relay.messages("error") == ["[ERROR - 29] Unable to convert returned latitude  to float"]


@pytest.mark.parametrize("wrong, reason", [
    ({"Password": "not the password"}, "Login failed for user 'relay'."),
    ({"DatabaseName": "Archive"}, 'Cannot open database "Archive" requested by the login. The login failed.'),
])
def test_a_refused_login_ends_the_relay_with_255(wrong, reason, server, cloud, run_relay):
    relay = run_relay(database_config({**mssql(server), **wrong, "QueryMode": "custom", "Query": QUERY}))
    assert relay.wait_exit(30) == 255
    level, line = relay.entries()[-1]
    assert level == "error" and line.startswith("[ERROR - 22] Error validating connection: ")
    assert reason in line
    logins, requests, _ = server.snapshot()
    assert [l.accepted for l in logins] == [False] and requests == []
    relay.assert_no_secret(TOKEN, PASSWORD, "not the password")


def test_a_server_gone_between_polls_fails_the_queries_and_delivers_when_back(server, cloud, run_relay):
    server.insert("calls", null_row(1, next_second()))
    relay = run_relay(database_config(mssql(server, QueryMode="custom", Query=QUERY, TimeOffset=30)),
                      env={"TZ": ZONE})
    wait_rows(cloud, 1)
    server.stop()
    relay.wait_for(r"^\[ERROR - 23\] Unable to execute query: ", count=2)
    # Written while the relay cannot reach the server; TimeOffset covers the outage.
    server.insert("calls", null_row(2, next_second()))
    server.start()
    rows = wait_rows(cloud, 2)
    assert [r["id"] for r in rows] == ["1", "2"]
    relay.wait_for("^Ignoring cached record: .*\"id\":\"2\"")
    assert len(posts(cloud)) == 2

    # A restart between two polls leaves the relay a dead connection, which
    # it replaces.
    server.stop()
    server.start()
    server.insert("calls", null_row(3, next_second()))
    assert [r["id"] for r in wait_rows(cloud, 3)] == ["1", "2", "3"]
