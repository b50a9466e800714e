#!/usr/bin/env bash
# Memory benchmark (not a test): the hotkey benchmark's set-up and plain corrections
# (bench/hotkey/measure.py), then the resident memory of every process of the program
# — the program itself and the processes it started, the web processes that render
# its pages among them — after WARMUP corrections, then every STEP corrections up to
# PRESSES in all, and once more after REST seconds without a correction (what the
# processes keep once their collectors have run). The goal: flat after the warm-up,
# in every process.
# Usage: bench/hotkey/memory.sh [BUILD_DIR] [PRESSES] [WARMUP] [STEP] [REST]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
presses=${2:-1000}
warmup=${3:-100}
step=${4:-100}
rest=${5:-30}
here=$(cd "$(dirname "$0")/../.." && pwd)

source "$here/bench/session.sh"
bench_session hotkey-memory "$build" "$presses" "$warmup" "$step" "$rest"
source "$here/bench/hotkey/ready.sh"

# The program and every process below it, one line each: pid, name, resident KiB.
processes() { # pid
  local child
  printf '%s %s %s\n' "$1" "$(cat "/proc/$1/comm" 2>/dev/null)" \
    "$(awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null)"
  for child in $(pgrep -P "$1"); do processes "$child"; done
}
declare -A at_warmup
report() { # label
  local pid name kib
  echo "resident memory (KiB) $1:"
  while read -r pid name kib; do
    [ -n "$kib" ] || continue
    if [ -n "${at_warmup[$pid]:-}" ]; then
      printf '  %-8s %-22s %8s  (%+d since the warm-up)\n' "$pid" "$name" "$kib" $((kib - at_warmup[$pid]))
    else
      printf '  %-8s %-22s %8s\n' "$pid" "$name" "$kib"
    fi
    [ "$1" != "after the warm-up" ] || at_warmup[$pid]=$kib
  done < <(processes "$app")
}

run() { # presses
  python3 "$here/bench/hotkey/measure.py" "$tests" "$fake" "$log" "$dir" "$1" "$app" \
    >>"$dir/measure.out" 2>&1 || { echo "bench: the corrections did not run (see $dir/measure.out)"; tail -5 "$dir/measure.out"; exit 1; }
}
start=$(date +%s)
run "$warmup"
report "after the warm-up"
done_so_far=$warmup
[ "$step" -gt 0 ] || step=$((presses - warmup))
while [ "$done_so_far" -lt "$presses" ]; do
  chunk=$((presses - done_so_far < step ? presses - done_so_far : step))
  run "$chunk"
  done_so_far=$((done_so_far + chunk))
  report "after $done_so_far corrections"
done
echo "corrections: $presses ($warmup of them warm-up) in $(($(date +%s) - start)) s"
if [ "$rest" -gt 0 ]; then
  sleep "$rest"
  report "after $rest s of rest"
fi
