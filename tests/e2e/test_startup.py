"""Start-up as an operator sees it: banner, dump, log file, secrets."""
import os
import pathlib
import re
import shutil
import tempfile

import pytest

import conftest
from config_support import dump_of
from conftest import DESTINATION, TOKEN, make_config, parse_log
from metrics_scrape import PORT, scrape


def test_without_log_file_everything_goes_to_stderr(tmp_path, cloud, run_relay):
    relay = run_relay(make_config(tmp_path / "in", Workers=3))
    (tmp_path / "in").mkdir()
    dump = dump_of(relay)
    msgs = relay.messages()
    assert msgs[0] == "-" * 68
    assert msgs[1] == "Varnel Dispatch-Tandrel Version v2.3.0. (c) Varnel. All rights reserved."
    assert "starting up with 3 Workers" in msgs
    assert relay.stdout == ""
    assert dump["Workers"] == 3
    assert dump["Database"] is None and dump["Flex"] is None and dump["Avl"] is None
    assert list(dump) == ["Mode", "Workers", "Verbose", "LogFile", "Cloud", "Files",
                          "Database", "Flex", "Avl"]
    assert list(dump["Cloud"]) == ["ProviderToken", "DestinationId", "Server", "Endpoint",
                                   "HTTPProxyURL", "IgnoreSSLErrors"]
    assert dump["Cloud"]["ProviderToken"] == "****"
    assert dump["Cloud"]["DestinationId"] == DESTINATION
    relay.assert_no_secret(TOKEN)


def test_verbose_announces_itself_on_stdout(tmp_path, cloud, run_relay):
    (tmp_path / "in").mkdir()
    relay = run_relay(make_config(tmp_path / "in", Verbose=True))
    dump_of(relay)
    assert relay.wait_output("stdout", "--- Logging verbosely ---\n") == "--- Logging verbosely ---\n"


def test_log_file_takes_the_log_after_the_banner(tmp_path, cloud, run_relay):
    (tmp_path / "in").mkdir()
    relay = run_relay(make_config(tmp_path / "in", LogFile="logs/relay.log"))
    dump_of(relay)
    err = [m for _, m in parse_log(relay.wait_output("stderr", "All rights reserved."))]
    assert err == ["-" * 68,
                   "Varnel Dispatch-Tandrel Version v2.3.0. (c) Varnel. All rights reserved."]
    assert relay.wait_output("stdout", "CTRL-C to terminate\n") == (
                            "Varnel Dispatch Tandrel Version v2.3.0. (c) Varnel. All rights reserved.\n"
                            "Logging to logs/relay.log\n"
                            "CTRL-C to terminate\n")
    assert relay.messages()[0] == "Config:"
    log = relay.cwd / "logs" / "relay.log"
    assert oct(log.stat().st_mode & 0o777) == "0o600"
    assert oct((relay.cwd / "logs").stat().st_mode & 0o777) == "0o755"


@pytest.mark.parametrize("database, secrets", [
    ({"Type": "odbc", "PollingInterval": 5, "OdbcUri": "Driver=X;PWD=odbc-PASS-88"},
     ["Driver=X;PWD=odbc-PASS-88"]),
    ({"Type": "mysql", "PollingInterval": 5, "Host": "db", "Port": 3306, "User": "u",
      "Password": "db-PASS-99", "DatabaseName": "cad"}, ["db-PASS-99"]),
])
def test_no_secret_reaches_any_output(tmp_path, cloud, run_relay, database, secrets):
    (tmp_path / "in").mkdir()
    cfg = make_config(tmp_path / "in", LogFile="relay.log", Database=database,
                      Cloud={"HTTPProxyURL": "http://proxyuser:prox-PASS-77@127.0.0.1:3128"})
    relay = run_relay(cfg)
    dump = dump_of(relay)
    assert dump["Cloud"]["HTTPProxyURL"] == "http://proxyuser:****@127.0.0.1:3128"
    for key in ("OdbcUri", "Password"):
        assert dump["Database"][key] in (None, "****")
    # Let the heartbeat try (and fail at) the proxy, whose error names it.
    relay.wait_for(r"heartbeat", timeout=15)
    relay.assert_no_secret(TOKEN, "prox-PASS-77", *secrets)


def test_short_secrets_are_masked_where_they_stand_not_in_other_words(tmp_path, run_relay):
    # Masked as substrings, the password "Server" made the dump's key
    # "Server" read "****" (telling a reader the password), and the token
    # "t" cut into every word that held a t. No cloud and no database here:
    # both fail, and their errors say so.
    cfg = make_config(tmp_path / "in", Mode="database", Files=None, Cloud={"ProviderToken": "t"},
                      Database={"Type": "mysql", "PollingInterval": 5, "Host": "Serverhost.invalid",
                                "Port": 3306, "User": "relay", "Password": "Server",
                                "DatabaseName": "cad", "QueryMode": "custom", "Query": "SELECT 1"})
    relay = run_relay(cfg, env={"TANDREL_TEST_TIME_SCALE": "0.01"})
    dump = dump_of(relay)
    assert dump["Cloud"]["Server"] == conftest.DEV_HOST
    assert dump["Cloud"]["ProviderToken"] == dump["Database"]["Password"] == "****"
    assert dump["Database"]["Host"] == "Serverhost.invalid"
    (heartbeat,) = relay.wait_for(r"^\[ERROR - 16\] ")
    assert "/api/2.2/services/tandrel/****\": " in heartbeat and "Couldn't connect" in heartbeat
    (database,) = relay.wait_for(r"^\[ERROR - 2[12]\] ")
    assert "'Serverhost.invalid'" in database


def test_the_relay_is_not_dumpable_and_still_works_as_another_user(tmp_path, certs, cloud,
                                                                    run_relay, monkeypatch):
    # A process that is not dumpable leaves no core and has its /proc files
    # owned by root: visible only when the relay runs as another user.
    nobody = 65534
    home = pathlib.Path(tempfile.mkdtemp(prefix="tandrel-nobody-"))
    try:
        home.chmod(0o755)
        shutil.copy(certs.ca_file, home / "ca.pem")
        watch = home / "in"
        watch.mkdir()
        os.chown(watch, nobody, nobody)
        as_nobody = home / "as-nobody"
        as_nobody.write_text("#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups "
                             f'{conftest.RELAY_BIN} "$@"\n')
        as_nobody.chmod(0o755)
        monkeypatch.setattr(conftest, "RELAY_BIN", str(as_nobody))
        relay = run_relay(make_config(watch, Files={"ProcessingCopy": True}), cwd=home / "run",
                          env={"SSL_CERT_FILE": str(home / "ca.pem"),
                               "TANDREL_METRICS_LISTEN": str(PORT)})
        os.chown(home / "run", nobody, nobody)
        relay.wait_for(r"^Adding directory watcher ")
        status = pathlib.Path(f"/proc/{relay.proc.pid}/status").read_text()
        assert re.search(rf"^Uid:\s+{nobody}\s", status, re.M)
        assert os.stat(f"/proc/{relay.proc.pid}/environ").st_uid == 0

        # Its own reads of /proc/self still work: the copy's link and the metrics.
        (watch / "call.xml").write_bytes(b"<call>1</call>")
        relay.wait_for(r"^Sent with HTTP code: 200$")
        assert scrape()[("process_open_fds", ())] > 3
    finally:
        shutil.rmtree(home)
