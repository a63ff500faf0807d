#!/usr/bin/env python3
"""Flex-mode benchmark driver (run through bench/flex/run.sh).

For each response size the relay polls the DataExchange stand-in, which
answers every query with a different response of that size, and delivers
each response to a local HTTPS sink. Two runs per size:

- cycles back to back (PollingInterval 0): the relay's CPU time per cycle
  (exchange, digest, base64, JSON payload, HTTPS post);
- cycles --rss-interval seconds apart (5 by default, so that one cycle's
  delivery is over before the next begins even on a busy machine): the peak
  resident memory (VmHWM) above the relay's resident memory just before its
  first cycle, in multiples of the response size.
"""
import argparse
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "common"))
from procs import cpu_seconds, rss_kib, start_sink, wait_log  # noqa: E402

PORT = 18443  # the development cloud host the relay was built for


class Arrivals:
    """Counts the deliveries that reach the sink."""

    def __init__(self, stream):
        self.count = 0
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for _ in stream:
            with self.cond:
                self.count += 1
                self.cond.notify_all()

    def wait_for(self, n, timeout=300):
        with self.cond:
            if not self.cond.wait_for(lambda: self.count >= n, timeout):
                raise SystemExit("benchmark: deliveries stopped arriving")


def run_relay(args, work, env, dex_port, interval, name):
    run = work / name
    run.mkdir()
    config = {"Mode": "flex", "Workers": args.workers,
              "Cloud": {"ProviderToken": "bench-token", "DestinationId": "bench",
                        "Server": f"localhost:{PORT}"},
              "Flex": {"DexServerHost": "127.0.0.1", "DexServerPort": dex_port,
                       "PollingInterval": interval, "SocketTimeout": 30,
                       "QueryXML": "<Query since='@DateVal'/>"}}
    (run / "config.json").write_text(json.dumps(config))
    log = run / "relay.log"
    with open(log, "wb") as err:
        relay = subprocess.Popen([str(args.relay)], cwd=run, env=env, stdout=subprocess.DEVNULL,
                                 stderr=err)
    return relay, log


def measure(args, work, env, arrivals, size):
    dex = subprocess.Popen([sys.executable, str(ROOT / "tests" / "support" / "dex_standin.py"),
                            "--port", "0", "--unique", "--size", str(size), "--quiet"],
                           stdout=subprocess.PIPE, text=True)
    try:
        dex_port = int(dex.stdout.readline().rsplit(":", 1)[1])
        cycles = args.small_cycles if size <= 65536 else args.large_cycles

        relay, log = run_relay(args, work, env, dex_port, 0, f"cpu-{size}")
        try:
            wait_log(log, "now polling")
            base = arrivals.count
            arrivals.wait_for(base + 2)  # warmed up: connections to the sink are open
            start_cpu, start_count = cpu_seconds(relay.pid), arrivals.count
            arrivals.wait_for(start_count + cycles)
            cpu_ms = (cpu_seconds(relay.pid) - start_cpu) * 1000 / (arrivals.count - start_count)
        finally:
            relay.kill()
            relay.wait()

        relay, log = run_relay(args, work, env, dex_port, args.rss_interval, f"rss-{size}")
        try:
            wait_log(log, "now polling")
            idle = rss_kib(relay.pid)[0]  # the first cycle is an interval away
            base = arrivals.count
            arrivals.wait_for(base + args.rss_cycles)
            time.sleep(1)
            peak = rss_kib(relay.pid)[1]
        finally:
            relay.kill()
            relay.wait()
        return cpu_ms, idle, peak
    finally:
        dex.kill()
        dex.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", type=pathlib.Path, required=True, help="the build directory")
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")],
                        default=[1024, 10 * 1024 * 1024])
    parser.add_argument("--small-cycles", type=int, default=2000, help="cycles for CPU, small sizes")
    parser.add_argument("--large-cycles", type=int, default=30, help="cycles for CPU, large sizes")
    parser.add_argument("--rss-cycles", type=int, default=3, help="cycles of the memory run")
    parser.add_argument("--rss-interval", type=int, default=5,
                        help="PollingInterval of the memory run, seconds")
    parser.add_argument("--workers", type=int, default=10)
    args = parser.parse_args()
    args.bin = args.bin.resolve()
    args.relay = args.bin / "dispatch-tandrel"

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = pathlib.Path(tempfile.mkdtemp(prefix="flex-bench."))
    sink, env = start_sink(args.bin, work, PORT)
    try:
        arrivals = Arrivals(sink.stdout)
        rows = [(size, *measure(args, work, env, arrivals, size)) for size in args.sizes]
    finally:
        sink.kill()
        sink.wait()
        if not os.environ.get("BENCH_KEEP"):
            subprocess.run(["rm", "-rf", str(work)])

    print(f"\nflex-mode benchmark: {args.workers} workers; CPU over back-to-back cycles, "
          f"memory over {args.rss_cycles} cycles {args.rss_interval} s apart\n")
    print(f"{'response':>12} {'CPU ms/cycle':>12} {'idle RSS MiB':>12} {'peak RSS MiB':>12} "
          f"{'above idle MiB':>14} {'x response':>10}")
    for size, cpu_ms, idle, peak in rows:
        above = (peak - idle) / 1024
        ratio = f"{above * 1024 * 1024 / size:>10.2f}" if size >= 1 << 20 else f"{'':>10}"
        print(f"{size:>12} {cpu_ms:>12.3f} {idle / 1024:>12.1f} {peak / 1024:>12.1f} "
              f"{above:>14.1f} {ratio}")
    print("\nGoal: peak above idle below 4 x the response size for the 10 MiB response.")


if __name__ == "__main__":
    main()
