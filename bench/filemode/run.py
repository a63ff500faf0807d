#!/usr/bin/env python3
"""File-mode benchmark driver (run through bench/filemode/run.sh).

Writes files into the watched directory of a running relay that delivers to
a local HTTPS sink, and reports files per second, the latency from a file's
close to its request's arrival at the sink, the relay's CPU time per file, its
threads during a burst, and its resident memory, also while large files go.
The same load then goes through a naive shell relay (inotifywait and one
curl process per file), and a plain libcurl loop posts payloads of the same
size with the same concurrency: the ceiling.
"""
import argparse
import itertools
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "common"))
from procs import cpu_by_thread_name, cpu_seconds, rss_kib, start_sink, thread_count, wait_log  # noqa: E402

PORT = 18443  # the development cloud host the relay was built for
URL = f"https://localhost:{PORT}/api/2.2/dispatch/bench?providerToken=bench-token"


class Arrivals:
    """Arrival times at the sink, by file base name."""

    def __init__(self, stream):
        self.at = {}
        self.count = 0
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            name, ns = line.split()
            with self.cond:
                self.at[name] = int(ns)
                self.count += 1
                self.cond.notify_all()

    def wait(self, predicate, timeout=120):
        """Waits, under the lock, until predicate() holds."""
        with self.cond:
            if not self.cond.wait_for(predicate, timeout):
                raise SystemExit("benchmark: deliveries stopped arriving")


SERIALS = itertools.count()


def write_file(watch, name, size):
    """Writes a file of `size` bytes with unique content; returns its close time."""
    head = b"%012d " % next(SERIALS)
    with open(watch / name, "wb") as f:
        f.write(head + b"x" * max(0, size - len(head)))
    return time.time_ns()


def latency_run(arrivals, watch, prefix, count, size):
    """One file at a time: each is written once the previous has arrived."""
    closes = {}
    for i in range(count):
        name = f"{prefix}{i}"
        closes[name] = write_file(watch, name, size)
        arrivals.wait(lambda: name in arrivals.at)
        time.sleep(0.005)
    return [(arrivals.at[n] - c) / 1e6 for n, c in closes.items()]


def throughput_run(arrivals, watch, prefix, count, size, window):
    """Files as fast as the relay takes them, at most `window` not yet arrived."""
    closes = {}
    base = arrivals.count
    for i in range(count):
        arrivals.wait(lambda: i - (arrivals.count - base) < window)
        name = f"{prefix}{i}"
        closes[name] = write_file(watch, name, size)
    arrivals.wait(lambda: arrivals.count - base >= count)
    seconds = (max(arrivals.at[n] for n in closes) - min(closes.values())) / 1e9
    return count / seconds, [(arrivals.at[n] - c) / 1e6 for n, c in closes.items()]


