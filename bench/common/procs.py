"""What the benchmark drivers share: the arrival sink with a throwaway CA,
and readings of a process from /proc."""
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from certs import make_certs  # noqa: E402


def start_sink(build, work, port):
    """Starts `arrival_sink` on `port` with a CA made under `work`; returns the
    process (its standard output carries the arrivals) and an environment
    whose SSL_CERT_FILE trusts it."""
    certs = make_certs(work / "ca")
    env = {**os.environ, "SSL_CERT_FILE": certs.ca_file}
    sink = subprocess.Popen([str(build / "bench" / "arrival_sink"), str(port), certs.cert_file,
                             certs.key_file], stdout=subprocess.PIPE, text=True)
    assert sink.stdout.readline().strip() == "listening"
    return sink, env


def rss_kib(pid):
    """Resident set size of `pid` in KiB: current, peak, and the anonymous part
    (the current figure less the shared libraries' pages)."""
    fields = dict(line.split(":", 1) for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines())
    return tuple(int(fields[k].split()[0]) for k in ("VmRSS", "VmHWM", "RssAnon"))


def wait_log(path, text, timeout=20):
    deadline = time.monotonic() + timeout
    while text not in (path.read_text() if path.exists() else ""):
        if time.monotonic() > deadline:
            raise SystemExit(f"benchmark: no '{text}' in {path}")
        time.sleep(0.05)


def cpu_seconds(pid):
    """User and system CPU time of `pid` so far: a cost per file that a busy
    machine distorts less than files per second."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_by_thread_name(pid):
    """CPU seconds so far of each thread name of `pid` (summed over the
    threads of that name), from the scheduler's nanosecond counts."""
    spent = {}
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            ns = int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            continue  # the thread ended meanwhile
        spent[name] = spent.get(name, 0) + ns / 1e9
    return spent


def thread_count(pid):
    """How many threads `pid` has now."""
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("Threads:"):
            return int(line.split()[1])
    return 0
