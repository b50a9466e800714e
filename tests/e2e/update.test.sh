# Self-update of the real program from a loopback update server: a package
# signed by scripts/sign-update is downloaded, verified and installed over the
# program, which restarts into it in the same process; a tampered package is
# refused, leaves the program as it was and the prompt offers Retry. The logs
# window shows the log's tail, then a record logged later.
source "$(dirname "$0")/lib.sh"

cat "$QUORVO_SOURCE/tests/e2e/update-probe.js" "$QUORVO_SOURCE/tests/e2e/tray-probe.js" >"$T/update-probe.js"
probe="$T/update-probe.js"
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
write_manifest() { # package path (default /quorvo)
  python3 - "$srv/latest.json" "$new_version" "$signature" "http://127.0.0.1:$port${1:-/quorvo}" <<'PY'
import json, platform, sys
path, version, signature, url = sys.argv[1:]
json.dump({"version": version, "notes": "Test release", "pub_date": "2026-12-01T00:00:00Z",
           "platforms": {"linux-" + platform.machine(): {"url": url, "signature": signature}}},
          open(path, "w"))
PY
}

# The update server: a static folder on a free loopback port, and "/trickle", a
# package that comes at two bytes a second.
python3 -c '
import http.server, socketserver, sys, os, time
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path != "/trickle":
            return super().do_GET()
        self.send_response(200)
        self.send_header("Content-Length", "1000000")
        self.end_headers()
        try:
            for _ in range(120):
                self.wfile.write(b"qq")
                self.wfile.flush()
                time.sleep(1)
        except OSError:
            pass
socketserver.ThreadingTCPServer.daemon_threads = True
with socketserver.ThreadingTCPServer(("127.0.0.1", 0), Quiet) as s:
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

# A package that trickles: on its own its download fails after the stall window
# (shortened for the test) instead of holding "downloading" for good, and a new
# check replaces a running download at once (Later does too: a unit test).
echo 0 >"$T/step"
updater() { # state field
  do_cmd store_get '{"store":"updaterStore"}' 20 | sed 's/^ok //' |
    python3 -c "import json,sys
try: print(json.load(sys.stdin)['state']['$1'])
except ValueError: pass  # no answer yet: the page is still loading"
}
updater_is() { [ "$(updater status)" = "$1" ]; }
stopped() { [ "$(log_count "[updater] update download stopped")" -ge "$1" ]; }
# A start whose download fails: the prompt shows the error with Retry, and no
# partial download is left.
download_fails() { # what happens, the error shown
  start_probe_app
  check "$1, with Retry" wait_for_log "E2E main update prompt error $new_version [Retry] $2" 60
  check "no partial download is left" test -z "$(ls -A "$XDG_CACHE_HOME/dev.quorvo.app/updates" 2>/dev/null)"
  stop_app
}
write_manifest /trickle
export QUORVO_E2E_UPDATE_STALL_MS=3000
download_fails "a download that trickles stops after the stall window" \
  "update download stalled: less than 1024 bytes arrived in 3 s"
export QUORVO_E2E_UPDATE_STALL_MS=60000
start_probe_app
check "the trickling package downloads at the next start" wait_until 40 updater_is downloading
check "a new check answers at once" test "$(do_cmd update_check '{}' 20)" = "ok null"
check "and replaces the download" test "$(updater status)" = available
check "whose end is logged" wait_until 5 stopped 1
stop_app
# However long each stall window (here a minute), a download has an overall
# deadline (30 min; shortened for the test) and then fails with Retry.
export QUORVO_E2E_UPDATE_DEADLINE_MS=4000
download_fails "a download that never ends stops at its deadline" \
  "update download did not finish within 4 s"
unset QUORVO_E2E_UPDATE_STALL_MS QUORVO_E2E_UPDATE_DEADLINE_MS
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
