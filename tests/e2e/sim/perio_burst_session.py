"""A burst of perio parses at once through kelm-sim, against a model stand-in that holds every
call until the burst is in: the process's threads stay within the runtime's ceilings, every
call is answered, and the threads go once the calls have ended. Prints the peak thread count and
the count 10 s after the last answer for each burst."""
import http.server
import json
import sys
import threading
import time

from sim_session import ModelStandIn, Session, anthropic_env, anthropic_reply, check

# The runtime's two pools at their ceilings, the timer's thread, the main thread and a little room
# for the system's.
THREAD_BOUND = 256 + 64 + 4
# Once every call has ended, idle threads retire after the keep-alive (10 s).
QUIET_THREADS = 4
BOUND = 120
CHART = {"sections": [], "mobility": [], "missing_teeth": []}


class HeldModel(ModelStandIn):
    release = threading.Event()
    lock = threading.Lock()
    in_flight = 0

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with HeldModel.lock:
            HeldModel.in_flight += 1
        HeldModel.release.wait(BOUND)
        self.reply(200, anthropic_reply(json.dumps(CHART)))


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


def poll(cond, what):
    end = time.monotonic() + BOUND
    while not cond():
        check(time.monotonic() < end, what)
        time.sleep(0.01)


def burst(port, calls):
    HeldModel.release.clear()
    HeldModel.in_flight = 0
    s = Session(anthropic_env(port))
    pid = s.proc.pid
    peak = [threads_of(pid)]
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            try:
                peak[0] = max(peak[0], threads_of(pid))
            except (FileNotFoundError, ProcessLookupError, StopIteration):
                return
            time.sleep(0.002)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    lines = "".join(json.dumps({"id": i, "invoke": "parse_perio_transcript",
                                "args": {"transcript": f"upper right {i}",
                                         "appointmentId": None}}) + "\n"
                    for i in range(1, calls + 1))
    s.proc.stdin.write(lines)
    s.proc.stdin.flush()
    s.next_id = calls + 1
    # Every call the model gate does not hold is answered at once; the held ones (8 running, 64
    # waiting) wait for the stand-in.
    end = time.monotonic() + BOUND
    while time.monotonic() < end and (HeldModel.in_flight < 8 or len(s.answers) < calls - 72):
        if s.lines.empty():
            time.sleep(0.01)
        else:
            s.pump()
    HeldModel.release.set()
    for i in range(1, calls + 1):
        s._take(i)
    sampling.set()
    sampler.join()
    last = time.monotonic()
    time.sleep(max(0.0, last + 10 - time.monotonic()))
    later = threads_of(pid)
    poll(lambda: threads_of(pid) <= QUIET_THREADS,
         f"{calls} calls: {threads_of(pid)} threads left after the calls ended")
    s.finish()
    check(s.proc.returncode == 0, f"kelm-sim ended with {s.proc.returncode}")
    print(f"{calls} calls at once: peak {peak[0]} threads, {later} threads 10 s after the last "
          f"answer")
    check(peak[0] <= THREAD_BOUND, f"{calls} calls: {peak[0]} threads, above {THREAD_BOUND}")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HeldModel)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        for calls in (300, 1000):
            burst(server.server_address[1], calls)
    finally:
        HeldModel.release.set()
        server.shutdown()
    sys.stdout.flush()


if __name__ == "__main__":
    main()
