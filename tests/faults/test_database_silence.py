"""Database servers that stop answering: one that accepts the connection and
never says a word, and a real MariaDB server stopped (SIGSTOP) under a
running relay. No call may wait for ever: the relay ends with status 255 at
start-up, fails the query and connects afresh at the next poll, or, where
the client's driver takes no time limit, ends with 255 for its service
manager to start it again."""
import os
import pathlib
import signal
import socket
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from conftest import e2e  # noqa: E402
from database_support import database_config, wait_rows  # noqa: E402
from mariadb_server import PASSWORD, USER, MariaDbServer  # noqa: E402

# A hundred times shorter: connecting and logging in give up after 1 s (the
# clients count whole seconds), a query after 3 s of silence, and a driver
# that takes no time limit is given up after 2 x (1 + 3) + 5 = 13 s.
FAST = {"TANDREL_TEST_TIME_SCALE": "0.01"}
SILENCE_SECONDS, CALL_LIMIT_SECONDS = 3, 13


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    s = MariaDbServer(tmp_path_factory.mktemp("mariadb")).start()
    s.sql("CREATE DATABASE cad; CREATE TABLE cad.calls (id INT PRIMARY KEY, created DATETIME)")
    yield s
    s.stop()


@pytest.fixture
def cloud(certs):
    standin = e2e.CloudStandin(certs.cert_file, certs.key_file, e2e.DEV_PORT).start()
    yield standin
    standin.stop()


@pytest.fixture
def silent_port():
    """A port whose listening socket takes connections (the kernel completes
    them) and never sends or reads a byte."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        yield s.getsockname()[1]


def section(kind, port):
    if kind == "mysql":
        return {"Type": "mysql", "Host": "127.0.0.1", "Port": port, "User": USER,
                "Password": PASSWORD, "DatabaseName": "cad"}
    if kind == "mssql":
        return {"Type": "mssql", "Host": f"127.0.0.1:{port}", "Port": 1433, "User": USER,
                "Password": PASSWORD, "DatabaseName": "cad"}
    return {"Type": "odbc", "OdbcUri": f"Driver={{MariaDB Unicode}};Server=127.0.0.1;Port={port};"
                                       f"Database=cad;UID={USER};PWD={PASSWORD}"}


def polling(kind, port):
    return database_config({**section(kind, port), "QueryMode": "custom", "TimeOffset": 3600,
                            "Query": "SELECT id FROM calls WHERE created > @DateVal ORDER BY id"})


def insert_call(server, id_):
    server.sql(f"INSERT INTO calls VALUES ({id_}, NOW())", database="cad")


def between_polls(relay):
    """Waits for the end of a poll's queries (all rows are cached by now): the
    next poll starts on an idle connection."""
    ended = relay.messages().count("Query returned no results")
    relay.wait_for(r"^Query returned no results$", count=ended + 1)


@pytest.fixture
def stopped(server):
    """Stops the server with SIGSTOP for the test's while; it always goes on."""
    paused = []

    def stop():
        os.kill(server.proc.pid, signal.SIGSTOP)
        paused.append(True)

    yield stop
    if paused:
        os.kill(server.proc.pid, signal.SIGCONT)


@pytest.mark.parametrize("kind, reason", [
    # MariaDB Connector/C gives up waiting for the server's greeting.
    ("mysql", "Lost connection to server at 'handshake: reading initial communication packet'"),
    # FreeTDS gives up waiting for the answer to its pre-login packet.
    ("mssql", "Timeout expired"),
    # MariaDB's ODBC driver 3.1 ignores the standard login time-out: the
    # relay's own watch gives up on it.
    ("odbc", "no answer from the database server within 6 seconds"),
])
def test_a_server_that_never_answers_ends_the_relay_with_255(kind, reason, silent_port, cloud, run_relay):
    relay = run_relay(polling(kind, silent_port), env=FAST)
    assert relay.wait_exit(60) == 255
    entries = relay.entries()
    assert entries[-1][0] == "error", entries[-3:]
    assert entries[-1][1].startswith("[ERROR - 22] Error validating connection: "), entries[-3:]
    assert reason in entries[-1][1]
    msgs = relay.messages()
    assert "Connecting to database..." in msgs and "Database watcher started" not in msgs
    relay.assert_no_secret(e2e.TOKEN, PASSWORD)


def test_a_query_the_server_never_answers_fails_and_the_next_poll_connects_afresh(
        server, cloud, stopped, run_relay):
    insert_call(server, 1)
    relay = run_relay(polling("mysql", server.port), env=FAST)
    wait_rows(cloud, 1)
    between_polls(relay)
    stopped()
    # The open connection goes silent: that poll's query fails...
    relay.wait_for(r"^\[ERROR - 23\] Unable to execute query: Lost connection to server during query$",
                   timeout=SILENCE_SECONDS + 15)
    # ...and the next poll connects afresh, which gives up too, and so on.
    relay.wait_for(r"^\[ERROR - 23\] Unable to execute query: Lost connection to server at 'handshake",
                   timeout=15, count=2)
    os.kill(server.proc.pid, signal.SIGCONT)
    insert_call(server, 2)
    assert [r["id"] for r in wait_rows(cloud, 2, timeout=20)] == ["1", "2"]
    assert relay.proc.poll() is None
    relay.assert_no_secret(e2e.TOKEN, PASSWORD)


def test_a_driver_that_waits_on_a_silent_server_ends_the_relay_with_255(server, cloud, stopped, run_relay):
    # MariaDB's ODBC driver has no time limit on reads but in its connection
    # string, and this one sets none.
    insert_call(server, 3)
    relay = run_relay(polling("odbc", server.port), env=FAST)
    wait_rows(cloud, 1)
    stopped()
    assert relay.wait_exit(CALL_LIMIT_SECONDS + 30) == 255
    level, last = relay.entries()[-1]
    assert level == "error"
    assert last == (f"[ERROR - 23] Unable to execute query: the database driver has waited "
                    f"{CALL_LIMIT_SECONDS} seconds for the server and does not give up; "
                    f"the relay ends so that it starts afresh")
    relay.assert_no_secret(e2e.TOKEN, PASSWORD)
