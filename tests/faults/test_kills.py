"""Bursts of files while the relay is killed (SIGKILL) at random moments and
started again at once. After the last start, without another, every file
must have arrived whole at least once and nothing may stay on disk."""
import pathlib
import random
import signal
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from conftest import e2e  # noqa: E402
from fault_support import Calls, FlakyCloud, report, wait_all_delivered  # noqa: E402

FAST = {"TANDREL_TEST_TIME_SCALE": "0.02"}
BURSTS, PER_BURST = 8, 50


def test_no_file_is_lost_to_kills_during_bursts(tmp_path, certs, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    cloud = FlakyCloud(certs, e2e.DEV_PORT)
    rand = random.Random(11)
    calls = Calls(seed=11)
    cfg = e2e.make_config(watch, Workers=4)
    try:
        cloud.fault = "hold"  # deliveries under way when the kill comes
        relay = run_relay(cfg, env=FAST)
        started = time.monotonic()
        for _ in range(BURSTS):
            def write():
                for _ in range(PER_BURST):
                    n, data = calls.make()
                    (watch / f"call{n}.xml").write_bytes(data)
                    time.sleep(rand.uniform(0, 0.02))
            writer = threading.Thread(target=write)
            writer.start()
            time.sleep(rand.uniform(0.05, 1.0))
            relay.proc.send_signal(signal.SIGKILL)
            relay.proc.wait()
            relay = run_relay(cfg, env=FAST)
            writer.join()
        cloud.fault = None
        times, broken, missing = wait_all_delivered(calls, cloud, timeout=120)
        assert not missing, f"not delivered: {missing[:20]} ({len(missing)})"
        assert broken == [], "contents that match no file whole"
        deadline = time.monotonic() + 10
        while [p for p in watch.rglob("*") if p.is_file()] and time.monotonic() < deadline:
            time.sleep(0.2)
        left = [p for p in watch.rglob("*") if p.is_file()]
        assert left == [], f"still on disk: {left[:10]}"
        report("kills", files=len(calls.expected), kills=BURSTS,
               duplicates=sum(t - 1 for t in times.values()),
               seconds=round(time.monotonic() - started))
    finally:
        cloud.stop()
