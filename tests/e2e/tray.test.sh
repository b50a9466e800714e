# The tray, the credential store and the popup in the running program: the tray's
# model read through a test-only command (QUORVO_E2E_TRAY), menu items chosen the
# same way, the popup shown under a window manager, the API key in gnome-keyring.
source "$(dirname "$0")/lib.sh"

cat "$probe" "$QUORVO_SOURCE/tests/e2e/tray-probe.js" >"$T/tray-probe.js"
probe="$T/tray-probe.js"
export QUORVO_E2E_TRAY=1

echo 0 >"$T/step"
tray_field() { # field of the tray's model
  do_cmd e2e_tray_state '{}' | sed 's/^ok //' | python3 -c "import json,sys;print(json.load(sys.stdin)['$1'])"
}
menu_texts() {
  do_cmd e2e_tray_state '{}' | sed 's/^ok //' |
    python3 -c "import json,sys;print('|'.join(('' if 'checked' not in i else '✓ ' if i['checked'] else '  ') + i.get('text','--') for i in json.load(sys.stdin)['menu']))"
}
is() { [ "$1" = "$2" ] || { echo "    (got: $1)"; return 1; }; }
focus_is() { [ "$("$xwin" focus)" = "$1" ]; }

# A window manager, so that focus and keep-above mean what they mean on a desktop,
# and a stand-in for the application the learner types in.
wm=""
if command -v openbox >/dev/null; then
  start_wm
else
  echo "    (openbox is not installed: focus is checked without a window manager)"
fi
"$xwin" hold target &
holder=$!
# A window manager that is still settling may take the focus back: hand it over
# again until it stays.
target_focused() { focus_is target || { "$xwin" focus-to target; false; }; }
check "the stand-in application has the focus" wait_until 15 target_focused

# A first start: no profile yet, so the page shows "main" for onboarding.
start_app
check "setup builds the tray" wait_for_log "[app_lib][INFO] [app] tray icon initialized"
check "the tooltip reads Quorvo — Ready" is "$(tray_field tooltip)" "Quorvo — Ready"

# The icon as a panel shows it, as it is, on the dark panels most desktops ship and
# on a light one: enough of the glyph must stand out from either (3:1 or more).
looked() { "$QUORVO_BUILD/tests/e2e-tray-host" look "$1" >"$T/look-$1" 2>&1; }
seen_on() { # panel colour, least count of pixels that stand out
  looked "$1" || { cat "$T/look-$1"; return 1; }
  local line seen
  line=$(cat "$T/look-$1")
  seen=$(echo "$line" | sed -nE 's/.* seen=([0-9]+).*/\1/p')
  [ "${seen:-0}" -ge "$2" ] || { echo "    (got: $line)"; return 1; }
}
check "the tray item is registered with the panel" wait_until 10 looked 202124
check "the tray icon stands out on a dark panel" seen_on 202124 150
check "the tray icon stands out on a black panel" seen_on 000000 150
check "the tray icon stands out on a light panel" seen_on f2f2f2 150
check "the tray icon stands out on a white panel" seen_on ffffff 150
check "the icon goes by name, with a symbolic form beside it for panels that recolour" \
  grep -q '^icon=quorvo-tray-idle seen=[0-9]* symbolic=1$' "$T/look-202124"

# The API key in gnome-keyring, never in the log.
check "no key is stored" is "$(do_cmd api_key_status '{}')" 'ok {"stored":false}'
check "a key is saved" is "$(do_cmd save_api_key '{"key":"sk-e2e-9f3a"}')" "ok null"
check "the key is stored" is "$(do_cmd api_key_status '{}')" 'ok {"stored":true}'
check "no window reads the key back" is "$(do_cmd get_api_key '{}')" 'err get_api_key not allowed on window main'
check "the key is in the Secret Service" is "$(secret-tool lookup service quorvo username api-key)" "sk-e2e-9f3a"
check "save without key is refused" is "$(do_cmd save_api_key '{}')" \
  'err invalid args `key` for command `save_api_key`: command save_api_key missing required key key'
check "the program never logs the key" sh -c "! grep -F sk-e2e-9f3a '$log' | grep -qv -e '^E2E-DO' -e 'E2E main done'"

# Menu actions.
check "a profile item is chosen" is "$(do_cmd e2e_tray_menu '{"id":"profile:+7"}')" "ok null"
check "the page hears the profile switch" wait_for_log 'E2E main event tray-switch-profile 7'
check "a profile item with a bad id is chosen" is "$(do_cmd e2e_tray_menu '{"id":"profile:7a"}')" "ok null"
"$xwin" close main
check "main is hidden before the page item" wait_until 5 hidden main
check "a page item is chosen" is "$(do_cmd e2e_tray_menu '{"id":"history"}')" "ok null"
check "the page hears navigate" wait_for_log 'E2E main event navigate "history"'
check "main comes forward" wait_until 5 visible main
check "the status line is chosen" is "$(do_cmd e2e_tray_menu '{"id":"status"}')" "ok null"
check "the logs window comes forward" wait_until 5 visible logs
check "a bad profile id switches nothing" sh -c "[ \"\$(grep -c 'tray-switch-profile' '$log')\" = 1 ]"

