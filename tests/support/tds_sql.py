"""The few statements the SQL Server stand-in runs, over tables a test gives it.

    SELECT <* | column, ...> FROM <table>
        [WHERE <column> {>|>=|<|<=|=} @<parameter>] [ORDER BY <column> [ASC|DESC]]
    EXEC[UTE] sp_executesql <statement>, <declarations>[, [@name =] <value>, ...]

Values in an EXEC are literals ('text', N'text', numbers, NULL) or the
parameters in scope. Any other statement (SET options, "select @@spid" and
the like) runs without a result. A SELECT of another form is refused with an
error saying what the stand-in runs, so that a test never passes on a query
the stand-in did not understand.
"""
import datetime
import decimal
import re
from dataclasses import dataclass

from tds_types import SqlType, round_datetime


class SqlError(Exception):
    """An error the server reports: its number, class (severity) and text."""

    def __init__(self, number, message, severity=16, state=1):
        super().__init__(message)
        self.number, self.message, self.severity, self.state = number, message, severity, state


@dataclass
class Binding:
    """A parameter in scope: its declared type, the type it came in and its value."""
    declared: str
    wire_type: str
    value: object


@dataclass
class Arg:
    """An argument of a procedure call, named or by position."""
    name: str  # without "@"; "" by position
    wire_type: str
    value: object


_SELECT = re.compile(
    r"""\s*SELECT\s+(?P<cols>\*|[\w\[\]]+(?:\s*,\s*[\w\[\]]+)*)\s+FROM\s+(?P<table>[\w\[\].]+)
        (?:\s+WHERE\s+(?P<wcol>[\w\[\]]+)\s*(?P<op>>=|<=|>|<|=)\s*@(?P<param>\w+))?
        (?:\s+ORDER\s+BY\s+(?P<ocol>[\w\[\]]+)(?:\s+(?P<dir>ASC|DESC))?)?\s*;?\s*""",
    re.IGNORECASE | re.VERBOSE | re.DOTALL)
_EXEC = re.compile(r"\s*EXEC(?:UTE)?\s+(?:sys\.)?sp_executesql\b(?P<args>.*)", re.IGNORECASE | re.DOTALL)
_OPS = {">": lambda a, b: a > b, ">=": lambda a, b: a >= b, "<": lambda a, b: a < b,
        "<=": lambda a, b: a <= b, "=": lambda a, b: a == b}


def bare(name):
    """A name without brackets or schema, in lower case."""
    return name.split(".")[-1].strip("[]").lower()


def parse_declarations(text):
    """"@a int, @b nvarchar(10) OUTPUT" -> [("a", "int"), ("b", "nvarchar(10)")]."""
    out = []
    for part in re.split(r",(?![^()]*\))", text or ""):
        if not part.strip():
            continue
        m = re.fullmatch(r"\s*@(\w+)\s+(\w+(?:\s*\([^)]*\))?)(?:\s+(?:OUT|OUTPUT))?\s*", part, re.IGNORECASE)
        if not m:
            raise SqlError(102, f"Incorrect syntax near '{part.strip()}'.", 15)
        out.append((m.group(1).lower(), m.group(2)))
    return out


def bind(statement, declarations, args):
    """The scope of a parameterised statement: each declared parameter with the
    argument given for it (by name, else by position), converted to its type."""
    decls = parse_declarations(declarations)
    scope = {}
    for i, arg in enumerate(args):
        name = arg.name.lower() if arg.name else (decls[i][0] if i < len(decls) else None)
        declared = dict(decls).get(name)
        if declared is None:
            raise SqlError(8145, f"@{arg.name or i + 1} is not a parameter for procedure sp_executesql.")
        scope[name] = Binding(declared, arg.wire_type, convert(arg.value, declared))
    for name, declared in decls:
        if name not in scope:
            raise SqlError(8178, f"The parameterized query '({declarations}){statement}' expects the "
                                 f"parameter '@{name}', which was not supplied.")
    return scope


