"""A kelm-sim process driven line by line as the page drives Kelm: requests out on its input,
answers, events and window requests back on its output. The scripted sessions share it."""
import http.server
import json
import queue
import subprocess
import sys
import tempfile
import threading

SIM = sys.argv[1]
TIMEOUT = 60

REQUEST_LIMIT = 1 << 20


def check(cond, what):
    if not cond:
        raise SystemExit("check failed: " + what)


def anthropic_env(port):
    """A model service stand-in on loopback, spoken to as the Anthropic-style back end."""
    return {"LLM_PROVIDER": "anthropic", "ANTHROPIC_API_KEY": "sk-ant-session",
            "ANTHROPIC_MESSAGES_URL": f"http://127.0.0.1:{port}/v1/messages"}


class ModelStandIn(http.server.BaseHTTPRequestHandler):
    """A language-model service on loopback: each session's handler says what it answers."""

    def reply(self, status, body):
        data = json.dumps(body).encode()
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass  # the caller gave up on the call

    def log_message(self, *args):
        pass


def anthropic_reply(text):
    """An Anthropic-style message whose one text block is `text`."""
    return {"id": "msg_1", "type": "message", "role": "assistant", "model": "claude-sonnet-4-6",
            "content": [{"type": "text", "text": text}], "stop_reason": "end_turn",
            "usage": {"input_tokens": 10, "output_tokens": 5}}


class Session:
    """`env` adds to (or, with None, removes from) a quiet environment; with `keep_log` the
    process's log is kept for `finish` to answer."""

    def __init__(self, env=None, keep_log=False):
        self.data = tempfile.mkdtemp(prefix="kelm-sim-session-")
        env = {k: v for k, v in dict({"KELM_SIM_DATA": self.data, "APPDATA": self.data,
                                      "KELM_LOG": "warn", "PATH": "/usr/bin:/bin",
                                      "NO_COLOR": "1",
                                      "KELM_MAX_REQUEST_BYTES": str(REQUEST_LIMIT)},
                                     **(env or {})).items() if v is not None}
        self.proc = subprocess.Popen(
            [SIM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE if keep_log else subprocess.DEVNULL, text=True, env=env)
        self.lines = queue.Queue()
        self.events = []
        self.windows = []
        self.answers = {}
        self.log = []
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        self.log_reader = None
        if keep_log:
            self.log_reader = threading.Thread(target=lambda: self.log.extend(self.proc.stderr),
                                               daemon=True)
            self.log_reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def pump(self):
        """Files the next line of output as an answer, an event or a window request."""
        msg = self.lines.get(timeout=TIMEOUT)
        if msg is None:
            raise SystemExit("kelm-sim ended early")
        if "event" in msg:
            self.events.append(msg)
        elif "window" in msg:
            self.windows.append(msg["window"])
        else:
            self.answers[msg["id"]] = msg

    def _take(self, want):
        while want not in self.answers:
            self.pump()
        return self.answers.pop(want)

    def wait_event(self, name, after=0):
        """Every event of that name after the first `after` events, waiting for the first: a
        run's last event may still be on its way when wait_idle answers."""
        while not any(e["event"] == name for e in self.events[after:]):
            self.pump()
        return [e for e in self.events[after:] if e["event"] == name]

    def raw(self, line, want):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self._take(want)

    def send(self, kind, name, args=None):
        """Sends a request without waiting; answers its id."""
        rid = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": rid, kind: name, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        return rid

    def call(self, kind, name, args=None):
        """The whole answer, whether it succeeded or not."""
        return self._take(self.send(kind, name, args))

    def request(self, kind, name, args=None):
        answer = self.call(kind, name, args)
        if not answer["ok"]:
            raise SystemExit(f"{kind} {name} failed: {answer['error']}")
        return answer["value"]

    def invoke(self, name, args=None):
        return self.request("invoke", name, args)

    def sim(self, name, args=None):
        return self.request("sim", name, args)

    def finish(self):
        """Ends the session as the page going away does; answers the log it kept."""
        self.proc.stdin.close()
        self.proc.wait(timeout=TIMEOUT)
        # The process has ended, but its last lines may still be in the pipe, unread: on a loaded
        # machine the reader comes to them later.
        if self.log_reader:
            self.log_reader.join(timeout=TIMEOUT)
        return "".join(self.log)
