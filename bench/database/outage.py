"""Database mode through a long cloud outage (run by bench/database/outage.sh
inside a network namespace of its own). A SQLite calls table, read through
its ODBC driver, gets RATE new rows a second; the cloud stand-in answers
503 for OUTAGE seconds, then 200 again. Prints the rows written and
delivered, the time from the service's recovery to the last row delivered,
how many deliveries went through the spool, and the relay's RSS at the
start of the outage, at its end and after the spool has emptied."""
import argparse
import base64
import datetime
import json
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))
from certs import make_certs  # noqa: E402
from cloud_standin import CloudStandin, Response  # noqa: E402

PORT = 18443


def rss_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


class Service:
    """The cloud stand-in with a switch: 503 while `down`. Notes when each
    row id first arrived."""

    def __init__(self, certs):
        self.down = False
        self.arrived = {}
        self._lock = threading.Lock()
        self.standin = CloudStandin(certs.cert_file, certs.key_file, PORT)
        self.standin.responder = self._answer
        self.standin.start()

    def _answer(self, request):
        if request.method != "POST":
            return Response()
        if self.down:
            return Response(status=503)
        rows = json.loads(base64.b64decode(request.json()["file"]["data"]))
        now = time.monotonic()
        with self._lock:
            for row in rows:
                self.arrived.setdefault(row["id"], now)
        return Response()

    def missing(self, ids):
        with self._lock:
            return [i for i in ids if i not in self.arrived]


def writer(db, rate, stop, written):
    con = sqlite3.connect(db)
    while not stop.is_set():
        row_id = str(len(written) + 1)
        stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        con.execute("INSERT INTO calls VALUES (?, ?, ?)", (row_id, "Structure fire", stamp))
        con.commit()
        written.append(row_id)
        time.sleep(1 / rate)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=pathlib.Path, required=True)
    parser.add_argument("--outage", type=float, default=600, help="seconds the service answers 503")
    parser.add_argument("--rate", type=float, default=2, help="new rows a second")
    parser.add_argument("--interval", type=int, default=5, help="Database.PollingInterval")
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="outage-bench."))
    certs = make_certs(work / "ca")
    db = work / "cad.db"
    with sqlite3.connect(db) as con:
        con.execute("CREATE TABLE calls (id TEXT PRIMARY KEY, kind TEXT, created TIMESTAMP)")
    run = work / "relay"
    run.mkdir()
    (run / "config.json").write_text(json.dumps({
        "Mode": "database",
        "Cloud": {"ProviderToken": "bench-token", "DestinationId": "bench", "Server": f"localhost:{PORT}"},
        "Database": {"Type": "odbc", "OdbcUri": f"Driver=SQLite3;Database={db}",
                     "PollingInterval": args.interval, "QueryMode": "custom",
                     "Query": "SELECT id, kind FROM calls WHERE created > @DateVal"}}))
    service = Service(certs)
    written, stop = [], threading.Event()
    with open(run / "relay.log", "wb") as log:
        relay = subprocess.Popen([str((args.bin / "dispatch-tandrel").resolve())], cwd=run,
                                 stdout=subprocess.DEVNULL, stderr=log,
                                 env={"SSL_CERT_FILE": certs.ca_file, "PATH": "/usr/bin:/bin"})
    feed = threading.Thread(target=writer, args=(db, args.rate, stop, written))
    try:
        time.sleep(2)
        feed.start()
        time.sleep(3 * args.interval)
        service.down = True
        rss_start = rss_kib(relay.pid)
        time.sleep(args.outage)
        rss_end = rss_kib(relay.pid)
        spooled = len(list((run / "state" / "spool").glob("*.rec")))
        service.down = False
        recovered = time.monotonic()
        during = list(written)
        while service.missing(during) and time.monotonic() - recovered < 900:
            time.sleep(0.2)
        missing = service.missing(during)
        last = max(service.arrived[i] for i in during if i in service.arrived)
        stop.set()
        feed.join()
        while (run / "state" / "spool").exists() and any((run / "state" / "spool").glob("*.rec")) \
                and time.monotonic() - recovered < 900:
            time.sleep(0.2)
        rss_after = rss_kib(relay.pid)
        kept = sum(1 for line in (run / "relay.log").read_text().splitlines()
                   if "in the spool; sending it again" in line)
        print(f"outage {args.outage:.0f} s, {args.rate:g} rows/s, PollingInterval {args.interval}")
        print(f"rows written before recovery {len(during)}, never delivered {len(missing)}")
        print(f"deliveries kept in the spool {kept} (records at recovery: {spooled})")
        print(f"recovery to last row delivered: {last - recovered:.1f} s (goal: under 60 s)")
        print(f"relay RSS: outage start {rss_start} KiB, outage end {rss_end} KiB, spool empty {rss_after} KiB")
    finally:
        stop.set()
        relay.kill()
        relay.wait()
        service.standin.stop()


if __name__ == "__main__":
    main()
