"""dispatch-tandrelctl, the administrator's tool: `check` against a good
configuration in each mode and against each fault it names (a refused
token, an unreachable or untrusted cloud, a wrong database password, a
query naming a missing column, a DataExchange server that is down, an
unwritable state directory, a configuration that does not load), and
`status` with items spooled, refused, pending and kept, also while a relay
runs, which it does not disturb. Neither ever prints a secret."""
import json
import os
import pathlib
import re
import sqlite3
import subprocess
import time

import pytest

from ack_support import ack_message, subscribed
from conftest import DEV_HOST, RELAY_BIN, TOKEN, Response, make_config, relay_env
from database_support import database_config, sqlite_uri
from flex_support import ENV, dex, flex_config  # noqa: F401 (fixture)
from mariadb_server import PASSWORD, USER, MariaDbServer
from metrics_scrape import PORT
from proxy import PROXY_PASSWORD, PROXY_USER, tinyproxy  # noqa: F401 (fixture)

CTL_BIN = str(pathlib.Path(RELAY_BIN).with_name("dispatch-tandrelctl"))
DB_PASSWORD = "db-SECRET-8e2f"


def write_config(directory, cfg):
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "config.json").write_text(json.dumps(cfg))
    return directory


def ctl(certs, *args, env=None, prefix=()):
    """Runs the tool; its exit status and standard output (standard error
    must stay empty)."""
    done = subprocess.run([*prefix, CTL_BIN, *args], env=relay_env(env, certs),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert done.stderr == ""
    for secret in (TOKEN, PASSWORD, DB_PASSWORD, PROXY_PASSWORD):
        assert secret not in done.stdout
    print(done.stdout)
    return done.returncode, done.stdout


def lines_of(out):
    """The check lines by name: 'ok (...)' or 'FAIL: ...'."""
    named = {}
    for line in out.splitlines():
        name, _, rest = line.partition(": ")
        named[name] = rest
    return named


CLOUD_OK = {
    "cloud name resolution": r"ok \(localhost resolved\)",
    "cloud connection": r"ok \(to 127\.0\.0\.1\)",
    "cloud TLS": r"ok \(certificate valid for localhost, expires in \d+ days\)",
    "cloud heartbeat": r"ok \(HTTP 200\)",
}


def assert_lines(out, expected):
    named = lines_of(out)
    for name, pattern in expected.items():
        assert name in named, f"no line {name!r} in {out!r}"
        assert re.fullmatch(pattern, named[name]), f"{name}: {named[name]!r} !~ {pattern!r}"


# --- check: good configurations ----------------------------------------------

@pytest.fixture
def calls_db(tmp_path):
    path = tmp_path / "cad.db"
    with sqlite3.connect(path) as con:
        con.execute("CREATE TABLE calls (id INTEGER PRIMARY KEY, kind TEXT, lat REAL, lon REAL, "
                    "created TIMESTAMP)")
        con.execute("INSERT INTO calls VALUES (1, 'Fire', 45.5, -93.25, datetime('now', 'localtime'))")
    return path


def sqlite_section(calls_db, query="SELECT * FROM calls WHERE created > @DateVal"):
    return {"Type": "odbc", "OdbcUri": sqlite_uri(calls_db), "QueryMode": "custom", "Query": query}


def test_check_passes_in_file_mode_and_sends_only_a_heartbeat(tmp_path, certs, cloud):
    watched = tmp_path / "outbox"
    watched.mkdir()
    site = write_config(tmp_path / "site", make_config(watched))
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == 0
    assert_lines(out, {
        "configuration": re.escape(f"ok ({site}/config.json, file mode)"),
        **CLOUD_OK,
        "watched directory": re.escape(f"ok ({watched}, readable and writable by root)"),
        "processing directory": re.escape(f"ok ({watched}/processing is not there yet: the relay makes it)"),
    })
    assert [r.method for r in cloud.snapshot()] == ["PUT"]
    assert sorted(os.listdir(watched)) == []


def test_check_json_gives_the_same_lines_as_one_object(tmp_path, certs, cloud):
    watched = tmp_path / "outbox"
    (watched / "processing").mkdir(parents=True)
    site = write_config(tmp_path / "site", make_config(watched))
    status, out = ctl(certs, "check", "-C", str(site), "--json")
    assert status == 0
    report = json.loads(out)
    assert report["ok"] is True
    assert [c["name"] for c in report["checks"]] == [
        "configuration", "cloud name resolution", "cloud connection", "cloud TLS", "cloud heartbeat",
        "watched directory", "processing directory"]
    assert report["checks"][4] == {"name": "cloud heartbeat", "ok": True, "detail": "HTTP 200"}


def test_check_passes_in_database_mode_and_changes_nothing(tmp_path, certs, cloud, calls_db):
    site = write_config(tmp_path / "site", database_config(sqlite_section(calls_db)))
    before = calls_db.read_bytes()
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == 0
    state = site / "state"
    assert_lines(out, {
        **CLOUD_OK,
        "database connection": r"ok \(odbc: connected and logged in\)",
        "database query 1": r"ok \(columns id, kind, lat, lon, created; a row read\)",
        "state directory": re.escape(f"ok ({state} is not there yet: the relay makes it)"),
        "state directory free space": r"ok \(\d+ MiB free\)",
        "state directory lock": r"ok \(no relay runs on it\)",
        "waiting in the state directory": r"ok \(nothing\)",
    })
    assert calls_db.read_bytes() == before
    assert not state.exists()
    assert [r.method for r in cloud.snapshot()] == ["PUT"]


def test_check_reads_the_avl_columns_of_each_query(tmp_path, certs, cloud, calls_db):
    avl = {"IdField": "id", "LatitudeField": "lat", "LongitudeField": "lon"}
    site = write_config(tmp_path / "good", database_config(sqlite_section(calls_db), "avl", avl))
    (site / "state").mkdir()
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == 0
    assert_lines(out, {
        "database query 1": r"ok \(columns id, kind, lat, lon, created; a row read; the Avl columns are there\)",
        "state directory": re.escape(f"ok ({site}/state, writable by root)"),
    })
    assert os.listdir(site / "state") == []

    bad = write_config(tmp_path / "bad", database_config(sqlite_section(calls_db), "avl",
                                                         {**avl, "LongitudeField": "lng"}))
    status, out = ctl(certs, "check", "-C", str(bad))
    assert status == 1
    assert lines_of(out)["database query 1"].startswith("FAIL: ")
    assert "lng" in lines_of(out)["database query 1"]


def test_check_passes_in_flex_mode_with_the_websocket(tmp_path, certs, cloud, dex):
    site = write_config(tmp_path / "site", flex_config(dex.port, EnableComments=True))
    status, out = ctl(certs, "check", "-C", str(site), env=ENV)
    assert status == 0
    assert_lines(out, {
        **CLOUD_OK,
        "flex DataExchange": rf"ok \(127\.0\.0\.1:{dex.port} answered the first query with \d+ bytes\)",
        "acknowledgement WebSocket": r"ok \(opened, subscribed and closed\)",
        "state directory lock": r"ok \(no relay runs on it\)",
    })
    assert [r.text for r in dex.snapshot()] == ["<Query/>"]
    subscribed(cloud)


def test_check_goes_through_the_configured_proxy(tmp_path, certs, cloud, tinyproxy):
    site = write_config(tmp_path / "site", make_config(
        tmp_path, Cloud={"HTTPProxyURL": tinyproxy.url(PROXY_USER, PROXY_PASSWORD)}))
    status, out = ctl(certs, "check", "-C", str(site), env={"no_proxy": "*"})
    assert status == 0
    assert_lines(out, {
        "cloud name resolution": r"ok \(the proxy's name resolved; the proxy resolves localhost\)",
        "cloud connection": r"ok \(through the proxy at 127\.0\.0\.1\)",
        "cloud TLS": CLOUD_OK["cloud TLS"],
        "cloud heartbeat": CLOUD_OK["cloud heartbeat"],
    })
    assert tinyproxy.wait_tunnels(2) == [DEV_HOST, DEV_HOST]

    site = write_config(tmp_path / "wrong", make_config(
        tmp_path, Cloud={"HTTPProxyURL": tinyproxy.url(PROXY_USER, "wrong-PASS-13")}))
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == 1
    assert re.fullmatch(r"FAIL: CONNECT tunnel failed, response 40[17]; check that the proxy runs "
                        r"and lets this host reach localhost", lines_of(out)["cloud connection"])


# --- check: what it finds wrong -----------------------------------------------

def test_check_names_a_refused_token(tmp_path, certs, cloud):
    cloud.answer_with(Response(401))
    site = write_config(tmp_path / "site", make_config(tmp_path))
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == 1
    assert lines_of(out)["cloud heartbeat"] == (
        "FAIL: the provider token was refused (HTTP 401); check Cloud.ProviderToken with Varnel support")


def test_check_names_an_unreachable_cloud(tmp_path, certs):
    site = write_config(tmp_path / "site", make_config(tmp_path))
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == 1
    assert_lines(out, {
        "cloud name resolution": r"ok \(localhost resolved\)",
        "cloud connection": r"FAIL: Failed to connect to localhost port \d+ .*; check that a "
                            r"firewall lets this host reach localhost",
    })
    assert "cloud heartbeat" not in lines_of(out)


def test_check_names_an_untrusted_certificate(tmp_path, certs, untrusted_cloud):
    site = write_config(tmp_path / "site", make_config(tmp_path))
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == 1
    assert re.fullmatch(r"FAIL: SSL certificate problem: .*; check the system clock and that the "
                        r"certificate authority of the service is in the system trust store",
                        lines_of(out)["cloud TLS"])


def test_check_names_a_flex_server_that_is_down(tmp_path, certs, cloud, dex):
    port = dex.port
    dex.stop()
    site = write_config(tmp_path / "site", flex_config(port))
    status, out = ctl(certs, "check", "-C", str(site), env=ENV)
    assert status == 1
    assert re.fullmatch(rf"FAIL: 127\.0\.0\.1:{port}: .*refused.*; check Flex\.DexServerHost and "
                        r"DexServerPort, and that the DataExchange server runs and lets this host connect",
                        lines_of(out)["flex DataExchange"])


def test_check_names_an_unwritable_state_directory(tmp_path, certs, cloud, calls_db):
    site = write_config(tmp_path / "site", database_config(sqlite_section(calls_db)))
    state = site / "state"
    state.mkdir()
    # Read-only for root too: a read-only bind mount in a mount namespace of its own.
    prefix = ["unshare", "-m", "sh", "-c",
              f'mount --bind "{state}" "{state}" && mount -o remount,bind,ro "{state}" && exec "$0" "$@"']
    status, out = ctl(certs, "check", "-C", str(site), prefix=prefix)
    assert status == 1
    assert re.fullmatch(rf"FAIL: root cannot write in it: open {re.escape(str(state))}/\S+: "
                        rf"read-only file system; chown -R dispatch-tandrel: {re.escape(str(state))} "
                        r"\(the relay's user\)", lines_of(out)["state directory"])
    assert os.listdir(state) == []


def test_check_prints_the_relays_own_lines_for_a_configuration_that_does_not_load(tmp_path, certs):
    cfg = make_config(tmp_path, Workers="twelve")
    site = write_config(tmp_path / "site", cfg)
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == 1
    assert out.splitlines() == [
        "[ERROR: 01] Attempted to read from config file but was unable to parse:  'Workers': "
        'cannot parse "twelve" as an integer',
        "[ERROR - 01] Unable to parse config.",
        "configuration: FAIL: the relay cannot use it (the lines above say why); mend it before "
        "the relay starts again",
    ]
    status, out = ctl(certs, "check", "-C", str(site), "--json")
    assert status == 1
    assert json.loads(out)["checks"][0]["reason"].endswith("[ERROR - 01] Unable to parse config.")


def test_usage():
    usage = ("usage: dispatch-tandrelctl check [-C DIR] [--state-directory DIR] [--json]\n"
             "       dispatch-tandrelctl status [-C DIR] [--state-directory DIR] "
             "[--metrics HOST:PORT] [--json]\n")
    done = subprocess.run([CTL_BIN, "--help"], capture_output=True, text=True, timeout=10)
    assert (done.returncode, done.stdout, done.stderr) == (0, usage, "")
    for wrong in ([], ["restart"], ["check", "--metrics", "127.0.0.1:9464"], ["status", "-C"]):
        done = subprocess.run([CTL_BIN, *wrong], capture_output=True, text=True, timeout=10)
        assert (done.returncode, done.stdout, done.stderr) == (2, "", usage)


# --- check: MariaDB -------------------------------------------------------------

@pytest.fixture(scope="module")
def mariadb(tmp_path_factory):
    s = MariaDbServer(tmp_path_factory.mktemp("mariadb")).start()
    s.sql("CREATE DATABASE cad; CREATE TABLE cad.calls (id INT, created DATETIME); "
          "INSERT INTO cad.calls VALUES (1, NOW())")
    yield s
    s.stop()


def mariadb_section(server, password=PASSWORD, column="created"):
    return {"Type": "mysql", "Host": "127.0.0.1", "Port": server.port, "User": USER,
            "Password": password, "DatabaseName": "cad", "QueryMode": "simple", "Table": "calls",
            "DateCol": column}


@pytest.mark.parametrize("case, section, line, expected", [
    ("good", {}, "database query 1", r"ok \(columns id, created; a row read\)"),
    ("wrong password", {"password": DB_PASSWORD}, "database connection",
     r"FAIL: .*Access denied for user 'tandrel'.*; check Database\.Type, Host, Port, User, "
     r"Password and DatabaseName \(or OdbcUri\), and that the server runs and lets this host log in"),
    ("missing column", {"column": "stamped"}, "database query 1",
     r"FAIL: .*Unknown column 'stamped'.*; mend the query .*"),
])
def test_check_in_database_mode_against_mariadb(tmp_path, certs, cloud, mariadb, case, section,
                                                line, expected):
    site = write_config(tmp_path / "site", database_config(mariadb_section(mariadb, **section)))
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == (0 if case == "good" else 1)
    assert_lines(out, {line: expected})


# --- status ---------------------------------------------------------------------

def status_of(certs, site, *args, env=None):
    status, out = ctl(certs, "status", "-C", str(site), "--json", *args, env=env)
    assert status == 0
    return json.loads(out)


def test_status_shows_rows_kept_after_a_refusal_while_the_relay_runs(
        tmp_path, certs, cloud, calls_db, run_relay):
    cloud.answer_with(Response(401), then=Response(401))
    site = tmp_path / "site"
    metrics = {"TANDREL_METRICS_LISTEN": str(PORT)}
    # The row was stamped before the relay started; the offset reaches back to it on a slow machine too.
    section = {**sqlite_section(calls_db), "TimeOffset": 120}
    relay = run_relay(database_config(section), cwd=site, env=metrics)
    relay.wait_for(r"^\[ERROR - 14\] Delivery refused with HTTP code 401, keeping ")

    report = status_of(certs, site, env=metrics)
    assert report["stateDirectory"] == {"path": str(site / "state"), "relayPid": relay.proc.pid}
    spool = report["spool"]
    assert (spool["items"], spool["damaged"]) == (1, 0)
    assert spool["oldest"]["path"].startswith(str(site / "state" / "spool") + "/")
    assert spool["oldest"]["about"] == "odbc"
    assert report["checkpoint"]["unix"] <= time.time()
    assert report["metrics"]["healthz"] == {"status": 200, "body": "ok"}
    samples = report["metrics"]["samples"]
    assert samples['tandrel_deliveries_total{mode="database",outcome="client_error"}'] >= 1
    assert samples['tandrel_items_waiting{kind="spooled"}'] == 1

    status, text = ctl(certs, "status", "-C", str(site), "--metrics", f"127.0.0.1:{PORT}")
    assert status == 0
    assert f"state directory: {site}/state; a relay runs on it (PID {relay.proc.pid})" in text
    assert re.search(r"^spool: 1 item, \d+ bytes; the oldest \d+s old, since \S+: "
                     rf"{re.escape(str(site))}/state/spool/0+1\.rec \(odbc\)$", text, re.M)
    assert re.search(r"^metrics at 127\.0\.0\.1:9464: /healthz 200 ok$", text, re.M)
    # check beside the running relay sees it, and the refusal.
    status, out = ctl(certs, "check", "-C", str(site))
    assert status == 1
    assert_lines(out, {
        "state directory lock": rf"ok \(a relay runs on it, PID {relay.proc.pid}\)",
        "waiting in the state directory": r"ok \(1 spooled item \(\d+ bytes, the oldest \d+s old\); "
                                          r"checkpoint \d+s old\)",
        "cloud heartbeat": r"FAIL: the provider token was refused \(HTTP 401\); .*",
    })
    # The relay went on undisturbed: its lock held, its metrics answered.
    assert relay.proc.poll() is None
    assert not relay.messages("fatal")
    relay.kill()
    report = status_of(certs, site)
    assert report["stateDirectory"]["relayPid"] is None and report["spool"]["items"] == 1
    assert report["metrics"] is None


def test_status_shows_comments_pending_and_acknowledgements_journalled(
        tmp_path, certs, cloud, dex, run_relay):
    from test_ack_recovery import failing_comments  # the same failing DataExchange server
    failing_comments(dex, None)
    site = tmp_path / "site"
    relay = run_relay(flex_config(dex.port, EnableComments=True), cwd=site, env=ENV)
    session = subscribed(cloud)
    session.push(ack_message("24-30", "e3", "Station 3", status="failed"))
    session.push(ack_message("24-31", "e1", "Station 1"))
    relay.wait_for(r"^\[ERROR - 44\] Error receiving response length from Flex: EOF$")
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        report = status_of(certs, site, env=ENV)
        if report["pendingComments"]["items"] == 1 and report["journalledAcknowledgements"]["items"] == 1:
            break
        time.sleep(0.05)
    assert report["pendingComments"]["oldest"]["about"] == "incident 24-30"
    assert report["journalledAcknowledgements"]["oldest"]["about"] == "incident 24-31"
    assert report["stateDirectory"]["relayPid"] == relay.proc.pid
    assert "checkpoint" not in report  # database mode's alone
    status, text = ctl(certs, "status", "-C", str(site), env=ENV)
    assert status == 0
    assert re.search(r"^pending comments: 1 item, \d+ bytes; the oldest \d+s old, since \S+: "
                     rf"{re.escape(str(site))}/state/comments/0+1\.rec \(incident 24-30\)$", text, re.M)
    assert re.search(r"^journalled acknowledgements: 1 item, .* \(incident 24-31\)$", text, re.M)
    assert relay.proc.poll() is None


def test_status_shows_files_kept_in_the_processing_directory(tmp_path, certs, cloud, run_relay):
    cloud.answer_with(Response(403), then=Response(403))
    watched = tmp_path / "outbox"
    watched.mkdir()
    relay = run_relay(make_config(watched), cwd=tmp_path / "site")
    (watched / "call.xml").write_text("<call/>")
    relay.wait_for(r"^\[ERROR - 14\] Delivery refused with HTTP code 403, keeping ")
    status, out = ctl(certs, "status", "-C", str(tmp_path / "site"))
    assert status == 0
    kept = watched / "processing" / "call.xml"
    assert re.search(rf"^kept files in {re.escape(str(watched))}/processing: 1 item, 7 bytes; "
                     rf"the oldest \d+s old, since \S+: {re.escape(str(kept))} \(call\.xml\)$", out, re.M)
    assert kept.exists()
