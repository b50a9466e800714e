# What a hostile page, a local process on the instance socket and a crashing web
# process meet: refusals, a primary that keeps running, pages that come back.
source "$(dirname "$0")/lib.sh"

cat "$QUORVO_SOURCE/tests/e2e/probe.js" "$QUORVO_SOURCE/tests/e2e/hardening-probe.js" > "$T/hardening-probe.js"
probe="$T/hardening-probe.js"
notes="$T/notifications.jsonl"
"$QUORVO_BUILD/tests/e2e-notify-recorder" "$notes" >"$T/recorder.out" 2>&1 &
recorder=$!
wait_until 5 grep -q ready "$T/recorder.out"

export LC_ALL="" LC_MESSAGES="" LANG=en_US.UTF-8
start_app

# Pages: the program's own events and the key commands are not theirs.
for name in deep-link://new-url store-changed keepalive-ping log://log; do
  check "the popup may not emit $name" \
    wait_for_log "E2E popup refused emit $name: event $name not allowed on window popup"
done
check "the popup may emit a page event" wait_for_log "E2E popup allowed emit theme-changed"
check "no window received a forged event" sh -c "! grep -q 'received forged' '$log'"
check "the popup may not read the key" \
  wait_for_log "E2E popup refused get_api_key: get_api_key not allowed on window popup"
check "the logs window may not read the key" \
  wait_for_log "E2E logs refused get_api_key: get_api_key not allowed on window logs"
check "the popup may not replace the key" \
  wait_for_log "E2E popup refused save_api_key: save_api_key not allowed on window popup"
check "the popup may not change settings" \
  wait_for_log "E2E popup refused settings_set: settings_set not allowed on window popup"
check "main may not read the key either" \
  wait_for_log "E2E main refused get_api_key: get_api_key not allowed on window main"
check "a deeply nested call is refused" wait_for_log "E2E main refused a deeply nested call: malformed command call"
check "a page's line break stays inside its line" \
  wait_for_log '[webview][INFO] E2E popup line one\n[2026-01-01][00:00:00][app_lib][ERROR] E2E forged line'
check "no forged line or target reaches the log" \
  sh -c "! grep -qE '^\[2026-01-01\]|^(\[[^]]*\]){2}\[app_lib\]\[ERROR\] E2E forged|forged target' '$log'"

# A local process sends a hand-over of the wrong shape: refused, and logged.
socket="$XDG_RUNTIME_DIR/dev.quorvo.app/instance.sock"
answer=$(python3 - "$socket" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall(b'{"arguments":["quorvo"],"workingDirectory":5}')
s.shutdown(socket.SHUT_WR)
print(s.recv(64).decode().strip())
PY
)
check "a malformed hand-over is answered as refused" test "$answer" = refused
check "and logged" wait_for_log "[app] refused a malformed hand-over: workingDirectory is missing or not a text"
check "the primary keeps running" kill -0 "$app"
timeout 20 "$bin" >"$T/second.log" 2>&1
check "a later launch still hands over" test $? -eq 0
check "only one program process runs" test "$(pgrep -xc -s 0 quorvo)" = 1
check "a huge pause still answers" wait_for_log "E2E main long sleep answered" 15

# The web process of the three views dies: logged, and the pages come back.
web_process() { pgrep -P "$app" -f WebKitWebProcess | head -1; }
crash_and_wait() { # waits until all three pages have started again
  local before pid
  before=$(log_count "[app] app initialized")
  pid=$(web_process)
  [ -n "$pid" ] || { echo "    (no web process)"; return 1; }
  kill -KILL "$pid"
  wait_until 20 sh -c "[ \$(grep -cF '[app] app initialized' '$log') -ge $((before + 3)) ]"
}
check "the pages come back after the web process dies" crash_and_wait
check "its end is logged as an error with its reason" \
  wait_for_log "[app_lib][ERROR] [app] the web process of the windows ended: it crashed"
check "the pages talk to the program again" wait_for_log "[app] reloading the pages"
check "the program keeps running" kill -0 "$app"
# Twice more within the minute reloads; the next crash waits and tells the learner.
crash_and_wait && crash_and_wait
pid=$(web_process)
[ -n "$pid" ] && kill -KILL "$pid"
check "a page that keeps crashing pauses the reloads" wait_for_log "[app] the pages keep failing; reloading them in"
check "and the learner is told once" \
  wait_until 10 grep -q "windows stopped working" "$notes"

stop_app
kill "$recorder" 2>/dev/null
