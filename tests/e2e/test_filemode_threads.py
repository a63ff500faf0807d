"""Files keep coming while the cloud service is slow, and the relay runs
under a limit on threads (as a service manager sets one): the intake takes
every file on threads it has from the start, none is needed per file, and
every file is delivered."""
import json
import os
import resource
import shutil
import subprocess
import tempfile
import threading
import time

from conftest import RELAY_BIN, Response, make_config, parse_log, relay_env
from delivery_support import answer_deliveries, wait_deliveries

# The limit counts every thread of the user on the machine: a user of its
# own, not nobody, whom other tests run relays as at the same time.
RELAY_UID = 64731
# main, 2 workers, heartbeat, notifier, watch, event loop, intake, hand-over,
# resend, timer service: 3 to spare (libcurl's name lookups)
THREADS = 14


def test_files_need_no_thread_of_their_own_under_a_thread_limit(certs, cloud):
    work = tempfile.mkdtemp(prefix="filemode-threads.", dir="/tmp")
    relay = None
    try:
        os.chmod(work, 0o777)
        watch = os.path.join(work, "in")
        os.mkdir(watch)
        os.chmod(watch, 0o777)
        ca = shutil.copy(certs.ca_file, os.path.join(work, "ca.pem"))
        with open(os.path.join(work, "config.json"), "w") as f:
            json.dump(make_config(watch, Workers=2), f)
        release = threading.Event()
        answer_deliveries(cloud, then=Response(hold=release))

        def as_nobody_with_few_threads():
            os.setgroups([])
            os.setgid(RELAY_UID)
            os.setuid(RELAY_UID)
            resource.setrlimit(resource.RLIMIT_NPROC, (THREADS, THREADS))

        log_path = os.path.join(work, "relay.log")
        with open(log_path, "wb") as log:
            relay = subprocess.Popen([RELAY_BIN], cwd=work, env=relay_env({"SSL_CERT_FILE": ca}),
                                     stdout=subprocess.DEVNULL, stderr=log,
                                     preexec_fn=as_nobody_with_few_threads)

        def messages():
            with open(log_path, encoding="utf-8", errors="replace") as f:
                return [m for _, m in parse_log(f.read())]

        deadline = time.monotonic() + 10
        while not any(m.startswith("EVENT: CHMOD") for m in messages()):  # the watch is attached
            assert relay.poll() is None and time.monotonic() < deadline, messages()
            os.chmod(watch, 0o777)
            time.sleep(0.05)
        for n in range(20):
            with open(os.path.join(watch, f"call{n}.xml"), "wb") as f:
                f.write(f"call {n}".encode())
        # Both workers hold a file, eight more are taken ahead of them.
        deadline = time.monotonic() + 10
        while sum(m.startswith("Moving ") for m in messages()) < 10:
            assert relay.poll() is None and time.monotonic() < deadline, messages()
            time.sleep(0.05)
        release.set()
        reqs = wait_deliveries(cloud, 20, timeout=30)
        assert sorted(r.file_data() for r in reqs) == sorted(f"call {n}".encode() for n in range(20))
        assert relay.poll() is None
        assert not any(m.startswith("Unable to start") for m in messages())
    finally:
        if relay:
            relay.kill()
            relay.wait()
        shutil.rmtree(work, ignore_errors=True)
