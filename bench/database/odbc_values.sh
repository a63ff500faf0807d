#!/usr/bin/env bash
# Large text values read through SQLite's ODBC driver: the time to read one
# value of each size. Usage: bench/database/odbc_values.sh [MIB...]   (default 1 2 4 30)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TANDREL_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_CLOUD_DEV_HOST=localhost:18443 >/dev/null
cmake --build "$build" --target odbc_value_bench -j2 >/dev/null

dir=$(mktemp -d /tmp/odbc-values.XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/bench/odbc_value_bench" "$dir" "$@"
