#!/usr/bin/env bash
# Hotkey benchmark (not a test): the end-to-end set-up (Xvfb, openbox, a private
# D-Bus with gnome-keyring, the target application, the chat-service fake
# answering at once, the recording notification server, a profile and a key),
# then PRESSES presses of the correct hotkey in one run. Reports medians and p95
# of the whole flow, the program's own work, the paste-back and the restore delay.
# Usage: bench/hotkey/run.sh [BUILD_DIR] [PRESSES]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
presses=${2:-50}
here=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${QUORVO_BENCH_INNER:-}" ]; then
  T=$(mktemp -d /tmp/quorvo-bench-hotkey.XXXXXX)
  mkdir -p "$T/run" && chmod 700 "$T/run"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$T/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$T/display" ] && break; sleep 0.05; done
  HOME=$T XDG_RUNTIME_DIR=$T/run DISPLAY=":$(cat "$T/display")" NO_AT_BRIDGE=1 GTK_A11Y=none \
    QUORVO_BENCH_INNER=1 QUORVO_E2E_ROOT=$T \
    dbus-run-session -- sh -c 'echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0" "$@"' \
    "$0" "$build" "$presses" 2> >(grep -v -e 'Failed to set fd limit' -e 'a11y' -e 'atspi' -e 'SpiRegistry' >&2)
  rc=$?
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  if [ $rc -eq 0 ]; then rm -rf "$T"; else echo "bench: files kept in $T"; fi
  exit $rc
fi

# ---- inside the session ----
dir=$QUORVO_E2E_ROOT/bench
mkdir -p "$dir"
export XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache \
  QUORVO_BUILD=$build QUORVO_SOURCE=$here QUORVO_E2E_DIR=$dir QUORVO_E2E_COUNTS=$dir/counts
source "$here/tests/e2e/lib.sh"
source "$here/tests/e2e/correction-lib.sh"
prepare_app en || { echo "bench: set-up failed"; exit 1; }
ready_app || { echo "bench: the program did not start with its profile"; exit 1; }
fake_answer "$(python3 -c 'import json,sys;print(json.dumps({"default":True,"content":sys.argv[1]}))' \
  "$(check_answer "I have a cat" "has>have")")"
python3 "$here/bench/hotkey/measure.py" "$tests" "$fake" "$log" "$dir" "$presses"
