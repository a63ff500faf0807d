"""The SQL Server tests' calls table: one column of each type a CAD system's
table holds, a row with a value in each and a row of NULLs."""
import datetime
import decimal
import uuid

D = decimal.Decimal
USER, PASSWORD, DATABASE = "relay", "s3cret;pw}", "CAD"

CALL_COLUMNS = [
    ("id", "int", False), ("big", "bigint"), ("flag", "bit"), ("amount", "decimal(38,6)"),
    ("delta", "numeric(5,2)"), ("price", "money"), ("ratio", "float"), ("reading", "real"),
    ("at_dt", "datetime"), ("at_dt2", "datetime2(7)"), ("at_dto", "datetimeoffset(7)"), ("day", "date"),
    ("tod", "time(7)"), ("guid", "uniqueidentifier"), ("code", "varchar(20)"), ("place", "nvarchar(100)"),
    ("notes", "nvarchar(max)"), ("raw", "varbinary(16)"), ("created", "datetime"),
]
# Longer than a TDS packet, a chunk of the server's and the relay's read
# buffer, with characters outside the Basic Multilingual Plane throughout.
LONG_TEXT = "Ünit 7 🚒 <ack> " * 1200
GUID = uuid.UUID(bytes_le=b"0123456789abcdef")  # its 16 bytes as stored are readable
AMOUNT = "-12345678901234567890123456789012.345678"  # 38 digits


def full_row(id_, created):
    return (id_, -9007199254740993, True, D(AMOUNT), D("-0.50"), D("-12.3456"), 0.1, 3.14159,
            datetime.datetime(2024, 2, 29, 13, 14, 15, 123000), datetime.datetime(2024, 2, 29, 13, 14, 15, 123456),
            datetime.datetime(2024, 2, 29, 13, 14, 15, 500000, datetime.timezone(datetime.timedelta(hours=2))),
            datetime.date(2024, 2, 29), datetime.time(13, 14, 15, 250000), GUID, "Café",
            "Fire <&> ü 🚒 Ω", LONG_TEXT, b"AB\x00C", created)


def null_row(id_, created):
    return (id_,) + (None,) * (len(CALL_COLUMNS) - 2) + (created,)
