#!/usr/bin/env bash
# Delivery throughput of the send workers against the plain-libcurl ceiling.
# Usage: bench/delivery/run.sh [N] [W] [DATA_BYTES] [ROUNDS]   (defaults 5000 10 1400 3)
# BENCH_DELAY_MS makes the server wait that long before each answer (a
# distant service); without it the server answers at once and the figures
# show the relay's own cost per delivery.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TANDREL_BUILD_DIR:-build-bench}
port=${BENCH_PORT:-18543}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target delivery_bench tls_sink -j2 >/dev/null

work=$(mktemp -d)
python3 tests/support/certs.py "$work"
"$build/bench/tls_sink" "$port" "$work/server.pem" "$work/server.key" ${BENCH_DELAY_MS:-} >/dev/null &
sink=$!
trap 'kill $sink; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.1
done

SSL_CERT_FILE="$work/ca.pem" "$build/bench/delivery_bench" "localhost:$port" "$@"
