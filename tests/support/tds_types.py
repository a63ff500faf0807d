"""SQL Server's data types as TDS 7.x carries them (MS-TDS 2.2.5.4): the
TYPE_INFO and the value bytes of a result column, and the reading of the
parameters a client sends in an RPC request.

Python values stand for SQL values: int, bool, float, decimal.Decimal
(decimal, numeric, money), datetime.datetime (datetime, datetime2; with a
tzinfo for datetimeoffset), datetime.date, datetime.time, uuid.UUID, str and
bytes; None is NULL.
"""
import datetime
import decimal
import re
import struct
import uuid
from dataclasses import dataclass

# SQL_Latin1_General_CP1_CI_AS: LCID 0x0409, case, kana and width
# insensitive, sort order 52. Its code page is 1252.
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])
VARCHAR_CODEC = "cp1252"

_EPOCH_1900 = datetime.datetime(1900, 1, 1)
_DAY_TICKS = 300 * 86400  # datetime counts 1/300 s
PLP_NULL = 0xFFFFFFFFFFFFFFFF
PLP_CHUNK = 8000
# Room for decimal(38) digits: the default context keeps 28.
_EXACT = decimal.Context(prec=80)

# Fixed-length types (no TYPE_INFO beyond the type byte): id -> (name, size).
FIXED = {0x1F: ("null", 0), 0x30: ("tinyint", 1), 0x32: ("bit", 1), 0x34: ("smallint", 2),
         0x38: ("int", 4), 0x3A: ("smalldatetime", 4), 0x3B: ("real", 4), 0x3C: ("money", 8),
         0x3D: ("datetime", 8), 0x3E: ("float", 8), 0x7A: ("smallmoney", 4), 0x7F: ("bigint", 8)}
INTN, BITN, FLTN, MONEYN, DATETIMN = 0x26, 0x68, 0x6D, 0x6E, 0x6F
DECIMALN, NUMERICN, GUID = 0x6A, 0x6C, 0x24
DATEN, TIMEN, DATETIME2N, DATETIMEOFFSETN = 0x28, 0x29, 0x2A, 0x2B
BIGVARBINARY, BIGVARCHAR, BIGBINARY, BIGCHAR, NVARCHAR, NCHAR = 0xA5, 0xA7, 0xAD, 0xAF, 0xE7, 0xEF
IMAGE, TEXT, NTEXT = 0x22, 0x23, 0x63
_CHAR_TYPES = {BIGVARCHAR: "varchar", BIGCHAR: "char", NVARCHAR: "nvarchar", NCHAR: "nchar"}
_BINARY_TYPES = {BIGVARBINARY: "varbinary", BIGBINARY: "binary"}
_LONG_TYPES = {IMAGE: "image", TEXT: "text", NTEXT: "ntext"}


class TdsError(Exception):
    """Bytes that do not follow the protocol."""


@dataclass
class SqlType:
    """A column type as written in SQL: name and its arguments ("decimal(10,3)")."""
    name: str
    length: int = None      # characters or bytes; -1 for max
    precision: int = None
    scale: int = None

    @staticmethod
    def parse(text):
        m = re.fullmatch(r"\s*(\w+)\s*(?:\(\s*(\w+)\s*(?:,\s*(\d+)\s*)?\))?\s*", text)
        if not m:
            raise ValueError(f"not a SQL type: {text!r}")
        name, a, b = m.group(1).lower(), m.group(2), m.group(3)
        if name in ("varchar", "nvarchar", "varbinary", "char", "nchar", "binary"):
            return SqlType(name, -1 if a and a.lower() == "max" else int(a or 1))
        if name in ("decimal", "numeric"):
            return SqlType(name, precision=int(a or 18), scale=int(b or 0))
        if name in ("datetime2", "datetimeoffset", "time"):
            return SqlType(name, scale=int(a) if a else 7)
        return SqlType(name)

    def __str__(self):
        if self.length is not None:
            return f"{self.name}({'max' if self.length < 0 else self.length})"
        if self.precision is not None:
            return f"{self.name}({self.precision},{self.scale})"
        if self.scale is not None:
            return f"{self.name}({self.scale})"
        return self.name


# --- little helpers ---------------------------------------------------------

