"""kelm-sim sessions on what reaches the daily log file: texts from outside (an execution id the
page sends to `cancel_workflow`, the text of a message box of EXACT's) cannot write a line of
their own, so every line of the file begins with its time stamp; and at the debug level a chart
run for a patient whose name and date of birth EXACT's title shows, with the request, the
dictation and the model's replies naming them too, leaves neither in the log, while the page
still hears whose file the keys go to. Exits non-zero on the first difference."""
import http.server
import json
import pathlib
import re
import threading

from perio_integrity_session import complete_after, start, upper_chart
from perio_hold_session import UPPER
from sim_session import ModelStandIn, Session, anthropic_env, anthropic_reply, check

PATIENT = "Quintessa Vandermolen-Ekwueme"
BIRTH = "29/02/1964"
# Every form a name may be written in by the program or a reply.
NAMES = [PATIENT, "Quintessa", "Vandermolen", "Ekwueme", BIRTH]
CHART = upper_chart(UPPER, [])
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +(ERROR|WARN|INFO|DEBUG|TRACE) ")


class Model(ModelStandIn):
    """Classifies every request as the perio workflow, and answers every reply naming the
    patient, as a model that repeats what it was told does."""

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if "Available workflows" in body:
            text = json.dumps({"workflow_id": "system-perio-charting", "confidence": 0.9,
                               "reasoning": f"the user asks to chart {PATIENT}"})
        elif "Required variables" in body:
            text = json.dumps({"raw_transcription": f"perio for {PATIENT}"})
        else:
            text = json.dumps(dict(CHART, warnings=[f"{PATIENT} ({BIRTH}) was said, not charted"]))
        self.reply(200, anthropic_reply(text))


def log_of(s):
    """The day's log file of the ended session, one file."""
    files = sorted((pathlib.Path(s.data) / "kelm" / "debug").glob("kelm.log.*"))
    check(len(files) == 1, f"one daily file: {files}")
    return files[0].read_text(encoding="utf-8")


def check_lines(text, what):
    lines = text.splitlines()
    check(lines, f"{what}: lines were written")
    for line in lines:
        check(STAMP.match(line), f"{what}: a line without its time stamp: {line!r}")


def forged_cancel():
    """At the default level: an execution id holding a line break and a whole log line."""
    s = Session({"KELM_LOG": None, "KELM_SIM_LOG_FILE": "1"}, keep_log=True)
    forged = "FORGED 2026-01-01T00:00:00.000000Z  INFO kelm_lib: cancelled for someone"
    check(s.invoke("cancel_workflow", {"executionId": f"gone\n{forged}\r\n\u2028\x1b[2J"})
          is None, "the cancel answers")
    console = s.finish()
    written = log_of(s)
    for what, text in (("file", written), ("console", console)):
        check_lines(text, what)
        check(f"Cancelling execution: gone\\n{forged}\\r\\n\\u2028\\x1b[2J" in text,
              f"{what}: the id is written escaped on its own line:\n{text}")


def debug_chart_runs(port):
    s = Session(dict(anthropic_env(port), KELM_LOG="debug", KELM_SIM_LOG_FILE="1"),
                keep_log=True)
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": PATIENT, "missing_teeth": [], "date_of_birth": BIRTH})
    status = s.invoke("check_exact_status")
    check(status["patient_display_name"] == PATIENT, f"the page hears the patient: {status}")
    matched = s.invoke("match_system_command", {"input": f"chart the perio for {PATIENT}"})
    check(matched["matched"], f"the request matches the perio workflow: {matched}")
    chart = s.invoke("parse_perio_transcript",
                     {"transcript": f"Perio for {PATIENT}, born {BIRTH}. Upper buccal ...",
                      "appointmentId": "appointment-1"})
    check(chart["sections"], f"the dictation is read: {chart}")

    seen = len(s.events)
    check(start(s, chart, exact_patient=PATIENT, exact_patient_dob=BIRTH)["ok"], "the run starts")
    s.sim("wait_idle")
    done = complete_after(s, seen)
    check(done["success"], f"the chart is saved: {done}")
    said = [e["payload"]["text"] for e in s.events[seen:] if e["event"] == "workflow:thinking"]
    check(any(PATIENT in t for t in said), f"the page hears whose file it is: {said}")

    # A box whose text names the patient and holds a whole line, as the run looks for "OK".
    box = f"Recall due\nFORGED  INFO kelm_lib: box for {PATIENT}, born {BIRTH}"
    s.sim("exact.message_box_at_ok", {"message": box})
    seen = len(s.events)
    check(start(s, chart, exact_patient=PATIENT, exact_patient_dob=BIRTH)["ok"], "it starts")
    s.sim("wait_idle")
    failed = complete_after(s, seen)
    check(not failed["success"] and box in failed["error"], f"the page hears the box: {failed}")
    console = s.finish()

    written = log_of(s)
    for what, text in (("file", written), ("console", console)):
        check_lines(text, what)
        check(" DEBUG " in text and "[thinking] " in text, f"{what}: debug lines are written")
        for name in NAMES:
            check(name not in text, f"{what}: {name!r} in the debug log:\n" + "\n".join(
                line for line in text.splitlines() if name in line))


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        forged_cancel()
        debug_chart_runs(server.server_address[1])
    finally:
        server.shutdown()
    print("kelm-sim log lines session: no line forged, no patient named")


if __name__ == "__main__":
    main()
