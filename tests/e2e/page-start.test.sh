# A start whose page does not come up: the program notices and reloads the pages,
# with one line that says why, whether the page's first load hangs or fails.
source "$(dirname "$0")/lib.sh"

reloads_once() { [ "$(log_count "$1")" = 1 ] && [ "$(log_count "[app] reloading the pages")" = 1 ]; }
no_other_reason() { ! grep -qE 'web process of the windows ended|pages keep failing' "$log"; }

# ---- the main page's first document request is never answered ----
# The program's start check gives the pages 20 s; the harness waits long enough
# for the reload after it.
QUORVO_E2E_FIRST_LOAD=hold:main start_app
check "hang: the start comes up" true
check "hang: the stuck page is named once, with its limit" \
  reloads_once "[app_lib][ERROR] [app] the main page did not start within 20 s; reloading the pages"
check "hang: no other reason is logged" no_other_reason
check "hang: the reloaded main page answers the bridge" wait_for_log "E2E main invoke answered null"
check "hang: the program ends on TERM" stop_app

# ---- the main page's first document request fails ----
: >"$log"
QUORVO_E2E_FIRST_LOAD=fail:main start_app
check "fail: the start comes up" true
check "fail: the failed load is named once" \
  reloads_once "[app_lib][ERROR] [app] the main page failed to load: refused for the test"
check "fail: no other reason is logged" no_other_reason
check "fail: the reloaded main page answers the bridge" wait_for_log "E2E main invoke answered null"
check "fail: the program ends on TERM" stop_app

# ---- a start with nothing wrong reloads nothing ----
: >"$log"
start_app
check "plain: nothing is reloaded" sh -c "! grep -qE 'did not start|failed to load|reloading the pages' '$log'"
check "plain: the program ends on TERM" stop_app
