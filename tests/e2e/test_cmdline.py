"""The command line, used when the working directory holds no configuration
file: the record it builds, its messages and usage text, and -h/--help."""
import pytest

from config_support import UNABLE, dump_of, finished
from conftest import DESTINATION, DEV_HOST, PROD_HOST, TOKEN

CONFLICT = ("[ERROR - 05] Both operating modes were specified. Choose only one, "
            "either database mode or file watching mode.")


def test_no_arguments_and_no_config_file(run_relay):
    lines = finished(run_relay())
    assert lines[0].startswith("[ERROR: 01] Attempted to read from config file but was unable to parse:")
    assert lines[1] == "[-t|--provider-token] is required"
    assert lines[2] == ("usage: dispatch-tandrel [-h|--help] [--Workers <integer>] "
                        "[-l|--log-file")
    usage = "\n".join(lines[2:])
    assert "--db-type" in usage and "--query-dir" in usage and "--processing" not in usage
    assert lines[-2:] == ["", UNABLE]


@pytest.mark.parametrize("args, mode_option", [
    (["-h"], "--db-type"),
    (["--path", "/in", "--help"], "--processing"),
    (["-t", "--bogus", "-h"], "--db-type"),
])
def test_help_prints_the_usage_of_the_mode_and_ends_with_zero(run_relay, args, mode_option):
    lines = finished(run_relay(args=args))
    assert lines[0].startswith("[ERROR: 01]")
    assert lines[1].startswith("usage: dispatch-tandrel [-h|--help]")
    assert "Arguments:" in lines
    assert any(line.startswith("      " + mode_option + " ") for line in lines)
    assert lines[-1] == ""
    assert UNABLE not in lines
    assert max(len(line) for line in lines[1:]) <= 80


@pytest.mark.parametrize("args, message", [
    (["-t", TOKEN, "-d", DESTINATION, "-p", "in", "--Workers", "several"],
     "[--Workers] bad integer value [several]"),
    (["-t", TOKEN, "-d", DESTINATION, "--db-type", "mssql", "--query-mode", "simple",
      "--db-host", "db"], "[--query-dir] is required"),
    (["-t", TOKEN, "-p", "in"], "[-d|--destination-id] is required"),
    (["-t", TOKEN, "-d", DESTINATION, "-p", "in", "--keep"], "unknown arguments --keep"),
    (["-t", TOKEN, "-d", DESTINATION, "-p"], "not enough arguments for -p|--path"),
])
def test_a_bad_command_line_prints_the_message_and_the_usage(run_relay, args, message):
    lines = finished(run_relay(args=args))
    assert lines[1] == message
    assert lines[2].startswith("usage: dispatch-tandrel")
    assert lines[-1] == UNABLE


def test_both_modes_print_the_conflict_and_no_usage(run_relay):
    lines = finished(run_relay(args=["-t", TOKEN, "-d", DESTINATION, "-p", "in", "-b"]))
    assert lines[1:] == [CONFLICT, UNABLE]


def test_minimal_file_mode_takes_the_defaults(tmp_path, run_relay):
    (tmp_path / "in").mkdir()
    relay = run_relay(args=["-t", TOKEN, "-d", DESTINATION, "-p", str(tmp_path / "in")])
    dump = dump_of(relay)
    assert dump["Mode"] == "file" and dump["Workers"] == 10 and dump["LogFile"] is None
    assert dump["Cloud"] == {"ProviderToken": "****", "DestinationId": DESTINATION,
                             "Server": PROD_HOST, "Endpoint": "dispatch", "HTTPProxyURL": None,
                             "IgnoreSSLErrors": False}
    assert dump["Files"] == {"Path": str(tmp_path / "in"), "ProcessingPath": "processing",
                             "ProcessingCopy": False, "Keep": False, "NoScan": False,
                             "AllowCreates": False}
    assert dump["Database"] is None
    relay.assert_no_secret()


def test_a_file_mode_command_line_delivers_files(tmp_path, cloud, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    (watch / "call.xml").write_bytes(b"<call/>")
    relay = run_relay(args=["--Server", DEV_HOST, "-t", TOKEN, "--destination-id=" + DESTINATION,
                            "--path", str(watch), "--Workers=1", "--Keep", "-l", "relay.log"])
    relay.log_file = str(relay.cwd / "relay.log")
    relay.wait_for(r"^Sent with HTTP code: 200$")
    assert relay.wait_output("stdout", "CTRL-C to terminate\n").splitlines()[1:] == [
        "Varnel Dispatch Tandrel Version v2.3.0. (c) Varnel. All rights reserved.",
        "Logging to relay.log", "CTRL-C to terminate"]
    (req,) = [r for r in cloud.posts() if "/dispatch/" in r.path]
    assert req.file_data() == b"<call/>"
    assert not [m for m in relay.messages() if m.startswith("Removing ")], "--Keep keeps the file"
    relay.assert_no_secret()


def test_avl_endpoint_needs_no_destination_and_databases_take_their_defaults(tmp_path, run_relay):
    relay = run_relay(args=["-t", TOKEN, "-e", "avl", "-p", str(tmp_path)])
    assert dump_of(relay)["Cloud"]["DestinationId"] is None

    relay = run_relay(args=["-t", TOKEN, "-d", DESTINATION, "-b", "--db-type", "mysql",
                            "--query-mode", "simple", "--db-host", "127.0.0.1", "--db-port", "1",
                            "--query-dir", "q", "--db-password", "db-PASS-1"])
    dump = dump_of(relay)
    assert dump["Mode"] == "database" and dump["Files"] is None
    db = dump["Database"]
    assert (db["Type"], db["PollingInterval"], db["TimeOffset"], db["Port"]) == ("mysql", 5, 0, 1)
    assert db["Password"] == "****" and db["User"] is None and db["OdbcUri"] is None
    relay.assert_no_secret(TOKEN, "db-PASS-1")
