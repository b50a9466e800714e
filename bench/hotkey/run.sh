#!/usr/bin/env bash
# Hotkey benchmark (not a test): the end-to-end set-up (Xvfb, openbox, a private
# D-Bus with gnome-keyring, the target application, the chat-service fake
# answering at once, the recording notification server, a profile and a key, a
# clipboard history tool),
# then PRESSES presses of the correct hotkey for each learner's clipboard in one run
# of the program. Reports medians and p95 of the whole flow, the program's own work,
# the paste-back and the restore delay, and the program's memory along the run; then
# each clipboard's whole flow beside plain's. CLIPBOARDS, comma-separated: plain (a
# short text), text20m (20 MB of mixed-script text owned by a GTK application, then by
# xclip: text20m-gtk, text20m-xclip) or image10m (a 10 MB PNG). LOADS, comma-separated:
# the number of busy loops running beside the program for each pass over the clipboards
# (0: a quiet machine). Goal: a large clipboard adds under 1 s to the whole flow of plain,
# at every load; the program's CPU seconds per press are shown beside.
# Usage: bench/hotkey/run.sh [BUILD_DIR] [PRESSES] [CLIPBOARDS] [LOADS]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
presses=${2:-50}
clipboards=${3:-plain}
loads=${4:-0}
here=$(cd "$(dirname "$0")/../.." && pwd)

source "$here/bench/session.sh"
bench_session hotkey "$build" "$presses" "$clipboards" "$loads"
source "$here/bench/hotkey/ready.sh"
touch "$dir/history.log"
rc=0
summary=()
busy=()
stop_busy() {
  [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null && wait "${busy[@]}" 2>/dev/null
  busy=()
}
trap stop_busy EXIT
for load in ${loads//,/ }; do
stop_busy
for _ in $(seq "$load"); do
  # A busy loop that ends by itself should the bench be cut short.
  timeout 3600 sh -c 'while :; do :; done' &
  busy+=($!)
done
for clipboard in ${clipboards//,/ }; do
  case $clipboard in text20m) set -- text20m-gtk text20m-xclip ;; *) set -- "$clipboard" ;; esac
  for kind in "$@"; do
    # Desktops run a clipboard history tool that reads every new clipboard owner at
    # once: the paste must still wait for the target itself. Not beside a large
    # clipboard: xclip, its owner there, serves one transfer at a time, so the tool's
    # read of it would hold the program's own read up.
    history=""
    if [ "$kind" = plain ]; then
      "$tests/e2e-clip-history" --out "$dir/history.log" >/dev/null 2>&1 &
      history=$!
    fi
    clip_args=()
    case $kind in
      plain) ;;
      text20m-gtk)
        [ -s "$dir/mixed20m.txt" ] || mixed_text "$dir/mixed20m.txt"
        clip_args=("$dir/mixed20m.txt" UTF8_STRING gtk)
        ;;
      text20m-xclip)
        [ -s "$dir/mixed20m.txt" ] || mixed_text "$dir/mixed20m.txt"
        clip_args=("$dir/mixed20m.txt" UTF8_STRING xclip)
        ;;
      image10m)
        # Noise does not compress: about 10 MB of 8-bit RGB PNG.
        convert -size 1830x1830 xc: +noise Random -depth 8 -type TrueColor "$dir/clip10m.png"
        clip_args=("$dir/clip10m.png" image/png xclip)
        ;;
      *) echo "bench: unknown clipboard $kind"; exit 1 ;;
    esac
    echo "learner's clipboard: $kind, $load busy loops"
    out="$dir/measure-$kind-$load.out"
    python3 "$here/bench/hotkey/measure.py" "$tests" "$fake" "$log" "$dir" "$presses" "$app" \
      "${clip_args[@]}" | tee "$out"
    [ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
    if [ -n "$history" ]; then
      kill "$history" 2>/dev/null
      wait "$history" 2>/dev/null
      echo "history tool reads: $(grep -c ' read ' "$dir/history.log")"
    fi
    cpu=$(sed -n 's/^cpu-per-press //p' "$out")
    summary+=("$load $kind ${cpu:-nan} $(sed -n 's/^whole-flow //p' "$out")")
  done
done
done
stop_busy
if [ "${#summary[@]}" -gt 1 ]; then
  echo "whole flow by clipboard and busy loops, milliseconds: median / p95, the median beside"
  echo "plain's at the same load (goal: under +1000), and the program's CPU seconds per press"
  for line in "${summary[@]}"; do
    set -- $line
    [ $# -ge 5 ] || { echo "  $2, $1 busy: no figures"; continue; }
    plain=$(printf '%s\n' "${summary[@]}" | awk -v load="$1" '$1 == load && $2 == "plain" {print $4}')
    if [ -n "$plain" ]; then
      printf '  %-14s %2s busy %8.1f %8.1f  %+8.1f  %6.3f s\n' "$2" "$1" "$4" "$5" \
        "$(echo "$4 - $plain" | bc -l)" "$3"
    else
      printf '  %-14s %2s busy %8.1f %8.1f  %6.3f s\n' "$2" "$1" "$4" "$5" "$3"
    fi
  done
fi
exit $rc
