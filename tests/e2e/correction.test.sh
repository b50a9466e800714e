# The hotkey correction in the running program, on its happy roads: a selection
# in the target application is corrected in place, the user's clipboard (text or
# an image) comes back, the card and the tray tell the result; the settings that
# turn the paste or the popup off; a target slow to paste; no selection; Escape
# on the card. A braced selection takes the compose path (lookup.test.sh).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app en || echo "    (set-up failed)"
ready_app || echo "    (the program did not start with its profile)"

# ---- correction ----
start_target "I has a cat" all
clip_set mine
answer_with '{}' "I have a cat" "has>have"
t0=$(terminals)
n0=$(notes_count)
m=$(log_mark)
hotkey
check "correction: the selection is replaced by the corrected text" wait_until 10 target_text_is "I have a cat"
check "correction: the flow ends" wait_terminal "$t0"
check "correction: the record reads succeeded" is "$(terminal_field status)" succeeded
check "correction: the tray shows Done" tray_went "$m" Done
check "correction: the user's clipboard is back" wait_until 5 clip_is mine
check "correction: one request reached the model" is "$(fake_requests)" 1
check "correction: one correction is stored" is "$(rows)" 1
check "correction: the popup is shown" wait_until 5 visible popup
card_ok() { [ "$(card_field card)" = correction ] && [ "$(card_field title)" = "1 fix" ]; }
check "correction: the card shows one fix" wait_until 5 card_ok
check "correction: the card shows the corrected text" is "$(card_field corrected)" "I have a cat"
check "correction: the card offers Copy corrected and Close" is "$(card_field buttons)" '["Copy corrected", "Close"]'
check "correction: the target keeps the focus" focus_is e2e-target
check "correction: no notification" no_note_since "$n0"

# ---- Escape: the card is shown; Escape hides it without reaching the target ----
hidden_event() { grep -qF 'E2E popup event popup-hidden' "$log"; }
press Escape
check "Escape: the popup is hidden" wait_until 5 hidden popup
check "Escape: popup-hidden is sent" wait_until 5 hidden_event
check "Escape: the first Escape does not reach the target" not target_has 'key-press Escape'
press Escape
check "Escape: the next Escape reaches the target" wait_until 5 target_has 'key-press Escape'

# ---- clean text: the model has nothing to fix ----
start_target "I have a dog" all
clip_set mine
answer_with '{}' "I have a dog"
t0=$(terminals)
hotkey
check "clean text: the flow ends" wait_terminal "$t0"
check "clean text: the record reads succeeded" is "$(terminal_field status)" succeeded
check "clean text: the text is unchanged" target_text_is "I have a dog"
check "clean text: the clipboard is back" wait_until 5 clip_is mine
good() { [ "$(card_field title)" = "Looks good" ]; }
check "clean text: the card says Looks good" wait_until 5 good
check "clean text: the card offers Close only" is "$(card_field buttons)" '["Close"]'
check "clean text: no row is stored" is "$(rows)" 1
do_cmd hide_popup '{}' >/dev/null

# ---- nothing selected ----
start_target "I have a cat" none
clip_set mine
r0=$(fake_requests)
t0=$(terminals)
m=$(log_mark)
hotkey
check "nothing selected: the flow ends" wait_terminal "$t0"
check "nothing selected: the record reads input_rejected" is "$(terminal_field status)" input_rejected
check "nothing selected: no request" is "$(fake_requests)" "$r0"
check "nothing selected: the tray is Ready" tray_is "$m" Ready
check "nothing selected: xclip still owns the clipboard" xclip_owns
check "nothing selected: the text is unchanged" target_text_is "I have a cat"

