"""Helpers for the acknowledgement tests: the messages the cloud service
pushes, the comment envelopes the DataExchange stand-in should receive, and
a relay in flex mode with comments enabled."""
import re
import time
from datetime import datetime
from zoneinfo import ZoneInfo

from flex_support import ENV, ZONE, flex_config

SUBSCRIPTION = '{"id":0,"topic":"scu-acks","type":0,"version":0}\n'
# The relay's fault pauses (reconnection, comment retries) a hundredth as long.
FAST = {"TANDREL_TEST_TIME_SCALE": "0.01"}
SANITIZER_MARKS = ("Sanitizer", "runtime error:")


def ack_message(incident, unit=None, station=None, status="ack", job="job-1"):
    """A "scu-acks" event as the cloud service sends it; None leaves a member out."""
    event = {"status": status, "job": {"id": job, "incidentId": incident}}
    if unit is not None:
        event["unit"] = {"name": unit}
    if station is not None:
        event["name"] = station
    return {"type": 5, "topic": "scu-acks", "data": {"event": event}}


def start_with_comments(run_relay, dex, env=None, cloud=None, verbose=False, cwd=None, **flex):
    """The relay in flex mode with comments on; `cloud` keys are merged into
    the Cloud section, `flex` keys into the Flex section. `cwd` is its working
    directory, where its state directory is (a fresh one when None)."""
    cfg = flex_config(dex.port, EnableComments=True, **flex)
    cfg["Cloud"].update(cloud or {})
    if verbose:
        cfg["Verbose"] = True
    return run_relay(cfg, env={**ENV, **(env or {})}, cwd=cwd)


def subscribed(cloud, n=1, timeout=10.0):
    """The n-th WebSocket connection, once its subscription has arrived."""
    session = cloud.wait_websockets(n, timeout)[n - 1]
    assert session.wait_received(1) == [SUBSCRIPTION]
    return session


def comment_requests(dex):
    return [r for r in dex.snapshot() if "<PublicSafetyEnvelope" in r.text]


def wait_comments(dex, n, timeout=10.0):
    """Waits until the DEx stand-in has received `n` comment envelopes; returns them."""
    deadline = time.monotonic() + timeout
    while len(comment_requests(dex)) < n:
        if time.monotonic() > deadline:
            raise AssertionError(f"{len(comment_requests(dex))} of {n} comments at the DEx "
                                 f"stand-in within {timeout}s")
        time.sleep(0.02)
    return comment_requests(dex)


def posted(dex):
    """The comment envelopes the DEx stand-in answered in full, in order."""
    return [r for r in comment_requests(dex) if r.answered]


def wait_posted(dex, n, timeout=10.0):
    """Waits until `n` comments have been posted; returns them."""
    deadline = time.monotonic() + timeout
    while len(posted(dex)) < n:
        if time.monotonic() > deadline:
            raise AssertionError(f"{len(posted(dex))} of {n} comments posted within {timeout}s")
        time.sleep(0.02)
    return posted(dex)


def field(request, name):
    return request.text.split(f"<{name}>")[1].split("<")[0]


def assert_posted_once(dex, acks_sent, expected, timeout=10.0, settle=0.5):
    """Every comment of `expected` ((incident, text) pairs) has been posted,
    and nothing else, each once and under a UUID of its own; returns the
    figures of the run as a line."""
    wait_posted(dex, len(expected), timeout)
    time.sleep(settle)  # a second copy would follow within this
    found = posted(dex)
    comments = [(field(r, "LongTermCallID"), field(r, "CommentText")) for r in found]
    assert sorted(comments) == sorted(expected)
    assert len({field(r, "UniversalUniqueID") for r in found}) == len(found)
    duplicates = len(comments) - len(set(comments))
    return (f"acknowledgements sent {acks_sent}, comments posted {len(found)}, "
            f"duplicates {duplicates}")


def envelope(uuid, incident, when, text):
    """The exact comment envelope, `when` as "14:03:07 05/21/2024"."""
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<PublicSafetyEnvelope version="1.0">\n'
        "  <MessageIdentification></MessageIdentification>\n"
        "  <From>Varnel</From>\n"
        "  <To></To>\n"
        "  <Creation></Creation>\n"
        "  <PublicSafety>\n"
        "    <genericIncident>\n"
        "      <CADCallCommentsTable>\n"
        f"        <UniversalUniqueID>{uuid}</UniversalUniqueID>\n"
        f"        <RootComment>{uuid}</RootComment>\n"
        f"        <LongTermCallID>{incident}</LongTermCallID>\n"
        "        <UserName>Varnel Interface</UserName>\n"
        f"        <WhenEnteredByUser>{when}</WhenEnteredByUser>\n"
        f"        <CommentText>{text}</CommentText>\n"
        "      </CADCallCommentsTable>\n"
        "    </genericIncident>\n"
        "  </PublicSafety>\n"
        "</PublicSafetyEnvelope>")


_UUID = re.compile(r"<UniversalUniqueID>([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})<")
_WHEN = re.compile(r"<WhenEnteredByUser>([^<]*)<")


def local_time(unix_seconds):
    return datetime.fromtimestamp(unix_seconds, ZoneInfo(ZONE)).strftime("%H:%M:%S %m/%d/%Y")


def assert_envelope(request, incident, text, made_between):
    """The request is exactly the comment envelope, with a version-4 UUID and
    a local time within `made_between` (two Unix times); returns the UUID."""
    uuid = _UUID.search(request.text)
    assert uuid, request.text
    when = _WHEN.search(request.text).group(1)
    lo, hi = made_between
    assert when in {local_time(t) for t in range(int(lo), int(hi) + 2)}, (when, made_between)
    assert request.text == envelope(uuid.group(1), incident, when, text)
    return uuid.group(1)


def assert_clean(relay):
    """No sanitizer report and no token in anything the relay wrote."""
    output = relay.all_output()
    for mark in SANITIZER_MARKS:
        assert mark not in output, output
    relay.assert_no_secret()
