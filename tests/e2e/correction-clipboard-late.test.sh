# A paste the program gave up on that comes long after it stopped waiting, past the ten
# seconds that once ended its refusal: the application it was meant for never gets the
# learner's clipboard in place of the correction while the learner does nothing, and a
# request dated by the given-up Ctrl+V never gets it at all; after a key press the
# learner's own Ctrl+V pastes their text at once. From the program, and from its keeper
# after the program ended on TERM.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app en || echo "    (set-up failed)"
ready_app || echo "    (the program did not start with its profile)"
setting showPopup false

late=15000
# The late paste has come; a paste that got the learner's clipboard would change the text.
late_paste_came() { target_has ' paste$'; }
nothing_landed() { not wait_until 2 not target_text_is "I has a cat"; }

# ---- a target that asks 15 s after Ctrl+V from a deferred callback, dated when it asks ----
wait_until 6 tray_reads Ready
start_target "I has a cat" all --paste-late "$late"
clip_set "my deferred secret"
check "deferred paste 15 s late: the flow ends" correct_once
check "deferred paste 15 s late: the clipboard is the learner's" \
  wait_until 5 clip_is "my deferred secret"
check "deferred paste 15 s late: its paste comes" wait_until 20 late_paste_came
check "deferred paste 15 s late: the learner's clipboard never lands in it" nothing_landed
press ctrl+v
check "deferred paste 15 s late: the learner's own Ctrl+V then pastes their text" \
  wait_until 5 target_text_is "my deferred secret"
clip_stop
stop_target

# ---- a busy target that handles the program's Ctrl+V 15 s late, dated by that key press ----
# The learner acts meanwhile: a request dated by the given-up Ctrl+V is still that paste.
wait_until 6 tray_reads Ready
start_target "I has a cat" all --paste-delay "$late"
clip_set "my busy secret"
check "busy target 15 s late: the flow ends" correct_once
check "busy target 15 s late: the clipboard is the learner's" wait_until 5 clip_is "my busy secret"
press shift
check "busy target 15 s late: its paste comes" wait_until 20 late_paste_came
check "busy target 15 s late: the learner's clipboard never lands in it" nothing_landed
clip_stop
stop_target

# ---- the keeper goes on refusing after the program ended on TERM ----
wait_until 6 tray_reads Ready
start_target "I has a cat" all --paste-late "$late"
clip_set "kept and refused"
check "keeper, paste 15 s late: the flow ends" correct_once
clip_stop
stop_app >/dev/null
check "keeper, paste 15 s late: the clipboard is the learner's after the quit" \
  wait_until 5 clip_is "kept and refused"
check "keeper, paste 15 s late: its paste comes" wait_until 20 late_paste_came
check "keeper, paste 15 s late: the learner's clipboard never lands in it" nothing_landed
press ctrl+v
check "keeper, paste 15 s late: the learner's own Ctrl+V then pastes their text" \
  wait_until 5 target_text_is "kept and refused"
stop_target
