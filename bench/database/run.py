"""Database benchmark driver (run by bench/database/run.sh inside a network
namespace of its own): a private MariaDB server with one table of ROWS rows
of 10 columns, the poll on its own (database_bench), then the real relay
polling the same table and delivering to a local HTTPS sink, for its peak
RSS."""
import argparse
import json
import os
import pathlib
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))
from certs import make_certs  # noqa: E402
from mariadb_server import PASSWORD, USER, MariaDbServer  # noqa: E402

PORT = 18443

TABLE = """
CREATE TABLE calls (id INT PRIMARY KEY, kind VARCHAR(40), address VARCHAR(80), unit VARCHAR(10),
  priority INT, lat DOUBLE, lon DOUBLE, notes TEXT, received DATETIME, created DATETIME);
INSERT INTO calls SELECT seq, 'Structure fire', CONCAT(seq, ' Main St & 3rd Ave'), CONCAT('E', seq % 100),
  seq % 5, 45 + seq / 1e6, -93 - seq / 1e6, 'Caller reports smoke <2nd floor>', NOW() - INTERVAL 1 HOUR,
  NOW() - INTERVAL 1 HOUR FROM seq_1_to_{rows};
"""


FIRST_POLL = re.compile(r"first poll, every row new: ([\d.]+) s from the query to the item taken, ([\d.]+) s CPU")


def poll_alone(args, server):
    """The seconds and CPU seconds of database_bench's first poll."""
    out = subprocess.run([str(args.bin / "bench" / "database_bench"), str(server.port), USER, PASSWORD, "bench"],
                         check=True, capture_output=True, text=True).stdout
    m = FIRST_POLL.search(out)
    return float(m.group(1)), float(m.group(2))


def client_quick(server):
    """The seconds and CPU seconds of the MariaDB client fetching the same
    rows row by row (--quick), over TCP as the relay does, its output
    thrown away."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run([shutil.which("mariadb") or shutil.which("mysql"), "--no-defaults", "--protocol=TCP", "-h127.0.0.1",
                    f"-P{server.port}", f"-u{USER}", f"-p{PASSWORD}", "--quick", "--batch", "--skip-column-names",
                    "bench", "-e", "SELECT * FROM calls WHERE created > '1970-01-01 00:00:00'"],
                   check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


def against_client(args, server):
    """The first poll and the client in turn, --rounds times each."""
    polls, quick, ratios = [], [], []
    for _ in range(args.rounds):
        polls.append(poll_alone(args, server))
        quick.append(client_quick(server))
        ratios.append(polls[-1][0] / quick[-1][0])
    med = statistics.median
    print(f"first poll against `mariadb --quick` on the same rows, {args.rounds} rounds in turn (medians): "
          f"poll {med(p[0] for p in polls):.3f} s, {med(p[1] for p in polls):.3f} s CPU; "
          f"client {med(q[0] for q in quick):.3f} s, {med(q[1] for q in quick):.3f} s CPU; "
          f"time ratio {med(ratios):.2f} (each round: {', '.join(f'{r:.2f}' for r in ratios)})", flush=True)


def peak_rss_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def relay_run(args, server, work, certs):
    run = work / "relay"
    run.mkdir()
    config = {"Mode": "database", "Workers": 1,
              "Cloud": {"ProviderToken": "bench-token", "DestinationId": "bench", "Server": f"localhost:{PORT}"},
              "Database": {"Type": "mysql", "Host": "127.0.0.1", "Port": server.port, "User": USER,
                           "Password": PASSWORD, "DatabaseName": "bench", "PollingInterval": 1,
                           "TimeOffset": 86400, "QueryMode": "simple", "Table": "calls", "DateCol": "created"}}
    (run / "config.json").write_text(json.dumps(config))
    sink = subprocess.Popen([str((args.bin / "bench" / "arrival_sink").resolve()), str(PORT), certs.cert_file, certs.key_file],
                            stdout=subprocess.PIPE, text=True)
    relay = None
    try:
        assert sink.stdout.readline().strip() == "listening"
        with open(run / "relay.log", "wb") as err:
            relay = subprocess.Popen([str((args.bin / "dispatch-tandrel").resolve())], cwd=run, stdout=subprocess.DEVNULL,
                                     stderr=err, env={"SSL_CERT_FILE": certs.ca_file, "PATH": "/usr/bin:/bin"})
        line = sink.stdout.readline()  # "bench <ns>": the rows arrived
        assert line.startswith("bench "), line
        time.sleep(0.5)
        return peak_rss_kib(relay.pid)
    finally:
        if relay:
            relay.kill()
            relay.wait()
        sink.kill()
        sink.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=pathlib.Path, required=True)
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--extra", default="100000,1000000",
                        help="entries added to the cache between the duplicate polls")
    parser.add_argument("--rounds", type=int, default=5,
                        help="first polls and `mariadb --quick` runs, in turn, for their comparison")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="database-bench.") as tmp:
        work = pathlib.Path(tmp)
        certs = make_certs(work / "ca")
        server = MariaDbServer(work / "mariadb").start()
        try:
            server.sql("CREATE DATABASE bench")
            server.sql(TABLE.format(rows=args.rows), database="bench")
            print(f"table calls: {args.rows} rows of 10 columns", flush=True)
            subprocess.run([str(args.bin / "bench" / "database_bench"), str(server.port), USER, PASSWORD, "bench",
                            *args.extra.split(",")], check=True,
                           env={**os.environ, "DATABASE_BENCH_SERVER_PID": str(server.proc.pid)})
            against_client(args, server)
            peak = relay_run(args, server, work, certs)
            print(f"relay, one poll of {args.rows} new rows delivered: peak RSS {peak / 1024:.0f} MiB", flush=True)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