def b_varchar(text):
    data = text.encode("utf-16-le")
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def _decimal_size(precision):
    return 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17


def _time_size(scale):
    return 3 if scale <= 2 else 4 if scale <= 4 else 5


def _time_units(t, scale):
    """A time of day in units of 10**-scale seconds."""
    micros = ((t.hour * 60 + t.minute) * 60 + t.second) * 1_000_000 + t.microsecond
    return micros * 10 ** scale // 1_000_000


def _datetime_ticks(value):
    """datetime's days since 1900-01-01 and 1/300-second ticks, rounded as the server rounds."""
    delta = value - _EPOCH_1900
    micros = delta.seconds * 1_000_000 + delta.microseconds
    days, ticks = delta.days, (micros * 300 + 500_000) // 1_000_000
    if ticks == _DAY_TICKS:
        days, ticks = days + 1, 0
    return days, ticks


def round_datetime(value):
    """A datetime as SQL Server's datetime keeps it (1/300 s)."""
    days, ticks = _datetime_ticks(value)
    return _EPOCH_1900 + datetime.timedelta(days=days, microseconds=ticks * 1_000_000 // 300)


def _scaled(value, scale):
    """A decimal value in units of 10**-scale, rounded half away from zero."""
    return int(decimal.Decimal(value).scaleb(scale, _EXACT).to_integral_value(decimal.ROUND_HALF_UP, _EXACT))


def _plp(data):
    out = bytearray(struct.pack("<Q", len(data)))
    for at in range(0, len(data), PLP_CHUNK):
        chunk = data[at:at + PLP_CHUNK]
        out += struct.pack("<I", len(chunk)) + chunk
    return bytes(out + struct.pack("<I", 0))


# --- result columns ---------------------------------------------------------

def type_info(t, nullable=True):
    """The TYPE_INFO of a result column of type `t`."""
    n = t.name
    fixed = {"int": 0x38, "bigint": 0x7F, "bit": 0x32, "float": 0x3E, "real": 0x3B,
             "money": 0x3C, "datetime": 0x3D}
    if not nullable and n in fixed:
        return bytes([fixed[n]])
    if n in ("int", "bigint"):
        return bytes([INTN, 4 if n == "int" else 8])
    if n == "bit":
        return bytes([BITN, 1])
    if n in ("float", "real"):
        return bytes([FLTN, 8 if n == "float" else 4])
    if n == "money":
        return bytes([MONEYN, 8])
    if n == "datetime":
        return bytes([DATETIMN, 8])
    if n in ("decimal", "numeric"):
        return bytes([DECIMALN if n == "decimal" else NUMERICN, _decimal_size(t.precision),
                      t.precision, t.scale])
    if n == "uniqueidentifier":
        return bytes([GUID, 16])
    if n == "date":
        return bytes([DATEN])
    if n in ("time", "datetime2", "datetimeoffset"):
        return bytes([{"time": TIMEN, "datetime2": DATETIME2N, "datetimeoffset": DATETIMEOFFSETN}[n], t.scale])
    if n in ("varchar", "nvarchar", "varbinary"):
        code = {"varchar": BIGVARCHAR, "nvarchar": NVARCHAR, "varbinary": BIGVARBINARY}[n]
        size = 0xFFFF if t.length < 0 else t.length * (2 if n == "nvarchar" else 1)
        return bytes([code]) + struct.pack("<H", size) + (COLLATION if n != "varbinary" else b"")
    raise ValueError(f"the stand-in has no column type {t}")


def encode_value(t, value, nullable=True):
    """The bytes of one value of a result column of type `t` (None: NULL)."""
    n = t.name
    fixed = not nullable and n in ("int", "bigint", "bit", "float", "real", "money", "datetime")
    if value is None:
        if fixed:
            raise ValueError(f"NULL in a NOT NULL {t} column")
        if n in ("varchar", "nvarchar", "varbinary"):
            return struct.pack("<Q", PLP_NULL) if t.length < 0 else b"\xff\xff"
        return b"\x00"
    body = _value_bytes(t, value)
    if n in ("varchar", "nvarchar", "varbinary"):
        return _plp(body) if t.length < 0 else struct.pack("<H", len(body)) + body
    return body if fixed else bytes([len(body)]) + body


def _value_bytes(t, v):
    n = t.name
    if n in ("int", "bigint"):
        return int(v).to_bytes(4 if n == "int" else 8, "little", signed=True)
    if n == "bit":
        return b"\x01" if v else b"\x00"
    if n == "float":
        return struct.pack("<d", v)
    if n == "real":
        return struct.pack("<f", v)
    if n == "money":
        units = _scaled(v, 4)
        return struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
    if n == "datetime":
        return struct.pack("<iI", *_datetime_ticks(v))
    if n in ("decimal", "numeric"):
        units = _scaled(v, t.scale)
        return bytes([1 if units >= 0 else 0]) + abs(units).to_bytes(_decimal_size(t.precision) - 1, "little")
    if n == "uniqueidentifier":
        return v.bytes_le
    if n == "date":
        return (v.toordinal() - 1).to_bytes(3, "little")
    if n == "time":
        return _time_units(v, t.scale).to_bytes(_time_size(t.scale), "little")
    if n == "datetime2":
        return _time_units(v.time(), t.scale).to_bytes(_time_size(t.scale), "little") + \
            (v.toordinal() - 1).to_bytes(3, "little")
    if n == "datetimeoffset":
        # Date and time in UTC, then the offset in minutes.
        offset = v.utcoffset()
        utc = v.replace(tzinfo=None) - offset
        return _time_units(utc.time(), t.scale).to_bytes(_time_size(t.scale), "little") + \
            (utc.toordinal() - 1).to_bytes(3, "little") + \
            struct.pack("<h", offset // datetime.timedelta(minutes=1))
    if n == "varchar":
        return v.encode(VARCHAR_CODEC, "replace")
    if n == "nvarchar":
        return v.encode("utf-16-le", "surrogatepass")
    if n == "varbinary":
        return bytes(v)
    raise ValueError(f"the stand-in has no column type {t}")


# --- parameters a client sends --------------------------------------------------

class Reader:
    """Reads a TDS message body front to back."""

    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def take(self, n):
        if self.at + n > len(self.data):
            raise TdsError(f"message ends {self.at + n - len(self.data)} bytes early")
        chunk = self.data[self.at:self.at + n]
        self.at += n
        return chunk

    def byte(self):
        return self.take(1)[0]

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))

    def left(self):
        return len(self.data) - self.at


