#!/usr/bin/env bash
# Ask benchmark (not a test): the real program under Xvfb in the end-to-end set-up,
# the chat-service fake answering at once. TURNS questions go into one thread
# through the Ask view's own controls; for each, the time from the click to the
# rendered answer, the fake's own answer time, and a bare loopback round trip to
# the fake. Reports median and p95, and the program's own work (total minus the
# fake's time). Usage: bench/ask/run.sh [BUILD_DIR] [TURNS]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
turns=${2:-100}
here=$(cd "$(dirname "$0")/../.." && pwd)

source "$here/bench/session.sh"
bench_session ask "$build" "$turns"
source "$here/tests/e2e/lib.sh"
source "$here/tests/e2e/correction-lib.sh"
# The test probe's pollers (the tray's status every 25 ms, the reported answer list
# growing with the thread) would load the page during the measurement: the bench
# injects the base and tray probes and a quiet probe of its own. QUORVO_ASK_PROBE=test
# measures with the test probe instead, for comparison.
if [ "${QUORVO_ASK_PROBE:-bench}" = test ]; then
  cat "$probe" "$here/tests/e2e/ask-probe.js" >"$dir/ask-probe.js"
else
  cat "$here/tests/e2e/probe.js" "$here/tests/e2e/tray-probe.js" "$here/bench/ask/probe.js" \
    >"$dir/ask-probe.js"
fi
probe="$dir/ask-probe.js"
prepare_app de || { echo "bench: set-up failed"; exit 1; }
ready_app || { echo "bench: the program did not start with its profile"; exit 1; }
content='{"reply":"Nach essen steht der Akkusativ: einen Apfel.","learningUnit":{"text":"einen Apfel","meaning":"an apple"},"variants":[{"formality":"neutral","text":"Ich habe gestern einen Apfel gegessen.","translation":"I ate an apple yesterday."}],"notes":"In speech: nen Apfel."}'
fake_answer "$(python3 -c 'import json,sys;print(json.dumps({"default":True,"content":sys.argv[1]}))' "$content")"

python3 - "$log" "$fake" "$turns" <<'PY'
import json, statistics, sys, time, urllib.request
log, fake, turns = sys.argv[1], sys.argv[2], int(sys.argv[3])

def lines():
    with open(log, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()

def wait_rendered(step, cap=30):
    marker = f"E2E main ask rendered {step} "
    until = time.monotonic() + cap
    while time.monotonic() < until:
        for line in reversed(lines()):
            if marker in line:
                fields = line.split(marker)[1].split(" ", 1)
                pages.append(json.loads(fields[1]) if len(fields) > 1 else [])
                return float(fields[0])
        time.sleep(0.01)
    raise SystemExit(f"bench: turn {step} was not rendered")

def roundtrip():
    start = time.perf_counter()
    urllib.request.urlopen(fake + "/control/waiting").read()
    return (time.perf_counter() - start) * 1000

totals, loops, pages = [], [], []
for step in range(1, turns + 1):
    with open(log, "a", encoding="utf-8") as f:
        f.write(f'E2E-ASK {step} send 0 {json.dumps("Frage Nummer %d: was heißt Apfel?" % step)}\n')
    totals.append(wait_rendered(step))
    loops.append(roundtrip())

stamps = json.loads(urllib.request.urlopen(fake + "/control/stamps").read())
fake_ms = [(s["answeredUs"] - s["receivedUs"]) / 1000 for s in stamps][-turns:]
own = [t - f for t, f in zip(totals, fake_ms)]

def p95(xs):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(0.95 * (len(xs) - 1))))]

for name, xs in [("send click to rendered answer", totals), ("fake's own answer time", fake_ms),
                 ("bare loopback round trip", loops), ("own work (total - fake)", own)]:
    print(f"{name:32s} median {statistics.median(xs):8.2f} ms   p95 {p95(xs):8.2f} ms")
print(f"{'first ten turns (total)':32s} median {statistics.median(totals[:10]):8.2f} ms; "
      f"last ten turns median {statistics.median(totals[-10:]):8.2f} ms")
# When the answer's snapshot reached the page (from the click), and how long the page
# spent on it before the answer stood in the view.
arrivals = [s[-1]["at"] for s in pages if s]
handling = [s[-1]["took"] for s in pages if s]
if arrivals:
    print(f"{'answer snapshot reached the page':32s} median {statistics.median(arrivals):8.2f} ms   p95 {p95(arrivals):8.2f} ms")
    print(f"{'page handling of that snapshot':32s} median {statistics.median(handling):8.2f} ms   p95 {p95(handling):8.2f} ms")
    print(f"{'snapshots per send':32s} median {statistics.median([len(s) for s in pages]):8.0f}")
print(f"goal: own work under 50 ms -> {'met' if p95(own) < 50 else 'NOT met'} (p95), turns {turns}")
PY
rc=$?
stop_app
exit $rc
