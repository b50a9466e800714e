# A start whose page does not come up: the program notices and reloads that page,
# with one line that says why, whether the page's first load hangs or fails; the
# pages that started are left as they are.
source "$(dirname "$0")/lib.sh"

reloads_once() { # the reason's line, the reload's line
  [ "$(log_count "$1")" = 1 ] && [ "$(log_count "$2")" = 1 ]
}
no_other_reason() { ! grep -qE 'web process of the windows ended|pages keep failing|ending their web process' "$log"; }

# ---- the main page's first document request is never answered ----
# The program's start check gives the pages 20 s; the harness waits long enough
# for the reload after it.
QUORVO_E2E_FIRST_LOAD=hold:main start_app
check "hang: the start comes up" true
check "hang: the stuck page is named once, with its limit, and reloaded alone" \
  reloads_once "[app_lib][ERROR] [app] the main page did not start within 20 s; reloading it" \
  "[app] reloading the main page"
check "hang: no other reason is logged" no_other_reason
check "hang: the reloaded main page answers the bridge" wait_for_log "E2E main invoke answered null"
check "hang: the pages that started were not reloaded" \
  sh -c "[ \"\$(grep -c 'E2E logs label logs' '$log')\" = 1 ] && [ \"\$(grep -c 'E2E popup label popup' '$log')\" = 1 ]"
check "hang: the program ends on TERM" stop_app

# ---- the main page's first document request fails ----
: >"$log"
QUORVO_E2E_FIRST_LOAD=fail:main start_app
check "fail: the start comes up" true
check "fail: the failed load is named once, and the page reloaded alone" \
  reloads_once "[app_lib][ERROR] [app] the main page failed to load: refused for the test" \
  "[app] reloading the main page"
check "fail: no other reason is logged" no_other_reason
check "fail: the reloaded main page answers the bridge" wait_for_log "E2E main invoke answered null"
check "fail: the program ends on TERM" stop_app

# ---- the logs page is held while the learner types in main ----
: >"$log"
cat "$probe" "$QUORVO_SOURCE/tests/e2e/page-start-probe.js" >"$T/page-start-probe.js"
plain_probe=$probe
probe="$T/page-start-probe.js"
QUORVO_E2E_FIRST_LOAD=hold:logs start_app
probe=$plain_probe
check "held logs: main was typed in before the reload" wait_for_log "E2E main typed"
check "held logs: only the logs page is reloaded" \
  reloads_once "[app_lib][ERROR] [app] the logs page did not start within 20 s; reloading it" \
  "[app] reloading the logs page"
check "held logs: the web process is not ended" no_other_reason
check "held logs: the reloaded logs page came up" wait_for_log "E2E logs event e2e-ping"
check "held logs: the text typed in main is still there" \
  wait_for_log 'E2E main field holds "half a sentence"'
check "held logs: main started once" sh -c "[ \"\$(grep -c 'E2E main label main' '$log')\" = 1 ]"
check "held logs: the program ends on TERM" stop_app

# ---- a start with nothing wrong reloads nothing ----
: >"$log"
start_app
check "plain: nothing is reloaded" sh -c "! grep -qE 'did not start|failed to load|reloading the' '$log'"
check "plain: the program ends on TERM" stop_app
