"""The Debian package, installed and run as its systemd unit would run it.

Runs as root in private mount and network namespaces (tests/CMakeLists.txt).
/etc, /usr and /var are overlaid with throwaway upper layers, so `dpkg -i`,
the maintainer scripts (the system user), the configuration and the hosts
file change nothing outside this process. The relay then runs from the
installed files with the unit's user, working directory, umask and seccomp
filters (unit_sandbox.py), and delivers one file that the CAD system's user
wrote to the cloud stand-in listening as the production host on
127.0.0.1:443, trusted through SSL_CERT_FILE.

No service manager runs here. The maintainer scripts still meet systemd as
on a site: /run/systemd/system exists (in an overlay of /run) and the
systemctl first on PATH is the real one for what works on unit files alone
(enabling, presets, is-enabled), while it records what would ask the
service manager (daemon-reload, start, restart, stop). So the real
deb-systemd-helper and deb-systemd-invoke decide what is enabled and
started, and the test reads what they asked for.
"""
import grp
import os
import pathlib
import pwd
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from certs import make_certs  # noqa: E402
from cloud_standin import CloudStandin  # noqa: E402
from notify_socket import NotifySocket  # noqa: E402
from unit_sandbox import unit_items  # noqa: E402

DEB = os.environ["TANDREL_DEB"]
UNIT = "/lib/systemd/system/dispatch-tandrel.service"
CONF_DIR = pathlib.Path("/etc/dispatch-tandrel")
SPOOL = pathlib.Path("/var/spool/dispatch-tandrel")
USER = "dispatch-tandrel"
CAD_USER = "cad"  # the CAD system's user: writes the spool, must not read the token
PROD_HOST = "api.varnel.com"
TOKEN = "site-token-7f3e"
METRICS = "127.0.0.1:9464"
SANDBOX = pathlib.Path(__file__).resolve().parent / "unit_sandbox.py"
CTL = pathlib.Path("/usr/bin/dispatch-tandrelctl")
STATE = pathlib.Path("/var/lib/dispatch-tandrel")
# Where the recording systemctl keeps its calls and whether the unit runs.
MANAGER = pathlib.Path("/run/tandrel-test-manager")
WANTS = pathlib.Path("/etc/systemd/system/multi-user.target.wants/dispatch-tandrel.service")

# systemctl as the maintainer scripts meet it: the real one on the unit
# files; the service manager's part recorded, the unit active from a start
# or restart until a stop.
RECORDING_SYSTEMCTL = f"""#!/bin/sh
case " $* " in
*" --root="*) exec /usr/bin/systemctl "$@" ;;
*" is-enabled "*) exec /usr/bin/systemctl --root=/ "$@" ;;
esac
echo "$*" >>{MANAGER}/calls
case " $* " in
*" is-active "*) test -e {MANAGER}/active ;;
*" start "* | *" restart "*) touch {MANAGER}/active ;;
*" stop "*) rm -f {MANAGER}/active ;;
esac
"""


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


@pytest.fixture(scope="module", autouse=True)
def installed(tmp_path_factory):
    """The package installed with dpkg over overlays of /etc, /usr and /var."""
    assert os.getpid() != 1 and os.geteuid() == 0
    # Nothing mounted here may reach the machine's own mount table.
    run("mount", "--make-rprivate", "/")
    layers = tmp_path_factory.mktemp("layers")
    for top in ("etc", "usr", "var", "run"):
        (layers / top / "upper").mkdir(parents=True)
        (layers / top / "work").mkdir()
        run("mount", "-t", "overlay", "overlay", "-o",
            f"lowerdir=/{top},upperdir={layers / top / 'upper'},workdir={layers / top / 'work'}",
            f"/{top}")
    pathlib.Path("/run/systemd/system").mkdir(parents=True, exist_ok=True)
    MANAGER.mkdir()
    stub = layers / "bin"
    stub.mkdir()
    (stub / "systemctl").write_text(RECORDING_SYSTEMCTL)
    (stub / "systemctl").chmod(0o755)
    os.environ["PATH"] = f"{stub}:{os.environ['PATH']}"
    # A container image's policy forbids every start; a site's host has none.
    pathlib.Path("/usr/sbin/policy-rc.d").unlink(missing_ok=True)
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


