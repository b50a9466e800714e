"""Runs the program on the seeded log and follows the probe's "BENCH" lines.

When a phase starts it tells the program's record feeder (through the FIFO
named by QUORVO_BENCH_FEED) to log 1,000 records a second for the phase. While
a phase runs it gives the logs window the keyboard focus (and takes it back if
it is lost), presses keys through XTest a few times a second and notes when
each was sent; the page notes the frame that followed each key. It samples the
PSS of the program and of its web process every few seconds through the phase.
At the end it prints one table for both pages.
Usage: measure.py PROGRAM DURATION_S FIRST_SAMPLE_S"""
import ctypes
import ctypes.util
import os
import re
import subprocess
import statistics
import sys
import tempfile
import threading
import time

program, duration, first_sample = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
KEYS = "abcdefghijklmnopqrstuvwxyz"
PRESS_EVERY_S = 0.25
# Frames later than this after the phase are not waited for.
GRACE_S = 30.0
SAMPLE_EVERY_S = 2.0
# The script heap grows and shrinks with its collection cycle, so one sample
# lands anywhere in a swing of tens of MB: the growth is also taken between the
# medians of the samples in this window before the first and the last time.
MEDIAN_WINDOW_S = 10.0


# ---- X11 through ctypes: find the logs window by its role, focus, XTest keys ----
class X:
    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xt = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.d = self.x.XOpenDisplay(None)
        if not self.d:
            sys.exit("measure.py: no display")
        vp, ul, ulp = ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)
        self.x.XDefaultRootWindow.restype = ul
        self.x.XDefaultRootWindow.argtypes = [vp]
        self.x.XInternAtom.restype = ul
        self.x.XInternAtom.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
        self.x.XQueryTree.argtypes = [vp, ul, ulp, ulp, ctypes.POINTER(ulp), ctypes.POINTER(ctypes.c_uint)]
        self.x.XGetWindowProperty.argtypes = [vp, ul, ul, ctypes.c_long, ctypes.c_long, ctypes.c_int, ul,
                                              ulp, ctypes.POINTER(ctypes.c_int), ulp, ulp,
                                              ctypes.POINTER(ctypes.c_void_p)]
        self.x.XGetInputFocus.argtypes = [vp, ulp, ctypes.POINTER(ctypes.c_int)]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XFlush.argtypes = [vp]
        self.x.XSync.argtypes = [vp, ctypes.c_int]
        self.x.XStringToKeysym.restype = ul
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [vp, ul]
        self.xt.XTestFakeKeyEvent.argtypes = [vp, ctypes.c_uint, ctypes.c_int, ul]
        self.root = self.x.XDefaultRootWindow(self.d)
        self.role_atom = self.x.XInternAtom(self.d, b"WM_WINDOW_ROLE", 0)
        self.codes = {k: self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(k.encode())) for k in KEYS}

    def prop(self, w, atom):
        t, f, n, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.d, w, atom, 0, 256, 0, 0, ctypes.byref(t), ctypes.byref(f),
                                     ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0:
            return b""
        if not data.value:
            return b""
        value = ctypes.string_at(data.value, n.value)
        self.x.XFree(data)
        return value

    def children(self, w):
        root, parent, kids, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                                 ctypes.byref(n)):
            return [], 0
        out = [kids[i] for i in range(n.value)]
        if kids:
            self.x.XFree(kids)
        return out, parent.value

    def find(self, role):
        stack = [self.root]
        while stack:
            w = stack.pop()
            if self.prop(w, self.role_atom) == role:
                return w
            stack.extend(self.children(w)[0])
        return None

    def focused_role(self):
        w, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x.XGetInputFocus(self.d, ctypes.byref(w), ctypes.byref(revert))
        w = w.value
        while w not in (0, 1, self.root):
            role = self.prop(w, self.role_atom)
            if role:
                return role
            w = self.children(w)[1]
        return b""

    def key(self, k):
        code = self.codes[k]
        sent = time.time()
        self.xt.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.xt.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x.XFlush(self.d)
        return sent


def activate(x, role):
    """Hands the window the focus as a user would (through the window manager)."""
    w = x.find(role)
    if w is None:
        return False
    subprocess.run(["xdotool", "windowactivate", "--sync", str(w)], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    for _ in range(50):
        if x.focused_role() == role:
            return True
        subprocess.run(["xdotool", "windowfocus", "--sync", str(w)], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        time.sleep(0.1)
    return False


# ---- memory ----
def tree(pid):
    pids = [pid]
    for p in pids:
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                pids.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def memory_mb(pid):
    """PSS and USS (private pages only): PSS moves when other processes map the
    same libraries, USS does not."""
    pss = uss = 0.0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1]) / 1024
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1]) / 1024
    except OSError:
        pass
    return pss, uss


