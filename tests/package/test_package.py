"""The Debian package, installed and run as its systemd unit would run it.

Runs as root in private mount and network namespaces (tests/CMakeLists.txt).
/etc, /usr and /var are overlaid with throwaway upper layers, so `dpkg -i`,
the maintainer scripts (the system user), the configuration and the hosts
file change nothing outside this process. The relay then runs from the
installed files with the unit's user, working directory and umask, and
delivers one file to the cloud stand-in listening as the production host
on 127.0.0.1:443, trusted through SSL_CERT_FILE.
"""
import os
import pathlib
import pwd
import re
import signal
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from certs import make_certs  # noqa: E402
from cloud_standin import CloudStandin  # noqa: E402
from notify_socket import NotifySocket  # noqa: E402

DEB = os.environ["TANDREL_DEB"]
UNIT = "/lib/systemd/system/dispatch-tandrel.service"
CONF_DIR = pathlib.Path("/etc/dispatch-tandrel")
SPOOL = pathlib.Path("/var/spool/dispatch-tandrel")
USER = "dispatch-tandrel"
PROD_HOST = "api.varnel.com"
TOKEN = "site-token-7f3e"


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


@pytest.fixture(scope="module", autouse=True)
def installed(tmp_path_factory):
    """The package installed with dpkg over overlays of /etc, /usr and /var."""
    assert os.getpid() != 1 and os.geteuid() == 0
    # Nothing mounted here may reach the machine's own mount table.
    run("mount", "--make-rprivate", "/")
    layers = tmp_path_factory.mktemp("layers")
    for top in ("etc", "usr", "var"):
        (layers / top / "upper").mkdir(parents=True)
        (layers / top / "work").mkdir()
        run("mount", "-t", "overlay", "overlay", "-o",
            f"lowerdir=/{top},upperdir={layers / top / 'upper'},workdir={layers / top / 'work'}",
            f"/{top}")
    run("dpkg", "-i", DEB)
    yield


def test_control_fields_and_dependencies():
    fields = {f: run("dpkg-deb", "-f", DEB, f).stdout.strip()
              for f in ("Package", "Version", "Architecture", "Depends")}
    assert fields["Package"] == "dispatch-tandrel"
    assert fields["Architecture"] == "amd64"
    assert re.fullmatch(r"\d+\.\d+\.\d+", fields["Version"])
    assert DEB.endswith(f"dispatch-tandrel_{fields['Version']}_amd64.deb")
    depends = {d.split()[0] for d in fields["Depends"].split(", ")}
    assert {"ca-certificates", "adduser", "libcurl4", "libssl3"} <= depends
    # Every shared library the binary needs comes from a declared package.
    needed = re.findall(r"NEEDED\s+(\S+)", run("objdump", "-p", "/usr/bin/dispatch-tandrel").stdout)
    resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", run("ldd", "/usr/bin/dispatch-tandrel").stdout,
                               re.M))
    assert needed
    for lib in needed:
        owner = owning_package(resolved[lib])
        assert owner in depends, f"{lib} comes from {owner}, not in Depends: {fields['Depends']}"


def owning_package(path):
    """The package that holds a library, under whichever of its names (/lib or
    /usr/lib, link or target) dpkg registered."""
    names = []
    for p in (path, os.path.realpath(path)):
        names += [p, p[len("/usr"):] if p.startswith("/usr/") else "/usr" + p]
    for name in names:
        found = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    raise AssertionError(f"no package holds {path}")


def test_contents_are_the_relay_its_unit_and_an_example_only():
    files = sorted(line.split()[-1] for line in run("dpkg-deb", "-c", DEB).stdout.splitlines()
                   if not line.startswith("d"))
    assert files == [
        "./etc/dispatch-tandrel/config.yaml.example",
        "./lib/systemd/system/dispatch-tandrel.service",
        "./usr/bin/dispatch-tandrel",
        "./usr/share/doc/dispatch-tandrel/README.md",
    ]
    control = pathlib.Path(run("mktemp", "-d").stdout.strip())
    run("dpkg-deb", "-e", DEB, str(control))
    assert (control / "conffiles").read_text().split() == [
        "/etc/dispatch-tandrel/config.yaml.example"]
    # A release build: the production and development hosts, never the
    # test build's stand-in, and no test time scale.
    binary = pathlib.Path("/usr/bin/dispatch-tandrel").read_bytes()
    assert b"api.varnel.com" in binary and b"api-dev.varnel.com" in binary
    assert b"localhost:18443" not in binary
    assert b"TANDREL_TEST_TIME_SCALE" not in binary


def test_install_creates_the_user_and_leaves_the_relay_unconfigured():
    user = pwd.getpwnam(USER)
    assert user.pw_uid < 1000 and user.pw_shell in ("/usr/sbin/nologin", "/bin/false")
    st = CONF_DIR.stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (0, user.pw_gid, 0o750)
    st = SPOOL.stat()
    assert (st.st_uid, st.st_gid) == (user.pw_uid, user.pw_gid)
    # Only the example is there, so none of the unit's conditions holds and
    # the service does not start before the administrator configures it.
    conditions = [v.lstrip("|") for k, v in unit_items("Unit") if k == "ConditionPathExists"]
    assert conditions and all(c.startswith(str(CONF_DIR) + "/config.") for c in conditions)
    assert not any(os.path.exists(c) for c in conditions)


def unit_items(section):
    # configparser keeps only the last of repeated keys: read the lines.
    items, current = [], None
    for line in pathlib.Path(UNIT).read_text().splitlines():
        if line.startswith("["):
            current = line.strip("[]")
        elif current == section and "=" in line and not line.startswith("#"):
            items.append(tuple(line.split("=", 1)))
    return items


