# Shared set-up of the hotkey correction tests. Sourced after lib.sh: a window
# manager, the stand-in target application, the chat-service fake, a recording
# notification server, a profile and an API key, and helpers that wait for the
# flow's events (never a fixed sleep).
tests="$QUORVO_BUILD/tests"
db="$XDG_DATA_HOME/dev.quorvo.app/quorvo.db"
notes="$T/notifications.jsonl"
export QUORVO_E2E_TRAY=1
# The flow keeps its own time-out unless a file shortens it (one that waits for it).
[ -n "${QUORVO_E2E_FLOW_TIMEOUT_MS:-}" ] && export QUORVO_E2E_FLOW_TIMEOUT_MS

# QUORVO_E2E_TRACE=1 writes a time-stamped trace of the test file to trace.log.
if [ -n "${QUORVO_E2E_TRACE:-}" ]; then
  exec 5>>"$T/trace.log"
  BASH_XTRACEFD=5
  PS4='+ $EPOCHREALTIME '
  set -x
fi

cat "$probe" "$QUORVO_SOURCE/tests/e2e/tray-probe.js" "$QUORVO_SOURCE/tests/e2e/correction-probe.js" \
  >"$T/correction-probe.js"
probe="$T/correction-probe.js"

# Debian's own Python starts in a fraction of the time a version manager's shim takes.
py() { if [ -x /usr/bin/python3 ]; then /usr/bin/python3 "$@"; else python3 "$@"; fi; }
# About 20 MB (or $2 bytes) of the mixed scripts a learner's text holds (Latin-1 letters
# and letters beyond it), into file $1.
mixed_text() {
  py -c 'import sys
lines = ["Latin text, café und Grüße %d\n", "Кириллица: съешь же ещё этих булок %d\n",
         "中文文本，汉字与标点 %d\n", "Ελληνικά και ελληνικά %d\n"]
out, size, n = [], 0, 0
while size < int(sys.argv[1]):
    line = lines[n % 4] % n
    out.append(line)
    size += len(line.encode())
    n += 1
sys.stdout.write("".join(out))' "${2:-20000000}" >"$1"
}
trap 'exit 1' TERM
is() { [ "$1" = "$2" ] || { echo "    (got: $1)"; return 1; }; }
not() { ! "$@"; }
contains() { case "$1" in *"$2"*) true ;; *) echo "    (got: $1)"; false ;; esac; }

# ---- steps through the main page (see tray-probe.js) ----
echo 0 >"$T/step"
tray_field() {
  do_cmd e2e_tray_state '{}' | sed 's/^ok //' | py -c "import json,sys;print(json.load(sys.stdin)['$1'])"
}
tray_reads() { [ "$(tray_field statusText)" = "$1" ]; }
# The tray's status texts as the probe saw them change, since line MARK of the log.
log_mark() { wc -l <"$log" | tr -d ' '; }
tray_since() { tail -n +"$(($1 + 1))" "$log" | grep -F 'E2E main tray ' | sed 's/.*E2E main tray //'; }
tray_went() { # mark, text
  went() { tray_since "$1" | grep -qxF -- "$2"; }
  wait_until 5 went "$1" "$2" || { echo "    (tray: $(tray_since "$1" | tr '\n' '|'))"; return 1; }
}
tray_is() { # the status the tray settled on since mark
  now_is() {
    local last
    last=$(tray_since "$1" | tail -1)
    [ -n "$last" ] || last=$(tray_field statusText)
    [ "$last" = "$2" ]
  }
  wait_until 5 now_is "$1" "$2" || { echo "    (tray: $(tray_since "$1" | tr '\n' '|'))"; return 1; }
}
setting() { # key, JSON value
  local answer
  answer=$(do_cmd settings_set "{\"key\":\"$1\",\"value\":$2}")
  case "$answer" in ok*) true ;; *) echo "    (settings_set $1: $answer)"; false ;; esac
}

# ---- the window manager and the recording notification server ----
start_wm
"$tests/e2e-notify-recorder" "$notes" >"$T/notify.out" 2>&1 &
notifier=$!
wait_until 5 grep -q ready "$T/notify.out" || echo "    (the notification server did not start)"
: >"$notes"

notes_count() { wc -l <"$notes" | tr -d ' '; }
# Bodies of the notifications shown since mark N (a line count of the record).
notes_since() {
  tail -n +"$(($1 + 1))" "$notes" |
    py -c 'import json,sys
for l in sys.stdin:
  r=json.loads(l)
  if r["call"]=="Notify": print(r["body"])'
}
wait_note() { # mark, expected body
  local mark=$1 body=$2
  note_seen() { notes_since "$mark" | grep -qxF -- "$body"; }
  wait_until 10 note_seen && return 0
  echo "    (notifications: $(notes_since "$mark" | tr '\n' '|'))"
  return 1
}
no_note_since() {
  local seen
  seen=$(notes_since "$1")
  [ -z "$seen" ] || { echo "    (notified: $seen)"; return 1; }
}

