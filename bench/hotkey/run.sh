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
# xclip: text20m-gtk, text20m-xclip) or image10m (a 10 MB PNG). Goal: a large clipboard
# adds under 1 s to the whole flow of plain.
# Usage: bench/hotkey/run.sh [BUILD_DIR] [PRESSES] [CLIPBOARDS]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
presses=${2:-50}
clipboards=${3:-plain}
here=$(cd "$(dirname "$0")/../.." && pwd)

source "$here/bench/session.sh"
bench_session hotkey "$build" "$presses" "$clipboards"
source "$here/bench/hotkey/ready.sh"
touch "$dir/history.log"
rc=0
summary=()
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
    echo "learner's clipboard: $kind"
    python3 "$here/bench/hotkey/measure.py" "$tests" "$fake" "$log" "$dir" "$presses" "$app" \
      "${clip_args[@]}" | tee "$dir/measure-$kind.out"
    [ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
    if [ -n "$history" ]; then
      kill "$history" 2>/dev/null
      wait "$history" 2>/dev/null
      echo "history tool reads: $(grep -c ' read ' "$dir/history.log")"
    fi
    summary+=("$kind $(sed -n 's/^whole-flow //p' "$dir/measure-$kind.out")")
  done
done
if [ "${#summary[@]}" -gt 1 ]; then
  echo "whole flow by clipboard, milliseconds: median / p95, and the median beside plain's (goal: under +1000)"
  plain=$(printf '%s\n' "${summary[@]}" | awk '$1 == "plain" {print $2}')
  for line in "${summary[@]}"; do
    set -- $line
    [ $# -ge 3 ] || { echo "  $1: no figures"; continue; }
    if [ -n "$plain" ]; then
      printf '  %-14s %8.1f %8.1f  %+8.1f\n' "$1" "$2" "$3" "$(echo "$2 - $plain" | bc -l)"
    else
      printf '  %-14s %8.1f %8.1f\n' "$1" "$2" "$3"
    fi
  done
fi
exit $rc
