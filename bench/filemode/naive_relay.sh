#!/usr/bin/env bash
# The naive relay the benchmark compares with: inotifywait reports each
# closed file, and one shell and one curl process per file post it, at most
# W at a time, each over a connection of its own.
#   naive_relay.sh DIR URL W        (SSL_CERT_FILE names the CA)
set -euo pipefail
dir=$1 url=$2 workers=$3
export url
inotifywait -m -q -e close_write --format '%w%f' "$dir" |
  xargs -d '\n' -n 1 -P "$workers" sh -c '
    f=$1
    printf "{\"file\":{\"path\":\"%s\",\"encoding\":\"base64\",\"data\":\"%s\"}}" "$f" "$(base64 -w0 "$f")" |
      curl -s -o /dev/null --cacert "$SSL_CERT_FILE" -H "Content-Type: application/json" \
           --data-binary @- "$url" && rm -f "$f"' naive
