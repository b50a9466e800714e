# The learner's large and slow clipboards around the hotkey correction: an empty one stays
# empty; 20 MB from xclip and of mixed script from a GTK application come back whole; an
# owner too slow to be read keeps its clipboard and the learner is told; 100 MB from xclip
# is refused and stays pasteable; and more than 20 MiB put back is kept across a quit,
# with no clipboard manager and with xfsettingsd.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app en || echo "    (set-up failed)"
ready_app || echo "    (the program did not start with its profile)"
setting showPopup false

# ---- an empty clipboard stays empty; a 20 MB clipboard comes back whole ----
wait_until 6 tray_reads Ready
start_target "I has a cat" all
clip_set "to be emptied"
clip_stop
check "empty: nobody owns the clipboard" not clip_get
check "empty: the flow ends" correct_once
check "empty: the selection is corrected" wait_until 10 target_text_is "I have a cat"
check "empty: the clipboard stays empty" not clip_get
do_cmd hide_popup '{}' >/dev/null

head -c 15000000 /dev/urandom | base64 -w 100 | head -c 20000000 >"$T/large.txt"
start_target "I has a cat" all
clip_owner=""
xclip -quiet -selection clipboard -i "$T/large.txt" >>"$T/xclip.log" 2>&1 &
clip_owner=$!
large_offered() { clip_targets | grep -qx UTF8_STRING; }
wait_until 5 large_offered
check "20 MB: the flow ends" correct_once
check "20 MB: the selection is corrected" wait_until 10 target_text_is "I have a cat"
large_back() { timeout 20 xclip -o -selection clipboard >"$T/large.back" 2>/dev/null && cmp -s "$T/large.txt" "$T/large.back"; }
check "20 MB: the clipboard comes back whole" wait_until 20 large_back
clip_stop
stop_target

# ---- an owner too slow to be read in full keeps its clipboard; the learner is told ----
# A GTK application that answers each request for its text 5 s late: the save gives
# up, so nothing may take the clipboard from it.
wait_until 6 tray_reads Ready
start_target "I has a cat" all
printf 'slow but mine' >"$T/slow.txt"
gtk_owns "$T/slow-owner.log" "$T/slow.txt" --stall-ms 5000
t0=$(terminals)
n0=$(notes_count)
answer_with '{}' "I have a cat" "has>have"
hotkey
check "slow owner: the flow ends" wait_terminal "$t0" 20
check "slow owner: the learner is told why" wait_until 10 note_with "$n0" \
  "Your clipboard was too large or too slow to save in full (UTF8_STRING"
check "slow owner: ... and that it was left as it is" note_with "$n0" \
  "so it was left as it is and the selection was not copied."
check "slow owner: no Ctrl+C reached the target" not grep -q 'key-press c C' "$target_dir/events"
check "slow owner: the selection is unchanged" target_text_is "I has a cat"
check "slow owner: it still owns the clipboard" not grep -q ' lost$' "$T/slow-owner.log"
slow_text() { is "$(timeout 15 xclip -o -selection clipboard 2>/dev/null)" "slow but mine"; }
check "slow owner: its text is still there" slow_text
check "slow owner: the tray is back to Ready" wait_until 6 tray_reads Ready
gtk_stop
stop_target

# ---- 100 MB from xclip: refused for its size, and still pasteable in full afterwards ----
# xclip serves one transfer at a time: the program must let it finish the one it gave up.
head -c 75000000 /dev/urandom | base64 -w 100 | head -c 100000000 >"$T/huge.txt"
wait_until 6 tray_reads Ready
start_target "I has a cat" all
xclip -quiet -selection clipboard -i "$T/huge.txt" >>"$T/xclip.log" 2>&1 &
clip_owner=$!
wait_until 20 large_offered
n0=$(notes_count)
check "100 MB: the flow ends" correct_once
check "100 MB: the learner is told it was left as it is" wait_until 10 note_with "$n0" \
  "so it was left as it is and the selection was not copied."
