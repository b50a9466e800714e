# The account: onboarding at the first start, the own-key path, sign-in by the
# e-mailed code against the backend fake (profiles come down with the first
# sync), sign-in links handed to the running program through the desktop entry
# and given at a cold start, a bad link opening the sign-in dialog (or, signed out
# in onboarding, shown on its own sign-in screen), and no
# token or code in any file of the data folder or the log.
source "$(dirname "$0")/lib.sh"

# ---- the backend fake: its own PostgreSQL, a backend port and a control port
"$QUORVO_BUILD/tests/backend-fake" >"$T/backend.out" 2>"$T/backend.err" &
backend=$!
trap 'kill -TERM "$backend" 2>/dev/null; wait "$backend" 2>/dev/null; finish' EXIT
wait_until 60 test -s "$T/backend.out" || { echo "    (the backend fake did not start)"; cat "$T/backend.err"; exit 1; }
read -r backend_port control_port <"$T/backend.out"
control="http://127.0.0.1:$control_port/control"
export QUORVO_BACKEND_ORIGIN="http://127.0.0.1:$backend_port"
export QUORVO_BACKEND_KEY=sb_publishable_quorvo_test
export QUORVO_SITE_HOST=quorvo.test
# A backend request that gets no answer fails after 3 s instead of a minute.
export QUORVO_E2E_BACKEND_TIMEOUT_MS=3000

# ---- the desktop entry, as `make run` installs it, in this run's data home
apps="$XDG_DATA_HOME/applications"
mkdir -p "$apps"
sed "s|@QUORVO_BIN@|$bin|" "$QUORVO_SOURCE/packaging/dev.quorvo.app.desktop" >"$apps/dev.quorvo.app.desktop"
xdg-mime default dev.quorvo.app.desktop x-scheme-handler/quorvo
check "the desktop entry handles quorvo links" \
  test "$(xdg-mime query default x-scheme-handler/quorvo)" = dev.quorvo.app.desktop

# ---- the probe: reports what "main" shows and runs the steps the test queues
cat "$QUORVO_SOURCE/tests/e2e/probe.js" - >"$T/account-probe.js" <<JS
(() => {
  // The popup and logs pages: which account and chat state reaches them.
  const label = window.__QUORVO_LABEL__;
  if (label === 'main') return;
  const bridge = window.webkit.messageHandlers.quorvo;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: 'E2E ' + label + ' ' + text });
  const wrap = () => {
    if (typeof window.__quorvoDispatch !== 'function') return setTimeout(wrap, 20);
    const original = window.__quorvoDispatch;
    window.__quorvoDispatch = (event, payload) => {
      original(event, payload);
      if (event === 'store-changed' && ['authStore', 'chatThreadStore'].includes(payload?.store)) {
        report('got a change of ' + payload.store);
      }
      if (event !== 'e2e-read-stores') return;
      call('store_get', { store: 'authStore' }).then(
        (answer) => report('store authStore user ' + JSON.stringify(answer.state.user) +
          ' initializing ' + answer.state.initializing),
        (error) => report('store authStore refused: ' + error.message));
      call('store_get', { store: 'chatThreadStore' }).then(
        () => report('store chatThreadStore read'),
        (error) => report('store chatThreadStore refused: ' + error.message));
    };
  };
  wrap();
})();
(() => {
  const label = window.__QUORVO_LABEL__;
  if (label !== 'main') return;
  const bridge = window.webkit.messageHandlers.quorvo;
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: 'E2E main ' + text });
  const control = '$control';

  let last = '';
  const observe = () => {
    const onboarding = document.querySelector('.onboarding');
    const screen = onboarding ? onboarding.getAttribute('data-screen') :
      document.querySelector('.layout-content, .layout') ? 'app' : 'none';
    const dialog = document.querySelector('.modal-card .signin');
    const error = document.querySelector('.modal-card [data-error=callback], .onboarding [data-error=callback]');
    const wipe = document.querySelector('.wipe-confirm [data-testid=wipe-body]');
    const state = 'screen ' + screen + ' dialog ' + (dialog ? dialog.getAttribute('data-screen') : 'closed') +
      (error ? ' error ' + error.textContent : '') + (wipe ? ' wipe ' + wipe.textContent : '');
    if (state !== last) report(state);
    last = state;
  };
  new MutationObserver(observe).observe(document.documentElement, { subtree: true, childList: true, attributes: true });

  const fill = (input, value) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const run = async (step) => {
    const target = step.selector ? document.querySelector(step.selector) : null;
    if (step.selector && !target) throw new Error('nothing matches ' + step.selector);
    if (step.op === 'click') target.click();
    else if (step.op === 'fill') fill(target, step.value);
    else if (step.op === 'code') {
      const mails = await (await fetch(control + '/outbox')).json();
      const mail = mails.filter((m) => m.email === step.email).pop();
      if (!mail) throw new Error('no mail');
      fill(target, mail.code);
    } else if (step.op === 'invoke') await call(step.cmd, step.args || {});
    else if (step.op === 'bound-save') await boundSave(step.word);
  };
  // Saves a word as the look-up popup does, under the chat's account: once the
  // page shows the restored user, the chat must already be on that account.
  const storeState = async (store) => (await call('store_get', { store })).state;
  const boundSave = async (word) => {
    const deadline = Date.now() + 15000;
    let user = null;
    let profiles = [];
    while (!user || profiles.length === 0) {
      if (Date.now() > deadline) throw new Error('no restored user or profile');
      await new Promise((done) => setTimeout(done, 50));
      user = (await storeState('authStore')).user;
      profiles = (await storeState('profileStore')).profiles || [];
    }
    const chat = await storeState('chatThreadStore');
    if (chat.accountId !== user.id) throw new Error('chat account ' + chat.accountId + ' epoch ' + chat.accountEpoch);
    await call('learning_save_unit', {
      unit: { text: word, meaning: 'a phrase the learner looked up' }, profileId: profiles[0].id, targetLang: 'fr', meaningLang: 'en',
      idempotencyKey: 'e2e-' + word, writeToken: { accountId: chat.accountId, accountEpoch: chat.accountEpoch },
    });
  };
  const poll = async () => {
    try {
      const step = await (await fetch(control + '/next')).json();
      if (step) {
        try {
          await run(step);
          report('did ' + step.name);
        } catch (error) {
          report('step ' + step.name + ' failed: ' + error.message);
        }
      }
    } catch (error) {
      report('control unreachable: ' + error.message);
    }
    setTimeout(poll, 100);
  };
  poll();
})();
JS
probe="$T/account-probe.js"

