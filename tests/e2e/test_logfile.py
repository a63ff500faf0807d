"""The log file as the relay writes it: appended to across runs, rotated files
of earlier runs tidied at start, and a log file that cannot be written."""
import datetime
import gzip
import time

from conftest import make_config, parse_log


def rotated_name(age):
    at = datetime.datetime.now(datetime.timezone.utc) - age
    return "relay-" + at.strftime("%Y-%m-%dT%H-%M-%S.") + f"{at.microsecond // 1000:03d}.log"


def wait_until(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition not reached"
        time.sleep(0.05)


def test_a_restarted_relay_appends_to_its_log_file(tmp_path, cloud, run_relay):
    (tmp_path / "in").mkdir()
    cfg = make_config(tmp_path / "in", LogFile="relay.log")
    first = run_relay(cfg, cwd=tmp_path / "run")
    first.wait_for(r"^starting up with \d+ Workers$")
    first.kill()
    second = run_relay(cfg, cwd=tmp_path / "run")
    second.wait_for(r"^starting up with \d+ Workers$", count=2)
    msgs = second.messages()
    assert msgs.count("Config:") == 2
    assert msgs[0] == "Config:"
    assert second.wait_output("stderr", "All rights reserved.").count("level=") == 2, "only the banner goes to standard error"


def test_rotated_files_of_earlier_runs_are_tidied_at_start(tmp_path, cloud, run_relay):
    (tmp_path / "in").mkdir()
    logs = tmp_path / "run" / "logs"
    logs.mkdir(parents=True)
    old = logs / (rotated_name(datetime.timedelta(days=8)) + ".gz")
    recent = logs / rotated_name(datetime.timedelta(days=1))
    old.write_bytes(gzip.compress(b"old\n"))
    recent.write_bytes(b"recent\n")
    relay = run_relay(make_config(tmp_path / "in", LogFile="logs/relay.log"), cwd=tmp_path / "run")
    relay.wait_for(r"^starting up with \d+ Workers$")
    recent_gz = logs / (recent.name + ".gz")
    wait_until(lambda: not old.exists() and not recent.exists() and recent_gz.exists())
    assert gzip.decompress(recent_gz.read_bytes()) == b"recent\n"
    assert sorted(p.name for p in logs.iterdir()) == [recent_gz.name, "relay.log"]


def test_a_log_file_that_cannot_be_opened_costs_lines_not_the_relay(tmp_path, cloud, run_relay):
    (tmp_path / "in").mkdir()
    (tmp_path / "run" / "relay.log").mkdir(parents=True)
    relay = run_relay(make_config(tmp_path / "in", LogFile="relay.log"), cwd=tmp_path / "run")
    failure = "Failed to write to log, open relay.log: is a directory"
    wait_until(lambda: failure in relay.stderr)
    # Lines go on being attempted (and lost) while the relay keeps running.
    wait_until(lambda: relay.stderr.count(failure) >= 3)
    assert relay.proc.poll() is None
    assert relay.wait_output("stdout", "CTRL-C to terminate\n").splitlines()[1:] == [
        "Logging to relay.log", "CTRL-C to terminate"]
    assert [lv for lv, _ in parse_log(relay.stderr)] == ["info", "info"]