def web_process(app):
    """The windows share one web process (the program's views are related)."""
    for p in tree(app.pid)[1:]:
        try:
            with open(f"/proc/{p}/cmdline", "rb") as f:
                if f.read().split(b"\0")[0].endswith(b"/WebKitWebProcess"):
                    return p
        except OSError:
            pass
    return None


# ---- run ----
x = X()
feed_dir = tempfile.mkdtemp(prefix="quorvo-bench-feed.")
feed_path = os.path.join(feed_dir, "feed")
os.mkfifo(feed_path)
# QUORVO_BENCH_STDERR keeps the program's (and its web process's) standard error
# in that file, e.g. the collector's own log with JSC_logGC=1.
errors = open(os.environ["QUORVO_BENCH_STDERR"], "w") if os.environ.get("QUORVO_BENCH_STDERR") else subprocess.DEVNULL
app = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=errors, text=True,
                       env={**os.environ, "QUORVO_BENCH_FEED": feed_path})
feed = None  # the FIFO's writing end, opened at the first phase and kept for the run


def start_feed(name):
    global feed
    if feed is None:
        # The program's feeder has had it open for reading since its start.
        feed = open(feed_path, "w", buffering=1)
    feed.write(f"start {name} {duration:.0f}\n")

lock = threading.Lock()
results = {}  # page -> dict
phase = {"name": None}
sent = []  # (page, key, time) in order
frames = []  # (page, key, frame epoch s, page-side ms)


def press_keys(name, until):
    if not activate(x, b"logs"):
        print(f"BENCH {name}: the logs window did not take the focus", flush=True)
    i = 0
    refocused = 0
    while time.monotonic() < until and app.poll() is None:
        if x.focused_role() != b"logs":
            refocused += 1
            activate(x, b"logs")
        k = KEYS[i % len(KEYS)]
        i += 1
        with lock:
            sent.append((name, k, x.key(k)))
        time.sleep(PRESS_EVERY_S)
    results[name]["refocused"] = refocused


def sample(name, start):
    """PSS every few seconds through the phase, and at the first and last sample times."""
    times = sorted({*(SAMPLE_EVERY_S * i for i in range(1, int(duration / SAMPLE_EVERY_S) + 1)),
                    first_sample, duration})
    samples, uss_samples = [], []
    for at in times:
        time.sleep(max(0.0, start + at - time.monotonic()))
        if app.poll() is not None:
            break
        web = web_process(app)
        (own, own_uss), (webmb, web_uss) = memory_mb(app.pid), memory_mb(web) if web else (0.0, 0.0)
        samples.append((at, own + webmb))
        uss_samples.append((at, own_uss + web_uss))
        for label, when in (("first", first_sample), ("last", duration)):
            if at == when:
                results[name][label] = (own, webmb)
                print(f"BENCH PSS {name} at {at:.0f} s: program {own:.1f} MB, web process {webmb:.1f} MB",
                      flush=True)
    results[name]["samples"] = samples
    results[name]["uss_samples"] = uss_samples
    lo, hi = min(s[1] for s in samples), max(s[1] for s in samples)
    print(f"BENCH PSS {name}: {len(samples)} samples every {SAMPLE_EVERY_S:.0f} s between {lo:.1f} and "
          f"{hi:.1f} MB: " + " ".join(f"{v:.0f}" for _, v in samples), flush=True)
    print(f"BENCH USS {name}: " + " ".join(f"{v:.0f}" for _, v in uss_samples), flush=True)


def latencies(name):
    """Each key's frame: the first frame the page noted for that key after it was sent."""
    with lock:
        keys = [s for s in sent if s[0] == name]
        seen = [f for f in frames if f[0] == name]
    used = [False] * len(seen)
    out, page_side, to_page = [], [], []
    for _, k, t in keys:
        for j, (_, fk, ft, pm, et) in enumerate(seen):
            if not used[j] and fk == k and ft >= t - 0.002:
                used[j] = True
                out.append((ft - t) * 1000)
                page_side.append(pm)
                to_page.append((et - t) * 1000)
                break
    return len(keys), out, page_side, to_page


def pct(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(p / 100 * len(s)))]


ended = threading.Event()


def finish_phase(name, start):
    time.sleep(max(0.0, start + duration + (GRACE_S if name == "baseline" else 5) - time.monotonic()))
    n, lat, page_side, to_page = latencies(name)
    r = results[name]
    r["keys"] = (n, len(lat))
    # A key without a frame counts as slower than any that had one.
    padded = lat + [float("inf")] * (n - len(lat))
    r["p50"], r["p99"] = pct(padded, 50), pct(padded, 99)
    r["page_p99"] = pct(page_side, 99)
    # Where a key waits: before the page's key event (the program and the IPC
    # to the web process) or between that event and the frame (the page).
    print(f"BENCH keys {name}: {len(lat)} of {n} framed, p50 {r['p50']:.1f} ms, p99 {r['p99']:.1f} ms "
          f"(XTest to page event p50 {pct(to_page, 50):.1f} / p99 {pct(to_page, 99):.1f} ms, "
          f"page event to frame p50 {pct(page_side, 50):.1f} / p99 {r['page_p99']:.1f} ms)", flush=True)
    if name == "baseline":
        ended.set()


