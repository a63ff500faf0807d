"""A service that answers every delivery with 503: ten attempts over nine
growing waits (about a minute), then the file is kept."""
from conftest import Response, make_config
from delivery_support import answer_deliveries, deliveries, processed, seconds, write_files

BASES = [0.1 * 2 ** i for i in range(9)]  # 0.1 s doubling to 25.6 s


def test_ten_attempts_nine_waits_then_the_file_is_kept(tmp_path, cloud, run_relay):
    answer_deliveries(cloud, then=Response(503))
    watch = tmp_path / "in"
    write_files(watch, {"call.xml": b"<call/>"})
    relay = run_relay(make_config(watch, Workers=1))
    path = processed(watch, "call.xml")
    relay.wait_for(r"^Error making request: ", timeout=100)

    reqs = deliveries(cloud)
    assert len(reqs) == 10
    assert len({r.body for r in reqs}) == 1, "every attempt sends the same body"
    msgs = relay.messages()
    assert len([m for m in msgs if m.startswith("Sending ")]) == 10
    assert relay.entries().count(("error", "[ERROR - 12] Retrying due to server error: 503")) == 10
    waits = [seconds(m[len("Retrying in "):]) for m in msgs if m.startswith("Retrying in ")]
    assert len(waits) == 9
    for wait, base, before, after in zip(waits, BASES, reqs, reqs[1:]):
        assert base / 2 <= wait < base * 1.5, (wait, base)
        assert after.at - before.at >= wait - 0.01, "the logged wait is really waited"
    assert "Error making request: [ERROR - 12] Retrying due to server error: 503" in msgs
    relay.wait_for(r"^\[ERROR - 14\] Delivery failed, keeping ")
    assert path.exists()
    assert not [m for m in msgs if m.startswith("Removing")]
    relay.assert_no_secret()
