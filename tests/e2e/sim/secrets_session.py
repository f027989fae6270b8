"""kelm-sim sessions on the default log level with a stand-in model service on loopback.

1. Keys in echoed errors: the stand-in refuses every call with a body that repeats the request's
   path, query and headers, as some services and proxies do. For the Gemini-style back end (key
   in the query) and the Anthropic-style one (key in a header), neither the page's answer nor the
   log holds the key, as written or query-escaped.
2. Health data in everyday logs: the stand-in reads a dictation into a chart and the perio
   workflow enters it into EXACT for a named patient; the log holds neither the dictated words
   nor the patient's name, while the same session at debug level does (so the check can fail).
Exits non-zero on the first difference."""
import http.server
import json
import threading
import urllib.parse

from sim_session import ModelStandIn, Session as SimSession, check

GEMINI_KEY = "gm-key/8e41+Qz=tail"
ANTHROPIC_KEY = "sk-ant-echo-5d93c0"
PATIENT = "Marta Quintero-Lind"
DICTATION = "Upper buccal. Seventeen three two three, sixteen four three five bleeding mesial."
CHART = {
    "sections": [{"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
        {"tooth": 17, "values": [3, 2, 3]},
        {"tooth": 16, "values": [4, 3, 5], "bleeding": ["mesiobuccal"]},
    ]}],
    "mobility": [],
    "missing_teeth": [],
    "warnings": [],
}


class Model(ModelStandIn):
    echo = True

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if Model.echo:
            status = 400
            body = {"error": {"message": "bad request", "request": {
                "path": self.path, "query": urllib.parse.urlsplit(self.path).query,
                "headers": dict(self.headers.items())}}}
        else:
            status = 200
            body = {
                "candidates": [{"content": {"parts": [{"text": json.dumps(CHART)}],
                                            "role": "model"}, "finishReason": "STOP"}],
                "usageMetadata": {"promptTokenCount": 40, "candidatesTokenCount": 20,
                                  "totalTokenCount": 60}}
        self.reply(status, body)


class Session(SimSession):
    """On the default log level unless the environment names one; the log is kept."""

    def __init__(self, env):
        super().__init__(dict({"KELM_LOG": None}, **env), keep_log=True)


def forms(key):
    escaped = urllib.parse.quote(key, safe="-._~")
    return {key, escaped, escaped.lower()}


def echoed_keys(port):
    back_ends = {
        "google": ({"LLM_PROVIDER": "google", "GEMINI_API_KEY": GEMINI_KEY,
                    "GEMINI_API_BASE": f"http://127.0.0.1:{port}/v1beta"}, GEMINI_KEY),
        "anthropic": ({"LLM_PROVIDER": "anthropic", "ANTHROPIC_API_KEY": ANTHROPIC_KEY,
                       "ANTHROPIC_MESSAGES_URL": f"http://127.0.0.1:{port}/v1/messages"},
                      ANTHROPIC_KEY),
    }
    Model.echo = True
    for name, (env, key) in back_ends.items():
        s = Session(env)
        parsed = s.call("invoke", "parse_perio_transcript",
                        {"transcript": DICTATION, "appointmentId": None})
        check(not parsed["ok"] and "API error: " in parsed["error"],
              f"{name}: the parse fails with the service's answer: {parsed}")
        # The stand-in did echo: the request's other parts are in the answer.
        check("bad request" in parsed["error"] and "[REDACTED]" in parsed["error"],
              f"{name}: the echo arrives with the key masked: {parsed['error']}")
        # The request's intent is classified by the model, whose failure is logged.
        s.request("invoke", "match_system_command", {"input": "chart the perio exam"})
        log = s.finish()
        check("LLM classification failed: API error: " in log, f"{name}: the warning is logged")
        for form in forms(key):
            check(form not in parsed["error"], f"{name}: {form!r} in the answer")
            check(form not in log, f"{name}: {form!r} in the log")


def perio_run(port, level):
    Model.echo = False
    env = {"LLM_PROVIDER": "google", "GEMINI_API_KEY": GEMINI_KEY,
           "GEMINI_API_BASE": f"http://127.0.0.1:{port}/v1beta"}
    if level:
        env["KELM_LOG"] = level
    s = Session(env)
    s.request("sim", "exact.start")
    s.request("sim", "exact.open_patient", {"name": PATIENT, "missing_teeth": []})
    chart = s.request("invoke", "parse_perio_transcript",
                 {"transcript": DICTATION, "appointmentId": "appointment-7"})
    s.request("invoke", "check_exact_status")
    s.request("invoke", "start_workflow", {
        "workflowId": "system-perio-charting",
        "variables": {"perio_data": json.dumps(chart), "raw_transcription": DICTATION},
        "appointmentId": "appointment-7",
        "perioLayout": {"upperTop": "buccal", "lowerTop": "buccal"},
    })
    s.request("sim", "wait_idle")
    done = s.wait_event("workflow:complete")[0]["payload"]
    check(done["success"], f"the run succeeded: {done}")
    check(s.request("sim", "exact.saved_chart") is not None, "EXACT saved the chart")
    return s.finish()


def health_data(port):
    words = [DICTATION, "Seventeen three two three", PATIENT, "Quintero"]
    everyday = perio_run(port, None)
    # What info keeps: sizes, ids, durations and outcomes.
    check("[LLM Google] tokens: in=40, out=20" in everyday, "the token counts are logged")
    check("parse_perio_transcript raw LLM output (" in everyday, "the reply's size is logged")
    check('exec_id="' in everyday and "success=true" in everyday, "the run's outcome is logged")
    for word in words:
        check(word not in everyday, f"{word!r} in the info-level log")
    debug = perio_run(port, "debug")
    check(DICTATION in debug and PATIENT in debug, "a debug log holds the dictation and the title")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    try:
        echoed_keys(port)
        health_data(port)
    finally:
        server.shutdown()
    print("kelm-sim secrets session: no key echoed, no health data at info")


if __name__ == "__main__":
    main()
