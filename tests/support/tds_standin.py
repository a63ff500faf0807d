"""A stand-in of a SQL Server for the tests: a TDS 7.x server (MS-TDS) that
lets a client log in and run queries over tables the test gives it.

It speaks PRELOGIN without encryption (it answers ENCRYPT_NOT_SUP, as a
server without a certificate does: nothing is encrypted, the login neither),
LOGIN7 with a user, a password and a database, SQL batches and RPC requests
for sp_executesql; the statements it runs are those of tds_sql. It records
every login, request and query, so a test can check what a client sent.
See README.md beside this file.
"""
import socket
import socketserver
import struct
import threading
import time
import traceback
from dataclasses import dataclass, field

import tds_sql
from tds_sql import Arg, SqlError
from tds_types import (COLLATION, Reader, SqlType, TdsError, b_varchar, encode_value, read_type_info,
                       read_value, type_info, us_varchar)

SERVER_NAME = "STANDIN"
# Message types (MS-TDS 2.2.3.1.1).
SQL_BATCH, RPC, REPLY, ATTENTION, TRANSACTION, LOGIN7, PRELOGIN = 0x01, 0x03, 0x04, 0x06, 0x0E, 0x10, 0x12
EOM = 0x01
# TDS versions as LOGINACK writes them (big-endian), by the LOGIN7 value.
_VERSIONS = {0x70000000: 0x07000000, 0x71000000: 0x07010000, 0x71000001: 0x71000001,
             0x72090002: 0x72090002, 0x730A0003: 0x730A0003, 0x730B0003: 0x730B0003,
             0x74000004: 0x74000004}
_PROC_IDS = {10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute", 13: "sp_prepexec",
             15: "sp_unprepare"}
# DONE status bits and current commands.
DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x01, 0x02, 0x10, 0x20
CMD_SELECT, CMD_EXECUTE = 0xC1, 0xE0


@dataclass
class Column:
    name: str
    type: SqlType
    nullable: bool = True


class Table:
    """Columns (name, SQL type text[, nullable]) and rows of Python values."""

    def __init__(self, name, columns, rows=()):
        self.name = name
        self.columns = [Column(c[0], SqlType.parse(c[1]), *c[2:]) for c in columns]
        self.rows = [tuple(r) for r in rows]


@dataclass
class Login:
    connection: int
    user: str
    password: str
    database: str
    app_name: str
    tds_version: int        # as LOGIN7 carries it (0x74000004 for 7.4)
    encryption: int         # what PRELOGIN asked: 0 off, 1 on, 2 not supported, 3 required
    accepted: bool


@dataclass
class Param:
    name: str
    type: str               # the type on the wire, in SQL ("datetime", "nvarchar(4000)")
    value: object


@dataclass
class Request:
    connection: int
    kind: str               # "batch", "rpc" or "attention"
    text: str = ""          # the batch's text, or the procedure's name
    params: list = field(default_factory=list)


@dataclass
class Query:
    """One SELECT that ran, with the parameters in its scope (tds_sql.Binding by name)."""
    connection: int
    text: str
    params: dict
    rows: int


