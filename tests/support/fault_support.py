"""Helpers for the fault suite: a cloud stand-in that can go away and come
back on the same port, files whose contents show whether they arrived whole,
a relay clock that steps, and the final account of what was delivered."""
import collections
import datetime
import random
import threading
import time

from cloud_standin import CloudStandin, Response


class FlakyCloud:
    """The stand-in behind a switchable fault: answers 503 or another status
    (with `retry_after` as its Retry-After header), refuses connections
    (nothing listens), holds answers, or never answers."""

    def __init__(self, certs, port):
        self._certs, self._port = certs, port
        self._lock = threading.Lock()
        self.fault = None          # None, "503", "hold", "hang", or a status (int)
        self.retry_after = None    # sent with a status fault
        self.hang_every = 0        # also never answer every n-th delivery (0: none)
        self.refuse_every = 0      # answer 404 to every n-th delivery (0: none)
        self._count = 0
        self._acked = []           # deliveries answered below 400
        self._standin = self._start()

    def _start(self):
        standin = CloudStandin(self._certs.cert_file, self._certs.key_file, self._port)
        standin.responder = self._answer
        return standin.start()

    def _answer(self, request):
        if request.method == "PUT":
            return Response()
        with self._lock:
            self._count += 1
            n = self._count
        response = self._choose(n)
        if not response.hang and response.status < 400:
            with self._lock:
                self._acked.append(request)
        return response

    def _choose(self, n):
        if isinstance(self.fault, int):
            return Response(status=self.fault, retry_after=self.retry_after)
        if self.fault == "503":
            return Response(status=503)
        if self.fault == "hang" or (self.hang_every and n % self.hang_every == 0):
            return Response(hang=True)
        if self.refuse_every and n % self.refuse_every == 0:
            return Response(status=404)
        if self.fault == "hold":
            return Response(delay=random.uniform(0.05, 0.4))
        return Response()

    def refuse_connections(self, seconds):
        """Nothing listens for `seconds`; held connections are dropped."""
        self._standin.stop()
        time.sleep(seconds)
        self._standin = self._start()

    def stop(self):
        self._standin.stop()

    def deliveries(self):
        """The deliveries the service acknowledged (an answer below 400)."""
        with self._lock:
            return list(self._acked)

    def attempts(self):
        with self._lock:
            return self._count


class Calls:
    """Files with unique contents: `<call id=N>`, filler, `</call id=N>`."""

    def __init__(self, seed=1):
        self.expected = {}  # id -> bytes
        self._rand = random.Random(seed)
        self._next = 0

    def make(self, largest=3000):
        self._next += 1
        n = self._next
        size = self._rand.randint(10, largest)
        filler = (b"abcdefghij\n" * (size // 11 + 1))[:size]
        data = b"<call id=%d>" % n + filler + b"</call id=%d>\n" % n
        self.expected[n] = data
        return n, data


def account(calls, cloud):
    """({id: times delivered whole}, [contents that match no file whole])."""
    whole = {data: n for n, data in calls.expected.items()}
    times = collections.Counter()
    broken = []
    for request in cloud.deliveries():
        try:
            data = request.file_data()
        except (ValueError, KeyError):
            broken.append(request.body[:80])
            continue
        if data in whole:
            times[whole[data]] += 1
        else:
            broken.append(data[:80])
    return times, broken


def wait_all_delivered(calls, cloud, timeout):
    deadline = time.monotonic() + timeout
    while True:
        times, broken = account(calls, cloud)
        missing = sorted(set(calls.expected) - set(times))
        if not missing or time.monotonic() > deadline:
            return times, broken, missing
        time.sleep(0.5)


LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


class RelayClock:
    """The relay's wall clock under libfaketime: real time plus an offset in
    whole seconds that the test changes while the relay runs (read afresh at
    every call). The monotonic clock is left alone, as an NTP step leaves it."""

    def __init__(self, path, offset=0):
        self.path = path
        self.set(offset)

    def set(self, offset):
        self.offset = offset
        tmp = self.path.with_suffix(".tmp")
        tmp.write_text(f"{offset:+d}\n")
        tmp.replace(self.path)

    def env(self, **extra):
        return {"LD_PRELOAD": LIBFAKETIME, "FAKETIME_TIMESTAMP_FILE": str(self.path),
                "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1", **extra}

    def local_now(self, zone):
        """The relay's local time in `zone`, without the zone (as a CAD
        system on the same clock stamps its rows)."""
        return datetime.datetime.fromtimestamp(time.time() + self.offset, zone).replace(tzinfo=None)


def offset_to(local_text, zone):
    """The offset that puts the relay's clock at `local_text` in `zone` now (a
    local time that comes twice: the first time)."""
    target = datetime.datetime.fromisoformat(local_text).replace(tzinfo=zone).timestamp()
    return round(target - time.time())


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def report(name, **figures):
    """One line per test in faults-report.txt (in the directory CTest runs in)."""
    line = name + ": " + ", ".join(f"{k}={v}" for k, v in figures.items())
    print(line)
    with open("faults-report.txt", "a") as f:
        f.write(line + "\n")
