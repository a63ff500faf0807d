"""The configuration file as an operator writes it: where it is found, its
formats, defaults, lenient values, the validation texts and the checks that
stop a configuration that cannot run."""
import json
import os
import pathlib

import pytest

from conftest import DESTINATION, DEV_HOST, PROD_HOST, TOKEN
from config_support import LEGACY_INVALID, NOT_VALID, PARSE_ERROR, UNABLE, dump_of, finished

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def minimal(watch, **top):
    """The smallest valid file-mode configuration."""
    cfg = {"Mode": "file", "Files": {"Path": str(watch)},
           "Cloud": {"ProviderToken": TOKEN, "DestinationId": DESTINATION}}
    cfg.update(top)
    return cfg


def text(fmt, workers, watch):
    """The same file-mode configuration in each format, told apart by Workers."""
    if fmt == "json":
        return json.dumps(minimal(watch, Workers=workers))
    if fmt == "toml":
        return (f'Mode = "file"\nWorkers = {workers}\n[Cloud]\nProviderToken = "{TOKEN}"\n'
                f'DestinationId = "{DESTINATION}"\n[Files]\nPath = "{watch}"\n')
    if fmt in ("yaml", "yml"):
        return (f"Mode: file\nWorkers: {workers}\nCloud:\n  ProviderToken: {TOKEN}\n"
                f"  DestinationId: {DESTINATION}\nFiles:\n  Path: {watch}\n")
    return (f"Mode=file\nWorkers={workers}\nCloud.ProviderToken={TOKEN}\n"
            f"Cloud.DestinationId={DESTINATION}\nFiles.Path={watch}\n")


def workdir(tmp_path, files):
    d = tmp_path / "work"
    d.mkdir()
    for name, content in files.items():
        (d / name).write_text(content)
    return d


@pytest.fixture
def watch(tmp_path):
    d = tmp_path / "in"
    d.mkdir()
    return d


# --- finding and reading the file -------------------------------------------

@pytest.mark.parametrize("present, chosen", [
    (["json", "yaml"], "json"),
    (["ini", "yaml"], "yaml"),
    (["toml", "yml", "env"], "toml"),
    (["yml", "dotenv"], "yml"),
    (["env", "dotenv"], "dotenv"),
    (["ini", "env"], "env"),
])
def test_the_first_candidate_in_the_fixed_order_is_read(tmp_path, watch, run_relay, present, chosen):
    files = {f"config.{fmt}": text(fmt, 2 + i, watch) for i, fmt in enumerate(present)}
    relay = run_relay(cwd=workdir(tmp_path, files))
    assert dump_of(relay)["Workers"] == 2 + present.index(chosen)
    assert relay.stdout == ""


def test_a_directory_named_like_a_candidate_is_skipped(tmp_path, watch, run_relay):
    d = workdir(tmp_path, {"config.toml": text("toml", 7, watch)})
    (d / "config.json").mkdir()
    assert dump_of(run_relay(cwd=d))["Workers"] == 7


def test_without_a_file_the_command_line_is_tried(tmp_path, run_relay):
    d = tmp_path / "empty"
    d.mkdir()
    lines = finished(run_relay(cwd=d))
    assert lines[0] == PARSE_ERROR + f'Config File "config" Not Found in "[{os.path.realpath(d)}]"'
    assert any(line.startswith("usage: dispatch-tandrel") for line in lines)
    assert lines[-1] == UNABLE


@pytest.mark.parametrize("name", ["config.properties", "config.props", "config.prop", "config.hcl",
                                  "config.tfvars", "config.ini"])
def test_a_format_without_reader_is_found_but_not_read(run_relay, name):
    lines = finished(run_relay("Mode = file\n", name=name))
    assert lines[0] == PARSE_ERROR + "While parsing config: decoder not found for this format"
    assert any(line.startswith("usage: dispatch-tandrel") for line in lines)


