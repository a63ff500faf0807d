"""A stand-in of the Varnel cloud service for tests, the demo and benchmarks.

An HTTPS server that records every request and answers what the test
scripts: a status, a delay, a redirect, a hold until released, or an
accepted connection that never gets an answer. The relay only relies on the
status code of each answer, so that is what the stand-in controls.

Run it on its own (the demo does) to print each request as it arrives:
    python3 cloud_standin.py --port 18443 --cert server.pem --key server.key
"""
import argparse
import base64
import json
import socketserver
import ssl
import sys
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from scripted import in_turn


@dataclass
class Response:
    status: int = 200
    delay: float = 0.0                 # seconds before answering
    hold: threading.Event = None       # answer only once this is set
    hang: bool = False                 # never answer; keep the connection open
    location: str = None               # a Location header (redirects)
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


class CloudStandin:
    """Start with `start()`; every answer is `responder(request)`, 200 by default."""

    def __init__(self, cert_file, key_file, port, host="127.0.0.1"):
        self.requests = []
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
            request = Request(
                method=self.command, path=split.path,
                query={k: v[0] for k, v in parse_qs(split.query, keep_blank_values=True).items()},
                target=self.path,
                headers={k.lower(): v for k, v in self.headers.items()},
                body=self._body())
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
            self.send_header("Content-Length", str(len(response.body)))
            self.end_headers()
            if response.body and self.command != "HEAD":
                self.wfile.write(response.body)

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = _serve

    return Handler


def main():
    parser = argparse.ArgumentParser(description="Local stand-in of the cloud service")
    parser.add_argument("--port", type=int, default=18443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    standin = CloudStandin(args.cert, args.key, args.port)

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