class ThreadPeak:
    """The most threads `pid` had at once while in use, read every 2 ms."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0, threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)

    def _sample(self):
        while not self.done.wait(0.002):
            self.peak = max(self.peak, thread_count(self.pid))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def burst_run(arrivals, watch, prefix, count, size):
    """`count` files written as fast as the driver can, none waited for."""
    base = arrivals.count
    for i in range(count):
        write_file(watch, f"{prefix}{i}", size)
    arrivals.wait(lambda: arrivals.count - base >= count, timeout=600)


def big_run(arrivals, watch, pid, prefix, count, size):
    """Peak resident memory above the resident memory before, in KiB, while
    `count` files of `size` bytes are written at once and delivered."""
    time.sleep(1)  # the earlier deliveries have settled
    before = rss_kib(pid)[0]
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")
    base = arrivals.count
    for i in range(count):
        write_file(watch, f"{prefix}{i}", size)
    arrivals.wait(lambda: arrivals.count - base >= count, timeout=600)
    time.sleep(0.5)
    return rss_kib(pid)[1] - before


def backlog_run(arrivals, watch, pid, prefix, count, size):
    """`count` files written while the relay is stopped (SIGSTOP), so that
    all wait for it at once: files per second from its continuing (SIGCONT)
    to the last arrival, and the relay's CPU microseconds per file meanwhile
    (the driver is done writing: only the sink shares the cores)."""
    base = arrivals.count
    os.kill(pid, signal.SIGSTOP)
    try:
        for i in range(count):
            write_file(watch, f"{prefix}{i}", size)
    finally:
        cpu = cpu_seconds(pid)
        start = time.time_ns()
        os.kill(pid, signal.SIGCONT)
    arrivals.wait(lambda: arrivals.count - base >= count, timeout=600)
    rate = count / ((max(arrivals.at[f"{prefix}{i}"] for i in range(count)) - start) / 1e9)
    return rate, (cpu_seconds(pid) - cpu) * 1e6 / count


def callgrind_totals(path):
    """The instructions (Ir) a callgrind output file counts in all."""
    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith("totals:"):
            return int(line.split()[1])
    raise SystemExit(f"benchmark: no totals in {path}")


def relay_directory(run, args):
    """Makes `run` a file-mode relay's working directory, its configuration
    watching run/in, and returns the watched directory."""
    watch = run / "in"
    watch.mkdir(parents=True)
    config = {"Mode": "file", "Workers": args.workers,
              "Cloud": {"ProviderToken": "bench-token", "DestinationId": "bench", "Server": f"localhost:{PORT}"},
              "Files": {"Path": str(watch)}}
    (run / "config.json").write_text(json.dumps(config))
    return watch


def callgrind_relay(arrivals, work, env, args):
    """User-space instructions per 1 KiB file of a relay under callgrind,
    counted only while `--callgrind` files go through (after a warm-up,
    in the throughput run's form)."""
    run = work / "callgrind"
    watch = relay_directory(run, args)
    out, log = run / "callgrind.out", run / "relay.log"
    with open(log, "wb") as err:
        relay = subprocess.Popen(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                                  f"--callgrind-out-file={out}", str(args.relay)],
                                 cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=err)
    try:
        wait_log(log, "Adding directory watcher", timeout=120)
        time.sleep(2)
        throughput_run(arrivals, watch, "cg-warm-", 200, 1024, args.window)
        subprocess.run(["callgrind_control", "-i", "on", str(relay.pid)], check=True, capture_output=True)
        throughput_run(arrivals, watch, "cg-", args.callgrind, 1024, args.window)
        subprocess.run(["callgrind_control", "-i", "off", str(relay.pid)], check=True, capture_output=True)
        relay.send_signal(signal.SIGTERM)
        relay.wait(timeout=120)
    finally:
        if relay.poll() is None:
            relay.kill()
            relay.wait()
    return callgrind_totals(out) / args.callgrind


def callgrind_ceiling(env, args):
    """User-space instructions per post of the libcurl loop: the difference
    between runs of 2N and N posts, so that its set-up (TLS contexts,
    connections) drops out."""
    counts = []
    for n in (args.callgrind, 2 * args.callgrind):
        out = pathlib.Path(tempfile.mkdtemp(prefix="callgrind-ceiling.")) / "out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", str(args.ceiling), URL,
                        str(n), str(args.workers), "1024"], env=env, check=True, capture_output=True)
        counts.append(callgrind_totals(out))
        shutil.rmtree(out.parent)
    return (counts[1] - counts[0]) / args.callgrind


# The system calls counted one by one; "all" counts every one.
SYSCALLS = ["futex", "write", "writev", "read", "newfstatat", "statx", "openat", "close", "renameat2",
            "unlinkat", "unlink", "poll", "ppoll", "epoll_wait", "recvfrom", "sendto", "getpid",
            "newuname", "clock_nanosleep", "mmap", "munmap", "madvise", "mprotect", "brk", "clone3"]