step() { # name, then the step's JSON members
  local name=$1; shift
  curl -sf -X POST "$control/steps" -d "{\"name\":\"$name\",$*}" >/dev/null
}
did() { wait_for_log "E2E main did $1" 20; }
shows() { wait_for_log "E2E main screen $1" "${2:-20}"; }
mail_link() { # e-mail -> the link of the latest mail to it, in the program's own scheme
  curl -sf "$control/outbox" | python3 -c "
import json, sys
mails = [m for m in json.load(sys.stdin) if m['email'] == sys.argv[1]]
link = mails[-1]['link'] if mails else ''
print(link.replace('https://$QUORVO_SITE_HOST/auth/callback', 'quorvo://auth/callback', 1))" "$1"
}
signed_in_count() { log_count '[auth] auth state change {"event":"SIGNED_IN"}'; }

start_wm
start_app
check "a first start shows onboarding in main" shows "welcome dialog closed"
check "main is shown for onboarding" wait_until 10 visible main

# Signed out in onboarding, a failed link shows on onboarding's own sign-in
# screen, with no second sign-in box over it.
gio open "quorvo://auth/callback?error_code=bad_request" >"$T/gio.log" 2>&1
check "a bad link in onboarding shows its error on the sign-in screen, with no dialog" \
  wait_for_log "screen sign-in dialog closed error That link or code is invalid." 20

# The own key: saved through the credential store, then the language step.
step start '"op":"click","selector":".onboarding-bottom .btn.primary"'
check "getting started leads to the sign-in screen" shows "sign-in dialog closed"
step use-key '"op":"click","selector":".account-use-key"'
step key '"op":"fill","selector":"[data-field=api-key] input","value":"sk-or-v1-e2e-own-key"'
step save-key '"op":"click","selector":".onboarding-bottom .btn.primary"'
check "the own key leads to the language step" shows "language dialog closed"

# Sign-in by the code from the outbox; the account's profiles come down.
curl -sf -X POST "$control/profiles" \
  -d '{"email":"ada@quorvo.test","profiles":[{"lang_code":"de","level":"B2"}]}' >/dev/null
step back '"op":"click","selector":".onboarding-back"'
step use-account '"op":"click","selector":".account-use-account"'
step email '"op":"fill","selector":"[data-field=email] input","value":"ada@quorvo.test"'
step send '"op":"click","selector":".account-send"'
check "sending the e-mail shows the code screen" shows "check-email dialog closed"
step code '"op":"code","selector":"[data-field=code] input","email":"ada@quorvo.test"'
step verify '"op":"click","selector":".account-verify"'
check "the code signs in" wait_until 20 sh -c "[ \$(grep -cF '[auth] auth state change {\"event\":\"SIGNED_IN\"}' '$log') -ge 1 ]"
check "with backend profiles the app shows" shows "app" 30

