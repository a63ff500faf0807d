"""Helpers for the file-mode tests: knowing when the watch is attached, and
reading the watcher's and the intake's log lines for one file."""
import os
import re
import time


def wait_watching(relay, watch, timeout=10.0, shown=None):
    """Waits until the relay's watch on `watch` reports events: touches the
    directory's attributes (an event the watcher logs and ignores) until a
    new line of it appears. Lines of an earlier watch on the same directory
    do not count. `shown` is the relay's name for the directory when it is
    not `watch` itself (for example "." for an empty Files.Path)."""
    shown = str(watch).rstrip("/") if shown is None else shown
    pattern = rf'^EVENT: CHMOD +"{re.escape(shown)}": true$'
    seen = sum(1 for m in relay.messages() if re.search(pattern, m))
    deadline = time.monotonic() + timeout
    while True:
        os.chmod(watch, 0o755)
        try:
            relay.wait_for(pattern, timeout=0.2, count=seen + 1)
            return
        except AssertionError:
            if time.monotonic() > deadline or relay.proc.poll() is not None:
                raise


def handled(relay, path):
    """The "Handling event: ..." lines of the file `path`."""
    return [m for m in relay.messages()
            if re.fullmatch(rf'Handling event: \S+ +"{re.escape(str(path))}"', m)]


def write_in_pieces(path, pieces, gap=0.003):
    """Writes `pieces` into `path`, each a write of its own, `gap` seconds
    apart; returns the longest pause there really was between two writes."""
    longest, last = 0.0, None
    with open(path, "wb") as f:
        for piece in pieces:
            f.write(piece)
            f.flush()
            now = time.monotonic()
            longest = max(longest, now - last) if last else 0.0
            last = now
            time.sleep(gap)
    return longest