def reader():
    for line in app.stdout:
        if "BENCH" not in line:
            continue
        text = line[line.index("BENCH"):].strip()
        m = re.match(r"BENCH key (\w+) (\w) frame ([\d.]+) page (-?[\d.]+) event ([\d.]+)", text)
        if m:
            with lock:
                frames.append((m.group(1), m.group(2), float(m.group(3)) / 1000, float(m.group(4)),
                               float(m.group(5)) / 1000))
            continue
        print(text, flush=True)
        if text.startswith("BENCH ready"):
            threading.Thread(target=lambda: activate(x, b"logs") or print("BENCH the logs window did not take the focus", flush=True), daemon=True).start()
        m = re.match(r"BENCH tail (\w+) ([\d.]+) ms", text)
        if m:
            results.setdefault(m.group(1), {}).setdefault("tail", []).append(float(m.group(2)))
        m = re.match(r"BENCH phase (\w+) start", text)
        if m:
            name, start = m.group(1), time.monotonic()
            results.setdefault(name, {})
            start_feed(name)
            threading.Thread(target=press_keys, args=(name, start + duration), daemon=True).start()
            threading.Thread(target=sample, args=(name, start), daemon=True).start()
            threading.Thread(target=finish_phase, args=(name, start), daemon=True).start()
    ended.set()


threading.Thread(target=reader, daemon=True).start()
# Start-up, two phases, the baseline's load of the whole log and the grace periods.
if not ended.wait(2 * duration + 900):
    print("BENCH the run did not end in time", flush=True)
app.terminate()
try:
    app.wait(20)
except subprocess.TimeoutExpired:
    app.kill()
if feed is not None:
    try:
        feed.close()
    except OSError:
        pass
os.unlink(feed_path)
os.rmdir(feed_dir)


def fmt_tail(r):
    t = r.get("tail")
    return "not painted" if not t else f"{sorted(t)[len(t) // 2]:.0f} ms" + (f" (of {len(t)})" if len(t) > 1 else "")


def fmt_growth(r):
    if "first" not in r or "last" not in r:
        return "n/a"
    a, b = sum(r["first"]), sum(r["last"])
    return f"{a:.1f} -> {b:.1f} MB: {b - a:+.1f} MB"


def window_median(r, until, key="samples"):
    values = [v for at, v in r.get(key, []) if until - MEDIAN_WINDOW_S <= at <= until]
    return statistics.median(values) if values else None


def fmt_floor_growth(r):
    """The lowest samples of the first and the last minute: the heap just after a collection."""
    first = [v for at, v in r.get("samples", []) if at <= first_sample]
    last = [v for at, v in r.get("samples", []) if at >= duration - first_sample]
    if not first or not last:
        return "n/a"
    return f"{min(first):.1f} -> {min(last):.1f} MB: {min(last) - min(first):+.1f} MB"


def fmt_median_growth(r, key="samples"):
    a, b = window_median(r, first_sample, key), window_median(r, duration, key)
    if a is None or b is None:
        return "n/a"
    return f"{a:.1f} -> {b:.1f} MB: {b - a:+.1f} MB"


print()
print(f"Figures ({duration:.0f} s phases; PSS: medians of the samples in the {MEDIAN_WINDOW_S:.0f} s up to "
      f"{first_sample:.0f} s and up to {duration:.0f} s of each, the single samples at those times, and the "
      f"lowest samples of the first and the last {first_sample:.0f} s):")
print(f"{'':34}{'goal':>12}  {'logs window':>26}  {'former re-split page':>26}")
rows = [
    ("time to rendered tail", "< 500 ms", fmt_tail),
    ("key to next frame p50", "", lambda r: f"{r.get('p50', float('nan')):.1f} ms"),
    ("key to next frame p99", "< 50 ms", lambda r: f"{r.get('p99', float('nan')):.1f} ms"),
    ("keys framed / sent", "", lambda r: "%d / %d" % tuple(reversed(r.get("keys", (0, 0))))),
    ("PSS program + web, median growth", "< +10 MB", fmt_median_growth),
    ("PSS program + web, single samples", "< +10 MB", fmt_growth),
    ("PSS program + web, lowest of minute", "", fmt_floor_growth),
    ("USS program + web, median growth", "", lambda r: fmt_median_growth(r, "uss_samples")),
]
for title, goal, f in rows:
    print(f"{title:34}{goal:>12}  {f(results.get('mended', {})):>26}  {f(results.get('baseline', {})):>26}")
