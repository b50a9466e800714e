#!/usr/bin/env bash
# Start-up benchmark: time from exec until the three pages have loaded, and the
# proportional set size (PSS, shared pages counted once) of the whole process tree
# (the program, its network process and its web processes) once they have.
# Median of RUNS runs. Usage: bench/startup/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
here=$(cd "$(dirname "$0")" && pwd)

T=$(mktemp -d /tmp/quorvo-bench.XXXXXX)
trap 'kill $xvfb 2>/dev/null; rm -rf "$T"' EXIT
display=""
for n in $(seq 150 190); do
  if [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 0.5
mkdir -p "$T/run" && chmod 700 "$T/run"
export HOME=$T XDG_RUNTIME_DIR=$T/run DISPLAY=$display NO_AT_BRIDGE=1 GTK_A11Y=none QUORVO_E2E_SCRIPT=$here/loaded.js

tree_pss_kb() { # pid
  local pids total=0
  pids="$1 $(pgrep -P "$1" | tr '\n' ' ')"
  for p in $pids; do
    for c in $(pgrep -P "$p"); do pids="$pids $c"; done
  done
  for p in $(echo "$pids" | tr ' ' '\n' | sort -u); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo $total
}

times=()
pss=()
for i in $(seq "$runs"); do
  export XDG_DATA_HOME=$T/data$i XDG_CACHE_HOME=$T/cache$i XDG_CONFIG_HOME=$T/config$i
  log=$XDG_DATA_HOME/dev.quorvo.app/logs/Quorvo.log
  start=$(date +%s%N)
  "$build/quorvo" >/dev/null 2>&1 &
  app=$!
  loaded() { local n; n=$(grep -c 'BENCH loaded' "$log" 2>/dev/null) || true; echo "${n:-0}"; }
  while [ "$(loaded)" -lt 3 ]; do sleep 0.005; done
  end=$(date +%s%N)
  sleep 1  # let the processes settle before measuring memory
  times+=($(((end - start) / 1000000)))
  pss+=($(($(tree_pss_kb $app) / 1024)))
  kill -TERM $app; wait $app || true
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "startup runs (ms): ${times[*]}"
echo "tree PSS (MB):     ${pss[*]}"
echo "median: $(median "${times[@]}") ms to three loaded pages, $(median "${pss[@]}") MB PSS"
