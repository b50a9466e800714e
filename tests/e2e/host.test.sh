# The native host: start, pages and labels, bridge and events, second launch,
# close to hide, window state, a desktop without a tray host.
source "$(dirname "$0")/lib.sh"

start_app
check "the start line is logged" wait_for_log "[app_lib][INFO] [app] native back end starting"
for label in main logs popup; do
  check "$label page reports its label" wait_for_log "E2E $label label $label at quorvo-app://localhost/index.html"
done
# Without a language profile the main window opens on onboarding; nothing else shows.
only_main() { [ "$($xwin visible main)$($xwin visible logs)$($xwin visible popup)" = 100 ]; }
check "a first start shows only main, for onboarding" wait_until 10 only_main
check "a command answers" wait_for_log "E2E main invoke answered null"
check "an unknown command is rejected with its text" wait_for_log "E2E main rejected: Command read_log not found"
for label in main logs popup; do
  check "$label sees the broadcast event" wait_for_log "E2E $label event e2e-ping {\"n\":1}"
done
check "page records carry the webview target" grep -qE '\]\[webview(::[^]]*)?\]\[INFO\] \[app\] app starting' "$log"
check "log lines have the UTC format" grep -qE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[app_lib\]\[INFO\] ' "$log"

timeout 20 "$bin" "quorvo://auth/callback?code=secret-code" >"$T/second.log" 2>&1
check "a second launch exits 0" test $? -eq 0
check "the first receives the link" wait_for_log "[app] sign-in link received: quorvo://auth/callback"
check "the sign-in code never reaches the log" sh -c "! grep -q secret-code '$log'"
check "the page gets the link event" wait_for_log 'E2E main deep link intact'
check "the second launch shows main" wait_until 5 visible main
check "only one program process runs" test "$(pgrep -xc -s 0 quorvo)" = 1

rm -f "$state"
"$xwin" close main
check "closing main hides it" wait_until 5 hidden main
check "the program keeps running" kill -0 "$app"
check "closing main writes the window state" test -s "$state"
check "the window state keeps main and never popup" sh -c "grep -q '\"main\"' '$state' && ! grep -q '\"popup\"' '$state'"
check "the program exits cleanly on TERM" stop_app

# A learner with a profile: the program stays in the tray.
python3 - "$XDG_DATA_HOME/dev.quorvo.app/quorvo.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO language_profiles (lang_code, level) VALUES ('de', 'B1')")
db.commit()
PY
start_app
check "a start with a profile shows no window" sh -c "[ \"\$($xwin visible main)\$($xwin visible logs)\$($xwin visible popup)\" = 000 ]"
timeout 20 "$bin" >"$T/third.log" 2>&1
wait_until 5 visible main
saved=$(python3 -c "import json;d=json.load(open('$state'))['main'];print(d['width'],d['height'])")
now=$("$xwin" geometry main | awk '{print $3, $4}')
check "main comes back with its saved size" test "$saved" = "$now"
stop_app

# Started as a menu starts it, from the entry that `make run` installs (here into
# this run's data home); a link given to xdg-open on a session without a known
# desktop (its generic mode) reaches the running program.
"$QUORVO_SOURCE/packaging/install-desktop-entry" "$bin" >"$T/entry.log" 2>&1
entry="$XDG_DATA_HOME/applications/dev.quorvo.app.desktop"
shown_with_icon() {
  local icon
  icon=$(sed -n 's/^Icon=//p' "$entry")
  grep -qx 'Name=Quorvo' "$entry" && ! grep -qE '^(NoDisplay|Hidden)=true' "$entry" &&
    [ -n "$icon" ] && ls "$XDG_DATA_HOME"/icons/hicolor/*/apps/"$icon".png >/dev/null 2>&1
}
check "the desktop entry is shown in menus with the program's icon" shown_with_icon
before=$(log_count "E2E main event e2e-ping")
QUORVO_E2E_SCRIPT=$probe gio launch "$entry" >"$T/launch.log" 2>&1
check "the desktop entry starts the program" \
  wait_until 30 sh -c "[ \$(grep -cF 'E2E main event e2e-ping' '$log') -gt $before ]"
app=$(pgrep -xn -s 0 quorvo)
links=$(log_count "E2E main deep link intact")
env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION \
  -u MATE_DESKTOP_SESSION_ID XDG_UTILS_DEBUG_LEVEL=2 \
  timeout 20 xdg-open "quorvo://auth/callback?code=secret-code" >"$T/xdg-open.log" 2>&1
opened=$?
check "xdg-open in its generic mode runs the entry" \
  sh -c "[ $opened = 0 ] && grep -qx 'Selected DE generic' '$T/xdg-open.log'"
check "the link reaches the running program" \
  wait_until 15 sh -c "[ \$(grep -cF 'E2E main deep link intact' '$log') -gt $links ]"
check "only one program process runs" test "$(pgrep -xc -s 0 quorvo)" = 1
[ -n "$app" ] && kill -TERM "$app"
check "the program started from its entry ends on TERM" wait_until 15 app_ended
app=""

# A desktop without a tray host (GNOME without an extension, a bare window manager):
# a start with a profile shows the main window, and the log says why.
stop_tray_host
start_app
check "without a tray host a start with a profile shows main" wait_until 10 visible main
check "... and only main" sh -c "[ \"\$($xwin visible main)\$($xwin visible logs)\$($xwin visible popup)\" = 100 ]"
check "... and the log says why" wait_for_log "[tray] no tray host on this desktop: no StatusNotifier watcher on the session bus"
stop_app
start_tray_host
