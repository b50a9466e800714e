#!/usr/bin/env bash
# Hotkey benchmark (not a test): the end-to-end set-up (Xvfb, openbox, a private
# D-Bus with gnome-keyring, the target application, the chat-service fake
# answering at once, the recording notification server, a profile and a key, a
# clipboard history tool),
# then PRESSES presses of the correct hotkey in one run. Reports medians and p95
# of the whole flow, the program's own work, the paste-back and the restore delay.
# Usage: bench/hotkey/run.sh [BUILD_DIR] [PRESSES]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
presses=${2:-50}
here=$(cd "$(dirname "$0")/../.." && pwd)

source "$here/bench/session.sh"
bench_session hotkey "$build" "$presses"
source "$here/tests/e2e/lib.sh"
source "$here/tests/e2e/correction-lib.sh"
prepare_app en || { echo "bench: set-up failed"; exit 1; }
ready_app || { echo "bench: the program did not start with its profile"; exit 1; }
fake_answer "$(python3 -c 'import json,sys;print(json.dumps({"default":True,"content":sys.argv[1]}))' \
  "$(check_answer "I have a cat" "has>have")")"
# Desktops run a clipboard history tool that reads every new clipboard owner at once:
# the paste must still wait for the target itself.
"$tests/e2e-clip-history" --out "$dir/history.log" >/dev/null 2>&1 &
history=$!
python3 "$here/bench/hotkey/measure.py" "$tests" "$fake" "$log" "$dir" "$presses"
rc=$?
kill "$history" 2>/dev/null
wait "$history" 2>/dev/null
echo "history tool reads: $(grep -c ' read ' "$dir/history.log")"
exit $rc