@pytest.mark.parametrize("fmt, content, detail", [
    ("json", '{"Mode": "file",\n "Workers": }', "parse error at line 2"),
    ("toml", 'Mode = "file"\nWorkers = \n', "line 2, column"),
    ("yaml", "Mode: file\nCloud: [unclosed\n", "line 3, column"),
    ("env", "Mode=file\nWorkers\n", "line 2: expected KEY=value"),
])
def test_a_syntax_error_names_its_place_and_falls_back_to_the_command_line(run_relay, fmt, content, detail):
    lines = finished(run_relay(content, fmt=fmt))
    assert lines[0].startswith(PARSE_ERROR + "While parsing config: ")
    assert detail in lines[0]
    assert any(line.startswith("usage: dispatch-tandrel") for line in lines)
    assert lines[-1] == UNABLE


@pytest.mark.parametrize("fmt, content", [
    ("json", f'{{"Cloud": {{"ProviderToken": "{TOKEN}" x}}}}'),
    ("json", f'{{"Cloud": {{"ProviderToken": "{TOKEN}\n"}}}}'),
    ("toml", f'[Cloud]\n{TOKEN} = 1\n{TOKEN} = 2\n'),
    ("env", f"Cloud.ProviderToken {TOKEN}=x\n"),
])
def test_a_syntax_error_never_repeats_the_text_it_read(run_relay, fmt, content):
    # The line goes to standard output, which the journal keeps.
    relay = run_relay(content, fmt=fmt)
    lines = finished(relay)
    assert lines[0].startswith(PARSE_ERROR + "While parsing config: ")
    relay.assert_no_secret()


# --- limits on broken or hostile files ----------------------------------------

def deep_json(watch, levels):
    """A valid configuration whose deepest object is at `levels` (the top is 1)."""
    inner = '{"a":' * (levels - 2) + "{}" + "}" * (levels - 2)
    return json.dumps(minimal(watch))[:-1] + ', "Extra": ' + inner + "}"


def aliased_yaml(watch, levels, fan_out):
    """A valid configuration with `levels` maps of `fan_out` aliases, each to the map before."""
    text_ = f"Cloud: {{ProviderToken: {TOKEN}, DestinationId: {DESTINATION}}}\nFiles: {{Path: {watch}}}\n"
    text_ += "l0: &l0 {a: x}\n"
    for level in range(1, levels):
        members = ", ".join(f"k{i}: *l{level - 1}" for i in range(fan_out))
        text_ += f"l{level}: &l{level} {{{members}}}\n"
    return text_


@pytest.mark.parametrize("fmt, content, reason", [
    ("json", lambda watch: deep_json(watch, 20000), "nested deeper than the limit of 64 levels"),
    # The alias bomb: under 1 kB of text, a billion nodes once expanded.
    ("yaml", lambda watch: aliased_yaml(watch, 10, 10),
     "aliases expand to more than the limit of 10000 nodes"),
])
def test_a_hostile_file_is_refused_with_the_limit_it_broke(watch, run_relay, fmt, content, reason):
    lines = finished(run_relay(content(watch), fmt=fmt))
    assert lines[0] == PARSE_ERROR + "While parsing config: " + reason
    assert lines[-1] == UNABLE


@pytest.mark.parametrize("fmt, content", [
    ("json", lambda watch: deep_json(watch, 64)),
    ("yaml", lambda watch: aliased_yaml(watch, 3, 49)),  # 9,917 nodes; 50 aliases make 10,105
])
def test_a_file_just_within_the_limits_loads(watch, run_relay, fmt, content):
    relay = run_relay(content(watch), fmt=fmt)
    assert dump_of(relay)["Files"]["Path"] == str(watch)
    assert relay.stdout == ""


def test_the_example_files_are_valid_and_say_the_same(tmp_path, watch, run_relay):
    dumps = []
    for example in sorted(EXAMPLES.glob("config.*")):
        d = tmp_path / example.suffix[1:]
        d.mkdir()
        (d / example.name).write_text(example.read_text().replace("/var/spool/cad/outbox", str(watch)))
        relay = run_relay(cwd=d)
        dumps.append(dump_of(relay))
        assert relay.stdout == "", example.name
    assert len(dumps) == 4
    assert all(dump == dumps[0] for dump in dumps)
    assert dumps[0]["Mode"] == "file" and dumps[0]["Cloud"]["Server"] == PROD_HOST
    assert dumps[0]["Files"]["Path"] == str(watch)


