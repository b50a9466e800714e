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

times=()
pss=()
for i in $(seq "$runs"); do
  export XDG_DATA_HOME=$T/data$i XDG_CACHE_HOME=$T/cache$i XDG_CONFIG_HOME=$T/config$i
  read -r ms mb < <(python3 "$here/measure.py" "$build/quorvo")
  times+=("$ms")
  pss+=("$mb")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "startup runs (ms): ${times[*]}"
echo "tree PSS (MB):     ${pss[*]}"
echo "median: $(median "${times[@]}") ms to three loaded pages, $(median "${pss[@]}") MB PSS"
