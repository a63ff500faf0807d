"""Flat configuration files of earlier releases: read again when a file fails
the current validation, checked, and converted into the current record."""
import pytest

from conftest import DESTINATION, DEV_HOST, PROD_HOST, TOKEN
from config_support import (LEGACY_INVALID, LEGACY_MIGRATION, NOT_VALID, UNABLE, dump_of,
                            finished)

# What the current validation says of a flat file without sections.
FLAT_TEXT = "Cloud: (DestinationId: cannot be blank; ProviderToken: cannot be blank.)."
DEFAULTED_SERVER = f"Configuration migration - defaulting invalid server to `{PROD_HOST}`"
ODBC_URI = "Driver=SQLite3;Database=/srv/calls.db;PWD=odbc-PASS-31"


def flat(**extra):
    cfg = {"Path": "/in", "ProviderToken": TOKEN, "DestinationId": DESTINATION, "Endpoint": "dispatch"}
    cfg.update(extra)
    return cfg


def database(**extra):
    cfg = {"ProviderToken": TOKEN, "DestinationId": DESTINATION, "Endpoint": "dispatch",
           "DatabaseMode": True, "DatabaseType": "mysql", "DatabaseHost": "db.local",
           "DatabaseName": "cad", "DatabaseUser": "relay", "DatabasePassword": "pw",
           "DatabaseTable": "calls", "DatabaseDateCol": "updated"}
    cfg.update(extra)
    return {k: v for k, v in cfg.items() if v is not None}


def as_env(cfg):
    return "".join(f"{k}={str(v).lower() if isinstance(v, bool) else v}\n" for k, v in cfg.items())


@pytest.mark.parametrize("fmt", ["json", "env"])
def test_a_flat_file_migrates_to_file_mode(tmp_path, run_relay, fmt):
    watch = tmp_path / "in"
    watch.mkdir()
    cfg = flat(Path=str(watch))
    relay = run_relay(cfg if fmt == "json" else as_env(cfg), fmt=fmt)
    dump = dump_of(relay)
    assert relay.wait_output("stdout", FLAT_TEXT).splitlines() == [NOT_VALID + FLAT_TEXT]
    assert dump["Mode"] == "file" and dump["Workers"] == 10
    assert dump["Cloud"] == {"ProviderToken": "****", "DestinationId": DESTINATION, "Server": PROD_HOST,
                             "Endpoint": "dispatch", "HTTPProxyURL": None, "IgnoreSSLErrors": None}
    assert dump["Files"] == {"Path": str(watch), "ProcessingPath": None, "ProcessingCopy": None,
                             "Keep": False, "NoScan": False, "AllowCreates": False}
    assert dump["Database"] is None and dump["Avl"] is None


@pytest.mark.parametrize("server, want, lines", [
    ("api.example.org", PROD_HOST, 1),
    (DEV_HOST, DEV_HOST, 0),
])
def test_the_server_is_kept_only_when_it_is_a_cloud_host(run_relay, server, want, lines):
    relay = run_relay(flat(Server=server))
    assert dump_of(relay)["Cloud"]["Server"] == want
    assert relay.messages("info").count(DEFAULTED_SERVER) == lines


def test_carried_settings(run_relay):
    relay = run_relay(flat(NoScan=True, Keep="true", ProcessingCopy=1, ProcessingPath="work",
                           Workers="3", LogFile="", HTTPProxyURL="http://proxy.local:3128"))
    dump = dump_of(relay)
    assert dump["Workers"] == 3
    assert dump["LogFile"] is None
    assert dump["Cloud"]["HTTPProxyURL"] == "http://proxy.local:3128"
    assert dump["Files"]["NoScan"] is True and dump["Files"]["Keep"] is True
    assert dump["Files"]["ProcessingCopy"] is True and dump["Files"]["ProcessingPath"] == "work"
    assert "Using HTTP proxy" in relay.messages("info")


