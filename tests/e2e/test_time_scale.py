"""The test time scale (TANDREL_TEST_TIME_SCALE): honoured by the test build's
relay, ignored by the relay the package ships, where a site that set it would
shorten every limit of the relay."""
import pathlib

import pytest

import conftest
from conftest import PROD_HOST, make_config
from delivery_support import seconds, write_files

SHIPPED_BIN = str(pathlib.Path(conftest.RELAY_BIN).parent / "shipped" / "dispatch-tandrel")


@pytest.mark.parametrize("binary, shortest, longest", [
    (conftest.RELAY_BIN, 0, 0.002),  # 100 ms jittered, scaled by 0.01
    (SHIPPED_BIN, 0.05, 0.15),       # 100 ms jittered, as it stands
])
def test_the_first_wait_after_a_failed_attempt(tmp_path, run_relay, monkeypatch,
                                               binary, shortest, longest):
    # The production host cannot be reached from the test's network
    # namespace: each attempt fails at once.
    monkeypatch.setattr(conftest, "RELAY_BIN", binary)
    watch = tmp_path / "in"
    write_files(watch, {"call.xml": b"<call/>"})
    relay = run_relay(make_config(watch, Cloud={"Server": PROD_HOST}),
                      env={"TANDREL_TEST_TIME_SCALE": "0.01"})
    (first,) = relay.wait_for(r"^Retrying in ")
    assert shortest <= seconds(first[len("Retrying in "):]) <= longest
