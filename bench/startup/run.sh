#!/usr/bin/env bash
# Start-up benchmark: time from exec until the three pages have loaded, and the
# proportional set size (PSS, shared pages counted once) of the whole process tree
# (the program, its network process and its web processes) one second after,
# for the program and for the toolkit's floor (quorvo_startup_floor: three hidden
# related views with default settings loading a one-line page). The two run
# alternately in one session, each start with fresh data directories, pinned to
# the same cores (CPUS, default 2-4). Prints both medians, the ratios (of the
# medians, and the median of each run's ratio to the floor's run beside it), and
# the program's median time to its tray line and to its first window's first
# paint. Beside PSS it prints USS, which other processes on the machine cannot move.
# Usage: bench/startup/run.sh [BUILD_DIR] [RUNS]   (the build needs -DQUORVO_BUILD_BENCH=ON)
set -euo pipefail
# Both start inside a D-Bus session with an unlocked keyring, as on a desktop:
# without a bus, every client library that looks for one tries to launch one
# through the X server first, a cost no desktop session pays.
if [ -z "${QUORVO_BENCH_BUS:-}" ]; then
  home=$(mktemp -d /tmp/quorvo-bench-bus.XXXXXX)
  mkdir -p "$home/run" && chmod 700 "$home/run"
  rc=0
  HOME=$home XDG_RUNTIME_DIR=$home/run QUORVO_BENCH_BUS=1 dbus-run-session -- sh -c \
    'echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$0" "$@"' \
    "$0" "$@" 2> >(grep -v -e 'Failed to set fd limit' -e 'a11y' -e 'atspi' -e 'SpiRegistry' >&2) || rc=$?
  rm -rf "$home"
  exit $rc
fi
build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
cpus=${CPUS:-2-4}
here=$(cd "$(dirname "$0")" && pwd)
for exe in "$build/quorvo" "$build/quorvo_startup_floor"; do
  [ -x "$exe" ] || { echo "missing $exe" >&2; exit 1; }
done

T=$(mktemp -d /tmp/quorvo-bench.XXXXXX)
trap 'kill $xvfb 2>/dev/null; rm -rf "$T"' EXIT
display=""
for n in $(seq 150 190); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
mkdir -p "$T/run" && chmod 700 "$T/run"
export HOME=$T XDG_RUNTIME_DIR=$T/run DISPLAY=$display NO_AT_BRIDGE=1 GTK_A11Y=none QUORVO_E2E_SCRIPT=$here/loaded.js

one() {  # one start of "$@" with fresh data directories; prints the measure line
  local dir
  dir=$(mktemp -d "$T/start.XXXXXX")
  XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache XDG_CONFIG_HOME=$dir/config \
    taskset -c "$cpus" python3 "$here/measure.py" "$@"
  rm -rf "$dir"
}

p_ms=() p_mb=() p_tray=() p_paint=() p_uss=() f_ms=() f_mb=() f_uss=()
for i in $(seq "$runs"); do
  # Alternate which goes first so that a drift of the machine hits both alike.
  for who in $( ((i % 2)) && echo "floor program" || echo "program floor"); do
    if [ "$who" = floor ]; then
      read -r ms mb _ _ uss < <(one "$build/quorvo_startup_floor" --hold)
      f_ms+=("$ms") f_mb+=("$mb") f_uss+=("$uss")
    else
      read -r ms mb tray paint uss < <(one "$build/quorvo")
      p_ms+=("$ms") p_mb+=("$mb") p_tray+=("$tray") p_paint+=("$paint") p_uss+=("$uss")
    fi
  done
done

median() { printf '%s\n' "$@" | grep -v '^-$' | sort -n | awk '{a[NR]=$1} END {print NR ? a[int((NR+1)/2)] : "-"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# The median of the ratios of each run to the floor's run beside it.
paired() {
  local -n a=$1 b=$2
  local i out=()
  for i in "${!a[@]}"; do out+=("$(ratio "${a[$i]}" "${b[$i]}")"); done
  median "${out[@]}"
}
echo "program runs (ms):     ${p_ms[*]}"
echo "floor runs (ms):       ${f_ms[*]}"
echo "program tree PSS (MB): ${p_mb[*]}"
echo "floor tree PSS (MB):   ${f_mb[*]}"
echo "program tree USS (MB): ${p_uss[*]}"
echo "floor tree USS (MB):   ${f_uss[*]}"
pm=$(median "${p_ms[@]}") pp=$(median "${p_mb[@]}") pu=$(median "${p_uss[@]}")
fm=$(median "${f_ms[@]}") fp=$(median "${f_mb[@]}") fu=$(median "${f_uss[@]}")
echo "median: $pm ms to three loaded pages, $pp MB PSS, $pu MB USS (floor: $fm ms, $fp MB PSS, $fu MB USS)"
echo "ratio to floor (of medians): time $(ratio "$pm" "$fm"), PSS $(ratio "$pp" "$fp"), USS $(ratio "$pu" "$fu")"
echo "ratio to floor (median of paired runs): time $(paired p_ms f_ms), PSS $(paired p_mb f_mb), USS $(paired p_uss f_uss)"
echo "program median: tray line at $(median "${p_tray[@]}") ms, first window's first paint at $(median "${p_paint[@]}") ms"
