"""A stand-in for systemd's notification socket: a Unix datagram socket
bound at `path` (what NOTIFY_SOCKET names) that records each message the
relay sends as a dict of its KEY=value lines."""
import socket
import threading
import time


class NotifySocket:
    def __init__(self, path):
        self.path = str(path)
        self.messages = []
        self._cond = threading.Condition()
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._sock.bind(self.path)
        self._seen = 0  # messages already returned by wait_for
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = self._sock.recv(65536)
            except OSError:
                return
            message = dict(line.split("=", 1) for line in data.decode().splitlines() if "=" in line)
            with self._cond:
                self.messages.append(message)
                self._cond.notify_all()

    def wait_for(self, predicate, timeout=10.0):
        """The first message after the one the last call returned that
        satisfies predicate(message)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(self._seen, len(self.messages)):
                    if predicate(self.messages[i]):
                        self._seen = i + 1
                        return self.messages[i]
                self._seen = len(self.messages)
                left = deadline - time.monotonic()
                assert left > 0, f"no such message; the last ones: {self.messages[-5:]}"
                self._cond.wait(left)

    def close(self):
        self._sock.close()
