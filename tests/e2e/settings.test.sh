# Settings in the real program: a theme and an interface language chosen in the
# main window reach the logs and popup windows and come back when the program is
# started again; no window, main included, may read the API key.
source "$(dirname "$0")/lib.sh"

probe="$QUORVO_SOURCE/tests/e2e/settings-probe.js"
# Nothing leaves the machine: the update check meets a closed loopback port.
export QUORVO_UPDATER_ENDPOINT="http://127.0.0.1:9/latest.json"
settings="$XDG_DATA_HOME/dev.quorvo.app/settings.json"

start() { # first | second
  sed "s/__START__/$1/" "$probe" >"$T/settings-probe-$1.js"
  QUORVO_E2E_SCRIPT=$T/settings-probe-$1.js "$bin" >>"$T/stdout.log" 2>&1 &
  app=$!
}

start first
for label in main logs popup; do
  check "$label may not read the API key" \
    wait_for_log "E2E first $label refused get_api_key: get_api_key not allowed on window $label" 30
done
check "main chose the dark theme and Russian in Settings" wait_for_log "E2E first main chose dark and ru" 30
for label in logs popup; do
  check "the dark theme reaches $label" wait_for_log "E2E first $label theme dark" 10
  check "Russian reaches $label" wait_for_log "E2E first $label theme dark lang ru" 10
done
check "the theme is kept" wait_for_log "E2E first main stored theme dark" 10
saved_ru() { python3 -c "import json,sys; sys.exit(json.load(open(sys.argv[1])).get('interfaceLanguage') != 'ru')" "$settings"; }
check "the language is saved in settings.json" wait_until 10 saved_ru
check "the program exits cleanly" stop_app

start second
for label in main logs popup; do
  check "$label starts again in the dark theme and Russian" wait_for_log "E2E second $label theme dark lang ru" 30
done
check "the program exits cleanly after the second start" stop_app

