#!/usr/bin/env bash
# Logs window benchmark on the real program under Xvfb: a log seeded with
# 500,000 lines, then 1,000 records a second for DURATION seconds (300 for the
# goal's five minutes), first in the program's logs window, then in a stand-in
# page of the former way (whole text re-split per record). Reports the time to
# the rendered tail, key-to-frame latency (p50, p99) and PSS.
# Usage: bench/logs/run.sh [BUILD_DIR] [DURATION]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
duration=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)

T=$(mktemp -d /tmp/quorvo-bench-logs.XXXXXX)
cleanup() { kill "$wm" "$xvfb" 2>/dev/null || true; rm -rf "$T"; }
wm=""
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$T/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$T/display" ] && break; sleep 0.05; done
mkdir -p "$T/run" && chmod 700 "$T/run"
export HOME=$T XDG_RUNTIME_DIR=$T/run DISPLAY=":$(cat "$T/display")" NO_AT_BRIDGE=1 GTK_A11Y=none
export XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache XDG_CONFIG_HOME=$T/config
openbox >/dev/null 2>&1 &
wm=$!

logs="$XDG_DATA_HOME/dev.quorvo.app/logs"
mkdir -p "$logs"
python3 - "$logs/Quorvo.log" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(500000):
        f.write(f"[2026-01-31][14:05:09][app_lib][INFO] [bench] seed {i}\n")
PY
sed "s/__DURATION__/$duration/" "$here/probe.js" >"$T/probe.js"
export QUORVO_E2E_SCRIPT=$T/probe.js
dbus-run-session -- python3 "$here/measure.py" "$build/quorvo" "$duration"
