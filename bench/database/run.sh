#!/usr/bin/env bash
# Database benchmark: one poll of 100,000 new rows from a private MariaDB
# server, polls that find them all again, and the relay's peak RSS.
# Usage: bench/database/run.sh [run.py options, e.g. --rows 100000 --extra 100000,1000000 --rounds 5]
# Runs in a network namespace of its own (needs root), so the sink can take
# the development cloud host's port, localhost:18443, that the build names.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TANDREL_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_CLOUD_DEV_HOST=localhost:18443 >/dev/null
cmake --build "$build" --target dispatch-tandrel arrival_sink database_bench -j2 >/dev/null

unshare -n sh -c 'ip link set lo up && exec python3 bench/database/run.py --bin "$0" "$@"' "$build" "$@"
