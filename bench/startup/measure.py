"""One start of the program: milliseconds from exec until the three pages have
loaded (each reports on standard output through the log), then the PSS of the
whole process tree once it has settled. Prints "<ms> <MB>"."""
import os
import subprocess
import sys
import time


def tree(pid):
    pids = [pid]
    for p in pids:
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                pids.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


start = time.monotonic()
app = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
loaded = 0
for line in app.stdout:
    if "BENCH loaded" in line:
        loaded += 1
        if loaded == 3:
            break
elapsed = (time.monotonic() - start) * 1000
time.sleep(1.0)  # let the processes settle before measuring memory
total = sum(pss_kb(p) for p in tree(app.pid))
app.terminate()
app.wait()
print(f"{elapsed:.0f} {total / 1024:.0f}")
