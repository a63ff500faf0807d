"""Helpers for the database-mode tests: configurations, and the rows and
positions as the cloud stand-in received them."""
import base64
import json

from conftest import DESTINATION, DEV_HOST, TOKEN

SQLITE_DRIVER = "SQLite3"  # Debian's libsqliteodbc registers it by this name


def database_config(database, endpoint="dispatch", avl=None, **top):
    """A database-mode configuration: `database` is the Database section."""
    cfg = {
        "Mode": "database",
        "Workers": 1,
        "Cloud": {"ProviderToken": TOKEN, "DestinationId": DESTINATION, "Server": DEV_HOST,
                  "Endpoint": endpoint},
        "Database": {"PollingInterval": 1, **database},
    }
    if avl is not None:
        cfg["Avl"] = avl
    cfg.update(top)
    return cfg


def sqlite_uri(path):
    return f"Driver={SQLITE_DRIVER};Database={path}"


def posts(cloud):
    return [r for r in cloud.snapshot() if r.method == "POST"]


def rows_of(request):
    """The row records of one dispatch delivery, as JSON text and as objects."""
    payload = request.json()
    text = base64.b64decode(payload["file"]["data"]).decode("utf-8")
    return text, json.loads(text)


def delivered_rows(cloud):
    """Every row delivered so far, in order."""
    out = []
    for r in posts(cloud):
        out += rows_of(r)[1]
    return out


def wait_rows(cloud, n, timeout=15.0):
    cloud.wait_for(lambda reqs: sum(len(rows_of(r)[1]) for r in reqs if r.method == "POST") >= n, timeout)
    return delivered_rows(cloud)


def wait_positions(cloud, n, timeout=15.0):
    reqs = cloud.wait_for(lambda reqs: sum(r.method == "POST" for r in reqs) >= n, timeout)
    return [r.body.decode() for r in reqs if r.method == "POST"]