# Signed in, the popup and logs pages still see no user and no chat.
step read-stores '"op":"invoke","cmd":"plugin:event|emit","args":{"event":"e2e-read-stores","payload":null}'
for w in popup logs; do
  check "signed in, the $w window reads no user" \
    wait_for_log "E2E $w store authStore user null initializing true"
  check "nor the chat" \
    wait_for_log "E2E $w store chatThreadStore refused: store chatThreadStore not available on window $w"
done
check "no account or chat change reached them" sh -c "! grep -qE 'E2E (popup|logs) got a change' '$log'"

# A link into the running program, through the desktop entry.
step sign-out '"op":"invoke","cmd":"auth_sign_out"'
check "signing out is reported" wait_for_log '[auth] auth state change {"event":"SIGNED_OUT"}'
step mail-bo '"op":"invoke","cmd":"auth_send_magic_link","args":{"email":"bo@quorvo.test"}'
did mail-bo
link=$(mail_link bo@quorvo.test)
check "the e-mail carries a link" test -n "$link"
# A foreign link while that sign-in is pending fails alone: the e-mail's link still works.
gio open "quorvo://auth/callback?code=junk-from-elsewhere" >>"$T/gio.log" 2>&1
check "a foreign link during a pending sign-in fails" \
  wait_for_log '[app] auth callback could not be completed' 20
before=$(signed_in_count)
"$xwin" close main
wait_until 5 hidden main
gio open "$link" >>"$T/gio.log" 2>&1
check "a link opened on the desktop signs the running program in" \
  wait_until 20 sh -c "[ \$(grep -cF '[auth] auth state change {\"event\":\"SIGNED_IN\"}' '$log') -gt $before ]"
check "the link shows main" wait_until 10 visible main
check "only one program process runs" wait_until 10 sh -c "[ \$(pgrep -xc -s 0 quorvo) = 1 ]"

# A link that carries an error opens the dialog with its text (signed in, onboarding
# has no sign-in screen of its own to show it on).
gio open "quorvo://auth/callback?error_code=otp_expired&error=access_denied" >>"$T/gio.log" 2>&1
check "a bad link opens the sign-in dialog with its error" \
  wait_for_log "dialog email error This link or code has expired or was already used." 20

# A cold start with a link: the exchange waits for the restore.
step sign-out-2 '"op":"invoke","cmd":"auth_sign_out"'
did sign-out-2
step mail-cy '"op":"invoke","cmd":"auth_send_magic_link","args":{"email":"cy@quorvo.test"}'
did mail-cy
link=$(mail_link cy@quorvo.test)
check "the program stops" stop_app
before=$(signed_in_count)
start_app "$link"
check "a link given at a cold start signs in" \
  wait_until 20 sh -c "[ \$(grep -cF '[auth] auth state change {\"event\":\"SIGNED_IN\"}' '$log') -gt $before ]"
check "a cold start with a link shows main" wait_until 10 visible main
# An account without profiles on the backend, on a device bound to another one:
# the data goes, and onboarding asks for the languages.
step start-2 '"op":"click","selector":".onboarding-bottom .btn.primary"'
check "without backend profiles onboarding asks for the languages" shows "language" 30

# Unsent changes of the former account go only when the learner says so.
profiles() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('SELECT count(*) FROM language_profiles').fetchone()[0])" "$XDG_DATA_HOME/dev.quorvo.app/quorvo.db"; }
curl -sf -X POST "$control/fail" -d '{"count":100000,"status":503}' >/dev/null
step add-profile '"op":"invoke","cmd":"profiles_add","args":{"langCode":"fr","level":"B1"}'
did add-profile
step sign-out-3 '"op":"invoke","cmd":"auth_sign_out"'
did sign-out-3
step mail-dee '"op":"invoke","cmd":"auth_send_magic_link","args":{"email":"dee@quorvo.test"}'
did mail-dee
curl -sf -X POST "$control/fail" -d '{"count":0}' >/dev/null
gio open "$(mail_link dee@quorvo.test)" >>"$T/gio.log" 2>&1
check "another account's sign-in asks before deleting unsent changes" \
  wait_for_log "wipe 1 change made while another account was signed in never reached the server." 30
