#!/usr/bin/env bash
# Start-up benchmark: time from exec until the three pages have loaded, and the
# proportional set size (PSS, shared pages counted once) of the whole process tree
# (the program, its network process and its web processes) one second after,
# for the program and for the toolkit's floor (quorvo_startup_floor: three hidden
# related views with default settings loading a one-line page). The program is
# measured twice: at a first start (no profile: the onboarding window shows) and
# at the everyday start (a profile: it stays hidden in the tray). All run
# alternately in one session, each start with fresh data directories, pinned to
# the same cores (CPUS, default 2-4). Prints the medians, the ratios to the floor
# (of the medians, and the median of each run's ratio to the floor's run beside
# it), and the first start's median time to its tray line and to its first
# window's first paint. Beside PSS it prints USS, which other processes on the
# machine cannot move.
# With BUSY=N it measures instead the everyday start on a busy machine beside the
# same on the machine as it is, alternately in one session: N busy loops run
# (unpinned) during each busy start and end with it. It prints the start-to-pages
# times and how many pages the program loaded again because they did not start.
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

one() {  # one start of "$@" with fresh data directories (a copy of $SEED if set); prints the measure line
  local dir
  dir=$(mktemp -d "$T/start.XXXXXX")
  [ -n "${SEED:-}" ] && cp -a "$SEED/." "$dir/"
  XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache XDG_CONFIG_HOME=$dir/config \
    taskset -c "$cpus" python3 "$here/measure.py" "$@"
  rm -rf "$dir"
}

# The everyday start: a learner who has a profile. The first start shows the
# onboarding window; with a profile the program starts hidden in the tray, as it
# does with the session each day. The seed is the data of one first start with
# a profile added to its database.
seed=$T/seed
mkdir -p "$seed"
XDG_DATA_HOME=$seed/data XDG_CACHE_HOME=$seed/cache XDG_CONFIG_HOME=$seed/config \
  taskset -c "$cpus" python3 "$here/measure.py" "$build/quorvo" >/dev/null
db=$(find "$seed/data" -name '*.db' | head -1)
[ -n "$db" ] || { echo "no database after the first start" >&2; exit 1; }
python3 -c 'import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES (?, ?, ?)", ("de", "B1", "en"))' "$db"
rm -rf "$seed/cache"

median() { printf '%s\n' "$@" | grep -v '^-$' | sort -n | awk '{a[NR]=$1} END {print NR ? a[int((NR+1)/2)] : "-"}'; }

if [ "${BUSY:-0}" -gt 0 ]; then
  busy_pids=()
  busy_on() {  # BUSY loops, each bounded in time whatever becomes of this script
    local n
    for n in $(seq "$BUSY"); do
      timeout 300 sh -c 'while :; do :; done' &
      busy_pids+=($!)
    done
  }
  busy_off() {
    local pid
    for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    busy_pids=()
  }
  trap 'busy_off; kill $xvfb 2>/dev/null; rm -rf "$T"' EXIT
  q_ms=() q_re=() b_ms=() b_re=()
  for i in $(seq "$runs"); do
    for who in $( ((i % 2)) && echo "quiet busy" || echo "busy quiet"); do
      [ "$who" = busy ] && busy_on
      read -r ms _ _ _ _ re < <(SEED=$seed QUORVO_BENCH_NO_PAINT=1 one "$build/quorvo" || echo "- - - - - -")
      [ "$who" = busy ] && busy_off
      if [ "$who" = busy ]; then b_ms+=("$ms") b_re+=("$re"); else q_ms+=("$ms") q_re+=("$re"); fi
    done
  done
  total() { printf '%s\n' "$@" | grep -v '^-$' | awk '{s+=$1} END {print s+0}'; }
  echo "everyday start, machine as it is (load at the end: $(cut -d' ' -f1 /proc/loadavg)):"
  echo "  runs (ms):      ${q_ms[*]}"
  echo "  pages reloaded: ${q_re[*]}"
  echo "everyday start with $BUSY busy loops:"
  echo "  runs (ms):      ${b_ms[*]}"
  echo "  pages reloaded: ${b_re[*]}"
  echo "as it is: median $(median "${q_ms[@]}") ms to three started pages, $(total "${q_re[@]}") pages reloaded in ${#q_ms[@]} starts"
  echo "busy:     median $(median "${b_ms[@]}") ms to three started pages, $(total "${b_re[@]}") pages reloaded in ${#b_ms[@]} starts"
  exit 0
fi

p_ms=() p_mb=() p_tray=() p_paint=() p_uss=() f_ms=() f_mb=() f_uss=() d_ms=() d_mb=() d_uss=()
for i in $(seq "$runs"); do
  # Alternate which goes first so that a drift of the machine hits all alike.
  for who in $( ((i % 2)) && echo "floor program everyday" || echo "everyday program floor"); do
    if [ "$who" = floor ]; then
      read -r ms mb _ _ uss _ < <(one "$build/quorvo_startup_floor" --hold)
      f_ms+=("$ms") f_mb+=("$mb") f_uss+=("$uss")
    elif [ "$who" = program ]; then
      read -r ms mb tray paint uss _ < <(one "$build/quorvo")
      p_ms+=("$ms") p_mb+=("$mb") p_tray+=("$tray") p_paint+=("$paint") p_uss+=("$uss")
    else
      read -r ms mb _ _ uss _ < <(SEED=$seed QUORVO_BENCH_NO_PAINT=1 one "$build/quorvo")
      d_ms+=("$ms") d_mb+=("$mb") d_uss+=("$uss")
    fi
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# The median of the ratios of each run to the floor's run beside it.
paired() {
  local -n a=$1 b=$2
  local i out=()
  for i in "${!a[@]}"; do out+=("$(ratio "${a[$i]}" "${b[$i]}")"); done
  median "${out[@]}"
}
echo "first start (onboarding shown):"
echo "  program runs (ms):     ${p_ms[*]}"
echo "  program tree PSS (MB): ${p_mb[*]}"
echo "  program tree USS (MB): ${p_uss[*]}"
echo "everyday start (a profile, hidden in the tray):"
echo "  program runs (ms):     ${d_ms[*]}"
echo "  program tree PSS (MB): ${d_mb[*]}"
echo "  program tree USS (MB): ${d_uss[*]}"
echo "floor:"
echo "  runs (ms):             ${f_ms[*]}"
echo "  tree PSS (MB):         ${f_mb[*]}"
echo "  tree USS (MB):         ${f_uss[*]}"
fm=$(median "${f_ms[@]}") fp=$(median "${f_mb[@]}") fu=$(median "${f_uss[@]}")
echo "floor median: $fm ms to three loaded pages, $fp MB PSS, $fu MB USS"
report() {  # label, then the names of the program's time, PSS and USS arrays
  local -n ms=$2 mb=$3 uss=$4
  local pm pp pu
  pm=$(median "${ms[@]}") pp=$(median "${mb[@]}") pu=$(median "${uss[@]}")
  echo "$1: median $pm ms to three loaded pages, $pp MB PSS, $pu MB USS"
  echo "  ratio to floor (of medians): time $(ratio "$pm" "$fm"), PSS $(ratio "$pp" "$fp"), USS $(ratio "$pu" "$fu")"
  echo "  ratio to floor (median of paired runs): time $(paired "$2" f_ms), PSS $(paired "$3" f_mb), USS $(paired "$4" f_uss)"
}
report "first start" p_ms p_mb p_uss
echo "  tray line at $(median "${p_tray[@]}") ms, first window's first paint at $(median "${p_paint[@]}") ms"
report "everyday start" d_ms d_mb d_uss