check "100 MB: the selection is unchanged" target_text_is "I has a cat"
huge_back() { timeout 60 xclip -o -selection clipboard >"$T/huge.back" 2>/dev/null && cmp -s "$T/huge.txt" "$T/huge.back"; }
check "100 MB: another application pastes it whole" huge_back
rm -f "$T/huge.txt" "$T/huge.back"
clip_stop
stop_target

# ---- 20 MB of mixed-script text from a GTK application comes back whole ----
mixed_text "$T/mixed.txt"
start_target "I has a cat" all
gtk_owns "$T/mixed-owner.log" "$T/mixed.txt"
n0=$(notes_count)
lines0=$(wc -l <"$log")
check "20 MB from GTK: the flow ends" correct_once
check "20 MB from GTK: the selection is corrected" wait_until 10 target_text_is "I have a cat"
mixed_back() { timeout 20 xclip -o -selection clipboard >"$T/mixed.back" 2>/dev/null && cmp -s "$T/mixed.txt" "$T/mixed.back"; }
check "20 MB from GTK: the clipboard comes back whole" wait_until 30 mixed_back
check "20 MB from GTK: the learner is told nothing" is "$(notes_count)" "$n0"
said_lost() { tail -n +"$((lines0 + 1))" "$log" | grep -q 'too large or too slow'; }
check "20 MB from GTK: nothing is said to be lost" not said_lost
gtk_stop
stop_target

# ---- a quit after a correction over more than 20 MiB from a GTK application ----
# What the program put back is the learner's clipboard: the quit hands it over whole, to
# the program's keeper with no clipboard manager and to xfsettingsd where it runs.
mixed_text "$T/quit-mixed.txt" 23000000
quit_mixed_back() { # target
  timeout 20 xclip -o -selection clipboard -t "$1" >"$T/quit-mixed.back" 2>/dev/null &&
    cmp -s "$T/quit-mixed.txt" "$T/quit-mixed.back"
}
large_quit_round() { # manager label
  local label="$1, quit after 22 MiB from GTK" lines0
  wait_until 6 tray_reads Ready
  start_target "I has a cat" all
  gtk_owns "$T/quit-owner.log" "$T/quit-mixed.txt"
  # This round is about the quit: the owner first serves its text once, so that a save
  # under the start-up load of the files beside it does not give up on an owner that has
  # not yet answered anyone (the save's own patience has rows above).
  check "$label: the owner serves its text" wait_until 30 quit_mixed_back UTF8_STRING
  check "$label: the flow ends" correct_once
  check "$label: the selection is corrected" wait_until 10 target_text_is "I have a cat"
  check "$label: the clipboard comes back whole" wait_until 30 quit_mixed_back UTF8_STRING
  gtk_stop
  stop_target
  lines0=$(wc -l <"$log")
  stop_app >/dev/null
  check "$label: the clipboard is kept whole after the exit" wait_until 30 quit_mixed_back UTF8_STRING
  check "$label: ... under its other text names too" quit_mixed_back TEXT
  emptied() { tail -n +"$((lines0 + 1))" "$log" | grep -q 'it empties as the program ends'; }
  check "$label: nothing is said to be emptied" not emptied
}
large_quit_round "no manager"
if command -v xfsettingsd >/dev/null; then
  xfsettingsd --no-daemon --replace >>"$T/xfsettingsd.log" 2>&1 &
  xfsettings=$!
  manager_up() { timeout 2 xclip -o -selection CLIPBOARD_MANAGER -t TARGETS >/dev/null 2>&1; }
  if wait_until 10 manager_up; then
    check "xfsettingsd, quit after 22 MiB from GTK: the program starts" ready_app
    large_quit_round "xfsettingsd"
  else
    echo "    (xfsettingsd did not take the clipboard manager's selection: skipped)"
  fi
  kill "$xfsettings" 2>/dev/null
  wait "$xfsettings" 2>/dev/null
fi
