#!/usr/bin/env bash
# Acknowledgement channel benchmark: the idle resident memory of a flex-mode
# relay with comments on (the WebSocket open, the worker waiting) against
# one with comments off. Usage: bench/ack/run.sh [--settle SECONDS]
# Runs in a network namespace of its own (needs root), so the cloud
# stand-in can take the development cloud host's port, localhost:18443.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TANDREL_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_CLOUD_DEV_HOST=localhost:18443 >/dev/null
cmake --build "$build" --target dispatch-tandrel -j2 >/dev/null

unshare -n sh -c 'ip link set lo up && exec /usr/bin/python3 bench/ack/run.py --bin "$0" "$@"' "$build" "$@"