check "nothing is deleted before the answer" test "$(profiles)" = 1
step confirm-wipe '"op":"click","selector":".wipe-confirm .btn.primary"'
did confirm-wipe
no_profiles() { [ "$(profiles)" = 0 ]; }
wipe_gone() { grep -F 'E2E main screen' "$log" | tail -n 1 | grep -vqF ' wipe '; }
check "deleting and going on empties the local data" wait_until 20 no_profiles
check "the question closes" wait_until 10 wipe_gone

# Ten starts in a row with the stored session: each time the chat is on the
# account by the time the page shows the user, and a look-up save is stored.
step add-profile-2 '"op":"invoke","cmd":"profiles_add","args":{"langCode":"fr","level":"B1"}'
did add-profile-2
saved_words() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('SELECT count(*) FROM vocabulary_gaps').fetchone()[0])" "$XDG_DATA_HOME/dev.quorvo.app/quorvo.db"; }
restarts_ok=0
i=0
for phrase in "la petite maison" "le grand jardin" "la vieille porte" "le livre rouge" "la table ronde" \
  "le chat noir" "la fenêtre ouverte" "le pain frais" "la route longue" "le ciel bleu"; do
  i=$((i + 1))
  stop_app || true
  start_app || continue
  step "bound-save-$i" "\"op\":\"bound-save\",\"word\":\"$phrase\""
  did "bound-save-$i" && restarts_ok=$((restarts_ok + 1))
done
check "after each of ten restarts the chat is on the account and a look-up save is stored" \
  test "$restarts_ok/$(saved_words)" = "10/10"
grep -F 'E2E main step bound-save' "$log" | sed 's/^/    /'

# ---- a backend that misbehaves: every run ends in bounded time with a clear
# class, and what the device held stays as it was.
hostile() { curl -sf -X POST "$control/hostile" -d "$1" >/dev/null; }
db="$XDG_DATA_HOME/dev.quorvo.app/quorvo.db"
# The rows this device held before the faults, every column (hostile ones left out).
held() {
  python3 - "$db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for table in ("language_profiles", "corrections"):
    for row in db.execute(f"SELECT * FROM {table} WHERE remote_id IS NULL OR "
                          "(remote_id NOT LIKE '00000000-0000-4000-8000-%' AND remote_id != '22222222-2222-4222-8222-222222222222') "
                          "ORDER BY id"):
        print(table, row)
PY
}
scalar() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])" "$db" "$1"; }
sync_failed() { log_count "[sync] sync failed {\"code\":null,\"kind\":\"$1\"}"; }
run_sync() { # name: a run through the command, which answers when the run has ended
  step "$1" '"op":"invoke","cmd":"sync_run"'
  did "$1"
}
created=$(curl -sf -X POST "$control/profiles" -d '{"email":"dee@quorvo.test","profiles":[{"lang_code":"de","level":"B2"}]}')
uid=$(echo "$created" | python3 -c "import json,sys; print(json.load(sys.stdin)['userId'])")
pid=$(echo "$created" | python3 -c "import json,sys; print(json.load(sys.stdin)['ids'][0])")
run_sync sync-before
check "the account's profile is on this device" test "$(scalar "SELECT count(*) FROM language_profiles WHERE remote_id = '$pid'")" = 1
before=$(held)
correction="{\"profile_id\":\"$pid\",\"original\":\"o\",\"corrected\":\"c\",\"perceived\":\"p\",\"confidence\":0.5,\"source_app\":null,\"source_event_id\":null,\"created_at\":\"2029-01-01T00:00:00+00:00\"}"

failures=$(sync_failed network)
hostile '{"table":"corrections","mode":"silent"}'
check "a backend that never answers ends the run" run_sync sync-silent
check "as a network failure" wait_until 5 sh -c "[ \$(grep -cF '[sync] sync failed {\"code\":null,\"kind\":\"network\"}' '$log') -gt $failures ]"
hostile '{"table":"corrections","mode":""}'
check "and the device's rows stay as they were" test "$(held)" = "$before"

# Rows the backend stamped this second: after the table's cursor, taken
# seconds ago (rows behind it are not applied), and before the rows the
# hostile modes below stamp by the backend's clock.
stamped=$(date -u +%Y-%m-%dT%H:%M:%S)
# The corrections table has no cursor yet; its row stands before the endless
# mode's rows, which start a day before the backend did.
stamped_early=$(date -u -d '-2 days' +%Y-%m-%dT%H:%M:%S)
profile() { # id, lang_code JSON, level JSON, updated_at, user_id
  echo "{\"id\":\"$1\",\"lang_code\":$2,\"level\":$3,\"explanation_lang\":\"en\",\"created_at\":\"2031-01-01T00:00:00+00:00\",\"updated_at\":\"$4\",\"user_id\":\"$5\"}"
}
# In keyset order (updated_at, id), as every page must come.
hostile "{\"table\":\"language_profiles\",\"mode\":\"rows\",\"rows\":[
  $(profile 33333333-3333-4333-8333-333333333333 '"7"' '"B1"' "$stamped.000000+00:00" "$uid"),
  $(profile 55555555-5555-4555-8555-555555555555 '"de"' '{"x":[1,2]}' "$stamped.000000+00:00" "$uid"),
  $(profile "$pid" '"de"' '"C2"' "$stamped.000001+00:00" 11111111-1111-4111-8111-111111111111),
  $(profile 22222222-2222-4222-8222-222222222222 '"fr"' '"A1"' "$stamped.000002+00:00" "$uid"),
  $(profile 22222222-2222-4222-8222-222222222222 '"fr"' '"A2"' "$stamped.000003+00:00" "$uid")]}"
