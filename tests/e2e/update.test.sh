# Self-update of the real program from a loopback update server: a package
# signed by scripts/sign-update is downloaded, verified and installed over the
# program, which restarts into it in the same process; a tampered package is
# refused, leaves the program as it was and the prompt offers Retry. The logs
# window shows the log's tail, then a record logged later.
source "$(dirname "$0")/lib.sh"

probe="$QUORVO_SOURCE/tests/e2e/update-probe.js"
next="$QUORVO_BUILD/tests/quorvo-next"
new_version=$(sed -n 's/^QUORVO_NEXT_VERSION:STRING=//p' "$QUORVO_BUILD/CMakeCache.txt")
srv="$T/srv"
mkdir -p "$T/bin" "$srv"

# A release key of this test only, and the package signed with its version.
export SIGN_UPDATE_TOOL="$T/sign-update"
pubkey=$("$QUORVO_SOURCE/scripts/sign-update" keygen "$T/release.key" "$T/release.pub")
cp "$next" "$srv/quorvo"
signature=$("$QUORVO_SOURCE/scripts/sign-update" sign "$T/release.key" "$srv/quorvo" "$new_version")
check "minisign accepts the package" minisign -V -q -p "$T/release.pub" -m "$srv/quorvo"
write_manifest() {
  python3 - "$srv/latest.json" "$new_version" "$signature" "http://127.0.0.1:$port/quorvo" <<'PY'
import json, platform, sys
path, version, signature, url = sys.argv[1:]
json.dump({"version": version, "notes": "Test release", "pub_date": "2026-12-01T00:00:00Z",
           "platforms": {"linux-" + platform.machine(): {"url": url, "signature": signature}}},
          open(path, "w"))
PY
}

# The update server: a static folder on a free loopback port.
python3 -c '
import http.server, socketserver, sys, os
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
with socketserver.TCPServer(("127.0.0.1", 0), Quiet) as s:
    open(sys.argv[2], "w").write(str(s.server_address[1]))
    s.serve_forever()
' "$srv" "$T/port" &
server=$!
wait_until 10 test -s "$T/port"
port=$(cat "$T/port")
write_manifest

export QUORVO_UPDATER_ENDPOINT="http://127.0.0.1:$port/latest.json" QUORVO_UPDATER_PUBKEY="$pubkey"
start_probe_app() {
  cp "$QUORVO_BUILD/quorvo" "$T/bin/quorvo"
  QUORVO_E2E_SCRIPT=$probe "$T/bin/quorvo" >>"$T/stdout.log" 2>&1 &
  app=$!
}

start_probe_app
pid=$app
check "the old program reports its version" wait_for_log "E2E main version 0.7.1" 30
check "the logs window shows the log's tail" wait_for_log "E2E logs tail shown" 30
check "then a record logged later" wait_for_log "E2E logs live row seen" 20
check "the downloaded update is offered with Restart & install" \
  wait_for_log "E2E main update prompt ready $new_version [Restart & install]" 60
check "the same process comes back at the new version" wait_for_log "E2E main version $new_version" 60
check "it is still the same pid" kill -0 "$pid"
check "the program file is the new program" cmp -s "$T/bin/quorvo" "$next"
check "the program file is executable" test -x "$T/bin/quorvo"
check "no copy is left beside it" test "$(ls -A "$T/bin")" = quorvo
check "the restart went through the ordinary exit" wait_for_log "[updater] restarting into the installed update"
stop_app

# A tampered package: the same signature over other bytes.
printf '\x01' | dd of="$srv/quorvo" bs=1 seek=4096 conv=notrunc status=none
before=$(log_count "E2E main version 0.7.1")
start_probe_app
started_again() { [ "$(log_count "E2E main version 0.7.1")" -gt "$before" ]; }
check "the old program starts again" wait_until 30 started_again
check "the tampered package is refused, with Retry" \
  wait_for_log "E2E main update prompt error $new_version [Retry] update signature does not verify" 60
check "the program is unchanged" cmp -s "$T/bin/quorvo" "$QUORVO_BUILD/quorvo"
check "no download is left behind" test -z "$(ls -A "$XDG_CACHE_HOME/dev.quorvo.app/updates" 2>/dev/null)"
stop_app
kill "$server" 2>/dev/null

# Start-up: a cache folder that cannot be written costs neither the start nor the
# tray; without a home folder the program refuses to start and says why.
XDG_CACHE_HOME=/dev/null/cache QUORVO_E2E_SCRIPT=$probe "$T/bin/quorvo" >>"$T/stdout.log" 2>&1 &
app=$!
check "an unwritable cache does not stop the start" wait_for_log "E2E main version 0.7.1" 30
check "the tray glyphs went elsewhere" wait_for_log "[tray] cannot create the icon folder /dev/null/cache"
check "and the tray came up" sh -c '! grep -qF "Failed to setup app" "$0"' "$T/stdout.log"
stop_app
env -u HOME -u XDG_DATA_HOME "$T/bin/quorvo" >/dev/null 2>"$T/nohome.err"
check "without HOME the program refuses to start" test $? -eq 1
check "and says why" grep -qF "Quorvo cannot start: no folder for the program's data" "$T/nohome.err"
