"""Copy mode with a processing directory on a small, full file system (a
private tmpfs; CTest runs this suite in a mount namespace of its own). A copy
that does not fit must leave nothing behind, and every file must still
arrive whole; a restart must not send anything partial."""
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from conftest import e2e  # noqa: E402
from fault_support import Calls, FlakyCloud, account, report, wait_all_delivered  # noqa: E402
from filemode_support import wait_watching  # noqa: E402


def test_copies_that_do_not_fit_leave_nothing_partial(tmp_path, certs, run_relay):
    watch, processing = tmp_path / "in", tmp_path / "processing"
    watch.mkdir()
    processing.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(processing)], check=True)
    cloud = FlakyCloud(certs, e2e.DEV_PORT)
    try:
        cfg = e2e.make_config(watch, Workers=2, Files={"ProcessingPath": str(processing),
                                                       "ProcessingCopy": True})
        relay = run_relay(cfg)
        relay.wait_for(r"^Adding directory watcher for ")
        wait_watching(relay, watch)
        cloud.fault = "hold"  # copies wait in the processing directory a while
        calls = Calls(seed=3)
        for _ in range(24):
            n, data = calls.make(largest=100_000)
            (watch / f"call{n}.xml").write_bytes(data)
            time.sleep(0.05)
        times, broken, missing = wait_all_delivered(calls, cloud, timeout=120)
        assert not missing, f"not delivered: {missing}"
        assert broken == []
        time.sleep(0.5)
        assert sorted(p.name for p in processing.iterdir()) == []
        assert [m for m in relay.messages() if "no space left on device" in m], "the disk never filled"

        relay.kill()
        before = len(cloud.deliveries())
        relay = run_relay(cfg)
        relay.wait_for(r"^Initial scan completed successfully$", timeout=60)
        time.sleep(1)
        times, broken = account(calls, cloud)
        assert broken == [], "a partial copy was sent after the restart"
        report("full-disk", files=len(calls.expected), deliveries=len(cloud.deliveries()),
               after_restart=len(cloud.deliveries()) - before)
    finally:
        cloud.stop()
        subprocess.run(["umount", "-l", str(processing)])

