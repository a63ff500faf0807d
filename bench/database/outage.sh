#!/usr/bin/env bash
# Database mode through a long cloud outage: the time from the service's
# recovery to the last row delivered, what went through the spool, and the
# relay's RSS. Usage: bench/database/outage.sh [--outage 600] [--rate 2] [--interval 5]
# Runs in a network namespace of its own (needs root), so the stand-in can
# take the development cloud host's port, localhost:18443.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TANDREL_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_CLOUD_DEV_HOST=localhost:18443 >/dev/null
cmake --build "$build" --target dispatch-tandrel -j2 >/dev/null

unshare -n sh -c 'ip link set lo up && exec /usr/bin/python3 bench/database/outage.py --bin "$0" "$@"' "$build" "$@"
