# The tray on a light desktop whose panel (tint2) only embeds icons (XEmbed) and
# which runs no notification service: the icon the indicator falls back to carries
# the status in its tooltip, a refusal's reason included, and its menu opens sized
# for a status line that grew while it was closed.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

# No StatusNotifier host and no notification service; tint2's tray along the bottom.
stop_tray_host
kill "$notifier" 2>/dev/null
wait "$notifier" 2>/dev/null
cat >"$T/tint2rc" <<'RC'
panel_items = TS
panel_position = bottom center horizontal
panel_size = 100% 30
systray_padding = 4 2 4
systray_icon_size = 22
RC
tint2 -c "$T/tint2rc" >>"$T/tint2.log" 2>&1 &
tint2_pid=$!
panel_up() { xdotool search --class tint2 >/dev/null 2>&1; }
wait_until 10 panel_up || echo "    (tint2 did not start)"

prepare_app de es || echo "    (set-up failed)"
ready_app || echo "    (the program did not start with its profiles)"

xembed_field() {
  do_cmd e2e_tray_state '{}' | sed 's/^ok //' |
    py -c "import json,sys;x=json.load(sys.stdin)['xembed'];print('' if x is None else x['$1'])"
}
embedded() { [ "$(xembed_field embedded)" = True ]; }
check "the icon sits in tint2's tray" wait_until 20 embedded
check "the program stays in the tray" hidden main
tooltip_is() { [ "$(xembed_field tooltip)" = "$1" ]; }
check "the icon's tooltip reads Ready with the profile" wait_until 5 tooltip_is "Quorvo — Ready (DE · B1)"

read -r ix iy iw ih <<<"$("$xwin" xembed)"
check "the icon is found in the panel" test -n "$ih"
menu_shown() { "$xwin" typed POPUP_MENU >/dev/null; }
menu_gone() { ! menu_shown; }
open_menu() {
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
  wait_until 5 menu_shown || return 1
  "$xwin" typed POPUP_MENU
}
# The learner has opened the menu before, while it said Ready.
read -r _ _ ready_width _ <<<"$(open_menu)"
check "the menu opens from the icon" test -n "$ready_width"
press Escape
wait_until 5 menu_gone

# ---- a refusal: German and Spanish profiles, English text ----
english="The weather is very nice today, so we are going to the park with all of our friends."
reason="Detected English — not in your profiles (DE, ES). Active: DE · B1."
start_target "$english" all
clip_set mine
t0=$(terminals)
hotkey
check "a refusal: the flow ends" wait_terminal "$t0"
check "a refusal: the icon's tooltip holds the reason" wait_until 10 tooltip_is "Quorvo — $reason (DE · B1)"

if [ -n "$ih" ]; then
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2))
  tooltip_shown() { "$xwin" typed TOOLTIP >/dev/null; }
  check "hovering the icon shows its tooltip" wait_until 10 tooltip_shown

  # The status line grew while the menu was closed: its first open fits all the same.
  read -r mx _ mw _ <<<"$(open_menu)"
  check "the menu opens again, wider for the reason" test "${mw:-0}" -gt "${ready_width:-0}"
  screen_width=$(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1]}')
  check "the menu's first open lies on the screen" test "$((mx + mw))" -le "${screen_width:-1920}"
  press Escape
  wait_until 5 menu_gone
  read -r _ _ mw2 _ <<<"$(open_menu)"
  check "the first open is as wide as the next one" is "$mw" "$mw2"
  press Escape
  wait_until 5 menu_gone
fi

kill "$tint2_pid" 2>/dev/null
wait "$tint2_pid" 2>/dev/null
