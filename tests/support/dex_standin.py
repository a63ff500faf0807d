"""A stand-in of the Flex DataExchange server for tests, the demo and benchmarks.

The server takes one request per TCP connection: a 4-byte big-endian signed
length and that many bytes of request text. It answers with one
acknowledgement byte, then a 4-byte big-endian signed length and that many
bytes of response, and closes the connection. It records every request it
receives, and each answer can be scripted to break the exchange in the ways
a real server or network does.

Run it on its own (the demo, the benchmark and the unit tests do) to serve
a changing answer:
    python3 dex_standin.py --port 5000 --change-every 5
"""
import argparse
import itertools
import pathlib
import socket
import socketserver
import struct
import sys
import threading
import time
from dataclasses import dataclass, field

from scripted import in_turn


@dataclass
class Answer:
    body: bytes = b"<ok/>"
    ack: bytes = b"\x06"            # the acknowledgement byte
    never_ack: bool = False          # read the request, then keep the connection open silently
    ack_delay: float = 0.0           # seconds before the acknowledgement
    close_after_ack: bool = False    # hang up right after the acknowledgement
    delay: float = 0.0               # seconds between the acknowledgement and the response
    length: int = None               # the length field to send; None: len(body)
    body_sent: int = None            # bytes of the body to send before hanging up; None: all


@dataclass
class Request:
    connection: int                  # connections are numbered from 1 in order of arrival
    length: int                      # the length field as received (signed)
    body: bytes
    at: float = field(default_factory=time.monotonic)
    answered: bool = False           # the whole answer went out

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")


class DexStandin:
    """Start with `start()`; every request is answered with `responder(request)`."""

    def __init__(self, port=0, host="127.0.0.1"):
        self.requests = []
        self.connections = 0
        self.responder = lambda request: Answer()
        self._cond = threading.Condition()
        self._stopping = threading.Event()
        self._server = _Server((host, port), _handler_for(self))
        self.host = host
        self.port = self._server.server_address[1]

    def start(self):
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()

    def refuse_connections(self):
        """Stops listening: connections are refused until accept_connections()."""
        self._server.shutdown()
        self._server.server_close()

    def accept_connections(self):
        """Listens again, on the same port."""
        self._server = _Server((self.host, self.port), _handler_for(self))
        return self.start()

    def answer_with(self, *answers, then=None):
        """Answer with these in turn, then with `then` (the default Answer when None)."""
        self.responder = in_turn(answers, then or Answer())

    def snapshot(self):
        with self._cond:
            return list(self.requests)

    def wait_requests(self, n, timeout=10.0):
        """Waits until `n` requests have arrived; returns all of them."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.requests) < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"DEx stand-in: {len(self.requests)} of {n} requests "
                                         f"within {timeout}s")
                self._cond.wait(left)
            return list(self.requests)

    def _connected(self):
        with self._cond:
            self.connections += 1
            return self.connections

    def _record(self, request):
        with self._cond:
            self.requests.append(request)
            self._cond.notify_all()


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        pass  # a relay that hangs up mid-exchange is part of the tests


def _read_exactly(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(min(n - len(data), 1 << 20))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def _read_request(standin, sock, connection):
    head = _read_exactly(sock, 4)
    if head is None:
        return None
    (length,) = struct.unpack(">i", head)
    body = _read_exactly(sock, max(length, 0))
    if body is None:
        return None
    request = Request(connection, length, body)
    standin._record(request)
    return request


def _handler_for(standin):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            sock = self.request
            connection = standin._connected()
            request = _read_request(standin, sock, connection)
            if request is None:
                return
            answer = standin.responder(request)
            if answer.never_ack:
                # Record whatever else arrives on this connection until the
                # relay hangs up or the stand-in stops.
                sock.settimeout(0.1)
                while not standin._stopping.is_set():
                    try:
                        if _read_request(standin, sock, connection) is None:
                            return
                    except socket.timeout:
                        continue
                return
            if answer.ack_delay and standin._stopping.wait(answer.ack_delay):
                return
            sock.sendall(answer.ack)
            if answer.close_after_ack:
                return
            if answer.delay and standin._stopping.wait(answer.delay):
                return
            length = len(answer.body) if answer.length is None else answer.length
            sent = len(answer.body) if answer.body_sent is None else answer.body_sent
            try:
                sock.sendall(struct.pack(">i", length) + answer.body[:sent])
            except OSError:
                return  # the relay gave up first
            with standin._cond:
                request.answered = sent == len(answer.body) and length == len(answer.body)

    return Handler


def _changing_answers(change_every, size):
    """An answer that changes every `change_every` seconds (never when 0),
    `size` bytes long when given."""
    started = time.monotonic()

    def responder(request):
        step = int((time.monotonic() - started) // change_every) if change_every > 0 else 0
        body = (f'<Incidents version="{step}"><Incident number="26-{4711 + step:06d}" '
                f'type="STRUCTURE FIRE" units="E{4 + step % 3}, M4"/></Incidents>').encode()
        if size:
            body = (body * (size // len(body) + 1))[:size]
        return Answer(body=body)
    return responder


def _unique_answers(size):
    """A different answer of `size` bytes to every request."""
    counter = [0]
    lock = threading.Lock()
    filler = bytes(range(32, 127)) * (size // 95 + 1)

    def responder(request):
        with lock:
            counter[0] += 1
            n = counter[0]
        head = f"<answer n='{n}'/>".encode()
        return Answer(body=(head + filler)[:max(size, len(head))])
    return responder


def main():
    parser = argparse.ArgumentParser(description="Local stand-in of the Flex DataExchange server")
    parser.add_argument("--port", type=int, default=5000)
    parser.add_argument("--change-every", type=float, default=0.0,
                        help="seconds between changes of the answer (0: never)")
    parser.add_argument("--size", type=int, default=0, help="answer size in bytes")
    parser.add_argument("--unique", action="store_true", help="a different answer every time")
    parser.add_argument("--quiet", action="store_true", help="do not print each request")
    parser.add_argument("--record", type=pathlib.Path,
                        help="write each request into this directory, as 1.req, 2.req, ...")
    parser.add_argument("--fail-after", type=int, default=-1,
                        help="after this many requests, hang up after every acknowledgement")
    args = parser.parse_args()
    standin = DexStandin(args.port)
    answers = _unique_answers(args.size) if args.unique else _changing_answers(args.change_every,
                                                                                args.size)
    count = itertools.count(1)

    def printer(request):
        n = next(count)
        if args.record:
            (args.record / f"{n}.req").write_bytes(request.body)
        if 0 <= args.fail_after < n:
            return Answer(close_after_ack=True)
        answer = answers(request)
        if not args.quiet:
            shown = answer.body[:120].decode("utf-8", "replace")
            print(f"[dex] request {request.connection}: {request.text!r}\n[dex]   answer: {shown}",
                  flush=True)
        return answer
    standin.responder = printer
    print(f"[dex] listening on 127.0.0.1:{standin.port}", flush=True)
    standin.start()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