def test_contents_are_the_relay_its_unit_an_example_and_its_documents_only():
    files = sorted(line.split()[-1] for line in run("dpkg-deb", "-c", DEB).stdout.splitlines()
                   if not line.startswith("d"))
    assert files == [
        "./etc/dispatch-tandrel/config.yaml.example",
        "./lib/systemd/system/dispatch-tandrel.service",
        "./usr/bin/dispatch-tandrel",
        "./usr/bin/dispatch-tandrelctl",
        "./usr/share/doc/dispatch-tandrel/README.md",
        "./usr/share/doc/dispatch-tandrel/changelog.gz",
        "./usr/share/doc/dispatch-tandrel/copyright",
        "./usr/share/man/man8/dispatch-tandrel.8.gz",
        "./usr/share/man/man8/dispatch-tandrelctl.8.gz",
    ]
    control = pathlib.Path(run("mktemp", "-d").stdout.strip())
    run("dpkg-deb", "-e", DEB, str(control))
    assert (control / "conffiles").read_text().split() == [
        "/etc/dispatch-tandrel/config.yaml.example"]
    # A release build: the production and development hosts, never the
    # test build's stand-in, and no test time scale.
    for path in ("/usr/bin/dispatch-tandrel", "/usr/bin/dispatch-tandrelctl"):
        binary = pathlib.Path(path).read_bytes()
        assert b"api.varnel.com" in binary and b"api-dev.varnel.com" in binary
        assert b"localhost:18443" not in binary
        assert b"TANDREL_TEST_TIME_SCALE" not in binary


def test_lintian_finds_no_error_and_no_warning():
    # Informational tags remain (lintian -I): the binary's .comment section,
    # no -z now and no fortified functions in this build's flags, no init.d
    # script beside the unit.
    checked = subprocess.run(["lintian", "--fail-on", "error,warning", DEB],
                             capture_output=True, text=True)
    assert checked.returncode == 0 and checked.stdout == "", checked.stdout + checked.stderr


def test_copyright_and_changelog_are_debian_s_formats():
    doc = pathlib.Path("/usr/share/doc/dispatch-tandrel")
    copyright = (doc / "copyright").read_text()
    assert copyright.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert "\nFiles: *\nCopyright: Varnel\n" in copyright
    # The latest entry is this version, the one the package carries.
    fields = run("dpkg-parsechangelog", "-l", str(doc / "changelog.gz")).stdout
    assert f"Version: {run('dpkg-deb', '-f', DEB, 'Version').stdout.strip()}\n" in fields


# Each page says how to run it, where it reads and writes, how it ends.
PAGE_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "CONFIGURATION FILES", "ENVIRONMENT",
                 "FILES AND DIRECTORIES", "EXIT STATUS", "SIGNALS"]


@pytest.mark.parametrize("program", ["dispatch-tandrel", "dispatch-tandrelctl"])
def test_manual_page_is_installed_and_complete(program):
    path = run("man", "-w", "8", program).stdout.strip()
    assert path == f"/usr/share/man/man8/{program}.8.gz"
    page = run("man", "--warnings", "-l", path, env={**os.environ, "MANWIDTH": "80"})
    assert page.stderr == ""
    headings = re.findall(r"^([A-Z][A-Z ]+)$", page.stdout, re.M)
    assert [h for h in headings if h in PAGE_SECTIONS] == PAGE_SECTIONS


def test_install_creates_the_user_and_leaves_the_relay_unconfigured():
    user = pwd.getpwnam(USER)
    assert user.pw_uid < 1000 and user.pw_shell in ("/usr/sbin/nologin", "/bin/false")
    st = CONF_DIR.stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (user.pw_uid, 0, 0o500)
    st = SPOOL.stat()
    assert (st.st_uid, st.st_gid) == (user.pw_uid, user.pw_gid)
    # Only the example is there, so none of the unit's conditions holds and
    # the service does not start before the administrator configures it.
    conditions = [v.lstrip("|") for k, v in unit_items(UNIT, "Unit") if k == "ConditionPathExists"]
    assert conditions and all(c.startswith(str(CONF_DIR) + "/config.") for c in conditions)
    assert not any(os.path.exists(c) for c in conditions)


