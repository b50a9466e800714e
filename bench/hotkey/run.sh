#!/usr/bin/env bash
# Hotkey benchmark (not a test): the end-to-end set-up (Xvfb, openbox, a private
# D-Bus with gnome-keyring, the target application, the chat-service fake
# answering at once, the recording notification server, a profile and a key, a
# clipboard history tool),
# then PRESSES presses of the correct hotkey in one run. Reports medians and p95
# of the whole flow, the program's own work, the paste-back and the restore delay,
# and the program's memory along the run. CLIPBOARD is the learner's clipboard during
# the run: plain (a short text), text20m (a 20 MB text) or image10m (a 10 MB PNG).
# Usage: bench/hotkey/run.sh [BUILD_DIR] [PRESSES] [CLIPBOARD]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
presses=${2:-50}
clipboard=${3:-plain}
here=$(cd "$(dirname "$0")/../.." && pwd)

source "$here/bench/session.sh"
bench_session hotkey "$build" "$presses" "$clipboard"
source "$here/tests/e2e/lib.sh"
source "$here/tests/e2e/correction-lib.sh"
prepare_app en || { echo "bench: set-up failed"; exit 1; }
ready_app || { echo "bench: the program did not start with its profile"; exit 1; }
fake_answer "$(python3 -c 'import json,sys;print(json.dumps({"default":True,"content":sys.argv[1]}))' \
  "$(check_answer "I have a cat" "has>have")")"
# Desktops run a clipboard history tool that reads every new clipboard owner at once:
# the paste must still wait for the target itself.
# Not beside a large clipboard: xclip, its owner here, serves one transfer at a time,
# so the tool's read of it would hold the program's own read up.
history=""
touch "$dir/history.log"
if [ "$clipboard" = plain ]; then
  "$tests/e2e-clip-history" --out "$dir/history.log" >/dev/null 2>&1 &
  history=$!
fi
clip_args=()
case $clipboard in
  plain) ;;
  text20m)
    head -c 15000000 /dev/urandom | base64 -w 100 | head -c 20000000 >"$dir/clip20m.txt"
    clip_args=("$dir/clip20m.txt" UTF8_STRING)
    ;;
  image10m)
    # Noise does not compress: about 10 MB of 8-bit RGB PNG.
    convert -size 1830x1830 xc: +noise Random -depth 8 -type TrueColor "$dir/clip10m.png"
    clip_args=("$dir/clip10m.png" image/png)
    ;;
  *) echo "bench: unknown clipboard $clipboard"; exit 1 ;;
esac
echo "learner's clipboard: $clipboard"
python3 "$here/bench/hotkey/measure.py" "$tests" "$fake" "$log" "$dir" "$presses" "$app" "${clip_args[@]}"
rc=$?
[ -z "$history" ] || kill "$history" 2>/dev/null
[ -z "$history" ] || wait "$history" 2>/dev/null
echo "history tool reads: $(grep -c ' read ' "$dir/history.log")"
exit $rc