# ---- the chat-service fake ----
"$tests/chat-service-fake" >"$T/fake.port" 2>"$T/fake.log" &
fake_pid=$!
wait_until 5 test -s "$T/fake.port" || echo "    (the chat-service fake did not start)"
fake="http://127.0.0.1:$(head -1 "$T/fake.port")"
export QUORVO_OPENROUTER_BASE="$fake/api/v1"

fake_answer() { curl -s -XPOST "$fake/control/answer" -d "$1" >/dev/null; }
# Every POST carries a body: the server refuses one without a length.
fake_release() { curl -s -XPOST "$fake/control/release" -d '{}' >/dev/null; }
fake_reset() { curl -s -XPOST "$fake/control/reset" -d '{}' >/dev/null; }
fake_requests() { curl -s "$fake/control/requests" | py -c 'import json,sys;print(len(json.load(sys.stdin)))'; }
fake_waiting() { curl -s "$fake/control/waiting"; }
held() { [ "$(fake_waiting)" -ge "${1:-1}" ]; }
# A check answer (the model's message content) for the fake: corrected text, then
# "original>fixed" pairs for the errors.
check_answer() {
  py - "$@" <<'PY'
import json, sys
corrected, pairs = sys.argv[1], sys.argv[2:]
errors = [{"original": p.split(">")[0], "fixed": p.split(">")[1], "category": "grammar",
           "explanation": "Agreement of subject and verb."} for p in pairs]
print(json.dumps({"perceived": "How it sounds: " + corrected, "corrected": corrected,
                  "errors": errors, "confidence": 0.9, "suggestions": []}))
PY
}
answer_with() { # fake answer fields as JSON (without content), corrected, pairs…
  local extra=$1
  shift
  fake_answer "$(py -c 'import json,sys;d=json.loads(sys.argv[1]);d["content"]=sys.argv[2];print(json.dumps(d))' \
    "$extra" "$(check_answer "$@")")"
}

