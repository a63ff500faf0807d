"""The relay's wall clock steps, as NTP steps it, while its monotonic clock
runs on (libfaketime, its time read from a file the test rewrites), and its
local time springs forward an hour. Database mode, rows stamped in local
time once a second or so: no row is lost, and polling goes on after a step
back; so do the Flex polls."""
import pathlib
import sys
import zoneinfo

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from fault_support import RelayClock, offset_to  # noqa: E402
from flex_support import ENV  # noqa: E402
from test_database_no_loss import CallsTable, check, config  # noqa: E402
from test_flex_no_loss import config as flex_config, server  # noqa: E402,F401  (a fixture)

CHICAGO = zoneinfo.ZoneInfo("America/Chicago")


def test_a_step_of_two_hours_forward_and_back_loses_no_row(tmp_path, flaky_cloud, run_relay):
    # The database's clock is right: the table stamps with the real time.
    table = CallsTable(tmp_path / "cad.db")
    clock = RelayClock(tmp_path / "faketime.rc")
    relay = run_relay(config(table), env=clock.env())
    relay.wait_for("^Database watcher started$")
    table.write_for(3)
    clock.set(7200)
    relay.wait_for("^The system clock moved ahead by 2h0m0s; the poll window keeps to the time "
                   "that really passed, 2h0m0s behind the clock$")
    table.write_for(6, seed=2)
    clock.set(0)
    relay.wait_for("^The system clock moved back by 2h0m0s; the poll window follows the clock$")
    polls = len(relay.wait_for("^Executing query "))
    table.write_for(4, seed=3)  # polled after the step back
    counts = check("database: the relay's clock 2 h ahead for 6 s, then back", table, flaky_cloud)
    assert len(relay.wait_for("^Executing query ")) >= polls + 3
    # The window never left real time, so it read nothing twice.
    assert all(n == 1 for n in counts.values()), counts


def test_a_spring_forward_skips_no_row(tmp_path, flaky_cloud, run_relay):
    # 2027-03-14: at 02:00 CST the local clock goes to 03:00 CDT. The relay
    # and the database share the clock, and the rows are stamped in local time.
    clock = RelayClock(tmp_path / "faketime.rc", offset_to("2027-03-14T01:59:52", CHICAGO))
    table = CallsTable(tmp_path / "cad.db", clock=lambda: clock.local_now(CHICAGO))
    relay = run_relay(config(table), env=clock.env(TZ="America/Chicago"))
    relay.wait_for("^Database watcher started$")
    table.write_for(16)
    assert table.clock().hour == 3
    check("database: spring-forward, America/Chicago, rows in local time", table, flaky_cloud)


def test_flex_polls_go_on_after_the_clock_steps_back(tmp_path, server, flaky_cloud, run_relay):
    clock = RelayClock(tmp_path / "faketime.rc", 7200)
    run_relay(flex_config(server.dex), env=clock.env(**ENV))
    server.dex.wait_requests(3)
    clock.set(0)
    server.dex.wait_requests(len(server.dex.requests) + 3, timeout=6)
    server.check("flex: the relay's clock set back 2 h", flaky_cloud)