def convert(value, declared):
    """`value` as the server holds it in a parameter declared `declared`."""
    t = SqlType.parse(declared)
    if value is None:
        return None
    if t.name in ("datetime", "datetime2", "smalldatetime", "date", "datetimeoffset"):
        if isinstance(value, str):
            value = datetime.datetime.fromisoformat(value.strip())
        elif not isinstance(value, datetime.datetime):
            value = datetime.datetime.combine(value, datetime.time())
        if t.name == "datetime":
            return round_datetime(value.replace(tzinfo=None))
        if t.name == "date":
            return value.date()
        if t.name == "datetimeoffset" and value.tzinfo is None:
            return value.replace(tzinfo=datetime.timezone.utc)
        return value
    if t.name in ("int", "bigint", "smallint", "tinyint"):
        return int(value)
    if t.name in ("decimal", "numeric", "money"):
        return decimal.Decimal(value)
    if t.name in ("varchar", "nvarchar", "char", "nchar"):
        return str(value)
    return value


def _comparable(v):
    if isinstance(v, datetime.datetime):
        return v.astimezone(datetime.timezone.utc).replace(tzinfo=None) if v.tzinfo else v
    if isinstance(v, datetime.date):
        return datetime.datetime.combine(v, datetime.time())
    return v


def parse_exec_args(text, scope):
    """The arguments of an EXEC: literals and parameters in scope."""
    args, at = [], 0
    token = re.compile(r"""\s*(?:@(?P<name>\w+)\s*=\s*)?
        (?:(?P<n>N)?'(?P<str>(?:[^']|'')*)'|(?P<num>[-+]?\d+(?:\.\d+)?)|(?P<null>NULL\b)|@(?P<var>\w+))
        \s*(?P<end>,|;|$)""", re.IGNORECASE | re.VERBOSE)
    while text[at:].strip(" \t\r\n;"):
        m = token.match(text, at)
        if not m:
            raise SqlError(102, f"Incorrect syntax near '{text[at:].strip()[:30]}'.", 15)
        name = m.group("name") or ""
        if m.group("str") is not None:
            args.append(Arg(name, "nvarchar" if m.group("n") else "varchar", m.group("str").replace("''", "'")))
        elif m.group("num") is not None:
            num = m.group("num")
            args.append(Arg(name, "numeric" if "." in num else "int",
                            decimal.Decimal(num) if "." in num else int(num)))
        elif m.group("null"):
            args.append(Arg(name, "null", None))
        else:
            var = m.group("var").lower()
            if var not in scope:
                raise SqlError(137, f'Must declare the scalar variable "@{m.group("var")}".', 15, 2)
            args.append(Arg(name, scope[var].declared, scope[var].value))
        at = m.end()
        if m.group("end") != ",":
            break
    return args


def exec_call(text):
    """The arguments' text of an "EXEC sp_executesql ..." statement, or None."""
    m = _EXEC.fullmatch(text)
    return m.group("args") if m else None


def select(text, tables, scope):
    """Runs a SELECT: (columns, rows), each column as (name, SqlType, nullable).
    None when `text` is no SELECT at all."""
    m = _SELECT.fullmatch(text)
    if not m:
        if re.match(r"\s*SELECT\b.*\bFROM\b", text, re.IGNORECASE | re.DOTALL):
            raise SqlError(102, "Incorrect syntax: the stand-in runs only SELECT <columns> FROM <table> "
                                "[WHERE <column> <op> @<parameter>] [ORDER BY <column>].", 15)
        return None
    table = tables.get(bare(m.group("table")))
    if table is None:
        raise SqlError(208, f"Invalid object name '{m.group('table')}'.")
    names = [c.name for c in table.columns]
    lower = [n.lower() for n in names]

    def index(col):
        if bare(col) not in lower:
            raise SqlError(207, f"Invalid column name '{bare(col)}'.")
        return lower.index(bare(col))

    picked = list(range(len(names))) if m.group("cols") == "*" else \
        [index(c.strip()) for c in m.group("cols").split(",")]
    rows = list(table.rows)
    if m.group("wcol"):
        where, param = index(m.group("wcol")), m.group("param").lower()
        if param not in scope:
            raise SqlError(137, f'Must declare the scalar variable "@{m.group("param")}".', 15, 2)
        bound, op = _comparable(scope[param].value), _OPS[m.group("op")]
        rows = [r for r in rows if r[where] is not None and bound is not None
                and op(_comparable(r[where]), bound)]
    if m.group("ocol"):
        by = index(m.group("ocol"))
        rows.sort(key=lambda r: (r[by] is not None, _comparable(r[by]) if r[by] is not None else 0),
                  reverse=(m.group("dir") or "").upper() == "DESC")
    columns = [(table.columns[i].name, table.columns[i].type, table.columns[i].nullable) for i in picked]
    return columns, [tuple(r[i] for i in picked) for r in rows]