# --- defaults and values ----------------------------------------------------

def test_a_minimal_file_mode_file_gets_the_defaults(watch, run_relay):
    dump = dump_of(run_relay(minimal(watch)))
    assert dump == {
        "Mode": "file", "Workers": 10, "Verbose": False, "LogFile": None,
        "Cloud": {"ProviderToken": "****", "DestinationId": DESTINATION, "Server": PROD_HOST,
                  "Endpoint": "dispatch", "HTTPProxyURL": None, "IgnoreSSLErrors": None},
        "Files": {"Path": str(watch), "ProcessingPath": "processing", "ProcessingCopy": False,
                  "Keep": False, "NoScan": False, "AllowCreates": False},
        "Database": None, "Flex": None, "Avl": None,
    }


def test_a_flex_file_gets_the_flex_defaults(run_relay):
    cfg = {"mode": "flex", "Cloud": {"ProviderToken": TOKEN, "DestinationId": DESTINATION},
           "Flex": {"DexServerHost": "127.0.0.1", "DexServerPort": 1, "QueryXML": "<q/>"}}
    dump = dump_of(run_relay(cfg))
    assert dump["Mode"] == "flex"
    assert dump["Files"] is None
    assert dump["Flex"] == {"DexServerHost": "127.0.0.1", "DexServerPort": 1, "EnableComments": False,
                            "PollingInterval": 1, "SocketTimeout": 1, "QueryDirectory": None,
                            "QueryXML": "<q/>"}


def test_keys_match_in_any_case_and_values_convert_leniently(watch, run_relay):
    yaml = (f"mODE: file\nWORKERS: '12'\nverbose: 0\n"
            f"cloud:\n  providertoken: {TOKEN}\n  DESTINATIONID: 12345\n  Server: {DEV_HOST}\n"
            f"  ignoresslerrors: 'T'\n  SomethingElse: [1, 2]\n"
            f"FILES:\n  path: {watch}\n  Keep: 1\n  noscan: 'true'\n  processingcopy: yes-please\n")
    lines = finished(run_relay(yaml, fmt="yaml"))
    assert lines == [PARSE_ERROR + "'Files.ProcessingCopy': cannot parse \"yes-please\" as a truth value",
                     UNABLE]

    dump = dump_of(run_relay(yaml.replace("yes-please", "1.5"), fmt="yaml"))
    assert dump["Workers"] == 12
    assert dump["Verbose"] is False
    assert dump["Cloud"]["DestinationId"] == "12345"
    assert dump["Cloud"]["Server"] == DEV_HOST
    assert dump["Cloud"]["IgnoreSSLErrors"] is True
    assert dump["Files"]["Keep"] is True and dump["Files"]["NoScan"] is True
    assert dump["Files"]["ProcessingCopy"] is True


def test_absent_and_empty_stay_apart(watch, run_relay):
    cfg = minimal(watch)
    cfg["Cloud"] = {"ProviderToken": TOKEN, "DestinationId": "", "Endpoint": "avl", "HTTPProxyURL": ""}
    cfg["Files"]["Path"] = ""
    dump = dump_of(run_relay(cfg))
    assert dump["Cloud"]["DestinationId"] == ""
    assert dump["Cloud"]["HTTPProxyURL"] == ""
    assert dump["Cloud"]["IgnoreSSLErrors"] is None
    assert dump["Files"]["Path"] == ""
    assert dump["Avl"] is None


def test_workers_as_text(watch, run_relay):
    assert dump_of(run_relay(minimal(watch, Workers="12")))["Workers"] == 12
    # A value that does not convert stops loading: no legacy format, no command line.
    lines = finished(run_relay(minimal(watch, Workers="twelve")))
    assert lines == [PARSE_ERROR + "'Workers': cannot parse \"twelve\" as an integer", UNABLE]


# --- validation -------------------------------------------------------------

