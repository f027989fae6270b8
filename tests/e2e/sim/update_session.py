"""Updates through kelm-sim with a test key made by tools/test-update and loopback servers: the
package is written only into a folder of its own and started from there, a version holding a
path and an old signed package offered as new are refused, downloads that are too large, stall,
take too long or sit on another host end with a clear text, and a download can be cancelled.
Times and peak memory are measured and printed; memory must stay under twice the size limit.
Exits non-zero on the first difference."""
import http.server
import json
import os
import queue
import re
import stat
import subprocess
import sys
import tempfile
import threading
import time

SIM = sys.argv[1]
ROOT = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(ROOT, "..", "..", "..", "tools", "test-update", "make_test_update.py")
LIMIT = 32 * 1024 * 1024
SERVE_FOR = 60  # no reply of the server runs longer than this


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        self.files = {}  # path -> bytes
        self.seen = []
        super().__init__(("127.0.0.1", 0), Handler)

    def url(self, host="127.0.0.1"):
        return "http://{}:{}".format(host, self.server_address[1])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def head(self, length=None):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()

    def do_GET(self):
        self.server.seen.append(self.path)
        end = time.monotonic() + SERVE_FOR
        try:
            if self.path in self.server.files:
                body = self.server.files[self.path]
                self.head(len(body))
                self.wfile.write(body)
            elif self.path == "/big.exe":  # declares a gigabyte, then waits
                self.head(1 << 30)
                while time.monotonic() < end:
                    time.sleep(0.2)
            elif self.path == "/endless.exe":  # no declared length, never ends
                self.head()
                chunk = b"\0" * 65536
                sent = 0
                while time.monotonic() < end and sent < 8 * LIMIT:
                    self.wfile.write(chunk)
                    sent += len(chunk)
            elif self.path == "/stall.exe":  # a little, then nothing
                self.head(100000)
                self.wfile.write(b"MZ" * 50)
                self.wfile.flush()
                while time.monotonic() < end:
                    time.sleep(0.2)
            elif self.path == "/trickle.exe":  # a byte every 100 ms
                self.head(100000)
                while time.monotonic() < end:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.1)
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Sim:
    def __init__(self, env):
        self.proc = subprocess.Popen([SIM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.answers = queue.Queue()
        self.received = {}
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self.proc.stderr.read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            if "id" in message:
                self.answers.put(message)

    def send(self, invoke=None, sim=None, args=None):
        i = self.next_id
        self.next_id += 1
        request = {"id": i, "args": args or {}}
        request["invoke" if invoke else "sim"] = invoke or sim
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        return i

    def wait(self, i, timeout=120):
        deadline = time.monotonic() + timeout
        while i not in self.received:
            answer = self.answers.get(timeout=max(0.1, deadline - time.monotonic()))
            self.received[answer["id"]] = answer
        return self.received.pop(i)

    def call(self, invoke=None, sim=None, args=None):
        return self.wait(self.send(invoke, sim, args))

    def memory(self):
        fields = {}
        with open("/proc/{}/status".format(self.proc.pid)) as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("VmRSS", "VmHWM"):
                    fields[name] = int(value.split()[0]) * 1024
        return fields

    def close(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


failures = []


def expect(condition, what, fatal=False):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
        if fatal:
            sys.exit(1)


def package_folders(tmp):
    return sorted(n for n in os.listdir(tmp) if re.fullmatch(r"kelm-update-[0-9a-f]{16}", n))


def main():
    work = tempfile.mkdtemp(prefix="kelm-sim-update-")
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    package = os.urandom(300000) + b"the new program"
    package_path = os.path.join(work, "kelm.exe")
    with open(package_path, "wb") as f:
        f.write(package)
    key_dir = os.path.join(work, "key")
    server.files["/kelm.exe"] = package

    def manifest(name, version, file_name="kelm.exe", signed_version=None, host="127.0.0.1"):
        out = os.path.join(work, name)
        args = [sys.executable, TOOL, out, "--package", package_path, "--version", version,
                "--base-url", server.url(host), "--key-dir", key_dir, "--file-name", file_name,
                "--platform", "linux-x86_64"]
        if signed_version:
            args += ["--signed-version", signed_version]
        subprocess.run(args, check=True, capture_output=True)
        with open(os.path.join(out, "latest.json"), "rb") as f:
            server.files["/" + name + ".json"] = f.read()
        with open(os.path.join(out, "key.pub.b64")) as f:
            return f.read().strip()

    def start(name, tmp, **settings):
        data = os.path.join(work, "data-" + name)
        os.makedirs(data, exist_ok=True)
        env = {"KELM_SIM_DATA": data, "APPDATA": data, "KELM_LOG": "error",
               "PATH": "/usr/bin:/bin", "TMPDIR": tmp,
               "KELM_SIM_UPDATE_ENDPOINT": server.url() + "/" + name + ".json",
               "KELM_SIM_UPDATE_PUBKEY": pubkey,
               "KELM_SIM_UPDATE_MAX_BYTES": str(LIMIT)}
        env.update({k: str(v) for k, v in settings.items()})
        return Sim(env)

    # The installed update: a fixed name in a private folder, started to wait for the program.
    pubkey = manifest("good", "0.2.0")
    tmp = tempfile.mkdtemp(dir=work, prefix="tmp-")
    sim = start("good", tmp)
    offer = sim.call("plugin:updater|check", args={"timeout": 25000})
    expect(offer["ok"] and offer["value"]["version"] == "0.2.0", "good: offered: {}".format(offer), True)
    done = sim.call("plugin:updater|download_and_install", args={"rid": offer["value"]["rid"]})
    expect(done["ok"], "good: installed: {}".format(done))
    launched = sim.call(sim="launched")["value"]
    sim.close()
    expect(len(launched) == 1, "good: one installer started: {}".format(launched))
    folders = package_folders(tmp)
    expect(os.listdir(tmp) == folders and len(folders) == 1,
           "good: only the private folder in the temporary folder: {}".format(os.listdir(tmp)))
    if launched and folders:
        folder = os.path.join(tmp, folders[0])
        expect(launched[0]["command_line"].startswith(os.path.join(folder, "kelm-update.exe")),
               "good: started from the private folder: {}".format(launched[0]))
        expect("/S /WAIT={}".format(sim.proc.pid) in launched[0]["command_line"],
               "good: silent, waiting for the program: {}".format(launched[0]))
        expect(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, "good: folder is the user's only")
        with open(os.path.join(folder, "kelm-update.exe"), "rb") as f:
            expect(f.read() == package, "good: the verified package was written")
    # The next start deletes the installed package.
    again = start("good", tmp)
    again.call(sim="clock.now")
    again.close()
    expect(package_folders(tmp) == [], "good: package deleted at the next start: {}".format(
        os.listdir(tmp)))

    def refused(name, expected, command="plugin:updater|download_and_install", **settings):
        """Runs check and the command; answers the command's failure, time and peak growth."""
        tmp = tempfile.mkdtemp(dir=work, prefix="tmp-")
        sim = start(name, tmp, **settings)
        offer = sim.call("plugin:updater|check", args={"timeout": 25000})
        if not offer["ok"]:
            error, took, growth = offer["error"], 0.0, 0
        else:
            before = sim.memory()
            began = time.monotonic()
            answer = sim.call(command, args={"rid": offer["value"]["rid"]})
            took = time.monotonic() - began
            growth = sim.memory()["VmHWM"] - before["VmRSS"]
            error = "" if answer["ok"] else answer["error"]
        launched = sim.call(sim="launched")["value"]
        sim.close()
        expect(re.search(expected, error), "{}: error {!r} !~ {!r}".format(name, error, expected))
        expect(launched == [], "{}: nothing started: {}".format(name, launched))
        expect(package_folders(tmp) == [], "{}: nothing written".format(name))
        print("{}: {!r} after {:.2f} s, peak memory growth {:.1f} MiB (limit {} MiB)".format(
            name, error, took, growth / 2**20, LIMIT >> 20))
        return growth

    manifest("path", "0.2.0+x/../../../evil")
    refused("path", r"^invalid version `0\.2\.0\+x/\.\./\.\./\.\./evil`$")
    manifest("rollback", "9.9.9", signed_version="0.1.3")
    refused("rollback", r"^the update package is signed for version 0\.1\.3, not for the "
                        r"offered 9\.9\.9$")
    manifest("offhost", "0.2.0", host="localhost")
    refused("offhost", r"^the update package is on the host `localhost`, which is neither")
    manifest("big", "0.2.0", file_name="big.exe")
    refused("big", r"^the update package could not be downloaded: the answer is larger than "
                   r"the limit of {} bytes$".format(LIMIT))
    manifest("endless", "0.2.0", file_name="endless.exe")
    growth = refused("endless", r"^the update package could not be downloaded: the answer is "
                                r"larger than the limit of {} bytes$".format(LIMIT))
    expect(growth < 2 * LIMIT, "endless: peak memory growth {} under twice the limit".format(growth))
    manifest("stall", "0.2.0", file_name="stall.exe")
    refused("stall", r"^the update package could not be downloaded: nothing arrived for 1500 ms$",
            KELM_SIM_UPDATE_STALL_MS=1500)
    manifest("slow", "0.2.0", file_name="trickle.exe")
    refused("slow", r"^the update package could not be downloaded: .*(Timeout|timed out)",
            KELM_SIM_UPDATE_TOTAL_MS=3000)

    # A cancel ends a running download.
    manifest("cancel", "0.2.0", file_name="trickle.exe")
    tmp = tempfile.mkdtemp(dir=work, prefix="tmp-")
    sim = start("cancel", tmp)
    offer = sim.call("plugin:updater|check", args={"timeout": 25000})
    expect(offer["ok"], "cancel: offered: {}".format(offer), True)
    seen = len(server.seen)
    download = sim.send("plugin:updater|download_and_install", args={"rid": offer["value"]["rid"]})
    while len(server.seen) == seen:
        time.sleep(0.05)
    time.sleep(0.5)
    began = time.monotonic()
    cancel = sim.call("plugin:updater|cancel", args={"rid": offer["value"]["rid"]})
    answer = sim.wait(download)
    took = time.monotonic() - began
    launched = sim.call(sim="launched")["value"]
    sim.close()
    expect(cancel["ok"], "cancel: answered: {}".format(cancel))
    expect(not answer["ok"] and answer["error"] == "the update download was cancelled",
           "cancel: download ended: {}".format(answer))
    expect(launched == [] and package_folders(tmp) == [], "cancel: nothing started or written")
    print("cancel: {!r} {:.2f} s after the cancel".format(answer.get("error"), took))

    server.shutdown()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
