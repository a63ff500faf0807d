"""Daylight saving time ends under a running relay (America/Chicago: at
02:00 CDT the local clock goes back to 01:00 CST) while the CAD system
stamps its rows in local time, once a second or so: the hour's stamps come
twice. Every row is delivered once: none lost, none repeated, also after
the cache's usual retention (a minute and two polls) has passed. Slow: it
waits that retention out."""
import pathlib
import sys
import zoneinfo

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from fault_support import RelayClock, offset_to  # noqa: E402
from test_database_no_loss import CallsTable, check, config  # noqa: E402

CHICAGO = zoneinfo.ZoneInfo("America/Chicago")


def test_a_fall_back_delivers_every_row_once(tmp_path, flaky_cloud, run_relay):
    clock = RelayClock(tmp_path / "faketime.rc", offset_to("2027-11-07T01:59:40", CHICAGO))
    table = CallsTable(tmp_path / "cad.db", clock=lambda: clock.local_now(CHICAGO))
    relay = run_relay(config(table), env=clock.env(TZ="America/Chicago"))
    relay.wait_for("^Database watcher started$")
    table.write_for(90)  # 20 s of the first 01:59, 70 s of the second 01:00
    counts = check("database: DST fall-back, America/Chicago, rows in local time", table,
                   flaky_cloud)
    repeated = {row: n for row, n in counts.items() if n > 1}
    assert not repeated, f"rows delivered more than once: {repeated}"
