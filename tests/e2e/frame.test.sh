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
# The user's default browser: a script that notes each link and its environment.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\nenv > "%s.part" && mv "%s.part" "%s"\necho "$1" >> "%s"\n' \
  "$T/browser-env" "$T/browser-env" "$T/browser-env" "$T/browser-links" > "$T/browser"
chmod +x "$T/browser"
printf '[Desktop Entry]\nType=Application\nName=E2E browser\nExec=%s %%u\nMimeType=x-scheme-handler/https;\n' \
  "$T/browser" > "$XDG_DATA_HOME/applications/e2e-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"
web_process_has() { # NAME=VALUE: a line of the pages' web process's environment
  local p
  for p in $(cat "/proc/$app/task/$app/children" 2>/dev/null); do
    tr '\0' '\n' < "/proc/$p/cmdline" 2>/dev/null | head -1 | grep -q '/WebKitWebProcess$' || continue
    tr '\0' '\n' < "/proc/$p/environ" | grep -qx -- "$1"
    return
  done
  return 1
}
export LC_ALL="" LC_MESSAGES="" LANG=en_US.UTF-8
start_app
check "main changes the interface language" wait_for_log 'E2E main language set "ru"'
for label in main logs popup; do
  check "$label follows with lang ru" wait_for_log "E2E $label lang ru"
done
# The title of the logs window (its role is "logs") as the window manager reads it.
logs_title() {
  local id
  for id in $(xdotool search --class quorvo 2>/dev/null); do
    xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q '"logs"' || continue
    LC_ALL=C.UTF-8 xprop -id "$id" _NET_WM_NAME 2>/dev/null |
      sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
  done
}
logs_titled() { logs_title | grep -qxF 'Quorvo — Журнал'; }
titled_in_russian() {
  wait_until 10 logs_titled || { echo "    (title: $(logs_title | tr '\n' '|'))"; return 1; }
}
check "the logs window's title is in Russian" titled_in_russian
check "settings.json holds the choice" \
  python3 -c "import json,sys; sys.exit(json.load(open('$settings')).get('interfaceLanguage') != 'ru')"
check "the popup may not open links" \
  wait_for_log 'E2E popup refused plugin:opener|open_url: plugin:opener|open_url not allowed on window popup'
check "main opens a web link in the default browser" \
  wait_until 15 grep -qx 'https://example.com/quorvo-e2e' "$T/browser-links"
# The pages' web process collects its whole heap each time (a stream of log
# records would otherwise pile up in its old generation); the browser is
# another program, whose engine keeps its own way.
check "the web process runs whole-heap collections" web_process_has JSC_useGenerationalGC=false
check "the browser does not inherit the web process's setting" \
  sh -c "test -s '$T/browser-env' && ! grep -q '^JSC_useGenerationalGC=' '$T/browser-env'"
check "no window may hide itself" wait_for_log 'E2E main refused plugin:window|hide'
check "records of the popup still reach the log" wait_for_log 'E2E popup label popup'
stop_app

# A fresh start without a stored choice follows the operating system's locale;
# the probe leaves the language alone this time.
rm -f "$settings"
export LANG=ru_RU.UTF-8
{ echo 'window.__E2E_FOLLOW_LOCALE__ = true;'; cat "$T/frame-probe.js"; } > "$T/frame-locale-probe.js"
probe="$T/frame-locale-probe.js"
declare -A before
for label in main logs popup; do before[$label]=$(log_count "E2E $label lang ru"); done
# Dates follow LC_TIME where it is set (this shell has no such locale: it need not).
{ export LC_TIME=de_DE.UTF-8; } 2>/dev/null
start_app
{ unset LC_TIME; } 2>/dev/null
for label in main logs popup; do
  check "$label starts in Russian from the locale" more_lines "E2E $label lang ru" "${before[$label]}"
done
check "the pages are handed LC_TIME as the locale of dates" wait_for_log 'E2E main date locale "de-DE"'
# Whatever the start stores is on disk once the program has ended.
stop_app
check "following the locale stores nothing" sh -c "! grep -q interfaceLanguage '$settings' 2>/dev/null"
