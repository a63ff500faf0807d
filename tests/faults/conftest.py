"""The fault suite runs the relay as the end-to-end tests do and shares their
fixtures (the relay binary, the throwaway CA, the cloud stand-in)."""
import importlib.util
import pathlib
import sys

import pytest

_E2E = pathlib.Path(__file__).resolve().parents[1] / "e2e"
_spec = importlib.util.spec_from_file_location("e2e_conftest", _E2E / "conftest.py")
e2e = importlib.util.module_from_spec(_spec)
sys.modules["e2e_conftest"] = e2e
_spec.loader.exec_module(e2e)
from fault_support import FlakyCloud  # noqa: E402  (the support folder is on the path now)

certs = e2e.certs
run_relay = e2e.run_relay
# What the shared support modules take from the end-to-end tests' conftest.
DESTINATION, DEV_HOST, TOKEN = e2e.DESTINATION, e2e.DEV_HOST, e2e.TOKEN
make_config = e2e.make_config


@pytest.fixture
def flaky_cloud(certs):
    """The cloud stand-in on the development cloud host, with a switchable fault."""
    cloud = FlakyCloud(certs, e2e.DEV_PORT)
    yield cloud
    cloud.stop()
