#!/usr/bin/env bash
# Runs both sides of the identifier benchmark on the same 10,000 texts.
# Usage: bench/langid/run.sh BUILD_DIR   (the build must have QUORVO_BUILD_BENCH=ON)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build directory}"
(cd "$here/../../scripts/langid" && [ -d node_modules ] || npm ci --no-audit --no-fund >/dev/null)
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
node "$here/franc_side.mjs" "$out"
bin="$(find "$build" -name quorvo_langid_bench -type f -perm -u+x | head -1)"
"$bin" "$out"