class TdsStandin:
    """Start with `start()`. `stop()` closes the port and every connection, as a
    server that goes away; `start()` again listens on the same port."""

    def __init__(self, user="relay", password="s3cret", database="CAD", port=0, host="127.0.0.1"):
        self.user, self.password, self.database = user, password, database
        self.host, self.port = host, port
        self.tables = {}
        self.logins, self.requests, self.queries = [], [], []
        self._cond = threading.Condition()
        self._connections = 0
        self._open = set()
        self._server = None

    def start(self):
        self._server = _Server((self.host, self.port), _Handler)
        self._server.standin = self
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True).start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        with self._cond:
            for sock in self._open:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    @property
    def address(self):
        return f"{self.host}:{self.port}"

    def add_table(self, name, columns, rows=()):
        with self._cond:
            self.tables[name.lower()] = Table(name, columns, rows)

    def insert(self, table, *rows):
        with self._cond:
            self.tables[table.lower()].rows += [tuple(r) for r in rows]

    def snapshot(self):
        """(logins, requests, queries) so far."""
        with self._cond:
            return list(self.logins), list(self.requests), list(self.queries)

    def wait_for(self, predicate, timeout=10.0):
        """Waits until predicate(logins, requests, queries) holds; returns them."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                seen = (list(self.logins), list(self.requests), list(self.queries))
                if predicate(*seen):
                    return seen
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"TDS stand-in: condition not met within {timeout}s; "
                                         f"logins {seen[0]}, queries {seen[2]}")
                self._cond.wait(left)

    def _record(self, kind, item):
        with self._cond:
            getattr(self, kind).append(item)
            self._cond.notify_all()

    def _tables(self):
        with self._cond:
            return {k: _frozen(t) for k, t in self.tables.items()}


def _frozen(table):
    copy = Table(table.name, [])
    copy.columns, copy.rows = table.columns, list(table.rows)
    return copy


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        traceback.print_exc()  # a fault of the stand-in's: the session's own errors end quietly


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        standin = self.server.standin
        with standin._cond:
            standin._connections += 1
            number = standin._connections
            standin._open.add(self.request)
        try:
            _Session(standin, self.request, number).run()
        except (TdsError, ConnectionError, OSError):
            pass
        finally:
            with standin._cond:
                standin._open.discard(self.request)


# --- tokens (MS-TDS 2.2.7) --------------------------------------------------------

def _token(kind, body):
    return bytes([kind]) + struct.pack("<H", len(body)) + body


def env_change(kind, new, old=""):
    if kind == 7:  # collation: B_VARBYTE values
        return _token(0xE3, bytes([kind, len(new)]) + new + b"\x00")
    return _token(0xE3, bytes([kind]) + b_varchar(new) + b_varchar(old))


def message(number, text, severity, state=1):
    """An ERROR token, or an INFO token for severity 10 and below."""
    body = struct.pack("<iBB", number, state, severity) + us_varchar(text) + b_varchar(SERVER_NAME) + \
        b_varchar("") + struct.pack("<i", 1)
    return _token(0xAA if severity > 10 else 0xAB, body)


def done(status=0, command=0, rows=0, kind=0xFD):
    return bytes([kind]) + struct.pack("<HHQ", status, command, rows)


def return_status(value=0):
    return b"\x79" + struct.pack("<i", value)


def col_metadata(columns):
    out = bytearray(b"\x81" + struct.pack("<H", len(columns)))
    for name, sql_type, nullable in columns:
        flags = 0x0008 | (0x0001 if nullable else 0)  # read/write, nullable
        out += struct.pack("<IH", 0, flags) + type_info(sql_type, nullable) + b_varchar(name)
    return bytes(out)


def row(columns, values, nbc):
    """A ROW, or with `nbc` an NBCROW (TDS 7.3+) when it holds a NULL, as the server does."""
    if nbc and any(v is None for v in values):
        bitmap = bytearray((len(values) + 7) // 8)
        for i, v in enumerate(values):
            if v is None:
                bitmap[i // 8] |= 1 << (i % 8)
        return b"\xd2" + bytes(bitmap) + b"".join(
            encode_value(c[1], v, c[2]) for c, v in zip(columns, values) if v is not None)
    return b"\xd1" + b"".join(encode_value(c[1], v, c[2]) for c, v in zip(columns, values))


def return_value(name, handle):
    """The RETURNVALUE of an int output parameter (the handle of a prepared statement)."""
    return b"\xac" + struct.pack("<H", 0) + b_varchar(name) + b"\x01" + struct.pack("<IH", 0, 0x0001) + \
        bytes([0x26, 4]) + bytes([4]) + struct.pack("<i", handle)


def _args(params):
    return [Arg(p.name.lstrip("@"), p.type, p.value) for p in params]


def _texts_and_args(proc, params, skip):
    """The two texts after `skip` leading parameters, and the arguments after those."""
    if len(params) < skip + 1:
        raise SqlError(201, f"Procedure or function '{proc}' expects parameter '@statement', "
                            "which was not supplied.")
    texts = [p.value or "" for p in params[skip:skip + 2]]
    texts += [""] * (2 - len(texts))
    return texts[0], texts[1], _args(params[skip + 2:])


# --- one client connection ---------------------------------------------------------

class _Session:
    def __init__(self, standin, sock, number):
        self.standin, self.sock, self.number = standin, sock, number
        self.spid = 50 + number
        self.packet_size = 4096
        self.tds_version = 0x74000004
        self.encryption = 2
        self.prepared, self.next_handle = {}, 0

    def run(self):
        kind, data = self.read_message()
        if kind != PRELOGIN:
            return
        self.prelogin(data)
        kind, data = self.read_message()
        if kind != LOGIN7 or not self.login(data):
            return
        while True:
            kind, data = self.read_message()
            if kind == SQL_BATCH:
                self.batch(data)
            elif kind == RPC:
                self.rpc(data)
            elif kind == ATTENTION:
                self.standin._record("requests", Request(self.number, "attention"))
                self.send(done(DONE_ATTN))
            elif kind == TRANSACTION:
                self.send(done())
            else:
                return

    # --- packets

    def read_message(self):
        data = bytearray()
        while True:
            header = self._read_exactly(8)
            kind, status, length = struct.unpack(">BBH", header[:4])
            if length < 8:
                raise TdsError(f"packet length {length}")
            data += self._read_exactly(length - 8)
            if status & EOM:
                return kind, bytes(data)

    def _read_exactly(self, n):
        out = bytearray()
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("client closed the connection")
            out += chunk
        return bytes(out)

    def send(self, body, kind=REPLY):
        size = self.packet_size - 8
        for number, at in enumerate(range(0, max(len(body), 1), size), start=1):
            chunk = body[at:at + size]
            last = at + size >= len(body)
            self.sock.sendall(struct.pack(">BBHHBB", kind, EOM if last else 0, len(chunk) + 8, self.spid,
                                          number % 256, 0) + chunk)

    # --- PRELOGIN and LOGIN7

    def prelogin(self, data):
        r = Reader(data)
        while (option := r.byte()) != 0xFF:
            offset, length = r.unpack(">HH")
            if option == 0x01 and length >= 1:
                self.encryption = data[offset]
        options = [(0x00, bytes([15, 0, 0x07, 0xD0, 0, 0])),  # version 15.0.2000.0
                   (0x01, b"\x02"),                           # ENCRYPT_NOT_SUP
                   (0x02, b"\x00"),                           # instance: matched
                   (0x03, b""),                               # thread id
                   (0x04, b"\x00")]                           # MARS off
        offset = len(options) * 5 + 1
        head, body = bytearray(), bytearray()
        for option, value in options:
            head += struct.pack(">BHH", option, offset + len(body), len(value))
            body += value
        self.send(bytes(head) + b"\xff" + bytes(body), REPLY)

    def login(self, data):
        (_, version, packet_size, _, _, _, _, flags2, _, flags3) = struct.unpack_from("<IIIIIIBBBB", data, 0)

        def text(at, password=False):
            offset, chars = struct.unpack_from("<HH", data, at)
            raw = data[offset:offset + 2 * chars]
            if password:  # each byte's nibbles swapped, then XOR 0xA5
                raw = bytes((((b ^ 0xA5) & 0x0F) << 4) | ((b ^ 0xA5) >> 4) for b in raw)
            return raw.decode("utf-16-le", "surrogatepass")

        user, password, database = text(40), text(44, True), text(68)
        self.tds_version = version
        if packet_size:
            self.packet_size = min(max(packet_size, 512), 32767)
        database = database or self.standin.database
        good_user = user == self.standin.user and password == self.standin.password and not flags2 & 0x80
        good_db = database.lower() == self.standin.database.lower()
        self.standin._record("logins", Login(self.number, user, password, database, text(48), version,
                                             self.encryption, good_user and good_db))
        if not good_user or not good_db:
            out = b"" if good_db or not good_user else \
                message(4060, f'Cannot open database "{database}" requested by the login. The login failed.', 11)
            self.send(out + message(18456, f"Login failed for user '{user}'.", 14) + done(DONE_ERROR))
            return False
        db = self.standin.database
        out = env_change(1, db, "master") + message(5701, f"Changed database context to '{db}'.", 0, 2) + \
            env_change(7, COLLATION) + env_change(2, "us_english") + \
            message(5703, "Changed language setting to us_english.", 0) + self.login_ack()
        if flags3 & 0x10 and self._asks_utf8(data):
            out += b"\xae\x0a" + struct.pack("<I", 1) + b"\x01\xff"  # FEATUREEXTACK: UTF-8 supported
        out += env_change(4, str(self.packet_size), str(self.packet_size)) + done()
        self.send(out)
        return True

    def login_ack(self):
        version = _VERSIONS.get(self.tds_version, 0x74000004)
        body = b"\x01" + struct.pack(">I", version) + b_varchar("Microsoft SQL Server") + \
            bytes([15, 0, 0x07, 0xD0])  # interface T-SQL, version 15.0.2000
        return _token(0xAD, body)

    @staticmethod
    def _asks_utf8(data):
        offset = struct.unpack_from("<H", data, 56)[0]
        r = Reader(data, struct.unpack_from("<I", data, offset)[0])
        while r.left() and (feature := r.byte()) != 0xFF:
            size = r.unpack("<I")[0]
            r.take(size)
            if feature == 0x0A:
                return True
        return False

    # --- requests

    def _skip_headers(self, r):
        if self.tds_version >= 0x72090002:  # ALL_HEADERS
            r.take(r.unpack("<I")[0] - 4)

    def batch(self, data):
        r = Reader(data)
        self._skip_headers(r)
        text = r.take(r.left()).decode("utf-16-le", "surrogatepass")
        self.standin._record("requests", Request(self.number, "batch", text))
        try:
            self.send(self.statement(text, {}, in_proc=False))
        except SqlError as e:
            self.send(message(e.number, e.message, e.severity, e.state) + done(DONE_ERROR))

    def rpc(self, data):
        r = Reader(data)
        self._skip_headers(r)
        calls = []
        while r.left():
            size = r.unpack("<H")[0]
            name = _PROC_IDS.get(r.unpack("<H")[0], "?") if size == 0xFFFF else \
                r.take(2 * size).decode("utf-16-le")
            r.take(2)  # option flags
            params = []
            while r.left() and r.data[r.at] not in (0xFF, 0xFE, 0x80):
                pname = r.take(2 * r.byte()).decode("utf-16-le")
                r.byte()  # status flags
                wire = read_type_info(r)
                params.append(Param(pname, str(wire), read_value(r, wire)))
            if r.left():
                r.byte()  # the separator of the next call
            calls.append((name, params))
        out = bytearray()
        for i, (name, params) in enumerate(calls):
            self.standin._record("requests", Request(self.number, "rpc", name, params))
            more = DONE_MORE if i + 1 < len(calls) else 0
            try:
                tokens, outputs = self.procedure(name, params)
                out += tokens + return_status() + outputs + done(more, CMD_EXECUTE, kind=0xFE)
            except SqlError as e:
                out += message(e.number, e.message, e.severity, e.state) + \
                    done(more | DONE_ERROR, CMD_EXECUTE, kind=0xFE)
        self.send(bytes(out))

    def procedure(self, name, params):
        """The tokens of one procedure call, and the RETURNVALUE tokens of its outputs."""
        proc = tds_sql.bare(name)
        if proc == "sp_executesql":
            # The statement and the declarations go by position, whatever their names.
            statement, declarations, args = _texts_and_args(proc, params, 0)
            return self.executesql(statement, declarations, args), b""
        if proc == "sp_prepexec":  # handle OUTPUT, declarations, statement, values
            declarations, statement, args = _texts_and_args(proc, params, 1)
            self.next_handle += 1
            self.prepared[self.next_handle] = (statement, declarations)
            return self.executesql(statement, declarations, args), return_value(params[0].name, self.next_handle)
        if proc in ("sp_execute", "sp_unprepare"):
            handle = params[0].value if params else None
            if handle not in self.prepared:
                raise SqlError(8179, f"Could not find prepared statement with handle {handle}.")
            if proc == "sp_unprepare":
                del self.prepared[handle]
                return b"", b""
            statement, declarations = self.prepared[handle]
            return self.executesql(statement, declarations, _args(params[1:])), b""
        raise SqlError(2812, f"Could not find stored procedure '{name}'.")

    def executesql(self, statement, declarations, args):
        scope = tds_sql.bind(statement, declarations, args)
        return self.statement(statement, scope, in_proc=True)

    def statement(self, text, scope, in_proc):
        """The tokens of one statement; outside a procedure with the DONE that ends the batch."""
        inner = tds_sql.exec_call(text)
        if inner is not None:
            args = tds_sql.parse_exec_args(inner, scope)
            if len(args) < 1:
                raise SqlError(201, "Procedure or function 'sp_executesql' expects parameter '@statement', "
                                    "which was not supplied.")
            tokens = self.executesql(args[0].value, args[1].value if len(args) > 1 else "", args[2:])
            return tokens + return_status() + done(DONE_MORE if in_proc else 0, CMD_EXECUTE, kind=0xFE)
        result = tds_sql.select(text, self.standin._tables(), scope)
        if result is None:
            return b"" if in_proc else done()
        columns, rows = result
        self.standin._record("queries", Query(self.number, text, dict(scope), len(rows)))
        nbc = self.tds_version >= 0x730A0003
        out = bytearray(col_metadata(columns))
        for values in rows:
            out += row(columns, values, nbc)
        if in_proc:
            return bytes(out + done(DONE_MORE | DONE_COUNT, CMD_SELECT, len(rows), kind=0xFF))
        return bytes(out + done(DONE_COUNT, CMD_SELECT, len(rows)))
