"""Presses the correct hotkey N times over a fresh selection in the test-owned
target and reads the monotonic stamps that the driver, the target (its events
file), the chat-service fake (/control/stamps) and a clipboard poll give. All
stamps are CLOCK_MONOTONIC (Python's time.monotonic, GLib's monotonic time, the
fake's steady clock). Prints the medians and 95th percentiles in milliseconds.

The learner's clipboard is "mine", or (CLIPBOARD) a 20 MB text or a 10 MB image
file, owned by xclip or (OWNER gtk) by a GTK application; it must come back whole
after every press. The program's CPU seconds per press are read from /proc. Flow ends are counted across the
log's rotated files, and the program's memory (APP_PID) is sampled as the run goes.

Usage: measure.py TESTS_DIR FAKE_URL LOG_FILE WORK_DIR PRESSES [APP_PID [CLIPBOARD_FILE TYPE [OWNER]]]"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

tests, fake, log, work, presses = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
app_pid = sys.argv[6] if len(sys.argv) > 6 else None
clip_source = sys.argv[7] if len(sys.argv) > 7 else None
clip_type = sys.argv[8] if len(sys.argv) > 8 else "UTF8_STRING"
clip_owner = sys.argv[9] if len(sys.argv) > 9 else "xclip"
TEXT, CORRECTED = "I has a cat", "I have a cat"
CAP = 10.0  # seconds any one wait may take


def now_us():
    return time.monotonic_ns() // 1000


def wait(condition, what):
    deadline = time.monotonic() + CAP
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.001)
    raise SystemExit(f"bench: gave up waiting for {what}")


def focused():
    out = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], capture_output=True, text=True)
    return out.stdout.strip()


def clipboard():
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=3)
    return out.stdout


def clipboard_bytes(kind):
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", kind], capture_output=True,
                         timeout=30)
    return out.stdout


def offered(kind):
    # A large clipboard's owner may still be busy serving the history tool: asked again.
    try:
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                             capture_output=True, text=True, timeout=3)
    except subprocess.TimeoutExpired:
        return False
    return kind in out.stdout.split()


def events(path):
    try:
        with open(path) as f:
            return [line.split(" ", 2) for line in f.read().splitlines()]
    except OSError:
        return []


# Flow ends in every file the log has had: an archive never changes once rotated
# ("<base>_<stamp>.log"), so its count is kept even after it is pruned.
archived = {}


def terminals():
    folder, current = os.path.split(log)
    base = current[:-len(".log")]
    for name in os.listdir(folder):
        if name.startswith(base + "_") and name.endswith(".log") and name not in archived:
            with open(os.path.join(folder, name), errors="replace") as f:
                archived[name] = f.read().count('"kind":"terminal"')
    try:
        with open(log, errors="replace") as f:
            live = f.read().count('"kind":"terminal"')
    except OSError:
        live = 0
    return sum(archived.values()) + live


def rss_kib():
    if not app_pid:
        return None
    try:
        with open(f"/proc/{app_pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def cpu_seconds():
    """The program's CPU time so far (user and system), in seconds."""
    if not app_pid:
        return None
    try:
        with open(f"/proc/{app_pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def fake_stamps():
    with urllib.request.urlopen(f"{fake}/control/stamps") as r:
        return json.load(r)


samples = {k: [] for k in ("whole", "own", "paste", "restore", "to_copy", "copy_to_request",
                           "model", "answer_to_paste", "paste_to_text", "release_uncertainty",
                           "hold", "last_up_to_copy", "target_copy")}
clip_file = clip_source or os.path.join(work, "clip.in")
if not clip_source:
    with open(clip_file, "w") as f:
        f.write("mine")
with open(clip_file, "rb") as f:
    clip_content = f.read()
memory = []
cpu_start = cpu_seconds()

for i in range(presses):
    out = tempfile.mkdtemp(prefix="target.", dir=work)
    target = subprocess.Popen([f"{tests}/e2e-target", "--out", out, "--title", "e2e-target",
                               "--text", TEXT, "--select", "all"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ev = os.path.join(out, "events")
    wait(lambda: any(e[1] == "ready" for e in events(ev)) and focused() == "e2e-target", "the target")
    if clip_owner == "gtk":
        owner = subprocess.Popen([f"{tests}/e2e-clip-owner", "--out", os.path.join(out, "owner"),
                                  "--file", clip_file],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", clip_type, "-i",
                                  clip_file],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The program still owns the previous press's clipboard, the same content: only the
    # target's record of the owner change says the new owner has taken it. A large file
    # makes xclip slow to start, and a take after the hotkey would be the learner's own
    # copy during the flow.
    wait(lambda: any(x[1] == "clipboard-owner" for x in events(ev)) and offered(clip_type),
         "the user's clipboard")
    before = terminals()
    requests = len(fake_stamps())

    subprocess.run(["xdotool", "keydown", "ctrl+shift+c"], check=True)
    t_before = now_us()
    # C first: its release ends the hotkey's grab, so the target sees the modifiers
    # go up a few microseconds later, stamped by its own clock.
    subprocess.run(["xdotool", "keyup", "c", "keyup", "shift", "keyup", "ctrl"], check=True)
    release = now_us()

    def pasted():
        e = events(ev)
        try:
            v = next(n for n, x in enumerate(e) if x[1] == "key-press" and x[2] == "v C")
        except StopIteration:
            return None
        done = [x for x in e[v:] if x[1] == "changed" and x[2] == str(len(CORRECTED))]
        return (e, int(e[v][0]), int(done[0][0])) if done else None

    e, paste_key, changed = wait(pasted, "the corrected text in the target")
    # Asking for the clipboard while the program waits for the target's requests to
    # end would itself count as a request: the restore is seen through the owner
    # changes the target reports, and the content read once it has happened.
    def restored_at():
        owners = [int(x[0]) for x in events(ev) if x[1] == "clipboard-owner" and int(x[0]) > paste_key]
        return owners[0] if owners else None

    restored = wait(restored_at, "the clipboard to come back")
    if clipboard_bytes(clip_type) != clip_content:
        raise SystemExit("bench: the user's clipboard did not come back whole")
    wait(lambda: terminals() > before, "the flow's end")
    copy_key = next(int(x[0]) for x in e if x[1] == "key-press" and x[2] == "c C")
    # The grabbed C never reaches the target, but the modifiers that xdotool lets go
    # right after it do: their first release is the server's own stamp of the
    # hotkey's release, free of the driver's process start-up.
    modifier_up = [int(x[0]) for x in e
                   if x[1] == "key-release" and x[2].split()[0] in ("Control_L", "Shift_L")
                   and t_before <= int(x[0]) <= copy_key]
    # xdotool lets the keys go one by one, a few milliseconds apart: the flow can
    # send its chord only once the last of them is up. The time between the first
    # and the last release is the user's hold, not the program's work.
    last_up = release
    if modifier_up:
        release = min(modifier_up)
        last_up = max(modifier_up)
    owned = [int(x[0]) for x in e if x[1] == "clipboard-owner" and copy_key <= int(x[0]) <= paste_key]
    def answer_stamp():
        stamps = fake_stamps()
        return len(stamps) > requests and stamps[-1]["answeredUs"] is not None and stamps[-1]
    stamp = wait(answer_stamp, "the fake's stamps")
    received, answered = stamp["receivedUs"], stamp["answeredUs"]

    ms = lambda us: us / 1000.0
    samples["whole"].append(ms(changed - release))
    samples["to_copy"].append(ms(copy_key - release))
    samples["copy_to_request"].append(ms(received - copy_key))
    samples["model"].append(ms(answered - received))
    samples["answer_to_paste"].append(ms(paste_key - answered))
    samples["paste_to_text"].append(ms(changed - paste_key))
    samples["paste"].append(ms(changed - answered))
    samples["restore"].append(ms(restored - changed))
    samples["own"].append(ms((copy_key - last_up) + (received - copy_key) + (paste_key - answered)))
    samples["hold"].append(ms(last_up - release))
    samples["last_up_to_copy"].append(ms(copy_key - last_up))
    if owned:
        samples["target_copy"].append(ms(owned[0] - copy_key))
    samples["release_uncertainty"].append(ms(release - t_before))

    owner.terminate()
    owner.wait()
    target.terminate()
    target.wait()
    subprocess.run(["xdotool", "key", "Escape"])  # hides the card, if shown
    if i == 0 or (i + 1) % 100 == 0 or i + 1 == presses:
        memory.append((i + 1, rss_kib()))


cpu_end = cpu_seconds()


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))]


