"""One start of a program: milliseconds from exec until its three pages have
loaded (each reports "BENCH loaded" on standard output), then the PSS of the
whole process tree one second later; for the program also the milliseconds to
its tray line and to the first paint of the first window it shows.
Prints "<ms> <PSS MB> <tray ms> <paint ms> <USS MB> <reloads>", with "-" for a
mark that never came; <reloads> counts the pages the program loaded again
because they did not start. PSS shares a library's pages among every process on the machine that
maps it, so it moves with whatever else runs; USS, the pages of the tree alone,
does not.
Usage: measure.py PROGRAM [ARG...]"""
import os
import subprocess
import sys
import threading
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


def memory_kb(pid):
    """PSS and USS (the pages no other process maps) of one process."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


start = time.monotonic()
app = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
marks = {}
all_loaded = threading.Event()
painted = threading.Event()


reloads = 0


def read():
    global reloads
    loaded = set()
    for line in app.stdout:
        now = (time.monotonic() - start) * 1000
        if "BENCH loaded" in line:
            # Each page once: a page loaded again says so again.
            loaded.add(line.split("BENCH loaded", 1)[1].strip())
            if len(loaded) == 3 and "loaded" not in marks:
                marks["loaded"] = now
                all_loaded.set()
        elif "[app] reloading the" in line:
            # "the pages" (all three), or the pages named ("the logs, main pages").
            named = line.split("[app] reloading the", 1)[1].strip()
            reloads += 3 if named.startswith("pages") else named.count(",") + 1
        elif "BENCH painted" in line and "paint" not in marks:
            marks["paint"] = now
            painted.set()
        elif "tray icon initialized" in line and "tray" not in marks:
            marks["tray"] = now
    all_loaded.set()  # the program ended early: report what came


reader = threading.Thread(target=read, daemon=True)
reader.start()
all_loaded.wait(120)
if "loaded" not in marks:
    app.kill()
    sys.exit(f"{sys.argv[1]}: the three pages never reported loaded")
time.sleep(1.0)  # let the processes settle before measuring memory
sizes = [memory_kb(p) for p in tree(app.pid)]
total = sum(pss for pss, _ in sizes)
private = sum(uss for _, uss in sizes)
if "tray" in marks and not os.environ.get("QUORVO_BENCH_NO_PAINT"):
    painted.wait(5)  # a program that shows a window at start paints it soon after
app.terminate()
app.wait()


def mark(name):
    return f"{marks[name]:.0f}" if name in marks else "-"


print(f"{marks['loaded']:.0f} {total / 1024:.0f} {mark('tray')} {mark('paint')} {private / 1024:.0f} {reloads}")
