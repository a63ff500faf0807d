"""Helpers for the flex-mode tests: the DataExchange stand-in as a fixture,
configurations that point the relay at it, and the relay's local time zone."""
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

import pytest

from conftest import make_config
from dex_standin import DexStandin

# The relay runs in a zone that is not UTC, so local times show.
ZONE = "America/Chicago"
ENV = {"TZ": ZONE}


@pytest.fixture
def dex():
    standin = DexStandin().start()
    yield standin
    standin.stop()


def flex_config(port, **flex):
    """A flex-mode configuration for the DEx stand-in on `port`; `flex` keys
    are merged into the Flex section (a None value removes the key)."""
    section = {"DexServerHost": "127.0.0.1", "DexServerPort": port, "PollingInterval": 1,
               "SocketTimeout": 1, "QueryXML": "<Query/>"}
    section.update(flex)
    section = {k: v for k, v in section.items() if v is not None}
    cfg = make_config("unused", Mode="flex", Flex=section)
    del cfg["Files"]
    return cfg


def local_dex_time(unix_seconds, days_back=0):
    """A time as the relay writes it into queries, in the relay's zone;
    `days_back` calendar days earlier (the same wall-clock time)."""
    local = datetime.fromtimestamp(unix_seconds, ZoneInfo(ZONE)) - timedelta(days=days_back)
    return local.strftime("%H:%M:%S %m/%d/%Y")