@pytest.mark.parametrize("extra, want", [
    ({}, {"QueryMode": "simple", "Table": "calls", "DateCol": "updated", "Query": None, "PollingInterval": 5}),
    ({"DatabaseDateCol": None, "DatabaseTable": None, "DatabasePollingInterval": 30,
      "DatabaseQuery": "SELECT * FROM calls WHERE updated >= @DateVal"},
     {"QueryMode": "custom", "Query": "SELECT * FROM calls WHERE updated >= @DateVal", "Table": None,
      "DateCol": None, "PollingInterval": 30}),
    ({"DatabaseDateCol": None, "DatabaseType": "mysql-nowhere", "DatabaseQuery": "SELECT * FROM calls"},
     {"Type": "mysql-nowhere", "QueryMode": "custom", "Query": "SELECT * FROM calls"}),
    ({"DatabasePort": 3307, "DatabaseTimeOffset": -3600}, {"Port": 3307, "TimeOffset": -3600, "Host": "db.local"}),
])
def test_a_database_file_migrates_to_database_mode(run_relay, extra, want):
    dump = dump_of(run_relay(database(**extra)))
    assert dump["Mode"] == "database"
    assert dump["Files"] is None
    got = dump["Database"]
    assert {k: got[k] for k in want} == want
    assert got["Password"] == "****" and got["User"] == "relay" and got["DatabaseName"] == "cad"


def test_odbc_takes_the_connection_string_from_the_host_setting(run_relay):
    relay = run_relay(database(DatabaseType="odbc", DatabaseHost=ODBC_URI))
    dump = dump_of(relay)
    assert dump["Database"]["Type"] == "odbc"
    assert dump["Database"]["OdbcUri"] == "****"
    assert dump["Database"]["Host"] is None
    relay.assert_no_secret(TOKEN, ODBC_URI)


def test_avl_columns_make_an_avl_section(run_relay):
    cfg = database(Endpoint="avl", AvlIdField="unit", AvlLatitudeField="lat", AvlLongitudeField="lon",
                   AvlSpeedField="", AvlCoordinateFormat="redalert")
    dump = dump_of(run_relay(cfg))
    assert dump["Avl"] == {"AltitudeField": None, "SpeedField": None, "IdField": "unit",
                           "LatitudeField": "lat", "LongitudeField": "lon", "CoordinateFormat": "redalert"}

    # Accepted by the checks, refused by the migration.
    del cfg["DestinationId"]
    lines = finished(run_relay(cfg))
    assert lines == [NOT_VALID + FLAT_TEXT, LEGACY_MIGRATION, UNABLE]


@pytest.mark.parametrize("cfg, logged", [
    (database(DatabaseDateCol=None, DatabaseQuery="SELECT * FROM calls where updated >= @DateVal"),
     "Custom query is missing WHERE clause. See the README for details."),
    (database(DatabaseType=None), "Database type required for database mode"),
    (flat(HTTPProxyURL="http://proxy:31x8"), "Unable to use HTTP proxy"),
    (flat(Endpoint="calls"), None),
    ({"Mode": "file", "Workers": 0, "Cloud": {"Endpoint": "calls"}}, None),
])
def test_an_unusable_flat_file_is_refused(run_relay, cfg, logged):
    relay = run_relay(cfg)
    lines = finished(relay)
    assert lines[0].startswith(NOT_VALID)
    assert lines[1:] == [LEGACY_INVALID, UNABLE]
    if logged:
        assert relay.messages()[-1] == logged
    else:
        assert len(relay.messages()) == 2  # the banner only


def test_a_value_that_does_not_convert_is_reported(run_relay):
    lines = finished(run_relay(flat(DatabaseMode="maybe")))
    assert lines == [NOT_VALID + FLAT_TEXT,
                     "[ERROR: 02] Unable to determine configuration file format:  "
                     "'DatabaseMode': cannot parse \"maybe\" as a truth value",
                     UNABLE]


def test_zero_workers_are_refused_after_migration(run_relay):
    lines = finished(run_relay(flat(Workers=0)))
    assert lines == [NOT_VALID + FLAT_TEXT[:-1] + "; Workers: cannot be blank.",
                     "[ERROR: 05] Workers must be at least 1", UNABLE]
