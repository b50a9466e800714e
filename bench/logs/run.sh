#!/usr/bin/env bash
# Logs window benchmark on the real program under Xvfb: a log seeded with
# 500,000 lines, then 1,000 records a second, logged by the program's own logger
# (quorvo_logs_feed: the program plus a record feeder), for a phase of DURATION
# seconds, first in the program's logs window, then in a stand-in page of the
# former way (whole text re-split per change), in the same run. Reports the time
# from the load command to the painted tail, XTest key to next frame (p50, p99)
# in the focused logs window, and the PSS of the program and its web process,
# sampled every 2 s: the medians of the 10 s up to the first sample time and up
# to the end of each phase, the single samples at those two times, the lowest
# samples of the first and the last minute, and the medians of USS (private
# pages, unmoved by other processes mapping the same libraries).
# QUORVO_BENCH_STDERR=FILE keeps the program's standard error (with JSC_logGC=1,
# the web process's collections).
# Build: -DQUORVO_BUILD_BENCH=ON, targets quorvo and quorvo_logs_feed.
# Usage: taskset -c CORES bench/logs/run.sh [--quick] [BUILD_DIR]
#   full:    5-minute phases, PSS at minute 1 and minute 5
#   --quick: 30-second phases, PSS at 6 s and 30 s (for trying the bench)
set -euo pipefail
duration=300 first=60
if [ "${1:-}" = "--quick" ]; then
  duration=30 first=6
  shift
fi
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

T=$(mktemp -d /tmp/quorvo-bench-logs.XXXXXX)
wm="" xvfb=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$T/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$T/display" ] && break; sleep 0.05; done
mkdir -p "$T/run" && chmod 700 "$T/run"
export HOME=$T XDG_RUNTIME_DIR=$T/run DISPLAY=":$(cat "$T/display")" NO_AT_BRIDGE=1 GTK_A11Y=none
export XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache XDG_CONFIG_HOME=$T/config
openbox >/dev/null 2>&1 &
wm=$!
# Focus handed over before the window manager manages the screen would be undone by its start.
for _ in $(seq 150); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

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
dbus-run-session -- python3 "$here/measure.py" "$build/quorvo_logs_feed" "$duration" "$first"
