"""Waits for EXACT in kelm-sim: they pend without spinning a core, answer when EXACT appears or
their time-out passes, and the end of the input ends the process with a wait still pending."""
import json
import os
import subprocess
import sys
import threading
import time

SIM = sys.argv[1]
LARGEST = 2**63 - 1
BOUND = 60


def check(cond, what):
    if not cond:
        raise SystemExit("check failed: " + what)


def wakes(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                total += next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt"))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


proc = subprocess.Popen([SIM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True, env={**os.environ, "KELM_LOG": "off"})
answers = {}
arrived = threading.Condition()


def read():
    for line in proc.stdout:
        message = json.loads(line)
        if "id" in message:
            with arrived:
                answers[message["id"]] = message
                arrived.notify_all()


threading.Thread(target=read, daemon=True).start()


def send(request):
    proc.stdin.write(json.dumps(request) + "\n")
    proc.stdin.flush()


def answer(id):
    with arrived:
        check(arrived.wait_for(lambda: id in answers, BOUND), f"an answer to {id}")
        return answers[id]


send({"id": 1, "invoke": "wait_for_exact_pms", "args": {"timeoutSecs": LARGEST}})
send({"id": 2, "invoke": "wait_for_exact_pms", "args": {"timeoutSecs": 2}})
check(answer(2) == {"id": 2, "ok": False,
                    "error": "Exact PMS not found: Exact PMS not found within timeout"},
      "a 2 s wait times out")
send({"id": 3, "invoke": "check_api_key"})
check(answer(3)["ok"], "another call is answered beside the wait")
send({"id": 4, "invoke": "wait_for_exact_pms", "args": {"timeoutSecs": 600}})
send({"id": 5, "sim": "exact.start"})
for id in (1, 4):
    check(answer(id)["ok"] and answer(id)["value"]["process_name"] == "Exact.exe",
          f"wait {id} finds EXACT once it starts")
send({"id": 6, "sim": "window.destroy", "args": {"hwnd": answer(5)["value"]["hwnd"]}})
answer(6)

# The largest wait, pending: its CPU and wake-ups over a few seconds.
send({"id": 7, "invoke": "wait_for_exact_pms", "args": {"timeoutSecs": LARGEST}})
cpu0, wakes0, t0 = cpu_seconds(proc.pid), wakes(proc.pid), time.monotonic()
time.sleep(3)
span = time.monotonic() - t0
share = (cpu_seconds(proc.pid) - cpu0) / span
rate = (wakes(proc.pid) - wakes0) / span
print(f"CPU while waiting: {100 * share:.2f} % of a core, {rate:.0f} wake-ups a second", flush=True)
# kelm-sim's clock runs a pending timer 50 times faster than real time, in 10 ms slices: about a
# hundred wake-ups a second, whatever the build's speed. A poll far shorter than the wait's shows
# as thousands of them; a spin as CPU with few. A sanitizer tree's searches cost several times a
# plain build's (8.7 % of a core was seen on a slow machine), so its CPU bound is looser.
cpu_bound = 0.25 if os.environ.get("KELM_SIM_INSTRUMENTED") == "1" else 0.05
check(rate < 500, f"the pending waits wake {rate:.0f} times a second")
check(share < cpu_bound, f"the pending waits use {100 * share:.1f} % of a core")
check(7 not in answers, "the largest wait still pends")

closed = time.monotonic()
proc.stdin.close()
try:
    proc.wait(BOUND)
except subprocess.TimeoutExpired:
    proc.kill()
    raise SystemExit("check failed: kelm-sim still runs after its input closed")
print(f"ended {time.monotonic() - closed:.2f} s after its input closed, status {proc.returncode}")
check(proc.returncode == 0, "kelm-sim ends with status 0")
check(answer(7) == {"id": 7, "ok": False, "error": "Exact PMS not found: the program is ending"},
      "the pending wait is answered with the program's end")
print("exact wait session: ok")