CLOUD = {"ProviderToken": TOKEN, "DestinationId": DESTINATION}
FILES = {"Path": "/in"}
DB = {"Type": "mysql", "PollingInterval": 5, "Host": "db", "Port": 3306, "User": "u", "Password": "p",
      "DatabaseName": "calls"}


@pytest.mark.parametrize("cfg, text", [
    ({"Mode": "file", "Workers": 0, "Cloud": {"Endpoint": "calls"}, "Files": FILES},
     "Cloud: (Endpoint: must be a valid value; ProviderToken: cannot be blank.); Workers: cannot be blank."),
    ({"Cloud": CLOUD, "Files": {"Path": "/in", "ProcessingPath": ""}}, "Files: (ProcessingPath: cannot be blank.)."),
    ({"Cloud": {"ProviderToken": TOKEN, "DestinationId": ""}, "Files": FILES},
     "Cloud: (DestinationId: cannot be blank.)."),
    ({"Cloud": {**CLOUD, "Server": "api.example.org"}, "Files": FILES}, "Cloud: (Server: must be a valid value.)."),
    ({"Cloud": {**CLOUD, "HTTPProxyURL": "http://proxy:port"}, "Files": FILES},
     "Cloud: (HTTPProxyURL: must be a valid URL.)."),
    ({"Mode": "database", "Cloud": CLOUD,
      "Database": {"Type": "odbc", "PollingInterval": 5, "OdbcUri": "DSN=x", "Host": "db"}},
     "Database: (Host: must be blank.)."),
    ({"Mode": "database", "Cloud": CLOUD, "Database": {**DB, "Type": "MSSQL"}},
     "Database: (Type: must be a valid value.)."),
    ({"Mode": "database", "Cloud": CLOUD, "Database": {**DB, "Table": "calls"}}, "Database: (Table: must be blank.)."),
    # A Files section left in a database-mode file is still checked, without file-mode defaults.
    ({"Mode": "database", "Cloud": CLOUD, "Database": DB, "Files": FILES},
     "Files: (ProcessingCopy: is required; ProcessingPath: cannot be blank.)."),
])
def test_an_invalid_file_is_reported_and_tried_as_legacy(run_relay, cfg, text):
    lines = finished(run_relay(cfg))
    assert lines == [NOT_VALID + text, LEGACY_INVALID, UNABLE]


def test_the_avl_endpoint_makes_the_destination_optional(watch, run_relay):
    cfg = minimal(watch, Cloud={"ProviderToken": TOKEN, "Endpoint": "avl"})
    dump = dump_of(run_relay(cfg))
    assert dump["Cloud"]["Endpoint"] == "avl" and dump["Cloud"]["DestinationId"] is None


# --- configurations that cannot run -----------------------------------------

@pytest.mark.parametrize("change, line", [
    ({"Workers": -1}, "[ERROR: 05] Workers must be at least 1"),
    ({"Mode": ""}, "[ERROR: 06] Mode must not be empty: use file, database or flex"),
    ({"Mode": "database"}, "[ERROR: 07] Database section is required in database mode"),
    ({"Mode": "database", "Database": DB, "Cloud": {"ProviderToken": TOKEN, "Endpoint": "avl"}},
     "[ERROR: 08] Avl section is required for endpoint avl in database mode"),
])
def test_a_valid_file_that_cannot_run_is_refused(run_relay, change, line):
    cfg = {"Cloud": CLOUD, **change}
    lines = finished(run_relay(cfg))
    assert lines == [line, UNABLE]


@pytest.mark.parametrize("args, line", [
    (["-t", TOKEN, "-d", DESTINATION, "-p", "/in", "--Workers", "0"], "[ERROR: 05] Workers must be at least 1"),
    (["-t", TOKEN, "-d", DESTINATION, "-b", "--db-type", "odbc", "--query-mode", "file", "--db-host", "h",
      "--query-dir", "q"],
     "[ERROR: 09] Database.OdbcUri is required for database type odbc"),
])
def test_a_command_line_that_cannot_run_is_refused(run_relay, args, line):
    lines = finished(run_relay(args=args))
    assert lines[0].startswith(PARSE_ERROR + 'Config File "config" Not Found')
    assert lines[1:] == [line, UNABLE]
