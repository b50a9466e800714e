"""Runs the program on the seeded log, presses keys in the logs window through
XTest while each phase runs, samples the PSS of the program and of its web
processes at a fifth of each phase and at its end, and prints the BENCH lines."""
import os
import re
import subprocess
import sys
import threading
import time

program, duration = sys.argv[1], float(sys.argv[2])


def tree(pid):
    pids = [pid]
    for p in pids:
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                pids.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def pss_mb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def memory(app):
    pids = tree(app.pid)
    own = pss_mb(app.pid)
    return own, sum(pss_mb(p) for p in pids[1:])


app = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
pressing = threading.Event()


def press():
    while app.poll() is None:
        if pressing.is_set():
            subprocess.run(["xdotool", "key", "--clearmodifiers", "a"], check=False)
        time.sleep(0.25)


threading.Thread(target=press, daemon=True).start()


def sample(name, at):
    time.sleep(at)
    own, web = memory(app)
    print(f"PSS {name} at {at:.0f} s: program {own:.0f} MB, web processes {web:.0f} MB", flush=True)


deadline = time.monotonic() + 4 * duration + 600
for line in app.stdout:
    if "BENCH" not in line:
        continue
    text = line[line.index("BENCH"):].strip()
    print(text, flush=True)
    m = re.match(r"BENCH phase (\w+) start", text)
    if m:
        subprocess.run(["xdotool", "search", "--name", "Logs", "windowactivate", "--sync"],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pressing.set()
        for at in (duration / 5, duration):
            threading.Thread(target=sample, args=(m.group(1), at), daemon=True).start()
    if re.match(r"BENCH phase \w+ end", text):
        pressing.clear()
    if text == "BENCH done" or time.monotonic() > deadline:
        break
    if text.startswith("BENCH phase baseline start"):
        # The former way may never catch up with the records; its figures are
        # what it managed within the phase and a grace period.
        threading.Timer(duration + 60, lambda: (print("BENCH baseline phase did not end in time", flush=True), app.terminate())).start()
app.terminate()
app.wait()
