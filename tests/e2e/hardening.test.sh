# What a hostile page, a local process on the instance socket and a crashing web
# process meet: refusals, a primary that keeps running, pages that come back.
source "$(dirname "$0")/lib.sh"

cat "$QUORVO_SOURCE/tests/e2e/probe.js" "$QUORVO_SOURCE/tests/e2e/hardening-probe.js" \
  "$QUORVO_SOURCE/tests/e2e/tray-probe.js" > "$T/hardening-probe.js"
probe="$T/hardening-probe.js"
notes="$T/notifications.jsonl"
"$QUORVO_BUILD/tests/e2e-notify-recorder" "$notes" >"$T/recorder.out" 2>&1 &
recorder=$!
wait_until 5 grep -q ready "$T/recorder.out"

export LC_ALL="" LC_MESSAGES="" LANG=en_US.UTF-8
start_app

# Pages: the program's own events and the key commands are not theirs.
for name in deep-link://new-url store-changed keepalive-ping log://log chat-account-reset \
  lookup-result interface-language-changed; do
  check "the popup may not emit $name" \
    wait_for_log "E2E popup refused emit $name: event $name not allowed on window popup"
done
check "the popup may emit a page event" wait_for_log "E2E popup allowed emit theme-changed"

# Events reach only their windows: a sign-in link, with its code, only main; the
# log's records the windows that may read the log, never the popup.
timeout 20 "$bin" "quorvo://auth/callback?code=secret-code" >"$T/link.log" 2>&1
check "main gets the sign-in link" wait_for_log "E2E main deep link intact"
check "the logs window gets the log's records" wait_for_log "E2E logs received a log record"
check "main gets them too" wait_for_log "E2E main received a log record"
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

# The popup and logs pages see no account and no chat.
for w in popup logs; do
  check "the $w window reads the account as signed out and starting" \
    wait_for_log "E2E $w store authStore user null initializing true"
  check "the $w window may not read the chat" \
    wait_for_log "E2E $w store chatThreadStore refused: store chatThreadStore not available on window $w"
  check "the $w window still reads the interface language" \
    wait_for_log "E2E $w store interfaceLanguageState read"
done

# Sizes: a page's huge records are cut and say so, and the earlier log stays; an
# error quotes only the head of a huge argument.
huge_records() { grep -F 'E2E popup huge ' "$log" | grep -cF '… (cut from 3145745 bytes)'; }
five_cut() { [ "$(huge_records)" = 5 ]; }
check "five 3 MB records are cut and say so" wait_until 15 five_cut
check "each cut record is one short line" \
  sh -c "grep -F 'E2E popup huge ' '$log' | awk 'length(\$0) > 17000 { long = 1 } END { exit long }'"
check "the log did not rotate" test "$(ls "$(dirname "$log")")" = Quorvo.log
check "the earlier records are still there" grep -qF "E2E main event e2e-ping" "$log"
check "no other window got the sign-in link" sh -c "! grep -qE 'E2E (popup|logs) deep link' '$log'"
check "the popup got no log record" sh -c "! grep -qF 'E2E popup received a log record' '$log'"
check "an oversized argument gets a short error" wait_for_log \
  'E2E main oversized argument refused in 356 characters: xxxxxxx"… (10485760 bytes), expected u64'

# Profile commands with ids that no profile has: a clear error, nothing changed.
db="$XDG_DATA_HOME/dev.quorvo.app/quorvo.db"
echo 0 >"$T/step"
is() { [ "$1" = "$2" ] || { echo "    (got: $1)"; return 1; }; }
profiles_now() {
  sqlite3 "$db" '.dump language_profiles'
  do_cmd store_get '{"store":"profileStore"}' | sed 's/^ok //' |
    python3 -c 'import json,sys;print(json.dumps(json.load(sys.stdin),sort_keys=True))'
}
do_cmd profiles_add '{"langCode":"de","level":"B1"}' >/dev/null
do_cmd profiles_load '{}' >/dev/null
before=$(profiles_now)
for id in -1 0 999; do
  check "switching to profile $id is refused" is "$(do_cmd profiles_switch "{\"id\":$id}")" "err no profile with id $id"
done
check "a guarded switch to profile 999 is refused" \
  is "$(do_cmd profiles_request_switch '{"id":999}')" "err no profile with id 999"
check "editing profile 999 is refused" \
  is "$(do_cmd profiles_edit '{"id":999,"level":"C1"}')" "err no profile with id 999"
check "removing profile 999 is refused" is "$(do_cmd profiles_remove '{"id":999}')" "err no profile with id 999"
check "the profiles are unchanged, byte for byte" is "$(profiles_now)" "$before"

# A page that floods the log is held to its budget: most of the flood is left
# out, the records before it stay, and the log says what was left out.
do_cmd plugin:event\|emit '{"event":"e2e-flood","payload":null}' >/dev/null
check "a flooding page is held to its budget" \
  wait_for_log "[logs] the page of window popup logs too much; its records are left out for now"
check "the page logs again a moment later" wait_for_log "E2E popup flood sent"
check "and the log says how much was left out" \
  wait_for_log "records of the page of window popup were left out"
flood_written() { cat "$(dirname "$log")"/Quorvo*.log | grep -cF 'E2E popup flood '; }
check "most of the flood is left out" test "$(flood_written)" -le 20
check "the records before it are still in the log" \
  sh -c "cat '$(dirname "$log")'/Quorvo*.log | grep -qF 'E2E main event e2e-ping'"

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
# Three reloads within a minute; the next crash waits and tells the learner. On a
# loaded machine the pages take tens of seconds to come back, so these crashes
# come as soon as a page of the reload runs (a web process killed before it has
# announced itself aborts the engine) and go on until the pause, a few at most.
paused() { [ "$(log_count "[app] the pages keep failing")" -gt 0 ]; }
crash_quickly() {
  local reloads starts pid
  reloads=$(log_count "[app] reloading the pages")
  pid=$(web_process)
  [ -n "$pid" ] || { echo "    (no web process)"; return 1; }
  kill -KILL "$pid"
  answered() { paused || [ "$(log_count "[app] reloading the pages")" -gt "$reloads" ]; }
  wait_until 20 answered || return 1
  paused && return 0
  # The killed process's pages are gone: a page starting now runs in the new one.
  starts=$(log_count "[app] app starting")
  a_page_runs() { [ "$(log_count "[app] app starting")" -gt "$starts" ]; }
  wait_until 30 a_page_runs
}
for _ in 1 2 3 4; do paused || crash_quickly || break; done
check "a page that keeps crashing pauses the reloads" wait_for_log "[app] the pages keep failing; reloading them in"
check "and the learner is told once" \
  wait_until 10 grep -q "windows stopped working" "$notes"

stop_app
kill "$recorder" 2>/dev/null