hostile "{\"table\":\"corrections\",\"mode\":\"rows\",\"rows\":[$(echo "$correction" | sed "s/}\$/,\"id\":\"44444444-4444-4444-8444-444444444444\",\"confidence\":\"very high\",\"updated_at\":\"$stamped_early.000000+00:00\",\"user_id\":\"$uid\"}/; s/\"confidence\":0.5,//")]}"
run_sync sync-rows
# One line a page names the rows it left out, with their reasons.
check "a wrongly typed level is skipped" wait_for_log '{"id":"55555555-5555-4555-8555-555555555555","reason":"level is not a text but object"}'
check "a language that is none is skipped" wait_for_log '{"id":"33333333-3333-4333-8333-333333333333","reason":"lang_code is not a language code"}'
check "a confidence that is no number is skipped" wait_for_log '{"id":"44444444-4444-4444-8444-444444444444","reason":"confidence is not a number but string"}'
check "another account's row is dropped" wait_for_log "{\"id\":\"$pid\",\"reason\":\"the row belongs to another account\"}"
check "a row twice in one page is stored once, as its latest" test "$(scalar "SELECT group_concat(level) FROM language_profiles WHERE remote_id = '22222222-2222-4222-8222-222222222222'")" = A2
check "and nothing else changed" test "$(held)" = "$before"

failures=$(sync_failed server)
hostile "{\"table\":\"corrections\",\"mode\":\"oversized\",\"rows\":[$correction]}"
check "a page larger than asked ends the run" run_sync sync-oversized
check "as a server failure" wait_until 5 sh -c "[ \$(grep -cF '[sync] sync failed {\"code\":null,\"kind\":\"server\"}' '$log') -gt $failures ]"
check "none of it is stored" test "$(scalar "SELECT count(*) FROM corrections WHERE remote_id LIKE '00000000-0000-4000-8000-%'")" = 0
hostile '{"table":"corrections","mode":""}'

failures=$(sync_failed server)
hostile "{\"table\":\"corrections\",\"mode\":\"endless\",\"rows\":[$correction]}"
step sync-endless '"op":"invoke","cmd":"sync_run"'
check "a backend with always one more page ends the table's pass, not the run" \
  wait_for_log '[sync] table pulled in part {"limit":10000,"rows":10000,"table":"corrections"}' 60
check "the run goes on with the next pass by itself" \
  wait_for_log '[sync] the pass stopped at its share; the next one starts now {"pass":2,"tables":["corrections"]}' 20
# The backend runs out of rows: the table catches up, and the run ends.
hostile '{"table":"corrections","mode":""}'
check "and the run ends once the table has caught up" wait_for_log "E2E main did sync-endless" 60
check "and completes" test "$(sync_failed server)" = "$failures"
check "the rows it took stay within two passes' bound" test "$(scalar "SELECT count(*) FROM corrections")" -le 20000
check "the device's own rows stay as they were" test "$(held)" = "$before"

# Nothing secret outside the credential store.
tokens=$(curl -sf "$control/tokens" | python3 -c "import json,sys; print('\n'.join(json.load(sys.stdin)))")
codes=$(curl -sf "$control/outbox" | python3 -c "import json,sys; print('\n'.join(m['code'] for m in json.load(sys.stdin)))")
check "the backend saw the session's tokens" test -n "$tokens"
leaked=0
for secret in $tokens sk-or-v1-e2e-own-key; do
  grep -rqF -- "$secret" "$XDG_DATA_HOME/dev.quorvo.app" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$T/stdout.log" && leaked=1
done
# Codes are six digits: only the text of the log is searched for them.
for secret in $codes; do grep -qF -- "$secret" "$log" "$T/stdout.log" && leaked=1; done
check "no token, code or key in any file of the program or its log" test "$leaked" = 0
stop_app
