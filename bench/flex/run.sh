#!/usr/bin/env bash
# Flex-mode benchmark: poll cycles against the DataExchange stand-in with a
# small and a large response, delivered to a local HTTPS sink.
# Usage: bench/flex/run.sh [run.py options, e.g. --sizes 1024,10485760]
# Runs in a network namespace of its own (needs root), so the sink can take
# the development cloud host's port, localhost:18443, that the build names.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TANDREL_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_CLOUD_DEV_HOST=localhost:18443 >/dev/null
cmake --build "$build" --target dispatch-tandrel arrival_sink -j2 >/dev/null

unshare -n sh -c 'ip link set lo up && exec python3 bench/flex/run.py --bin "$0" "$@"' "$build" "$@"
