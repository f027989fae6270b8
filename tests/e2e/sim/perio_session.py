"""A scripted kelm-sim session: start EXACT, open a patient file, chart perio through
system-perio-charting and read back the chart EXACT saved. Exits non-zero on the first
difference."""
import json

from perio_hold_session import saved_with_count
from sim_session import REQUEST_LIMIT, Session, check

UPPER = [18, 17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, 28]

CHART = {
    "sections": [
        {"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
            {"tooth": 17, "values": [3, 2, 3]},
            {"tooth": 16, "values": [4, 3, 5], "bleeding": ["mesiobuccal"]},
            {"tooth": 11, "values": [2, None, 2]},
        ]},
    ],
    "mobility": [{"jaw": "upper", "measurements": [{"tooth": 16, "grade": 2}]}],
    "missing_teeth": [18],
    "warnings": [],
}


# Each event's payload keys, in the order the page is given them.
EVENT_KEYS = {
    "workflow:started": ["execution_id", "workflow_name", "total_nodes"],
    "workflow:node_start": ["execution_id", "node_id", "description", "completed_nodes",
                            "total_nodes"],
    "workflow:node_complete": ["execution_id", "node_id", "description", "completed_nodes",
                               "total_nodes"],
    "workflow:thinking": ["execution_id", "text"],
    "workflow:complete": ["execution_id", "workflow_id", "workflow_name", "success", "result",
                          "error", "elapsed_ms", "llm_input_tokens", "llm_output_tokens",
                          "llm_calls", "deepgram_audio_ms", "llm_cost_micro_usd",
                          "deepgram_cost_micro_usd"],
}


def main():
    s = Session()
    check(s.invoke("check_exact_status")["is_running"] is False, "EXACT not running at first")
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": [18, 28, 38, 48]})
    status = s.invoke("check_exact_status")
    check(status["patient_display_name"] == "Jane Demo", f"patient in view: {status}")
    check(s.sim("exact.saved_chart") is None, "no chart saved before the run")

    execution = s.invoke("start_workflow", {
        "workflowId": "system-perio-charting",
        "variables": {"perio_data": json.dumps(CHART), "raw_transcription": "dictated"},
        "appointmentId": "appointment-1",
        "perioLayout": {"upperTop": "buccal", "lowerTop": "buccal"},
    })
    check(isinstance(execution, str) and len(execution) == 36, f"execution id {execution!r}")
    s.sim("wait_idle")

    complete = s.wait_event("workflow:complete")
    check(len(complete) == 1, f"one workflow:complete, got {len(complete)}")
    payload = complete[0]["payload"]
    check(payload["success"] is True, f"run failed: {payload}")
    check(payload["result"] == saved_with_count(s), f"result {payload['result']!r}")
    check(payload["execution_id"] == execution, "complete names the run")
    check(any(e["event"] == "workflow:started" for e in s.events), "workflow:started")
    for e in s.events:
        if e["event"] in EVENT_KEYS:
            check(list(e["payload"].keys()) == EVENT_KEYS[e["event"]],
                  f"{e['event']} keys in order: {list(e['payload'].keys())}")

    # An id beyond a double's integers comes back digit for digit.
    big = 123456789012345678901234567890
    echoed = s.raw('{"id":%d,"sim":"clock.now"}' % big, big)
    check(echoed["ok"] and echoed["id"] == big, f"id echoed as written: {echoed}")
    # A request over the limit is refused before it is read, answered by the id its start holds;
    # the session goes on.
    refused = s.raw('{"id":7,"sim":"clock.now","args":{"x":"' + "a" * REQUEST_LIMIT + '"}}', 7)
    check(not refused["ok"] and "limit of 1048576 bytes" in refused["error"],
          f"oversized request refused: {refused}")
    # Within the limit but many tiny values: refused while read, as a page message is.
    tiny = "[" + "[]," * 300000 + "[]]"
    refused = s.raw('{"id":8,"sim":"clock.now","args":{"x":' + tiny + '}}', 8)
    check(not refused["ok"] and "too many values" in refused["error"],
          f"request of many tiny values refused: {refused}")
    # Lines that do not read: by their id where the start holds a number id, else null.
    for line, want in [('{"id":9,"sim":"clock.now","args":{"x":', 9),
                       ('{"sim":"clock.now","id":10,"args":[}', 10),
                       ('{"id":11e0,"sim":"clock.now" "args":{}}', 11e0),
                       ('{"id":"twelve","sim":"clock.now",', None),
                       ('{"sim":"clock.now" "id":13}', None),
                       ('not json, "id":14', None),
                       ('{"id":15' + " " * 5000 + ',"sim":"clock.now","args":{"x":"'
                        + "a" * REQUEST_LIMIT + '"}}', 15),
                       ('{"args":{"x":"' + "a" * 5000 + '"},"id":16,"sim":', None)]:
        refused = s.raw(line, want)
        check(not refused["ok"] and refused["id"] == want, f"unread line {line[:40]!r}: {refused}")
    s.sim("clock.now")
    check(any(w["op"] == "create" and w["label"] == "progress-overlay" for w in s.windows),
          "the progress overlay opened")

    chart = s.sim("exact.saved_chart")
    check(chart is not None, "EXACT saved a chart")
    panes = chart["panes"]
    values = lambda pane: [c["value"] for c in pane]
    sites = [p for p in panes.values() if len(p) == 48]
    pocket = [p for p in sites if values(p)[3:9] == [3, 2, 3, 4, 3, 5]]
    check(len(pocket) == 1, "the dictated pocket depths are in exactly one pane")
    row = pocket[0]
    i11 = UPPER.index(11) * 3
    check(values(row)[i11:i11 + 3] == [2, None, 2], f"tooth 11: {values(row)[i11:i11 + 3]}")
    check(all(v is None for v in values(row)[0:3]), "missing tooth 18 stays empty")
    # Tooth 16 reads distal to mesial from left to right in the upper right quadrant.
    check([c["bleeding"] for c in row[6:9]] == [False, False, True],
          "bleeding on 16 mesiobuccal only")
    mobility = panes.get("32024")
    check(mobility is not None and mobility[UPPER.index(16)]["value"] == 2,
          f"mobility of 16: {mobility}")

    log = s.sim("input_log")
    check(any(e["kind"] == "key" and e["char"] == "5" and not e["up"] for e in log),
          "the typed readings are in the input log")
    check(any(e["kind"] == "mouse" and e["button"] == "left" and e["down"] for e in log),
          "the row panes were clicked")
    check(s.sim("clock.now") > 1000, "the run's pauses passed on the virtual clock")
    tree = s.sim("exact.perio_dialog_tree")
    check(tree is not None and tree["bounds"]["width"] > 0, "the dialog's tree with bounds")
    s.finish()
    print("kelm-sim perio session: chart saved as dictated")


if __name__ == "__main__":
    main()
