"""The shell operations each window may call, asked of kelm-sim as the page asks them: the
main window may check for updates and restart, only the overlay may start a window drag, and a
window of any other label may call none of them. Exits non-zero on the first difference."""
import json
import subprocess
import sys
import tempfile

SIM = sys.argv[1]

# (window, operation, args, granted)
CASES = [
    ("main", "plugin:updater|check", {"timeout": 25000}, True),
    ("main", "plugin:updater|download_and_install", {"rid": 1}, True),
    ("main", "plugin:process|restart", {}, True),
    ("main", "plugin:window|close", {"label": "main"}, True),
    ("main", "plugin:window|start_dragging", {"label": "main"}, False),
    ("main", "plugin:window|set_title", {"label": "main", "value": "x"}, False),
    ("progress-overlay", "plugin:window|start_dragging", {"label": "progress-overlay"}, True),
    ("progress-overlay", "plugin:updater|check", {"timeout": 25000}, True),
    ("progress-overlay", "plugin:process|restart", {}, True),
    ("other", "plugin:updater|check", {"timeout": 25000}, False),
    ("other", "plugin:process|restart", {}, False),
    ("other", "plugin:window|start_dragging", {"label": "other"}, False),
]


def main():
    data = tempfile.mkdtemp(prefix="kelm-sim-grants-")
    requests = "".join(
        json.dumps({"id": i, "invoke": op, "args": args, "window": window}) + "\n"
        for i, (window, op, args, _) in enumerate(CASES, start=1)
    )
    done = subprocess.run([SIM], input=requests, capture_output=True, text=True, timeout=90,
                          env={"KELM_SIM_DATA": data, "APPDATA": data, "KELM_LOG": "error",
                               "PATH": "/usr/bin:/bin"})
    answers = {}
    for line in done.stdout.splitlines():
        message = json.loads(line)
        if "id" in message:
            answers[message["id"]] = message
    failures = []
    for i, (window, op, _, granted) in enumerate(CASES, start=1):
        answer = answers.get(i)
        if answer is None:
            failures.append(f"{window} {op}: no answer")
            continue
        refusal = f"{op} not allowed for window `{window}`"
        refused = not answer["ok"] and refusal in answer.get("error", "")
        if refused == granted:
            failures.append(f"{window} {op}: expected {'granted' if granted else 'refused'}, got {answer}")
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