@dataclass
class WireType:
    """A parameter's type as the client put it on the wire."""
    code: int
    size: int = 0          # the TYPE_INFO length (bytes)
    precision: int = 0
    scale: int = 0

    def __str__(self):
        c = self.code
        if c in FIXED:
            return FIXED[c][0]
        if c == INTN:
            return {1: "tinyint", 2: "smallint", 4: "int", 8: "bigint"}[self.size]
        if c == BITN:
            return "bit"
        if c == FLTN:
            return "float" if self.size == 8 else "real"
        if c == MONEYN:
            return "money" if self.size == 8 else "smallmoney"
        if c == DATETIMN:
            return "datetime" if self.size == 8 else "smalldatetime"
        if c in (DECIMALN, NUMERICN):
            return f"{'decimal' if c == DECIMALN else 'numeric'}({self.precision},{self.scale})"
        if c == GUID:
            return "uniqueidentifier"
        if c == DATEN:
            return "date"
        if c in (TIMEN, DATETIME2N, DATETIMEOFFSETN):
            name = {TIMEN: "time", DATETIME2N: "datetime2", DATETIMEOFFSETN: "datetimeoffset"}[c]
            return f"{name}({self.scale})"
        if c in _CHAR_TYPES or c in _BINARY_TYPES:
            name = _CHAR_TYPES.get(c) or _BINARY_TYPES[c]
            if self.size == 0xFFFF:
                return f"{name}(max)"
            return f"{name}({self.size // 2 if c in (NVARCHAR, NCHAR) else self.size})"
        return _LONG_TYPES.get(c, f"type 0x{c:02x}")


