"""A scripted kelm-sim session of the desktop agent: a stand-in language-model service on
loopback answers each task with a launch_app action, or with a task analysis that names the
program to launch, and the session's launch log shows what the desktop was asked to start. A
program name that hides a second command, a script, shortcut, share, address or variable in place
of a program, or arguments for a program that would run them as commands, start nothing; what is
started is a program found by name or path and carries only what the model asked for. Exits
non-zero on the first difference."""
import http.server
import json
import queue
import threading

from sim_session import TIMEOUT, ModelStandIn, Session, anthropic_env, anthropic_reply, check

replies = queue.Queue()


class Model(ModelStandIn):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply(200, anthropic_reply(replies.get(timeout=TIMEOUT)))


def step(action):
    return json.dumps({"reasoning": "asked", "confidence": 0.9, "action": action})


ANALYSIS = json.dumps({
    "target_application": {"name": "EXACT", "app_type": "custom"},
    "task_summary": "start a program", "requires_app_launch": False, "initial_steps": [],
    "confidence": 0.9,
})

NOT_LISTED = ("Refusing to start {} with arguments: it is not one of the applications that only "
              "open the documents or addresses they are given")
NOT_A_PROGRAM = ("Refusing to start {} ({}): only a program name, or the full path of a program "
                 "(.exe) on a local drive, is started")
BAD_NAME = ("Refusing to start {}: a program name cannot hold a double quote or a control "
            "character")

# Program texts that are not a program of this machine: (executable, arguments).
NOT_PROGRAMS = [
    ("C:\\Temp\\setup.bat", None),
    ("run.cmd", None),
    ("C:\\Users\\Public\\Desktop\\Notepad.lnk", None),
    ("site.url", None),
    ("C:\\Temp\\page.hta", None),
    ("\\\\server\\share\\notepad.exe", "a.txt"),
    ("ms-msdt:/id PCWDiagnostic", None),
    ("search-ms:query=x", None),
    ("%COMSPEC%", None),
    ("notepad.exe:hidden", None),
]

# Programs in the Downloads and temporary folders, named through the 8.3 names the desktop's disk
# gives them (its user's folder, Downloads and Temp), with a final dot that Windows drops, or
# reached through links that lead round in a loop: none is started.
FETCHED = [
    "C:\\Users\\sim\\DOWNLO~1\\notepad.exe",
    "C:\\Users\\SIM~1\\Downloads\\notepad.exe",
    "C:\\Users\\sim\\AppData\\Local\\TEMP~1\\notepad.exe",
    "C:\\Users\\sim\\DOWNLO~1.\\notepad.exe",
]
LOOP = "C:\\Tools\\Loop\\notepad.exe"
UNRESOLVED = ("Failed to launch Tool: The name of the file cannot be resolved by the system. "
              "(os error 1921)")
# A short name outside those folders is no reason to refuse.
ELSEWHERE = "C:\\Users\\SIM~1\\Desktop\\notepad.exe"

