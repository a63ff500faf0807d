"""A private MariaDB server for tests and benchmarks: Debian's mariadbd with a
data directory of its own, listening on 127.0.0.1 and a socket in that
directory. It runs as the calling user (root included), touches nothing of
the machine's own server, and is stopped by the PID it was started with.

    server = MariaDbServer(tmp_dir).start()
    server.sql("CREATE TABLE t (a INT)", database="cad")
    server.stop()
"""
import os
import pathlib
import shutil
import socket
import subprocess
import time

USER = "tandrel"
PASSWORD = "p@ss:w/rd?"  # characters that need escaping in URLs


def _program(*names):
    for name in names:
        for d in ("/usr/sbin", "/usr/bin"):
            if os.access(f"{d}/{name}", os.X_OK):
                return f"{d}/{name}"
        found = shutil.which(name)
        if found:
            return found
    raise RuntimeError(f"none of {names} is installed (Debian package mariadb-server)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class MariaDbServer:
    def __init__(self, base_dir, port=None):
        self.base = pathlib.Path(base_dir)
        self.datadir = self.base / "data"
        self.socket = self.base / "mysqld.sock"
        # Its temporary tables in a directory of its own, not the /tmp that
        # every test and its cleanup share.
        self.tmpdir = self.base / "tmp"
        self.port = port or free_port()
        self.proc = None

    def start(self, timeout=60):
        """Starts the server (creating the data directory and the test user
        the first time) and waits until it answers."""
        first = not self.datadir.exists()
        self.base.mkdir(parents=True, exist_ok=True)
        self.tmpdir.mkdir(exist_ok=True)
        if first:
            subprocess.run([_program("mariadb-install-db", "mysql_install_db"), "--no-defaults",
                            "--user=" + _user(), f"--datadir={self.datadir}",
                            "--auth-root-authentication-method=normal", "--skip-test-db",
                            f"--tmpdir={self.tmpdir}"],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        log = open(self.base / "server.log", "ab")
        self.proc = subprocess.Popen(
            [_program("mariadbd", "mysqld"), "--no-defaults", "--user=" + _user(),
             f"--datadir={self.datadir}", f"--tmpdir={self.tmpdir}", f"--socket={self.socket}",
             f"--port={self.port}",
             "--bind-address=127.0.0.1", f"--pid-file={self.base / 'mysqld.pid'}",
             "--skip-log-bin", "--skip-name-resolve", "--innodb-buffer-pool-size=64M",
             "--max-connections=50", "--character-set-server=utf8mb4"],
            stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        log.close()
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("mariadbd ended at start-up:\n" + (self.base / "server.log").read_text()[-3000:])
            if self._answers():
                break
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("mariadbd did not answer in time")
            time.sleep(0.1)
        if first:
            self.sql(f"CREATE USER '{USER}'@'%' IDENTIFIED BY '{PASSWORD}'; "
                     f"GRANT ALL ON *.* TO '{USER}'@'%'")
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def _answers(self):
        r = subprocess.run([_program("mariadb", "mysql"), "--no-defaults", f"--socket={self.socket}",
                            "-uroot", "-e", "SELECT 1"], capture_output=True)
        return r.returncode == 0

    def sql(self, statements, database=None):
        """Runs `statements` as root; returns the tab-separated output."""
        args = [_program("mariadb", "mysql"), "--no-defaults", f"--socket={self.socket}", "-uroot",
                "--batch", "--skip-column-names", "--default-character-set=utf8mb4"]
        if database:
            args.append(database)
        r = subprocess.run(args, input=statements.encode(), capture_output=True)
        if r.returncode != 0:
            raise RuntimeError(f"SQL failed: {r.stderr.decode()}\n{statements}")
        return r.stdout.decode()


def _user():
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name