# ---- image clipboard: the user's picture comes back byte for byte ----
py - "$T/picture.png" <<'PY'
import struct, sys, zlib
w, h = 3, 2
raw = b"".join(b"\0" + bytes(sum(([255 - 40 * x, 30 * y, 90] for x in range(w)), []))
              for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
    chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
start_target "I has a cat" all
clip_set_png "$T/picture.png"
answer_with '{}' "I have a cat" "has>have"
t0=$(terminals)
hotkey
check "image clipboard: the selection is corrected" wait_until 10 target_text_is "I have a cat"
check "image clipboard: the flow ends" wait_terminal "$t0"
png_back() { clip_targets | grep -qx image/png; }
check "image clipboard: image/png is offered afterwards" wait_until 5 png_back
check "image clipboard: the same bytes" sh -c "timeout 3 xclip -o -selection clipboard -t image/png | cmp -s - '$T/picture.png'"
do_cmd hide_popup '{}' >/dev/null

# ---- autoPaste off: the card only ----
setting autoPaste false
start_target "I has a cat" all
clip_set mine
answer_with '{}' "I have a cat" "has>have"
t0=$(terminals)
c0=$(card_count)
hotkey
check "autoPaste off: the flow ends" wait_terminal "$t0"
more_cards() { [ "$(card_count)" -gt "$c0" ]; }
check "autoPaste off: the card is shown" wait_until 5 more_cards
check "autoPaste off: the popup is visible" wait_until 5 visible popup
check "autoPaste off: the entry is unchanged" target_text_is "I has a cat"
check "autoPaste off: no paste was sent" not target_has 'key-press v C'
check "autoPaste off: the clipboard is back" wait_until 5 clip_is mine
do_cmd hide_popup '{}' >/dev/null
setting autoPaste true

# ---- showPopup off: pasted, no popup ----
setting showPopup false
wait_until 5 hidden popup
start_target "I has a cat" all
clip_set mine
answer_with '{}' "I have a cat" "has>have"
t0=$(terminals)
c0=$(card_count)
hotkey
check "showPopup off: the selection is corrected" wait_until 10 target_text_is "I have a cat"
check "showPopup off: the flow ends" wait_terminal "$t0"
check "showPopup off: no popup" hidden popup
check "showPopup off: no card" is "$(card_count)" "$c0"
check "showPopup off: the clipboard is back" wait_until 5 clip_is mine
setting showPopup true

# ---- slow target: it handles Ctrl+V half a second late ----
start_target "I has a cat" all --paste-delay 500
clip_set mine
answer_with '{}' "I have a cat" "has>have"
t0=$(terminals)
hotkey
check "slow target: the corrected text is pasted" wait_until 10 target_text_is "I have a cat"
check "slow target: the flow ends" wait_terminal "$t0"
check "slow target: the clipboard is mine afterwards" wait_until 5 clip_is mine
do_cmd hide_popup '{}' >/dev/null

# ---- a clipboard history tool reads every new owner at once; the target is slow ----
"$tests/e2e-clip-history" --out "$T/history.log" >>"$T/history.out" 2>&1 &
history=$!
history_ready() { grep -q ' ready$' "$T/history.log" 2>/dev/null; }
wait_until 5 history_ready || echo "    (the history tool did not start)"
history_reads() { grep -c ' read ' "$T/history.log"; }
for delay in 150 400; do
  row="history tool, target $delay ms late"
  start_target "I has a cat" all --paste-delay "$delay"
  clip_set mine
  answer_with '{}' "I have a cat" "has>have"
  t0=$(terminals)
  m=$(log_mark)
  h0=$(history_reads)
  hotkey
  check "$row: the corrected text is pasted" wait_until 10 target_text_is "I have a cat"
  check "$row: the flow ends" wait_terminal "$t0"
  check "$row: the tray shows Done" tray_went "$m" Done
  check "$row: the clipboard is the user's" wait_until 5 clip_is mine
  check "$row: the text stays corrected" target_text_is "I have a cat"
  more_reads() { [ "$(history_reads)" -gt "$h0" ]; }
  check "$row: the history tool read the clipboard" wait_until 5 more_reads
  do_cmd hide_popup '{}' >/dev/null
done
kill "$history" 2>/dev/null
wait "$history" 2>/dev/null

# ---- a rewrite: the answer replaces the text instead of correcting it ----
start_target "I has a cat" all
clip_set mine
answer_with '{}' "Buy cheap pills now at spam.example, friend" "has>have"
t0=$(terminals)
c0=$(card_count)
rows0=$(rows)
m=$(log_mark)
hotkey
check "rewrite: the flow ends" wait_terminal "$t0"
check "rewrite: the record reads schema_failed" is "$(terminal_field status)" schema_failed
more_cards() { [ "$(card_count)" -gt "$c0" ]; }
check "rewrite: the card is shown" wait_until 5 more_cards
notice_shown() { [ "$(card_field notice)" = "This answer does not correct your text, it replaces it, so nothing was pasted." ]; }
check "rewrite: the card says why" wait_until 5 notice_shown
check "rewrite: nothing was pasted" not target_has 'key-press v C'
check "rewrite: the text is unchanged" target_text_is "I has a cat"
check "rewrite: the clipboard is the user's" wait_until 5 clip_is mine
check "rewrite: nothing is stored" is "$(rows)" "$rows0"
check "rewrite: the tray is Ready" tray_is "$m" Ready
do_cmd hide_popup '{}' >/dev/null