def syscalls_per_file(path, files):
    """The system calls and context switches counted by `perf stat`
    (tracepoints, all threads), per delivered file, most frequent first."""
    calls = []
    for line in pathlib.Path(path).read_text().splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[0].isdigit():
            name = ("all" if fields[2] == "raw_syscalls:sys_enter" else
                    fields[2] if fields[2] == "context-switches" else fields[2].rsplit("_enter_", 1)[1])
            calls.append((name, int(fields[0]) / files))
    return sorted(calls, key=lambda c: -c[1])


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def load(arrivals, watch, tag, args, pid=None):
    """The latency and throughput runs for each file size; rows of results,
    with the CPU milliseconds per file of the throughput run when `pid` is
    the one process doing the work."""
    rows = []
    for size in args.sizes:
        lat = latency_run(arrivals, watch, f"{tag}-l{size}-", args.latency_files, size)
        cpu = cpu_seconds(pid) if pid else None
        by_name = cpu_by_thread_name(pid) if pid else None
        shared = (time.process_time(), cpu_seconds(args.sink_pid))
        profile = None
        if pid and size == args.sizes[0] and (args.perf or args.syscalls):
            profile = subprocess.Popen(
                ["perf", "record", "-q", "-g", "-F", "2000", "-p", str(pid), "-o", args.perf] if args.perf
                else ["perf", "stat", "-x,", "-p", str(pid), "-o", args.syscalls,
                      "-e", ",".join(["context-switches", "raw_syscalls:sys_enter"] + [f"syscalls:sys_enter_{c}" for c in SYSCALLS])],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        rate, loaded = throughput_run(arrivals, watch, f"{tag}-t{size}-", args.files, size, args.window)
        if profile:
            profile.send_signal(signal.SIGINT)
            profile.wait()
            if args.syscalls and not args.perf:
                args.syscall_map = syscalls_per_file(args.syscalls, args.files)
        cpu_ms = (cpu_seconds(pid) - cpu) * 1000 / args.files if pid else None
        if pid:
            after = cpu_by_thread_name(pid)
            args.thread_cpu_us[size] = {name: (after[name] - by_name.get(name, 0)) * 1e6 / args.files
                                        for name in after}
            # What the driver and the sink took meanwhile, on the cores the relay used too.
            args.shared_cpu_us[size] = ((time.process_time() - shared[0]) * 1e6 / args.files,
                                        (cpu_seconds(args.sink_pid) - shared[1]) * 1e6 / args.files)
        rows.append((size, rate, percentile(lat, 0.5), percentile(lat, 0.99),
                     percentile(loaded, 0.5), percentile(loaded, 0.99), cpu_ms))
    return rows


def bench_relay(arrivals, work, env, args):
    run = work / "relay"
    watch = relay_directory(run, args)
    log = run / "relay.log"
    with open(log, "wb") as err:
        relay = subprocess.Popen([str(args.relay)], cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=err)
    try:
        wait_log(log, "Adding directory watcher")
        time.sleep(2)
        memory = {"idle": rss_kib(relay.pid)}
        rows = load(arrivals, watch, "relay", args, relay.pid)
        memory["after load"] = rss_kib(relay.pid)
        threads = {}
        if args.backlog:
            args.backlog_rate = backlog_run(arrivals, watch, relay.pid, "backlog-", args.backlog, 1024)
        if args.burst:
            with ThreadPeak(relay.pid) as peak:
                burst_run(arrivals, watch, "burst-", args.burst, 1024)
            threads["burst"] = peak.peak
        if args.cache_entries:
            # The peak of this phase alone: 1 KiB files, the cache growing.
            pathlib.Path(f"/proc/{relay.pid}/clear_refs").write_text("5")
            throughput_run(arrivals, watch, "cache-", args.cache_entries, 1024, args.window)
            memory["cache"] = rss_kib(relay.pid)
        big = {}
        if args.big_mib:
            size = args.big_mib << 20
            big[1] = big_run(arrivals, watch, relay.pid, "big-", 1, size)
            big[3] = big_run(arrivals, watch, relay.pid, "big3-", 3, size)
        return rows, memory, threads, big
    finally:
        relay.kill()
        relay.wait()


def bench_naive(arrivals, work, env, args):
    watch = work / "naive"
    watch.mkdir()
    naive = subprocess.Popen([str(ROOT / "bench" / "filemode" / "naive_relay.sh"), str(watch), URL,
                              str(args.workers)], env=env, start_new_session=True)
    try:
        time.sleep(1)  # inotifywait sets up its watch
        return load(arrivals, watch, "naive", args)
    finally:
        os.killpg(naive.pid, 9)
        naive.wait()


def bench_ceiling(env, args):
    """The best of three runs per size: one run swings widely on a shared
    machine, and the best is the hardest figure for the relay to match."""
    out = {}
    for size in args.sizes:
        runs = [subprocess.run([str(args.ceiling), URL, str(args.files), str(args.workers), str(size)],
                               env=env, check=True, capture_output=True, text=True) for _ in range(3)]
        # Files per second: the best run; CPU per post: the lowest.
        out[size] = (max(float(r.stdout.split()[0]) for r in runs),
                     min(float(r.stdout.split()[1]) for r in runs))
    return out


def bench_floor(work, args):
    """CPU microseconds per file of the per-file work alone, by phase (see
    floor_bench.cpp), for each size."""
    out = {}
    for size in args.sizes:
        where = pathlib.Path(tempfile.mkdtemp(prefix=f"floor{size}-", dir=work))
        run = subprocess.run([str(args.floor), str(where), str(args.files), str(size)],
                             check=True, capture_output=True, text=True)
        out[size] = dict((name, float(us)) for name, us in (line.split() for line in run.stdout.splitlines()))
    return out


def report(relay_rows, memory, threads, big, naive_rows, ceiling, floor, args):
    print(f"\nfile-mode benchmark: {args.files} files per size at most {args.window} in flight, "
          f"{args.latency_files} one at a time; {args.workers} workers\n")
    print(f"{'':18} {'size':>6} {'files/s':>8} {'of ceiling':>10} {'p50 ms':>7} {'p99 ms':>7} "
          f"{'p50 loaded':>10} {'p99 loaded':>10} {'CPU ms/file':>11}")
    for label, rows in (("relay", relay_rows), ("naive shell relay", naive_rows)):
        for size, rate, p50, p99, lp50, lp99, cpu_ms in rows:
            cpu = f"{cpu_ms:>11.3f}" if cpu_ms is not None else f"{'':>11}"
            print(f"{label:18} {size:>6} {rate:>8.0f} {rate / ceiling[size][0]:>10.2f} {p50:>7.1f} "
                  f"{p99:>7.1f} {lp50:>10.1f} {lp99:>10.1f} {cpu}")
    for size, (rate, cpu_us) in ceiling.items():
        print(f"{'libcurl ceiling':18} {size:>6} {rate:>8.0f} {1:>10.2f} {'':>7} {'':>7} {'':>10} {'':>10} "
              f"{cpu_us / 1000:>11.3f}")
    print()
    for size, rate, _, _, _, _, cpu_ms in relay_rows:
        relay_us, post_us = cpu_ms * 1000, ceiling[size][1]
        print(f"relay CPU per {size} B file: {relay_us:.0f} us, "
              f"{relay_us / post_us:.2f} times the ceiling's per post")
        phases = floor[size]
        print(f"  floor of the per-file work without HTTPS (floor_bench, one thread): "
              f"{phases['total']:.0f} us (" +
              ", ".join(f"{name} {us:.1f}" for name, us in phases.items()
                        if name not in ("total", "handoff")) + ")")
        print(f"  relay / (ceiling's post + floor) = {relay_us:.0f} / ({post_us:.0f} + {phases['total']:.0f}) "
              f"= {relay_us / (post_us + phases['total']):.2f}; (post + floor) / post = "
              f"{(post_us + phases['total']) / post_us:.2f}")
        print(f"  one hand-over of an item to a thread waiting for it: {phases['handoff']:.1f} us of CPU")
        print("  relay CPU per file by thread (us): " +
              ", ".join(f"{name} {us:.0f}" for name, us in
                        sorted(args.thread_cpu_us[size].items(), key=lambda t: -t[1]) if us >= 0.5))
        driver_us, sink_us = args.shared_cpu_us[size]
        print(f"  files/s {rate / ceiling[size][0]:.2f} of the ceiling, while on the same "
              f"{os.cpu_count()} cores the driver took {driver_us:.0f} us and the sink {sink_us:.0f} us "
              f"of CPU per file (the ceiling had them to itself)")
    if args.syscall_map:
        print(f"relay system calls and context switches per {args.sizes[0]} B file (perf stat, all threads):")
        for name, per_file in args.syscall_map:
            if per_file >= 0.01:
                print(f"  {name:<18} {per_file:>7.2f}")
    workers = args.workers
    if "burst" in threads:
        print(f"relay threads during a burst of {args.burst} files: peak {threads['burst']} "
              f"(Workers + 16 = {workers + 16})")
    for count, peak in big.items():
        print(f"relay RSS peak above before with {count} file(s) of {args.big_mib} MiB at once: "
              f"{peak / 1024:.0f} MiB, {peak / 1024 / args.big_mib:.2f} times one file")
    if args.backlog:
        rate, cpu_us = args.backlog_rate
        against = f", {cpu_us / ceiling[1024][1]:.2f} times the ceiling's per post" if 1024 in ceiling else ""
        print(f"relay from a backlog of {args.backlog} files of 1024 B (written while it was stopped): "
              f"{rate:.0f} files/s, {cpu_us:.0f} us of CPU per file{against}")
    if args.instructions:
        relay_ir, post_ir = args.instructions
        print(f"user instructions per 1024 B file (callgrind, {args.callgrind} files): relay {relay_ir / 1000:.1f}k; "
              f"libcurl post {post_ir / 1000:.1f}k; {relay_ir / post_ir:.2f} times the post")
    elif args.callgrind:
        print("user instructions per file: not counted, install valgrind (callgrind) for them")
    print()
    for when, label in (("idle", "idle"), ("after load", "after the load above"),
                        ("cache", f"while {args.cache_entries} more 1 KiB files went through "
                                  "(peak of that phase alone)")):
        if when in memory:
            now, peak, anon = (kib / 1024 for kib in memory[when])
            print(f"relay RSS {label}: {now:.1f} MiB (peak {peak:.1f} MiB; anonymous {anon:.1f} MiB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", type=pathlib.Path, required=True, help="the build directory")
    parser.add_argument("--files", type=int, default=2000, help="files per size in the throughput run")
    parser.add_argument("--latency-files", type=int, default=200)
    parser.add_argument("--workers", type=int, default=10)
    parser.add_argument("--window", type=int, default=256, help="files written but not yet arrived, at most")
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")], default=[1024, 65536])
    parser.add_argument("--cache-entries", type=int, default=100000)
    parser.add_argument("--burst", type=int, default=10000, help="1 KiB files written at once (0: none)")
    parser.add_argument("--backlog", type=int, default=5000,
                        help="1 KiB files written while the relay is stopped, then taken at once (0: none)")
    parser.add_argument("--callgrind", type=int, default=1000,
                        help="1 KiB files counted under callgrind for the user instructions per file (0: none)")
    parser.add_argument("--big-mib", type=int, default=200, help="size of the large files in MiB (0: none)")
    parser.add_argument("--perf", help="record the relay with `perf record` into this file during the "
                        "throughput run of the first size")
    parser.add_argument("--syscalls", help="count the relay's system calls and context switches with `perf stat` into this "
                        "file during the throughput run of the first size, and report them per file "
                        "(not with --perf; the CPU figures of that run then include the tracing)")
    parser.add_argument("--relay-only", action="store_true", help="leave out the naive shell relay")
    args = parser.parse_args()
    args.bin = args.bin.resolve()
    args.relay = args.bin / "dispatch-tandrel"
    args.ceiling = args.bin / "bench" / "curl_ceiling"
    args.floor = args.bin / "bench" / "floor_bench"
    args.syscall_map = None
    args.shared_cpu_us = {}
    args.thread_cpu_us = {}

    # Ended from outside: still stop the relays and remove the files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = pathlib.Path(tempfile.mkdtemp(prefix="filemode-bench."))
    sink, env = start_sink(args.bin, work, PORT)
    args.sink_pid = sink.pid
    try:
        arrivals = Arrivals(sink.stdout)
        relay_rows, memory, threads, big = bench_relay(arrivals, work, env, args)
        args.instructions = None
        if args.callgrind and shutil.which("valgrind"):
            args.instructions = (callgrind_relay(arrivals, work, env, args), callgrind_ceiling(env, args))
        ceiling = bench_ceiling(env, args)
        floor = bench_floor(work, args)
        naive_rows = [] if args.relay_only else bench_naive(arrivals, work, env, args)
        report(relay_rows, memory, threads, big, naive_rows, ceiling, floor, args)
    finally:
        sink.kill()
        sink.wait()
        if not os.environ.get("BENCH_KEEP"):
            subprocess.run(["rm", "-rf", str(work)])


if __name__ == "__main__":
    main()