names = {
    "whole": "whole flow, hotkey release to corrected text in the target (goal < 100)",
    "own": "own work per flow: last modifier up to copy chord + copy chord to request + answer to paste chord (goal < 10)",
    "hold": "  modifiers' hold, first to last modifier release (the user's, not counted)",
    "last_up_to_copy": "  last modifier release to the simulated Ctrl+C in the target",
    "target_copy": "  simulated Ctrl+C to the target taking the clipboard (the target's own work)",
    "paste": "paste-back, model answer to corrected text in the target (goal < 50)",
    "restore": "restore delay, corrected text in the target to the user's clipboard back",
    "to_copy": "  release to the simulated Ctrl+C in the target",
    "copy_to_request": "  simulated Ctrl+C to the model request",
    "model": "  model (the fake answers at once)",
    "answer_to_paste": "  model answer to the simulated Ctrl+V in the target",
    "paste_to_text": "  simulated Ctrl+V to the text in the target",
    "release_uncertainty": "  (driver: keyup call to the release seen by the target)",
}
print(f"hotkey bench: {presses} presses, milliseconds, median / p95")
for key, label in names.items():
    v = samples[key]
    if not v:
        continue
    print(f"{statistics.median(v):8.1f} {p95(v):8.1f}  {label}")
if samples["whole"]:
    print(f"whole-flow {statistics.median(samples['whole']):.1f} {p95(samples['whole']):.1f}")
print(f"terminal records (flow and model call) across the log's files: {terminals()} "
      f"({len(archived)} rotated files)")
if cpu_start is not None and cpu_end is not None and presses:
    # Everything the program did along the run, serving the checks' reads included.
    print(f"program CPU per press: {(cpu_end - cpu_start) / presses:.3f} s")
    print(f"cpu-per-press {(cpu_end - cpu_start) / presses:.3f}")
if memory and memory[0][1] is not None:
    print("program memory (RSS, KiB) after press: " +
          ", ".join(f"{n}: {kib}" for n, kib in memory if kib is not None))
