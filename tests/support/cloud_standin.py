"""A stand-in of the Varnel cloud service for tests, the demo and benchmarks.

An HTTPS server that records every request and answers what the test
scripts: a status, a delay, a redirect, a hold until released, or an
accepted connection that never gets an answer. The relay only relies on the
status code of each answer, so that is what the stand-in controls.

On the same port it serves the acknowledgement WebSocket (RFC 6455, framed
by the sans-I/O protocol of python3-websockets): each accepted upgrade is a
`WebSocketSession` that records what the client sent, and through which a
test pushes messages, closes with a status code or drops the connection. An
upgrade can also be refused with an HTTP status.

Run it on its own (the demo does) to print each request as it arrives:
    python3 cloud_standin.py --port 18443 --cert server.pem --key server.key
With --push FILE it sends each line of FILE as one message after every
subscription it receives.
"""
import argparse
import base64
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from scripted import in_turn
from websockets.frames import Opcode
from websockets.server import ServerConnection


@dataclass
class Response:
    status: int = 200
    delay: float = 0.0                 # seconds before answering
    hold: threading.Event = None       # answer only once this is set
    hang: bool = False                 # never answer; keep the connection open
    location: str = None               # a Location header (redirects)
    retry_after: str = None            # a Retry-After header, as it is sent
    body: bytes = b""


@dataclass
class Request:
    method: str
    path: str                          # without the query
    query: dict                        # first value of each query key
    target: str                        # the request target as sent
    headers: dict                      # lower-case names
    body: bytes
    at: float = field(default_factory=time.monotonic)

    def json(self):
        return json.loads(self.body)

    def file_data(self):
        """The decoded file.data of a dispatch payload."""
        return base64.b64decode(self.json()["file"]["data"])


class WebSocketSession:
    """One accepted WebSocket connection. `request` is its upgrade request;
    `received` the texts of the client's data messages, in order. push(),
    close() and drop() act on the connection's own thread and return at once."""

    def __init__(self, request, on_message=None):
        self.request = request
        self.received = []
        self.close_code = None         # the status of the close frame the client sent
        self.closed = threading.Event()
        self.opened_at = time.monotonic()
        self._on_message = on_message
        self._actions = []
        self._cond = threading.Condition()
        self._wake_r, self._wake_w = os.pipe()

    def push(self, text):
        """Sends one text message (a dict or list goes as its JSON text)."""
        if not isinstance(text, (str, bytes)):
            text = json.dumps(text)
        self._act(("text", text.encode() if isinstance(text, str) else text))

    def push_binary(self, data):
        self._act(("binary", data))

    def ping(self, data=b"are you there"):
        self._act(("ping", data))

    def close(self, code, reason=""):
        """Starts the closing handshake with this status code."""
        self._act(("close", (code, reason)))

    def drop(self):
        """Ends the TCP connection at once: no close frame, no TLS close."""
        self._act(("drop", None))

    def wait_received(self, n=1, timeout=10.0):
        """Waits until the client has sent `n` messages; returns them."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.received) < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"WebSocket: {len(self.received)} of {n} messages "
                                         f"in {timeout}s: {self.received}")
                self._cond.wait(left)
            return list(self.received)

    def _act(self, action):
        with self._cond:
            if self.closed.is_set():
                return
            self._actions.append(action)
            os.write(self._wake_w, b"x")

    def _take_actions(self):
        with self._cond:
            actions, self._actions = self._actions, []
        return actions

    def _record(self, text):
        with self._cond:
            self.received.append(text)
            self._cond.notify_all()
        if self._on_message:
            self._on_message(self, text)

    def serve(self, sock, protocol):
        """The connection's loop: the only code that reads or writes `sock`."""
        message = []
        try:
            while not self.closed.is_set():
                for kind, arg in self._take_actions():
                    if kind == "drop":
                        return
                    if protocol.state.name != "OPEN":
                        continue
                    if kind == "text":
                        protocol.send_text(arg)
                    elif kind == "binary":
                        protocol.send_binary(arg)
                    elif kind == "ping":
                        protocol.send_ping(arg)
                    elif kind == "close":
                        protocol.send_close(*arg)
                if not _flush(sock, protocol):
                    return
                if not sock.pending():
                    readable, _, _ = select.select([sock, self._wake_r], [], [], 1.0)
                    if self._wake_r in readable:
                        os.read(self._wake_r, 4096)
                    if sock not in readable:
                        continue
                data = sock.recv(65536)
                if data:
                    protocol.receive_data(data)
                else:
                    protocol.receive_eof()
                for frame in protocol.events_received():
                    if frame.opcode in (Opcode.TEXT, Opcode.BINARY, Opcode.CONT):
                        message.append(frame.data)
                        if frame.fin:
                            self._record(b"".join(message).decode("utf-8", "replace"))
                            message = []
                    elif frame.opcode is Opcode.CLOSE and protocol.close_rcvd:
                        self.close_code = protocol.close_rcvd.code
                if not _flush(sock, protocol):
                    # The closing handshake is complete: end TLS properly too.
                    sock.settimeout(2)
                    sock.unwrap()
                    return
                if not data:
                    return
        except (OSError, ssl.SSLError):
            return
        finally:
            with self._cond:
                self.closed.set()
                for fd in (self._wake_r, self._wake_w):
                    os.close(fd)
                self._cond.notify_all()
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def _flush(sock, protocol):
    """Writes what the protocol has to send; False once it has ended the stream."""
    for chunk in protocol.data_to_send():
        if chunk == b"":
            return False
        sock.sendall(chunk)
    return True


