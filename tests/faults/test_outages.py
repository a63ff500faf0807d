"""A thousand-odd files while the cloud service fails in every way it can:
answers 503 for a while, refuses connections, holds answers, never answers
some connections and refuses some files; meanwhile writers pause between
writes and use names again. With one relay run and no restart, every file
must arrive whole, nothing may stay on disk, and memory must not grow."""
import pathlib
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from conftest import e2e  # noqa: E402
from fault_support import Calls, FlakyCloud, account, report, rss_kib, wait_all_delivered  # noqa: E402

# The relay's long pauses fifty times shorter: no progress for 2.4 s fails an
# attempt, failed files go again after 1.2 s doubling to 18 s, sweeps every 6 s.
FAST = {"TANDREL_TEST_TIME_SCALE": "0.02"}
ROUNDS = 3


def burst(calls, watch, count):
    for _ in range(count):
        n, data = calls.make()
        (watch / f"call{n}.xml").write_bytes(data)
        time.sleep(0.002)


def pausing_writer(calls, watch, pieces):
    n, data = calls.make()
    cut = sorted({len(data) * k // pieces for k in range(1, pieces)})
    with open(watch / f"slow{n}.xml", "wb") as f:
        start = 0
        for end in cut + [len(data)]:
            f.write(data[start:end])
            f.flush()
            start = end
            time.sleep(0.05 * pieces)


def reused_name(calls, watch, versions):
    path = watch / "reused.xml"
    for _ in range(versions):
        _, data = calls.make()
        path.write_bytes(data)
        deadline = time.monotonic() + 10
        while path.exists() and time.monotonic() < deadline:  # until moved away
            time.sleep(0.01)


def one_round(calls, cloud, watch):
    burst(calls, watch, 60)
    cloud.fault = "503"
    burst(calls, watch, 50)
    time.sleep(1.5)
    cloud.fault = None
    outage = threading.Thread(target=cloud.refuse_connections, args=(2.0,))
    outage.start()
    burst(calls, watch, 50)
    outage.join()
    writers = [threading.Thread(target=pausing_writer, args=(calls, watch, k)) for k in (2, 3, 4)]
    writers.append(threading.Thread(target=reused_name, args=(calls, watch, 8)))
    for w in writers:
        w.start()
    cloud.fault = "hold"
    burst(calls, watch, 60)
    cloud.fault = None
    for w in writers:
        w.join()
    burst(calls, watch, 60)


def test_every_file_arrives_whole_through_outages(tmp_path, certs, run_relay):
    watch = tmp_path / "in"
    watch.mkdir()
    cloud = FlakyCloud(certs, e2e.DEV_PORT)
    try:
        cloud.hang_every, cloud.refuse_every = 41, 53
        relay = run_relay(e2e.make_config(watch, Workers=4), env=FAST)
        relay.wait_for(r"^Adding directory watcher for ")
        calls = Calls(seed=7)
        started = time.monotonic()
        rss = []
        for _ in range(ROUNDS):
            one_round(calls, cloud, watch)
            times, broken, missing = wait_all_delivered(calls, cloud, timeout=90)
            assert not missing, f"not delivered: {missing[:20]} ({len(missing)})"
            rss.append(rss_kib(relay.proc.pid))
        cloud.hang_every = cloud.refuse_every = 0
        time.sleep(1)
        times, broken = account(calls, cloud)
        assert broken == [], "contents that match no file whole"
        left = [p for p in watch.rglob("*") if p.is_file()]
        assert left == [], f"still on disk: {left[:10]}"
        assert relay.proc.poll() is None
        report("outages", files=len(calls.expected), attempts=cloud.attempts(),
               duplicates=sum(t - 1 for t in times.values()),
               seconds=round(time.monotonic() - started), rss_kib_per_round=rss)
        # The first round warms up threads, buffers and the cache; later
        # rounds of the same load must not need more.
        assert rss[-1] <= rss[0] * 1.25 + 4096, f"memory grew: {rss} KiB"
    finally:
        cloud.stop()