# A profile makes the next start a normal one. Then Quit from the tray.
answer=$(do_cmd profiles_add '{"langCode":"en","level":"B1"}')
check "the profile is stored" sh -c "case '$answer' in ok*) true;; *) echo \"    (got: $answer)\"; false;; esac"
rm -f "$state"
echo "E2E-DO $(next_step) e2e_tray_menu {\"id\":\"quit\"}" >>"$log"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app"
rc=$?
app=""
check "Quit ends the program with code 0" test "$rc" -eq 0
check "Quit saves the window state" test -s "$state"

# A normal start: the program stays in the tray.
"$xwin" focus-to target
start_app
loaded() { [ "$(tray_field tooltip)" = "Quorvo — Ready (EN · B1)" ]; }
check "the tooltip shows the active profile once it is loaded" wait_until 10 loaded
check "no window is visible after a normal start" sh -c "[ \"\$($xwin visible main)\$($xwin visible logs)\$($xwin visible popup)\" = 000 ]"

ru='["Чат","Практика","История","Настройки","Выход","Готов","Обработка…","Готово","Ошибка"]'
check "labels as an array are taken" is "$(do_cmd set_tray_labels "{\"labels\":$ru}")" "ok null"
check "the menu carries the labels and words the status line in them at once" is "$(menu_texts)" "Готов|--|Чат|Практика|История|Настройки|--|Выход"
check "eight labels are refused" is "$(do_cmd set_tray_labels '{"labels":["a","b","c","d","e","f","g","h"]}')" \
  'err invalid args `labels` for command `set_tray_labels`: invalid length 8, expected struct TrayLabels with 9 elements'
check "profiles without the list are refused" is "$(do_cmd update_tray_profiles '{"activeId":1}')" \
  'err invalid args `profiles` for command `update_tray_profiles`: command update_tray_profiles missing required key profiles'
check "profiles are taken" is "$(do_cmd update_tray_profiles '{"profiles":[[1,"en","B1"],{"id":2,"langCode":"de","level":"A2"}],"activeId":2}')" "ok null"
check "the profiles stand in the menu with the active mark" is "$(menu_texts)" \
  "Готов|--|  EN · B1|✓ DE · A2|--|Чат|Практика|История|Настройки|--|Выход"
shown=$(do_cmd status_then_state '{"status":"success"}')
check "success is shown" is "${shown%% *}" ok
check "the tooltip shows Done with the profile" \
  is "$(echo "${shown#ok }" | python3 -c 'import json,sys;print(json.load(sys.stdin)["tooltip"])')" "Quorvo — Готово (DE · A2)"
ready_again() { [ "$(tray_field statusText)" = "Готов" ]; }
check "the tray returns to Ready by itself" wait_until 6 ready_again
check "the tooltip is Ready again" is "$(tray_field tooltip)" "Quorvo — Готов (DE · A2)"
check "the icon is the product mark again" is "$(tray_field icon)" "idle"

# The popup: top-right corner, above everything, and the focus stays where it was.
check "the stand-in application has the focus" wait_until 15 target_focused
check "the popup is shown" is "$(do_cmd show_popup '{}')" "ok null"
check "the popup becomes visible" wait_until 5 visible popup
check "the popup stands at the top-right corner" is "$("$xwin" geometry popup | awk '{print $1, $2}')" "1508 12"
sleep 0.3
check "the stand-in application keeps the focus" focus_is target
check "the popup is hidden" is "$(do_cmd hide_popup '{}')" "ok null"
check "the popup is no longer visible" wait_until 5 hidden popup
stop_app

# Without a Secret Service the program still starts, and the key commands answer
# the no-store text: a session bus of its own that can start no service.
cat >"$T/bare-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$T</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
bus=$(dbus-daemon --config-file="$T/bare-bus.conf" --fork --print-address=1 --print-pid=1)
bus_address=$(echo "$bus" | head -1)
bus_pid=$(echo "$bus" | tail -1)
DBUS_SESSION_BUS_ADDRESS=$bus_address start_app
check "the start goes on without a Secret Service" wait_for_log "[app_lib][ERROR] [keyring] failed to init Windows credential store: Couldn't access platform storage: "
built_trays() { [ "$(log_count "[app] tray icon initialized")" = 3 ]; }
check "the tray is built all the same" wait_until 10 built_trays
check "asking for the key answers the no-store text" is "$(do_cmd api_key_status '{}')" \
  "err No default store has been set, so cannot search or create entries"
check "saving the key answers the no-store text" is "$(do_cmd save_api_key '{"key":"k"}')" \
  "err No default store has been set, so cannot search or create entries"
stop_app
kill "$bus_pid" 2>/dev/null

# A start in the Russian interface: the status line reads the Russian Ready from the
# first moment, not the English one until the first status change.
python3 - "$XDG_DATA_HOME/dev.quorvo.app/settings.json" <<'PY'
import json, sys
try:
    settings = json.load(open(sys.argv[1]))
except FileNotFoundError:
    settings = {}
settings["interfaceLanguage"] = "ru"
json.dump(settings, open(sys.argv[1], "w"))
PY
start_app
check "a Russian start shows the Russian ready label at once" is "$(tray_field statusText)" "Готов"
check "and the Russian menu" is "$(menu_texts)" "Готов|--|Чат|Практика|История|Настройки|--|Выход"
stop_app

kill "$holder" 2>/dev/null
[ -n "$wm" ] && kill "$wm" 2>/dev/null
wait "$holder" $wm 2>/dev/null
stop_tray_host