class CloudStandin:
    """Start with `start()`; every answer is `responder(request)`, 200 by default.

    WebSocket upgrades are accepted unless `websocket_refusal` holds an HTTP
    status to refuse them with; `on_websocket(session)` runs for each
    accepted one and `on_websocket_message(session, text)` for each message."""

    def __init__(self, cert_file, key_file, port, host="127.0.0.1"):
        self.requests = []
        self.websockets = []
        self.upgrade_attempts = []     # time.monotonic() of each upgrade request
        self.websocket_refusal = None
        self.on_websocket = None
        self.on_websocket_message = None
        self.responder = lambda request: Response()
        self.active = 0
        self.max_active = 0
        self._cond = threading.Condition()
        self._stopping = threading.Event()
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(cert_file, key_file)
        self._server = _Server((host, port), _handler_for(self))
        self._server.socket = self._context.wrap_socket(
            self._server.socket, server_side=True, do_handshake_on_connect=False)
        self.port = self._server.server_address[1]
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        for session in self.snapshot_websockets():
            session.drop()

    def answer_with(self, *responses, then=None):
        """Answer with these responses in turn, then with `then` (200 when None)."""
        self.responder = in_turn(responses, then or Response())

    def posts(self):
        return [r for r in self.snapshot() if r.method == "POST"]

    def puts(self):
        return [r for r in self.snapshot() if r.method == "PUT"]

    def snapshot(self):
        with self._cond:
            return list(self.requests)

    def wait_for(self, predicate, timeout=10.0):
        """Waits until predicate(list of requests) is true; returns the list."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not predicate(self.requests):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        f"cloud stand-in: condition not met in {timeout}s; "
                        f"requests: {[(r.method, r.target) for r in self.requests]}")
                self._cond.wait(left)
            return list(self.requests)

    def wait_posts(self, n, timeout=10.0):
        reqs = self.wait_for(lambda rs: sum(r.method == "POST" for r in rs) >= n, timeout)
        return [r for r in reqs if r.method == "POST"]

    def snapshot_websockets(self):
        with self._cond:
            return list(self.websockets)

    def wait_websockets(self, n, timeout=10.0):
        """Waits until `n` WebSocket connections have been accepted; returns them."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.websockets) < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"cloud stand-in: {len(self.websockets)} of {n} "
                                         f"WebSocket connections in {timeout}s")
                self._cond.wait(left)
            return list(self.websockets)

    def _websocket_opened(self, session):
        with self._cond:
            self.websockets.append(session)
            self._cond.notify_all()
        if self.on_websocket:
            self.on_websocket(session)

    def _record(self, request):
        with self._cond:
            self.requests.append(request)
            self.active += 1
            self.max_active = max(self.max_active, self.active)
            self._cond.notify_all()

    def _finished(self):
        with self._cond:
            self.active -= 1
            self._cond.notify_all()


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass  # clients that refuse our certificate or hang up are part of the tests


