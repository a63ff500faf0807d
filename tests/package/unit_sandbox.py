"""The kernel-enforced part of the unit's sandbox, without systemd.

CI cannot boot a service manager, so the package test runs the relay under
the seccomp filters that the unit's lines make systemd install:
SystemCallFilter= (with SystemCallErrorNumber= and SystemCallArchitectures=native),
RestrictAddressFamilies=, MemoryDenyWriteExecute= and RestrictNamespaces=,
built the way systemd builds them (an allow list of its named sets, and a
stacked filter for each of the others). The mount and /proc settings
(ProtectSystem=, ProtectProc=, ...) are not reproduced.

    python3 unit_sandbox.py UNIT PROGRAM [ARG...]

installs the filters of UNIT's [Service] section and executes PROGRAM in
their place.
"""
import errno
import os
import socket
import subprocess
import sys

import seccomp

PROT_WRITE, PROT_EXEC, SHM_EXEC = 0x2, 0x4, 0o100000
EPERM = seccomp.ERRNO(errno.EPERM)
# CLONE_NEWNS, NEWCGROUP, NEWUTS, NEWIPC, NEWUSER, NEWPID, NEWNET, NEWTIME
CLONE_NEW = (0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000, 0x40000000,
             0x00000080)


def unit_items(unit, section):
    """(key, value) of each setting of a section, in order: a key may repeat,
    and configparser would keep only its last value."""
    items, current = [], None
    for line in open(unit).read().splitlines():
        if line.startswith("["):
            current = line.strip("[]")
        elif current == section and "=" in line and not line.startswith("#"):
            items.append(tuple(line.split("=", 1)))
    return items


def syscall_sets():
    """systemd's named sets (@system-service, @privileged, ...): name to members."""
    out = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"],
                         capture_output=True, text=True, check=True).stdout
    sets, members = {}, None
    for line in out.splitlines():
        if line.startswith("@"):  # a set's name; its members are indented
            members = sets.setdefault(line, [])
        elif line.strip() and not line.strip().startswith("#") and members is not None:
            members.append(line.strip())
    return sets


def expand(token, sets):
    if not token.startswith("@"):
        return {token}
    return set().union(*(expand(t, sets) for t in sets[token]))


def allowed_calls(service, sets):
    allowed = set()
    for key, value in service:
        if key == "SystemCallFilter":
            calls = set().union(*(expand(t, sets) for t in value.lstrip("~").split()))
            allowed = allowed - calls if value.startswith("~") else allowed | calls
    return allowed


def add(f, action, call, *args):
    try:
        f.add_rule(action, call, *args)
    except (ValueError, RuntimeError, OSError):
        pass  # not a system call of this architecture


def filters(service):
    settings = dict(service)
    refused = seccomp.ERRNO(getattr(errno, settings.get("SystemCallErrorNumber", "EPERM")))
    assert settings["SystemCallArchitectures"] == "native"  # a filter is for the native one only

    families = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    unsupported = seccomp.ERRNO(errno.EAFNOSUPPORT)
    allowed = {getattr(socket, name) for name in settings["RestrictAddressFamilies"].split()}
    for family in set(range(max(allowed))) - allowed:
        add(families, unsupported, "socket", seccomp.Arg(0, seccomp.EQ, family))
    add(families, unsupported, "socket", seccomp.Arg(0, seccomp.GT, max(allowed)))
    yield families

    if settings["MemoryDenyWriteExecute"] == "yes":
        wx = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
        both = PROT_WRITE | PROT_EXEC
        add(wx, EPERM, "mmap", seccomp.Arg(2, seccomp.MASKED_EQ, both, both))
        for call in ("mprotect", "pkey_mprotect"):
            add(wx, EPERM, call, seccomp.Arg(2, seccomp.MASKED_EQ, PROT_EXEC, PROT_EXEC))
        add(wx, EPERM, "shmat", seccomp.Arg(2, seccomp.MASKED_EQ, SHM_EXEC, SHM_EXEC))
        yield wx

    if settings["RestrictNamespaces"] == "yes":
        ns = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
        # clone3's flags sit in memory a filter cannot read: systemd refuses
        # it as unknown, and the C library falls back to clone.
        add(ns, seccomp.ERRNO(errno.ENOSYS), "clone3")
        for flag in CLONE_NEW:
            for call in ("clone", "unshare"):
                add(ns, EPERM, call, seccomp.Arg(0, seccomp.MASKED_EQ, flag, flag))
        add(ns, EPERM, "setns")
        yield ns

    # Last, as systemd does: it refuses seccomp() itself.
    calls = seccomp.SyscallFilter(defaction=refused)
    for call in allowed_calls(service, syscall_sets()):
        add(calls, seccomp.ALLOW, call)
    yield calls


if __name__ == "__main__":
    unit, program = sys.argv[1], sys.argv[2:]
    for f in filters(unit_items(unit, "Service")):
        f.load()
    os.execv(program[0], program)
