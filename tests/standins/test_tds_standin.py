"""The SQL Server stand-in checked with two TDS clients that are not ours:
FreeTDS's tsql (a SQL batch with EXEC sp_executesql) and the Node.js driver
tedious (an RPC request for sp_executesql). Each logs in, runs a query with a
datetime parameter and reads a value of every type and a NULL of each; a
wrong password is refused to both. Where they disagree with the stand-in,
the stand-in is wrong."""
import datetime
import json
import pathlib
import shutil
import struct
import subprocess
import sys

import pytest

SUPPORT = pathlib.Path(__file__).resolve().parents[1] / "support"
sys.path.insert(0, str(SUPPORT))
from mssql_support import (AMOUNT, CALL_COLUMNS, DATABASE, LONG_TEXT, PASSWORD, USER,  # noqa: E402
                           full_row, null_row)
from tds_standin import TdsStandin  # noqa: E402

TEDIOUS = SUPPORT / "node"
CREATED = datetime.datetime(2024, 3, 1, 8, 0)
QUERY = "SELECT * FROM calls WHERE created > @DateVal"
NAMES = [c[0] for c in CALL_COLUMNS]


@pytest.fixture
def server():
    s = TdsStandin(USER, PASSWORD, DATABASE).start()
    s.add_table("calls", CALL_COLUMNS, [full_row(1, CREATED), null_row(2, CREATED),
                                        full_row(3, datetime.datetime(2023, 12, 31, 23, 59, 59))])
    yield s
    s.stop()


@pytest.fixture(scope="module")
def freetds_conf(tmp_path_factory):
    """An /etc/freetds whose locales.conf makes tsql print dates with seconds
    and fractions (its default shows minutes)."""
    conf = tmp_path_factory.mktemp("freetds")
    shutil.copy("/etc/freetds/freetds.conf", conf)
    (conf / "locales.conf").write_text("[default]\n\tdate format = %Y-%m-%d %H:%M:%S.%z\n")
    return conf


def tsql(conf, server, password, batch):
    """Runs tsql with `conf` as its /etc/freetds, in a mount namespace of its own."""
    args = ["-H", "127.0.0.1", "-p", str(server.port), "-U", USER, "-P", password, "-D", DATABASE,
            "-t", "|", "-o", "q"]
    return subprocess.run(["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/freetds && exec tsql "$@"',
                           str(conf), *args],
                          input=batch + "\ngo\nexit\n", capture_output=True, text=True, timeout=30)


def tedious(server, password, query, date_val):
    if not (TEDIOUS / "node_modules" / "tedious").is_dir():
        pytest.fail("tedious is not installed: run scripts/install-deps")
    args = {"port": server.port, "user": USER, "password": password, "database": DATABASE,
            "query": query, "dateVal": date_val}
    done = subprocess.run(["node", str(TEDIOUS / "tds_query.js"), json.dumps(args)],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_tsql_reads_every_type_through_sp_executesql_in_a_batch(server, freetds_conf):
    done = tsql(freetds_conf, server, PASSWORD, f"EXEC sp_executesql N'{QUERY}', N'@DateVal datetime', "
                                  "@DateVal = '2024-01-01 00:00:00'")
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "|".join(NAMES)
    # The datetimeoffset shows as its local date and time; floats with 17 and 9 digits.
    assert lines[1].split("|") == [
        "1", "-9007199254740993", "1", AMOUNT, "-0.50", "-12.3456", "0.10000000000000001", "3.14159012",
        "2024-02-29 13:14:15.123", "2024-02-29 13:14:15.1234560", "2024-02-29 13:14:15.5000000",
        "2024-02-29 00:00:00", "1900-01-01 13:14:15.2500000", "33323130-3534-3736-3839-616263646566", "Café",
        "Fire <&> ü 🚒 Ω", LONG_TEXT, "41420043", "2024-03-01 08:00:00.000"]
    assert lines[2].split("|") == ["2"] + ["NULL"] * (len(NAMES) - 2) + ["2024-03-01 08:00:00.000"]
    assert len(lines) == 3, "the row before @DateVal is left out"
    _, _, queries = server.snapshot()
    binding = queries[0].params["dateval"]
    assert (queries[0].text, binding.declared, binding.value) == (QUERY, "datetime", datetime.datetime(2024, 1, 1))


def test_tedious_reads_every_type_through_an_rpc_request(server):
    out = tedious(server, PASSWORD, QUERY, "2024-01-01T00:00:00Z")
    assert "error" not in out, out
    assert out["columns"] == [{"name": n, "type": t} for n, t in zip(NAMES, [
        "Int", "IntN", "BitN", "DecimalN", "NumericN", "MoneyN", "FloatN", "FloatN", "DateTimeN", "DateTime2",
        "DateTimeOffset", "Date", "Time", "UniqueIdentifier", "VarChar", "NVarChar", "NVarChar", "VarBinary",
        "DateTimeN"])]
    real = struct.unpack("<f", struct.pack("<f", 3.14159))[0]
    # tedious reads decimals as doubles, dates as UTC (useUTC), datetime2 to the
    # millisecond plus a delta.
    assert out["rows"] == [
        [1, "-9007199254740993", True, pytest.approx(float(AMOUNT), rel=1e-15), -0.5, -12.3456, 0.1, real,
         "2024-02-29T13:14:15.123Z",
         {"iso": "2024-02-29T13:14:15.123Z", "nanosecondsDelta": 0.000456}, "2024-02-29T11:14:15.500Z",
         "2024-02-29T00:00:00.000Z", "1970-01-01T13:14:15.250Z", "33323130-3534-3736-3839-616263646566", "Café",
         "Fire <&> ü 🚒 Ω", LONG_TEXT, "hex:41420043", "2024-03-01T08:00:00.000Z"],
        [2] + [None] * (len(NAMES) - 2) + ["2024-03-01T08:00:00.000Z"]]
    _, requests, queries = server.snapshot()
    rpc = [r for r in requests if r.kind == "rpc"]
    assert [(p.name, p.type) for p in rpc[0].params] == [
        ("@statement", f"nvarchar({len(QUERY)})"), ("@params", "nvarchar(17)"), ("@DateVal", "datetime")]
    assert queries[0].params["dateval"].value == datetime.datetime(2024, 1, 1)


@pytest.mark.parametrize("client", ["tsql", "tedious"])
def test_a_wrong_password_is_refused_with_the_servers_error(client, server, freetds_conf):
    if client == "tsql":
        done = tsql(freetds_conf, server, "wrong", "SELECT 1")
        assert done.returncode != 0
        assert "Login failed for user 'relay'." in done.stdout + done.stderr
    else:
        out = tedious(server, "wrong", QUERY, "2024-01-01T00:00:00Z")
        assert out["error"] == {"message": "Login failed for user 'relay'.", "code": "ELOGIN"}
    logins, requests, _ = server.snapshot()
    assert [(l.password, l.accepted) for l in logins] == [("wrong", False)] and requests == []