# What the model asks for; the error the task ends with (None: it got as far as a start); the
# shell executes asked for, as (file, parameters).
CASES = [
    *[(dict({"app_name": "Tool", "executable": exe}, **({"arguments": a} if a else {})),
       NOT_A_PROGRAM.format("Tool", exe), []) for exe, a in NOT_PROGRAMS],
    ({"app_name": "Command Prompt", "executable": 'cmd" /c "del C:\\x'},
     BAD_NAME.format("Command Prompt"), []),
    ({"app_name": 'cmd" /c "calc'}, BAD_NAME.format('cmd" /c "calc'), []),
    ({"app_name": "Notes", "executable": "notepad\r\ncalc"}, BAD_NAME.format("Notes"), []),
    ({"app_name": "Terminal", "arguments": "cmd /c del C:\\x"}, NOT_LISTED.format("wt"), []),
    ({"app_name": "Command Prompt", "arguments": "/c del x"}, NOT_LISTED.format("cmd"), []),
    ({"app_name": "S", "executable": "wscript", "arguments": "C:\\x.vbs"},
     NOT_LISTED.format("wscript"), []),
    ({"app_name": "R", "executable": "rundll32", "arguments": "shell32.dll,ShellExec_RunDLL calc"},
     NOT_LISTED.format("rundll32"), []),
    ({"app_name": "Chrome", "arguments": '--gpu-launcher="cmd /c calc" https://example.com'},
     "Refusing to start chrome with the argument --gpu-launcher=cmd /c calc: switches are not "
     "passed on, only documents and addresses", []),
    *[({"app_name": "Tool", "executable": exe}, NOT_A_PROGRAM.format("Tool", exe), [])
      for exe in FETCHED],
    ({"app_name": "Tool", "executable": LOOP}, UNRESOLVED, []),
    ({"app_name": "Tool", "executable": ELSEWHERE}, None, [(ELSEWHERE, "")]),
    ({"app_name": "Terminal"}, None, [("C:\\Windows\\system32\\wt.exe", "")]),
    ({"app_name": "Notepad", "executable": "", "arguments": '"C:\\My Notes\\a.txt" & calc'},
     None, [("C:\\Windows\\system32\\notepad.exe", '"C:\\My Notes\\a.txt" & calc')]),
    ({"app_name": "Chrome", "arguments": "https://example.com"}, None,
     [('"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"', "https://example.com")]),
]


def launched_since(s, seen):
    launched = s.call("sim", "launched")["value"]
    return launched[seen:], len(launched)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    s = Session(anthropic_env(server.server_address[1]))
    answer = s.call("sim", "exact.start")
    check(answer["ok"], f"EXACT starts: {answer}")
    s.sim("path.link", {"path": "C:\\Tools\\Loop", "target": "C:\\Tools\\Pool"})
    s.sim("path.link", {"path": "C:\\Tools\\Pool", "target": "C:\\Tools\\Loop"})

    seen = 0
    for action, error, starts in CASES:
        replies.put(ANALYSIS)
        replies.put(step(dict(action, type="launch_app")))
        replies.put(step({"type": "done", "result": "started"}))
        answer = s.call("invoke", "execute_task", {"task": "start it"})
        if error is not None:
            check(not answer["ok"] and answer["error"] == "System error: " + error,
                  f"{action}: {answer}")
        new, seen = launched_since(s, seen)
        shell = [(r["command_line"], r["application_name"]) for r in new
                 if r["via"] == "shell_execute"]
        direct = [r for r in new if r["via"] == "create_process"]
        want = [((f + " " + p) if p else f, None) for f, p in starts]
        check(shell == want, f"{action}: shell executes {shell}, expected {want}")
        # Nothing is registered on this desktop, so nothing is found to start directly.
        check(direct == [], f"{action}: direct starts {direct}")
        # Drain what the task did not ask for.
        while not replies.empty():
            replies.get()

    # The task analysis names the program to launch: the same texts start nothing.
    for exe, _ in NOT_PROGRAMS:
        replies.put(json.dumps({
            "target_application": {"name": "Tool", "executable": exe, "app_type": "custom"},
            "task_summary": "start a program", "requires_app_launch": True,
            "initial_steps": [], "confidence": 0.9,
        }))
        answer = s.call("invoke", "execute_task", {"task": "start it"})
        want = ("App 'Tool' not installed or could not be launched: System error: "
                + NOT_A_PROGRAM.format("Tool", exe))
        check(not answer["ok"] and answer["error"] == want, f"analysis {exe}: {answer}")
        new, seen = launched_since(s, seen)
        check(new == [], f"analysis {exe}: launched {new}")
        while not replies.empty():
            replies.get()

    s.finish()
    server.shutdown()
    print("kelm-sim agent session: no launch could carry a second command")


if __name__ == "__main__":
    main()