def test_unit_verifies_and_runs_the_relay_as_a_restarted_system_user():
    out = subprocess.run(["systemd-analyze", "verify", UNIT], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert "dispatch-tandrel.service" not in out.stderr, out.stderr
    service = dict(unit_items(UNIT, "Service"))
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


# What the unit denies the relay (a later edit must not drop a line silently);
# the delivery test below runs the relay under the kernel-enforced ones.
HARDENING = {
    "CapabilityBoundingSet": "", "NoNewPrivileges": "yes",
    "RestrictAddressFamilies": "AF_UNIX AF_INET AF_INET6", "RestrictNamespaces": "yes",
    "SystemCallArchitectures": "native", "SystemCallErrorNumber": "EPERM",
    "MemoryDenyWriteExecute": "yes", "RestrictRealtime": "yes", "RestrictSUIDSGID": "yes",
    "LockPersonality": "yes", "ProtectSystem": "strict", "ProtectHome": "read-only",
    "PrivateTmp": "yes", "PrivateDevices": "yes", "PrivateMounts": "yes",
    "ProtectProc": "invisible", "ProtectKernelTunables": "yes", "ProtectKernelModules": "yes",
    "ProtectKernelLogs": "yes", "ProtectControlGroups": "yes", "ProtectClock": "yes",
    "ProtectHostname": "yes", "RemoveIPC": "yes",
    # No core dump holds the token or the database password.
    "LimitCORE": "0",
}


def test_unit_denies_what_the_relay_does_not_need_and_scores_ok():
    items = unit_items(UNIT, "Service")
    service = dict(items)
    assert {k: service.get(k) for k in HARDENING} == HARDENING
    assert [v for k, v in items if k == "SystemCallFilter"] == ["@system-service",
                                                                "~@privileged @resources"]
    # No supplementary group, no ambient capability: nothing the CAD user's
    # group or a capability would open.
    assert "SupplementaryGroups" not in service and "AmbientCapabilities" not in service
    report = run("systemd-analyze", "security", "--offline=true", UNIT).stdout
    exposure = re.search(r"Overall exposure level for dispatch-tandrel.service: (\d+\.\d+) (\w+)",
                         report)
    assert exposure and float(exposure[1]) <= 2.0 and exposure[2] == "OK", report


def configure():
    """What the README tells the administrator: copy the example, give it to
    the relay's group, fill it in; and the CAD system's user joins that group
    to write the spool directory."""
    config = CONF_DIR / "config.yaml"
    example = (CONF_DIR / "config.yaml.example").read_text()
    config.write_text(example.replace("your-provider-token", TOKEN)
                      .replace("your-destination-id", "station-12"))
    os.chown(config, 0, grp.getgrnam(USER).gr_gid)
    config.chmod(0o640)
    if subprocess.run(["getent", "passwd", CAD_USER], capture_output=True).returncode:
        run("useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", CAD_USER)
    run("adduser", "--quiet", CAD_USER, USER)
    return config


def as_cad(script):
    return subprocess.run(["setpriv", f"--reuid={CAD_USER}", f"--regid={CAD_USER}", "--init-groups",
                           "sh", "-c", script], capture_output=True, text=True)


def assert_cad_writes_the_spool_and_reads_no_secret(config):
    written = as_cad(f"echo '<call/>' > {SPOOL}/cad-probe.xml && rm {SPOOL}/cad-probe.xml")
    assert written.returncode == 0, written.stderr
    for probe in (f"cat {config}", f"ls {CONF_DIR}"):
        read = as_cad(probe)
        assert read.returncode != 0 and "Permission denied" in read.stderr, (probe, read.stdout)
    # The relay's own user still reads it.
    read = subprocess.run(["setpriv", f"--reuid={USER}", f"--regid={USER}", "--init-groups",
                           "cat", str(config)], capture_output=True, text=True)
    assert read.returncode == 0 and TOKEN in read.stdout, read.stderr


def test_cad_user_writes_the_spool_and_cannot_read_the_token_on_a_new_install():
    assert_cad_writes_the_spool_and_reads_no_secret(configure())


def test_cad_user_cannot_read_the_token_after_an_upgrade_from_the_group_readable_layout():
    # What 2.3.0's postinst and README left at a site: the configuration
    # directory and file readable by the group dispatch-tandrel, which the
    # CAD system's user joined to write the spool.
    config = configure()
    os.chown(CONF_DIR, 0, grp.getgrnam(USER).gr_gid)
    CONF_DIR.chmod(0o750)
    leaked = as_cad(f"cat {config}")
    assert leaked.returncode == 0 and TOKEN in leaked.stdout  # the fault this upgrade mends
    upgrade = run("dpkg", "-i", DEB)
    assert f"{CONF_DIR} is now {USER}:root 0500" in upgrade.stderr
    assert_cad_writes_the_spool_and_reads_no_secret(config)
    # The site's file is left as it was: the directory keeps the others out.
    st = config.stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (0, grp.getgrnam(USER).gr_gid, 0o640)
    # A second upgrade finds nothing to mend and says nothing.
    assert "is now" not in run("dpkg", "-i", DEB).stderr


def production_cloud(tmp_path):
    """The cloud stand-in answering as the production host on 127.0.0.1:443,
    and the CA that trusts it, where the service user can read it (not in
    the test's private directory: in the overlaid /etc)."""
    certs = make_certs(tmp_path / "ca", dns_names=(PROD_HOST,))
    hosts = tmp_path / "hosts"
    hosts.write_text(f"127.0.0.1 localhost {PROD_HOST}\n")
    run("mount", "--bind", str(hosts), "/etc/hosts")
    ca = pathlib.Path("/etc/ssl/tandrel-test-ca.pem")
    ca.write_bytes(pathlib.Path(certs.ca_file).read_bytes())
    ca.chmod(0o644)
    return CloudStandin(certs.cert_file, certs.key_file, 443).start(), ca


def test_configured_relay_delivers_a_file_as_the_unit_runs_it(tmp_path):
    configure()
    service = dict(unit_items(UNIT, "Service"))

    cloud, ca = production_cloud(tmp_path)
    journal = tmp_path / "journal"  # standard output and error, as the journal gets them
    # systemd's notification socket, where the service user can reach it.
    notify_dir = pathlib.Path(tempfile.mkdtemp(prefix="tandrel-test-notify.", dir="/var/lib"))
    notify_dir.chmod(0o755)
    notify = NotifySocket(notify_dir / "notify")
    os.chmod(notify.path, 0o777)
    env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(ca), "NOTIFY_SOCKET": notify.path,
           "TANDREL_METRICS_LISTEN": METRICS}
    call = SPOOL / "call-0001.xml"
    with open(journal, "wb") as out:
        # The unit's user, groups, working directory, umask and seccomp
        # filters (system calls, address families, W^X, namespaces).
        user = pwd.getpwnam(service["User"])
        relay = subprocess.Popen(
            [sys.executable, str(SANDBOX), UNIT, service["ExecStart"]],
            user=user.pw_uid, group=grp.getgrnam(service["Group"]).gr_gid,
            extra_groups=os.getgrouplist(user.pw_name, user.pw_gid),
            umask=int(service["UMask"], 8), cwd=service["WorkingDirectory"], env=env,
            stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    try:
        ready = notify.wait_for(lambda m: m.get("READY") == "1", timeout=15)
        assert ready["STATUS"].startswith("file mode: 0 delivered, ")
        wait_until(lambda: "Adding directory watcher" in journal.read_text(), journal)
        time.sleep(0.5)  # the watch is attached just after that line
        # The CAD system writes a call.
        written = as_cad(f"printf '<call>structure fire</call>' > {call}")
        assert written.returncode == 0, written.stderr
        wait_until(lambda: any(r.method == "PUT" for r in cloud.snapshot()), journal)
        wait_until(lambda: cloud.posts(), journal)
        posts = cloud.posts()
        wait_until(lambda: not (SPOOL / "processing" / call.name).exists(), journal)
        no_proxy = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with no_proxy.open(f"http://{METRICS}/healthz", timeout=5) as health:
            assert health.status == 200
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


def test_check_passes_as_the_unit_s_user_on_the_site_configuration(tmp_path):
    if not CTL.exists():
        pytest.skip(f"the package holds no {CTL.name} yet")
    configure()
    # What systemd makes of StateDirectory= at the relay's first start.
    run("install", "-d", "-o", USER, "-g", USER, "-m", "0700", str(STATE))
    cloud, ca = production_cloud(tmp_path)
    try:
        checked = subprocess.run(
            ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--init-groups",
             str(CTL), "check", "-C", str(CONF_DIR)],
            env={"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(ca), "STATE_DIRECTORY": str(STATE)},
            cwd="/", capture_output=True, text=True, timeout=60)
    finally:
        cloud.stop()
    out = checked.stdout + checked.stderr
    assert checked.returncode == 0, out
    assert "FAIL" not in out and "ok" in out, out
    assert TOKEN not in out


def test_remove_keeps_the_configuration_and_undelivered_files_and_reinstall_works():
    (SPOOL / "waiting.xml").write_bytes(b"<call>not yet sent</call>")
    run("dpkg", "-r", "dispatch-tandrel")
    assert not os.path.exists("/usr/bin/dispatch-tandrel") and not os.path.exists(UNIT)
    assert (CONF_DIR / "config.yaml").exists() and (SPOOL / "waiting.xml").exists()
    run("dpkg", "-i", DEB)
    run("dpkg", "-i", DEB)  # an upgrade in place: postinst runs with the old version
    assert pwd.getpwnam(USER) and os.path.exists("/usr/bin/dispatch-tandrel")


def manager_calls(run_dpkg):
    """What the maintainer scripts asked the service manager for while
    `run_dpkg` ran, in order: "daemon-reload" and the unit's "start",
    "restart", "try-restart" or "stop"."""
    calls = MANAGER / "calls"
    before = calls.read_text().count("\n") if calls.exists() else 0
    run_dpkg()
    asked = calls.read_text().splitlines()[before:] if calls.exists() else []
    return [word for line in asked for word in line.split()
            if word in ("start", "restart", "stop", "try-restart", "daemon-reload")]


def dpkg(*args):
    return lambda: run("dpkg", *args)


def test_maintainer_scripts_enable_start_restart_and_stop_the_unit():
    # A host that never had the package: purged (the unit's links and
    # deb-systemd-helper's state go) and without a configuration.
    configure()
    run("dpkg", "--purge", "dispatch-tandrel")
    assert not os.path.lexists(WANTS)
    site_config = CONF_DIR / "config.yaml"
    site_config.unlink()

    # The first install enables the unit and starts it; with only the
    # example there, none of the unit's conditions holds and systemd
    # leaves it inactive.
    assert manager_calls(dpkg("-i", DEB)) == ["daemon-reload", "start"]
    assert WANTS.is_symlink() and os.readlink(WANTS) == UNIT
    assert not any((CONF_DIR / f"config.{ext}").exists()
                   for ext in ("json", "toml", "yaml", "yml", "dotenv", "env"))

    # Configured: an upgrade restarts it (the old package's postrm and the
    # new postinst each reload the units), a removal stops it and keeps its
    # links, and a new install starts it again (as an upgrade from the
    # version whose configuration stayed: a restart).
    configure()
    assert manager_calls(dpkg("-i", DEB)) == ["daemon-reload", "daemon-reload", "restart"]
    assert manager_calls(dpkg("-r", "dispatch-tandrel")) == ["stop", "daemon-reload"]
    assert os.path.lexists(WANTS) and not (MANAGER / "active").exists()
    assert manager_calls(dpkg("-i", DEB)) == ["daemon-reload", "restart"]
    assert (MANAGER / "active").exists() and WANTS.is_symlink()

    # A unit the administrator disabled and stopped stays so.
    run("systemctl", "--root=/", "disable", "dispatch-tandrel.service")
    run("systemctl", "stop", "dispatch-tandrel.service")
    assert manager_calls(dpkg("-i", DEB)) == ["daemon-reload", "daemon-reload"]
    assert not os.path.lexists(WANTS) and not (MANAGER / "active").exists()
    run("systemctl", "--root=/", "enable", "dispatch-tandrel.service")