def test_unit_verifies_and_runs_the_relay_as_a_restarted_system_user():
    out = subprocess.run(["systemd-analyze", "verify", UNIT], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert "dispatch-tandrel.service" not in out.stderr, out.stderr
    service = dict(unit_items("Service"))
    assert service["User"] == USER and service["Group"] == USER
    assert service["WorkingDirectory"] == str(CONF_DIR)
    assert service["ExecStart"] == "/usr/bin/dispatch-tandrel"
    assert service["Restart"] == "always" and 0 < int(service["RestartSec"]) <= 10
    # Ready once started, and restarted by systemd when stuck.
    assert service["Type"] == "notify"
    assert service["WatchdogSec"] == "5min"
    # Above the relay's own 15 s for the deliveries under way at a stop.
    assert service["TimeoutStopSec"] == "20"
    assert service["ProtectSystem"] == "strict"
    assert str(SPOOL) in service["ReadWritePaths"].split()
    # What must outlive a restart (kept deliveries, the database checkpoint,
    # pending comments) lives in /var/lib/dispatch-tandrel, the relay's alone.
    assert service["StateDirectory"] == "dispatch-tandrel"
    assert service["StateDirectoryMode"] == "0700"
    assert "StandardOutput" not in service or service["StandardOutput"] == "journal"


def test_configured_relay_delivers_a_file_as_the_unit_runs_it(tmp_path):
    certs = make_certs(tmp_path / "ca", dns_names=(PROD_HOST,))
    hosts = tmp_path / "hosts"
    hosts.write_text(f"127.0.0.1 localhost {PROD_HOST}\n")
    run("mount", "--bind", str(hosts), "/etc/hosts")

    # What the README tells the administrator: copy the example, fill it in.
    example = (CONF_DIR / "config.yaml.example").read_text()
    config = (example.replace("your-provider-token", TOKEN)
              .replace("your-destination-id", "station-12"))
    (CONF_DIR / "config.yaml").write_text(config)
    service = dict(unit_items("Service"))

    cloud = CloudStandin(certs.cert_file, certs.key_file, 443).start()
    journal = tmp_path / "journal"  # standard output and error, as the journal gets them
    # The service user cannot read the test's private directory: the CA goes
    # into the overlaid /etc.
    ca = pathlib.Path("/etc/ssl/tandrel-test-ca.pem")
    ca.write_bytes(pathlib.Path(certs.ca_file).read_bytes())
    ca.chmod(0o644)
    # systemd's notification socket, where the service user can reach it.
    notify_dir = pathlib.Path(tempfile.mkdtemp(prefix="tandrel-test-notify.", dir="/var/lib"))
    notify_dir.chmod(0o755)
    notify = NotifySocket(notify_dir / "notify")
    os.chmod(notify.path, 0o777)
    env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(ca), "NOTIFY_SOCKET": notify.path}
    call = SPOOL / "call-0001.xml"
    with open(journal, "wb") as out:
        relay = subprocess.Popen(
            ["setpriv", f"--reuid={service['User']}", f"--regid={service['Group']}",
             "--init-groups", "--no-new-privs",
             "sh", "-c", f"umask {service['UMask']} && exec {service['ExecStart']}"],
            cwd=service["WorkingDirectory"], env=env, stdin=subprocess.DEVNULL,
            stdout=out, stderr=out)
    try:
        ready = notify.wait_for(lambda m: m.get("READY") == "1", timeout=15)
        assert ready["STATUS"].startswith("file mode: 0 delivered, ")
        wait_until(lambda: "Adding directory watcher" in journal.read_text(), journal)
        time.sleep(0.5)  # the watch is attached just after that line
        call.write_bytes(b"<call>structure fire</call>")  # the CAD system writes a call
        wait_until(lambda: any(r.method == "PUT" for r in cloud.snapshot()), journal)
        wait_until(lambda: cloud.posts(), journal)
        posts = cloud.posts()
        wait_until(lambda: not (SPOOL / "processing" / call.name).exists(), journal)
    finally:
        relay.send_signal(signal.SIGTERM)  # what systemctl stop sends
        relay.wait(10)
        cloud.stop()
        notify.close()

    log = journal.read_text()
    assert posts[0].file_data() == b"<call>structure fire</call>", log
    assert posts[0].headers["host"] == PROD_HOST
    assert posts[0].path == "/api/2.2/dispatch/station-12"
    assert posts[0].query["providerToken"] == TOKEN
    assert not call.exists()
    assert (SPOOL / "processing").stat().st_uid == pwd.getpwnam(USER).pw_uid
    assert relay.returncode == 0, log  # a clean stop
    assert log.rstrip().endswith("msg=Stopped"), log
    assert "Varnel Dispatch-Tandrel Version" in log and TOKEN not in log


def wait_until(predicate, journal, timeout=15.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, journal.read_text()
        time.sleep(0.05)


def test_remove_keeps_the_configuration_and_undelivered_files_and_reinstall_works():
    (SPOOL / "waiting.xml").write_bytes(b"<call>not yet sent</call>")
    run("dpkg", "-r", "dispatch-tandrel")
    assert not os.path.exists("/usr/bin/dispatch-tandrel") and not os.path.exists(UNIT)
    assert (CONF_DIR / "config.yaml").exists() and (SPOOL / "waiting.xml").exists()
    run("dpkg", "-i", DEB)
    run("dpkg", "-i", DEB)  # an upgrade in place: postinst runs with the old version
    assert pwd.getpwnam(USER) and os.path.exists("/usr/bin/dispatch-tandrel")
