#!/usr/bin/env python3
"""Acknowledgement benchmark driver (run through bench/ack/run.sh).

Runs the relay in flex mode against the cloud stand-in (HTTPS and its
WebSocket) and the DataExchange stand-in, once with Flex.EnableComments
false and once true. After the relay has settled (polling, and with comments
the WebSocket subscribed) it waits, then reads the resident memory."""
import argparse
import json
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "common"))
from procs import rss_kib, wait_log  # noqa: E402
from certs import make_certs  # noqa: E402
from cloud_standin import CloudStandin  # noqa: E402
from dex_standin import DexStandin  # noqa: E402

PORT = 18443  # the development cloud host the relay was built for


def idle_rss(binary, work, certs, dex, comments, settle):
    run = work / ("on" if comments else "off")
    run.mkdir()
    (run / "config.json").write_text(json.dumps({
        "Mode": "flex", "Workers": 10,
        "Cloud": {"ProviderToken": "bench-token", "DestinationId": "bench", "Server": f"localhost:{PORT}"},
        "Flex": {"DexServerHost": "127.0.0.1", "DexServerPort": dex.port, "PollingInterval": 1,
                 "QueryXML": "<Q/>", "EnableComments": comments}}))
    log = run / "relay.log"
    with open(log, "wb") as err:
        relay = subprocess.Popen([str(binary)], cwd=run, stdout=subprocess.DEVNULL, stderr=err,
                                 env={"SSL_CERT_FILE": certs.ca_file, "PATH": "/usr/bin:/bin"})
    try:
        wait_log(log, "now polling")
        if comments:
            wait_log(log, "Varnel WS opened successfully")
        time.sleep(settle)
        return rss_kib(relay.pid)
    finally:
        relay.kill()
        relay.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build directory")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds to wait before reading")
    args = parser.parse_args()
    binary = pathlib.Path(args.bin).resolve() / "dispatch-tandrel"
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        certs = make_certs(work / "ca")
        cloud = CloudStandin(certs.cert_file, certs.key_file, PORT).start()
        dex = DexStandin().start()
        try:
            off = idle_rss(binary, work, certs, dex, False, args.settle)
            on = idle_rss(binary, work, certs, dex, True, args.settle)
        finally:
            cloud.stop()
            dex.stop()
    print("idle resident memory (KiB)   VmRSS   RssAnon")
    print(f"flex, comments off          {off[0]:7d}   {off[2]:7d}")
    print(f"flex, comments on           {on[0]:7d}   {on[2]:7d}")
    print(f"difference                  {on[0] - off[0]:7d}   {on[2] - off[2]:7d}")


if __name__ == "__main__":
    sys.exit(main())
