"""kelm-sim sessions on the default log level with a stand-in model service on loopback.

1. Echoed errors: the stand-in refuses every call with a body that repeats the request (its
   path, headers and body, so the chat text and the patient's name) and the key in the forms a
   proxy or a debugging page may write it. For the Gemini-style back end (key in the query) and
   the Anthropic-style one (key in a header), neither the page's answer nor the info log holds
   the echoed text or any form of the key; the answer still says the status, the log its size.
2. Health data in logs: the stand-in reads a dictation into a chart and the perio workflow
   enters it into EXACT for a named patient; the log holds neither the dictated words nor the
   patient's name, at the default level and at the debug level alike.
Exits non-zero on the first difference."""
import base64
import http.server
import json
import threading
import urllib.parse

from sim_session import ModelStandIn, Session as SimSession, check

GEMINI_KEY = "gm-key/8e41+Qz=tail"
ANTHROPIC_KEY = "sk-ant-echo-5d93c0"
PATIENT = "Marta Quintero-Lind"
COMPLAINT = "she has a throbbing pain on the lower left"
REQUEST = f"chart the perio for {PATIENT}, {COMPLAINT}"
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


def key_of(handler):
    if key := handler.headers.get("x-api-key"):
        return key
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
    return query.get("key", [""])[0]


def echoed_forms(key):
    """The key as written, and as echoes write it that redaction of known forms cannot see; each
    as it stands in the echoed body."""
    return {
        "as written": key,
        "query-escaped": urllib.parse.quote(key, safe="-._~"),
        "base64": base64.b64encode(key.encode()).decode(),
        "basic header": "Basic " + base64.b64encode(f"api:{key}".encode()).decode(),
        "split across lines": key[:7] + "\r\n " + key[7:],
        "html-wrapped": "".join(f"&#{ord(c)};" for c in key),
        "json escapes": "".join(f"\\u{ord(c):04x}" for c in key),
        "double-escaped": urllib.parse.quote(urllib.parse.quote(key, safe=""), safe=""),
        "prefix": key[:10],
    }


class Model(ModelStandIn):
    echo = True

    def do_POST(self):
        sent = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if not Model.echo:
            self.reply(200, {
                "candidates": [{"content": {"parts": [{"text": json.dumps(CHART)}],
                                            "role": "model"}, "finishReason": "STOP"}],
                "usageMetadata": {"promptTokenCount": 40, "candidatesTokenCount": 20,
                                  "totalTokenCount": 60}})
            return
        # A proxy's error page: the request as it came, then the key in every form.
        lines = ["<html><body><h1>bad request</h1><pre>", f"POST {self.path}"]
        lines += [f"{k}: {v}" for k, v in self.headers.items()]
        lines += ["", sent, "</pre>"]
        lines += [f"<p>{what}: {form}</p>" for what, form in echoed_forms(key_of(self)).items()]
        data = "\n".join(lines + ["</body></html>"]).encode()
        self.send_response(400)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Session(SimSession):
    """On the default log level unless the environment names one; the log is kept."""

    def __init__(self, env):
        super().__init__(dict({"KELM_LOG": None}, **env), keep_log=True)


def echoed_requests(port):
    back_ends = {
        "google": ({"LLM_PROVIDER": "google", "GEMINI_API_KEY": GEMINI_KEY,
                    "GEMINI_API_BASE": f"http://127.0.0.1:{port}/v1beta"}, GEMINI_KEY),
        "anthropic": ({"LLM_PROVIDER": "anthropic", "ANTHROPIC_API_KEY": ANTHROPIC_KEY,
                       "ANTHROPIC_MESSAGES_URL": f"http://127.0.0.1:{port}/v1/messages"},
                      ANTHROPIC_KEY),
    }
    Model.echo = True
    for name, (env, key) in back_ends.items():
        for level in (None, "debug"):
            if level:
                env = dict(env, KELM_LOG=level)
            s = Session(env)
            parsed = s.call("invoke", "parse_perio_transcript",
                            {"transcript": f"{REQUEST}. {DICTATION}", "appointmentId": None})
            # The request's intent is classified by the model, whose failure is logged.
            s.request("invoke", "match_system_command", {"input": REQUEST})
            log = s.finish()
            if level:
                check("[LLM" in log and " DEBUG " in log, f"{name}: debug lines are written")
                for text in (PATIENT, COMPLAINT, key):
                    check(text not in log, f"{name}: {text!r} in the debug log")
                continue
            echoed = dict(echoed_forms(key), patient=PATIENT, complaint=COMPLAINT,
                          lower_hex=urllib.parse.quote(key, safe="-._~").lower(),
                          echo="bad request")
            for what, text in echoed.items():
                check(text not in parsed["error"], f"{name}: {what} {text!r} in the answer")
                check(text not in log, f"{name}: {what} {text!r} in the info log")
            check(not parsed["ok"] and parsed["error"].endswith("API error: HTTP 400 Bad Request"),
                  f"{name}: the parse fails with the service's status: {parsed}")
            check("LLM classification failed: API error: HTTP 400 Bad Request" in log,
                  f"{name}: the warning is logged")
            check("Service answered HTTP 400 with a " in log and "-byte error body" in log,
                  f"{name}: the info log has the status and the body's size")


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
    check("[thinking] " in debug, "the debug lines are written")
    for word in words:
        check(word not in debug, f"{word!r} in the debug-level log")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    try:
        echoed_requests(port)
        health_data(port)
    finally:
        server.shutdown()
    print("kelm-sim secrets session: no echoed body or key, no health data at info")


if __name__ == "__main__":
    main()
