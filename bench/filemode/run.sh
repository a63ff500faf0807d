#!/usr/bin/env bash
# File-mode benchmark: the relay against a local HTTPS sink, beside a naive
# shell relay and a plain libcurl ceiling, then the cache on its own.
# Usage: bench/filemode/run.sh [run.py options, e.g. --files 2000 --cache-entries 100000]
# Runs in a network namespace of its own (needs root), so the sink can take
# the development cloud host's port, localhost:18443, that the build names.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TANDREL_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_CLOUD_DEV_HOST=localhost:18443 >/dev/null
cmake --build "$build" --target dispatch-tandrel arrival_sink curl_ceiling cache_bench floor_bench -j2 >/dev/null

"$build/bench/cache_bench"
unshare -n sh -c 'ip link set lo up && exec python3 bench/filemode/run.py --bin "$0" "$@"' "$build" "$@"