def _handler_for(standin):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                data = b""
                while True:
                    size = int(self.rfile.readline().strip() or b"0", 16)
                    if size == 0:
                        self.rfile.readline()
                        return data
                    data += self.rfile.read(size)
                    self.rfile.readline()
            return self.rfile.read(int(self.headers.get("Content-Length") or 0))

        def _serve(self):
            split = urlsplit(self.path)
            is_upgrade = self.headers.get("Upgrade", "").lower() == "websocket"
            request = Request(
                method=self.command, path=split.path,
                query={k: v[0] for k, v in parse_qs(split.query, keep_blank_values=True).items()},
                target=self.path,
                headers={k.lower(): v for k, v in self.headers.items()},
                body=b"" if is_upgrade else self._body())
            if is_upgrade:
                self._websocket(request)
                return
            standin._record(request)
            try:
                self._answer(standin.responder(request))
            finally:
                standin._finished()

        def _answer(self, response):
            if response.hang:
                standin._stopping.wait()
                self.close_connection = True
                return
            if response.hold is not None:
                response.hold.wait()
            if response.delay:
                time.sleep(response.delay)
            self.send_response(response.status)
            if response.location:
                self.send_header("Location", response.location)
            if response.retry_after is not None:
                self.send_header("Retry-After", response.retry_after)
            self.send_header("Content-Length", str(len(response.body)))
            self.end_headers()
            if response.body and self.command != "HEAD":
                self.wfile.write(response.body)

        def _websocket(self, request):
            self.close_connection = True
            with standin._cond:
                standin.upgrade_attempts.append(request.at)
                standin._cond.notify_all()
            if standin.websocket_refusal:
                self.send_response(standin.websocket_refusal)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            # The request line and headers were parsed already: hand them to
            # the protocol as they came, so it checks the handshake itself.
            # The client sends nothing more before it has the answer.
            protocol = ServerConnection()
            head = self.raw_requestline + b"".join(
                f"{k}: {v}\r\n".encode("latin-1") for k, v in self.headers.items()) + b"\r\n"
            protocol.receive_data(head)
            (upgrade,) = protocol.events_received()
            response = protocol.accept(upgrade)
            protocol.send_response(response)
            _flush(self.connection, protocol)
            if response.status_code != 101:
                return
            session = WebSocketSession(request, standin.on_websocket_message)
            standin._websocket_opened(session)
            session.serve(self.connection, protocol)

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = _serve

    return Handler


def main():
    parser = argparse.ArgumentParser(description="Local stand-in of the cloud service")
    parser.add_argument("--port", type=int, default=18443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--push", help="file of messages (one a line) to push after each subscription")
    args = parser.parse_args()
    standin = CloudStandin(args.cert, args.key, args.port)
    pushes = []
    if args.push:
        with open(args.push, encoding="utf-8") as f:
            pushes = [line.rstrip("\n") for line in f if line.strip()]

    def websocket_opened(session):
        print(f"[cloud] WebSocket opened: {session.request.path} (apiKey ****, "
              f"varnelType {session.request.query.get('varnelType')})", flush=True)

    def websocket_message(session, text):
        print(f"[cloud] WebSocket received: {text.rstrip()}", flush=True)
        if '"scu-acks"' in text:
            for message in pushes:
                print(f"[cloud] WebSocket pushes: {message}", flush=True)
                session.push(message)
    standin.on_websocket = websocket_opened
    standin.on_websocket_message = websocket_message

    def printer(request):
        if request.method == "PUT":
            print("[cloud] heartbeat received", flush=True)
            return Response()
        line = f"[cloud] {request.method} {request.path}"
        if request.method == "POST" and request.body:
            try:
                payload = request.json()
                data = base64.b64decode(payload["file"]["data"]).decode("utf-8", "replace")
                line += f"\n[cloud]   file.path: {payload['file']['path']}\n[cloud]   contents: {data}"
            except (ValueError, KeyError, TypeError):
                line += f"\n[cloud]   body: {request.body[:200]!r}"
        print(line, flush=True)
        return Response()
    standin.responder = printer
    print(f"[cloud] listening on https://localhost:{standin.port}", flush=True)
    standin.start()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