def read_type_info(r):
    code = r.byte()
    if code in FIXED:
        return WireType(code, FIXED[code][1])
    if code in (INTN, BITN, FLTN, MONEYN, DATETIMN, GUID):
        return WireType(code, r.byte())
    if code in (DECIMALN, NUMERICN):
        size, precision, scale = r.unpack("<BBB")
        return WireType(code, size, precision, scale)
    if code == DATEN:
        return WireType(code, 3)
    if code in (TIMEN, DATETIME2N, DATETIMEOFFSETN):
        return WireType(code, scale=r.byte())
    if code in _CHAR_TYPES or code in _BINARY_TYPES:
        wt = WireType(code, r.unpack("<H")[0])
        if code in _CHAR_TYPES:
            r.take(5)  # collation
        return wt
    if code in _LONG_TYPES:
        wt = WireType(code, r.unpack("<I")[0])
        if code != IMAGE:
            r.take(5)
        return wt
    raise TdsError(f"the stand-in does not read parameters of type 0x{code:02x}")


def _read_plp(r):
    total = r.unpack("<Q")[0]
    if total == PLP_NULL:
        return None
    data = bytearray()
    while True:
        size = r.unpack("<I")[0]
        if size == 0:
            return bytes(data)
        data += r.take(size)


def read_value(r, wt):
    """The Python value of one parameter of wire type `wt`."""
    c = wt.code
    if c in _CHAR_TYPES or c in _BINARY_TYPES:
        if wt.size == 0xFFFF:
            data = _read_plp(r)
        else:
            size = r.unpack("<H")[0]
            data = None if size == 0xFFFF else r.take(size)
        return _bytes_value(c, data)
    if c in _LONG_TYPES:
        size = r.unpack("<I")[0]
        return _bytes_value(c, None if size == 0xFFFFFFFF else r.take(size))
    size = wt.size if c in FIXED else r.byte()
    if size == 0:
        return None
    data = r.take(size)
    if c in (0x30, 0x34, 0x38, 0x7F, INTN):
        return int.from_bytes(data, "little", signed=c != 0x30 and size > 1)
    if c in (0x32, BITN):
        return data[0] != 0
    if c in (0x3B, 0x3E, FLTN):
        return struct.unpack("<f" if size == 4 else "<d", data)[0]
    if c in (0x3C, 0x7A, MONEYN):
        if size == 4:
            units = struct.unpack("<i", data)[0]
        else:
            high, low = struct.unpack("<iI", data)
            units = high << 32 | low
        return decimal.Decimal(units).scaleb(-4, _EXACT)
    if c in (0x3D, 0x3A, DATETIMN):
        if size == 4:
            days, minutes = struct.unpack("<HH", data)
            return _EPOCH_1900 + datetime.timedelta(days=days, minutes=minutes)
        days, ticks = struct.unpack("<iI", data)
        return _EPOCH_1900 + datetime.timedelta(days=days, microseconds=ticks * 1_000_000 // 300)
    if c in (DECIMALN, NUMERICN):
        units = int.from_bytes(data[1:], "little")
        return decimal.Decimal(units if data[0] else -units).scaleb(-wt.scale, _EXACT)
    if c == GUID:
        return uuid.UUID(bytes_le=data)
    if c == DATEN:
        return datetime.date.fromordinal(int.from_bytes(data, "little") + 1)
    return _time_value(c, wt.scale, data)


def _bytes_value(code, data):
    if data is None or code in _BINARY_TYPES or code == IMAGE:
        return data
    if code in (NVARCHAR, NCHAR, NTEXT):
        return data.decode("utf-16-le", "surrogatepass")
    return data.decode(VARCHAR_CODEC, "replace")


def _time_value(code, scale, data):
    tsize = _time_size(scale)
    micros = int.from_bytes(data[:tsize], "little") * 1_000_000 // 10 ** scale
    t = (datetime.datetime.min + datetime.timedelta(microseconds=micros)).time()
    if code == TIMEN:
        return t
    day = datetime.date.fromordinal(int.from_bytes(data[tsize:tsize + 3], "little") + 1)
    value = datetime.datetime.combine(day, t)
    if code == DATETIME2N:
        return value
    offset = datetime.timedelta(minutes=struct.unpack("<h", data[tsize + 3:tsize + 5])[0])
    return (value + offset).replace(tzinfo=datetime.timezone(offset))