# ---- the stand-in application ----
target=""
target_dir=""
# Starts a fresh target: text, selection (A:B, all or none), more options.
start_target() {
  local text=$1 selection=$2
  shift 2
  stop_target
  target_dir=$(mktemp -d "$T/target.XXXX")
  "$tests/e2e-target" --out "$target_dir" --title e2e-target --text "$text" --select "$selection" "$@" \
    >>"$T/target.log" 2>&1 &
  target=$!
  target_ready() { grep -q ' ready$' "$target_dir/events" 2>/dev/null && focus_is e2e-target; }
  wait_until 10 target_ready || { echo "    (the target did not get the focus)"; return 1; }
}
stop_target() {
  [ -n "$target" ] || return 0
  kill "$target" 2>/dev/null
  wait "$target" 2>/dev/null
  target=""
}
# A second window, "e2e-other", beside the target: text, selection (as start_target).
start_other() {
  other_dir=$(mktemp -d "$T/other.XXXX")
  "$tests/e2e-target" --out "$other_dir" --title e2e-other --text "$1" --select "$2" --at 900,300 \
    >>"$T/target.log" 2>&1 &
  other=$!
  other_ready() { grep -q ' ready$' "$other_dir/events" 2>/dev/null; }
  wait_until 10 other_ready
}
stop_other() {
  kill "$other" 2>/dev/null
  wait "$other" 2>/dev/null
}
focus_is() { [ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" = "$1" ]; }
target_text() { cat "$target_dir/text"; }
target_text_is() { [ "$(target_text)" = "$1" ]; }
target_events() { cat "$target_dir/events"; }
target_has() { grep -qE -- "$1" "$target_dir/events"; }

# ---- the user's clipboard, held by xclip in the foreground ----
clip_owner=""
clip_set() { # text
  clip_stop
  printf '%s' "$1" >"$T/clip.in"
  xclip -quiet -selection clipboard -i "$T/clip.in" >>"$T/xclip.log" 2>&1 &
  clip_owner=$!
  clip_has() { [ "$(clip_get)" = "$1" ]; }
  wait_until 5 clip_has "$1"
}
clip_set_png() { # file
  clip_stop
  xclip -quiet -selection clipboard -t image/png -i "$1" >>"$T/xclip.log" 2>&1 &
  clip_owner=$!
  png_offered() { clip_targets | grep -qx image/png; }
  wait_until 5 png_offered
}
clip_stop() {
  [ -n "$clip_owner" ] || return 0
  kill "$clip_owner" 2>/dev/null
  wait "$clip_owner" 2>/dev/null
  clip_owner=""
}
clip_get() { timeout 3 xclip -o -selection clipboard 2>/dev/null; }
clip_targets() { timeout 3 xclip -o -selection clipboard -t TARGETS 2>/dev/null; }
clip_is() { is "$(clip_get)" "$1"; }
xclip_owns() { kill -0 "$clip_owner" 2>/dev/null; }

# ---- the flow's records ----
# The flow's own terminal record; the model call inside it writes one of its own
# (marked "[llm]"), which does not count here.
flow_terminal='[INFO] QUORVO_DIAG_V1 {"version":1,"kind":"terminal"'
terminals() { log_count "$flow_terminal"; }
last_terminal() { grep -F "$flow_terminal" "$log" | tail -1 | sed 's/.*QUORVO_DIAG_V1 //'; }
terminal_field() { last_terminal | py -c "import json,sys;print(json.load(sys.stdin).get('$1',''))"; }
# Waits for the next terminal record after mark N (a count of terminal records).
wait_terminal() {
  local mark=$1
  more_terminals() { [ "$(terminals)" -gt "$mark" ]; }
  wait_until "${2:-15}" more_terminals || { echo "    (no terminal record)"; return 1; }
}
rows() { sqlite3 "$db" 'SELECT count(*) FROM corrections' 2>/dev/null; }
cards() { grep -F 'E2E popup card ' "$log" | tail -1 | sed 's/.*E2E popup card //'; }
card_field() { cards | py -c "import json,sys;v=json.load(sys.stdin).get('$1');print(v if isinstance(v,str) else json.dumps(v))"; }
card_count() { log_count 'E2E popup event correction-result '; }

press() { xdotool key --delay 20 "$@"; }
hotkey() { press ctrl+shift+c; }

# ---- the program with a profile and a key ----
# A first start makes the database; the profile and the key are stored through the
# page's own commands, and the next start is a normal one (no window shown).
prepare_app() {
  start_app || return 1
  store_profiles "$@" || return 1
  stop_app
}
store_profiles() { # language codes; the first becomes the active profile
  local answer code
  for code in "${@:-en}"; do
    answer=$(do_cmd profiles_add "{\"langCode\":\"$code\",\"level\":\"B1\"}")
    case "$answer" in ok*) ;; *) echo "    (profiles_add: $answer)"; return 1 ;; esac
  done
  answer=$(do_cmd save_api_key '{"key":"sk-e2e-correction"}')
  [ "$answer" = "ok null" ] || { echo "    (save_api_key: $answer)"; return 1; }
}
ready_app() {
  start_app || return 1
  loaded() { contains "$(tray_field tooltip)" "(" >/dev/null; }
  wait_until 10 loaded || { echo "    (the active profile did not load)"; return 1; }
  wait_for_log "registering hotkey" 10 >/dev/null
}

# Nothing here may wait without a cap: the counts are written last, and a file that
# never writes them reads as one that did not finish.
cleanup_correction() {
  stop_app >/dev/null || [ $? -ne 137 ] || { echo "  FAIL the program ends on TERM"; failed=$((failed + 1)); }
  stop_target
  clip_stop
  kill "$fake_pid" "$notifier" "$wm" 2>/dev/null
  wait "$fake_pid" "$notifier" "$wm" 2>/dev/null
  finish
}
trap cleanup_correction EXIT

# ---- a GTK application that owns the clipboard (e2e-clip-owner) ----
gtk_owner=""
gtk_owns() { # output file, text file, then its options
  local log=$1 file=$2
  shift 2
  "$tests/e2e-clip-owner" --out "$log" --file "$file" "$@" >>"$T/clip-owner.out" 2>&1 &
  gtk_owner=$!
  owner_ready() { grep -q ' ready$' "$log" 2>/dev/null; }
  wait_until 10 owner_ready
}
gtk_stop() {
  [ -n "$gtk_owner" ] || return 0
  kill "$gtk_owner" 2>/dev/null
  wait "$gtk_owner" 2>/dev/null
  gtk_owner=""
}
note_with() { notes_since "$1" | grep -qF -- "$2"; }

# Runs one correction of "I has a cat" and waits for its record.
correct_once() {
  local t0
  t0=$(terminals)
  answer_with '{}' "I have a cat" "has>have"
  hotkey
  wait_terminal "$t0" 20
}
