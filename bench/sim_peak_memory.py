"""Peak resident memory of kelm-sim while many calls are in flight at once: 1,000
capture_window_screenshot calls of EXACT's window, and 1,000 execute_task calls whose model calls
a slow stand-in service answers. Usage: sim_peak_memory.py KELM_SIM [CALLS]. Prints the peak of
each in MB, read from the process's VmHWM; compare figures of one machine only."""
import http.server
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "sim"))
from sim_session import ModelStandIn, Session, anthropic_env, anthropic_reply  # noqa: E402

CALLS = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
ANALYSIS = json.dumps({
    "target_application": {"name": "EXACT", "app_type": "custom"},
    "task_summary": "work in EXACT", "requires_app_launch": False, "initial_steps": [],
    "confidence": 0.9,
})
DONE = json.dumps({"reasoning": "done", "confidence": 0.9,
                   "action": {"type": "done", "result": "finished"}})


class SlowModel(ModelStandIn):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        time.sleep(0.5)
        self.reply(200, anthropic_reply(DONE if "image" in body else ANALYSIS))


def peak_mb(session):
    with open(f"/proc/{session.proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return -1


def flood(session, name, args):
    ids = [session.send("invoke", name, args) for _ in range(CALLS)]
    answers = [session._take(i) for i in ids]
    return sum(1 for a in answers if a["ok"]), answers


def main():
    s = Session()
    s.sim("exact.start")
    hwnd = s.invoke("check_exact_status")["hwnd"]
    base = peak_mb(s)
    ok, _ = flood(s, "capture_window_screenshot", {"hwnd": hwnd})
    print(f"capture_window_screenshot x{CALLS}: {ok} answered ok, peak {peak_mb(s)} MB "
          f"(at start {base} MB)")
    s.finish()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowModel)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    s = Session(anthropic_env(server.server_address[1]))
    s.sim("exact.start")
    base = peak_mb(s)
    ok, answers = flood(s, "execute_task", {"task": "work in EXACT"})
    errors = sorted({a.get("error", "") for a in answers if not a["ok"]})
    print(f"execute_task x{CALLS}: {ok} answered ok, peak {peak_mb(s)} MB (at start {base} MB); "
          f"errors: {errors[:3]}")
    s.finish()
    server.shutdown()


main()
