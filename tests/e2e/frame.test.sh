# The page frame: every window follows a language change made in "main", the
# choice is saved in settings.json, the system locale decides a first start, and
# plugin commands are refused where they are not granted.
source "$(dirname "$0")/lib.sh"

settings="$XDG_DATA_HOME/dev.quorvo.app/settings.json"
cat "$QUORVO_SOURCE/tests/e2e/probe.js" "$QUORVO_SOURCE/tests/e2e/frame-probe.js" > "$T/frame-probe.js"
probe="$T/frame-probe.js"

# Counts from the start of the run: lines of an earlier run do not count.
more_lines() { # fixed text, count before, seconds (default 15)
  for _ in $(seq $((${3:-15} * 10))); do
    [ "$(log_count "$1")" -gt "$2" ] && return 0
    sleep 0.1
  done
  echo "    (no new line with: $1)"
  return 1
}

mkdir -p "$(dirname "$log")" && touch "$log"
export LC_ALL="" LC_MESSAGES="" LANG=en_US.UTF-8
start_app
check "main changes the interface language" wait_for_log 'E2E main language set "ru"'
for label in main logs popup; do
  check "$label follows with lang ru" wait_for_log "E2E $label lang ru"
done
check "settings.json holds the choice" \
  python3 -c "import json,sys; sys.exit(json.load(open('$settings')).get('interfaceLanguage') != 'ru')"
check "the popup may not open links" \
  wait_for_log 'E2E popup refused plugin:opener|open_url: plugin:opener|open_url not allowed on window popup'
check "no window may hide itself" wait_for_log 'E2E main refused plugin:window|hide'
check "records of the popup still reach the log" wait_for_log 'E2E popup label popup'
stop_app

# A fresh start without a stored choice follows the operating system's locale.
rm -f "$settings"
export LANG=ru_RU.UTF-8
declare -A before
for label in main logs popup; do before[$label]=$(log_count "E2E $label lang ru"); done
start_app
for label in main logs popup; do
  check "$label starts in Russian from the locale" more_lines "E2E $label lang ru" "${before[$label]}"
done
sleep 0.5
check "following the locale stores nothing" sh -c "! grep -q interfaceLanguage '$settings' 2>/dev/null"
stop_app
