"""No cloud service at all: every attempt fails in the transport, ten attempts
(about a minute, here twenty times shorter), a final error that shows the URL
with the token masked, and the file is kept."""
from conftest import DESTINATION, DEV_HOST, make_config
from delivery_support import processed, write_files


def test_unreachable_service_is_tried_ten_times(tmp_path, run_relay):
    watch = tmp_path / "in"
    write_files(watch, {"call.xml": b"<call/>"})
    # The waits between attempts twenty times shorter; the kept file's pause
    # (3 s then) leaves time to count the attempts before it goes again.
    relay = run_relay(make_config(watch, Workers=1), env={"TANDREL_TEST_TIME_SCALE": "0.05"})
    path = processed(watch, "call.xml")
    (final,) = relay.wait_for(r"^Error making request: ", timeout=30)

    url = f"https://{DEV_HOST}/api/2.2/dispatch/{DESTINATION}?providerToken=****"
    msgs = relay.messages()
    assert msgs.count(f"Sending {path} to {url} (proxy = false)") == 10
    assert len([m for m in msgs if m.startswith("Retrying in ")]) == 9
    assert final.startswith(f'Error making request: Post "{url}": ')
    assert "Couldn't connect to server" in final
    relay.wait_for(r"^\[ERROR - 14\] Delivery failed, keeping ")
    assert path.exists()
    relay.assert_no_secret()
