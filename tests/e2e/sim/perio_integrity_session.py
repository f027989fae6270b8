"""kelm-sim sessions on what a perio run leaves in EXACT: every reading on its dictated tooth when
EXACT's own missing teeth differ from the dictated ones (or the run fails before "OK" naming the
teeth), the patient file the page confirmed or nothing, the dialog closed with "Cancel" after an
entry that did not end with "OK", "saved" only once EXACT closed the dialog (also when the run
was cancelled while "OK" was clicked), no start over a dialog left open, no click into another
program's window, no key into a pop-up or another row that took the focus mid-tooth, and nothing
saved into another patient's file that EXACT switched to mid-chart. Exits non-zero on the first
difference."""
import json

from perio_hold_session import (UPPER, check_saved, full_mouth, mouse_downs, saved_with_count,
                                typed_chars)
from sim_session import Session, check

CHART = "Add Perio Chart"
E_FAIL = 0x80004005


def start(s, chart, **variables):
    """Answers the start; variables beside the chart go as they are given."""
    rid = s.next_id
    s.next_id += 1
    s.proc.stdin.write(json.dumps({"id": rid, "invoke": "start_workflow", "args": {
        "workflowId": "system-perio-charting",
        "variables": dict({"perio_data": json.dumps(chart), "raw_transcription": "dictated"},
                          **variables),
        "appointmentId": "appointment-1",
        "perioLayout": {"upperTop": "buccal", "lowerTop": "buccal"},
    }}) + "\n")
    s.proc.stdin.flush()
    return s._take(rid)


def held_start(s, chart, after, **variables):
    """EXACT on Jane Demo's file, input held after `after` calls, the run started and held."""
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    s.sim("input.hold", {"after": after})
    started = start(s, chart, **variables)
    check(started["ok"], f"the run starts: {started}")
    s.sim("input.wait_held")
    return started


def release_to_failure(s):
    """Lets the held input go and waits for the run's end, which must be a failure."""
    s.sim("input.release")
    s.sim("wait_idle")
    payload = complete_after(s, 0)
    check(payload["success"] is False, f"the run fails: {payload}")
    return payload


def readings(s, row):
    """The characters EXACT's chart row took so far, in order."""
    return [d["char"] for d in s.sim("key_deliveries")
            if d["char"] and not d["up"] and (d["title"], d["automation_id"]) == (CHART, row)]


def step_until(s, done, what):
    """Lets the held input go one call at a time until `done()`; the next call is then held."""
    for _ in range(500):
        if done():
            return
        s.sim("input.step", {"after": 0})
        s.sim("input.wait_held")
    check(done(), f"held {what}")


def complete_after(s, seen):
    """The first workflow:complete among the events after the first `seen`, waiting for it."""
    return s.wait_event("workflow:complete", seen)[0]["payload"]


def refusal_of_start(s, chart, label=""):
    """The failure text of a run started on EXACT as it stands: its start's refusal, or its end's."""
    seen = len(s.events)
    answer = start(s, chart)
    if not answer["ok"]:
        return answer["error"]
    s.sim("wait_idle")
    payload = complete_after(s, seen)
    check(payload["success"] is False, f"{label}{': ' if label else ''}not a success: {payload}")
    return payload["error"]


def run(s, chart, **variables):
    """One whole run: its workflow:complete payload and its progress lines."""
    seen = len(s.events)
    started = start(s, chart, **variables)
    check(started["ok"], f"the run starts: {started}")
    s.sim("wait_idle")
    payload = complete_after(s, seen)
    return payload, [e["payload"]["text"] for e in s.events[seen:]
                     if e["event"] == "workflow:thinking"]


def upper_chart(teeth, missing):
    """Upper buccal pockets and upper mobility for the given teeth, every reading distinct."""
    return {
        "sections": [{"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
            {"tooth": t, "values": [(k * 3 + j) % 9 + 1 for j in range(3)]}
            for k, t in enumerate(teeth)]}],
        "mobility": [{"jaw": "upper", "measurements": [
            {"tooth": t, "grade": k % 3 + 1} for k, t in enumerate(teeth)]}],
        "missing_teeth": missing, "warnings": [],
    }


def missing_lists_differ():
    # EXACT's own missing teeth, the dictated ones, the teeth with readings.
    cases = [
        ([17, 26], [], [t for t in UPPER if t not in (17, 26)]),
        ([], [17, 26], [t for t in UPPER if t not in (17, 26)]),
        ([18, 28], [16], [t for t in UPPER if t not in (18, 16, 28)]),
    ]
    for exact_missing, dictated, teeth in cases:
        s = Session()
        s.sim("exact.start")
        s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": exact_missing})
        chart = upper_chart(teeth, dictated)
        payload, _ = run(s, chart)
        what = f"EXACT missing {exact_missing}, dictated {dictated}"
        check(payload["success"] is True, f"{what}: the run saved: {payload}")
        check_saved(s, chart, what)
        s.proc.stdin.close()
        s.proc.wait(timeout=60)

    # Readings dictated for a tooth that EXACT has as missing cannot go on that tooth.
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": [17, 25]})
    payload, _ = run(s, upper_chart([18, 17, 16, 25], []))
    check(payload["success"] is False, f"the run fails: {payload}")
    check("17" in payload["error"] and "25" in payload["error"] and "missing" in payload["error"],
          f"the error names the teeth: {payload['error']}")
    check(typed_chars(s.sim("input_log")) == [], "nothing was typed")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    check(s.sim("exact.perio_dialog_open") is False, "the dialog was closed")
    s.proc.stdin.close()
    s.proc.wait(timeout=60)


def confirmed_patient():
    chart = upper_chart([18, 16, 11], [])
    # Switched in EXACT after the start, before the first key.
    s = Session()
    held_start(s, chart, 0, exact_patient="Jane Demo")
    s.sim("exact.open_patient", {"name": "John Other", "missing_teeth": []})
    payload = release_to_failure(s)
    check("Jane Demo" in payload["error"] and "John Other" in payload["error"],
          f"the error names both patients: {payload['error']}")
    check(typed_chars(s.sim("input_log")) == [], "nothing was typed")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    s.proc.stdin.close()
    s.proc.wait(timeout=60)

    # Another patient of the same name (another date of birth) switched in before the first key.
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "John Smith", "missing_teeth": [],
                                 "date_of_birth": "01/02/1980"})
    s.sim("input.hold", {"after": 0})
    started = start(s, chart, exact_patient="John Smith", exact_patient_dob="01/02/1980")
    check(started["ok"], f"the run starts: {started}")
    s.sim("input.wait_held")
    s.sim("exact.open_patient", {"name": "John Smith", "missing_teeth": [],
                                 "date_of_birth": "07/11/1975"})
    payload = release_to_failure(s)
    check("01/02/1980" in payload["error"] and "07/11/1975" in payload["error"],
          f"the error names both dates of birth: {payload['error']}")
    check(typed_chars(s.sim("input_log")) == [], "nothing was typed")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    s.proc.stdin.close()
    s.proc.wait(timeout=60)

    # Another patient in view from the start: not even the chart dialog opens.
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "John Other", "missing_teeth": []})
    payload, _ = run(s, chart, exact_patient="Jane Demo")
    check(payload["success"] is False and "Jane Demo" in payload["error"]
          and "John Other" in payload["error"], f"the run fails naming both: {payload}")
    check(s.sim("input_log") == [], "no click and no key reached the desktop")
    check(s.sim("exact.perio_dialog_tree") is None, "the chart dialog never opened")

    # Without the variable the run says whose file it types into before anything else.
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    payload, lines = run(s, chart)
    check(payload["success"] is True, f"the run saved: {payload}")
    check(len(lines) > 1 and "Jane Demo" in lines[1],
          f"the first progress line after the start names the patient: {lines[:3]}")

    # A name that holds " - Dob" is the whole name, in the status and in the check.
    s.sim("exact.open_patient", {"name": "Ann Lee - Dobbs", "missing_teeth": []})
    status = s.invoke("check_exact_status")
    check((status["patient_display_name"], status["patient_date_of_birth"])
          == ("Ann Lee - Dobbs", "01/02/1980"), f"the status names Ann Lee - Dobbs: {status}")
    payload, _ = run(s, chart, exact_patient="Ann Lee - Dobbs", exact_patient_dob="01/02/1980")
    check(payload["success"] is True, f"the run saved: {payload}")
    check(s.sim("exact.saved_patient") == {"name": "Ann Lee - Dobbs", "date_of_birth": "01/02/1980"},
          "the chart went into Ann Lee - Dobbs's file")
    s.proc.stdin.close()
    s.proc.wait(timeout=60)


def patient_switch():
    """EXACT switches to another patient's file while the chart is typed. The run fails naming
    both patients before the next row or "OK", closes the dialog with "Cancel", and saves nothing
    into either file; with the confirmed patient given, and without it (the file the run started
    on)."""
    chart = upper_chart(UPPER, [])  # row 32010, then the mobility row 32024
    cases = [
        ("at the first row's click", lambda s: s.sim("exact.perio_dialog_open"),
         {"exact_patient": "Jane Demo"}),
        ("mid-row", lambda s: len(readings(s, "32010")) >= 4, {"exact_patient": "Jane Demo"}),
        ("at the first row's last key", lambda s: len(readings(s, "32010")) >= 47, {}),
        ("at the last key before OK", lambda s: len(readings(s, "32024")) >= 15, {}),
    ]
    for what, moment, variables in cases:
        s = Session()
        held_start(s, chart, 0, **variables)
        step_until(s, lambda: moment(s), what)
        s.sim("exact.open_patient", {"name": "John Other", "missing_teeth": []})
        payload = release_to_failure(s)
        check("Jane Demo" in payload["error"] and "John Other" in payload["error"],
              f"{what}: the error names both patients: {payload['error']}")
        check("Cancel" in payload["error"], f"{what}: the dialog was cancelled: {payload['error']}")
        check(s.sim("exact.perio_dialog_open") is False, f"{what}: the dialog is closed")
        check(s.sim("exact.saved_chart") is None and s.sim("exact.saved_patient") is None,
              f"{what}: EXACT saved nothing into any file")
        # Keys go on only to the end of the row under way.
        mobility = readings(s, "32024")
        check(len(mobility) == (16 if "OK" in what else 0),
              f"{what}: nothing typed past the row under way: {mobility}")
        s.finish()


def cancel_closes_dialog():
    chart = full_mouth()
    s = Session()
    started = held_start(s, chart, 12)
    check(typed_chars(s.sim("input_log")), "held inside the first row")
    s.invoke("cancel_workflow", {"executionId": started["value"]})
    again = start(s, chart)
    check(not again["ok"] and "stopping" in again["error"],
          f"a start while the cancelled run winds down says it is stopping: {again}")
    s.sim("input.release")
    s.sim("wait_idle")
    payload = complete_after(s, 0)
    check(payload["success"] is False, f"the run failed: {payload}")
    check("Cancel" in payload["error"], f"the end text says the dialog was cancelled: {payload}")
    check(s.sim("exact.perio_dialog_open") is False, "the dialog is closed")
    check(s.sim("exact.saved_chart") is None, "nothing was saved")

    payload, _ = run(s, chart)
    check(payload["success"] is True and payload["result"] == saved_with_count(s),
          f"the second start saves: {payload}")
    check_saved(s, chart, "after a cancelled run")
    s.proc.stdin.close()
    s.proc.wait(timeout=60)


def refused_save():
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    s.sim("exact.refuse_save", {"message": "The chart date lies in the future"})
    payload, _ = run(s, upper_chart([18, 16], []))
    check(payload["success"] is False, f"not reported as saved: {payload}")
    check("The chart date lies in the future" in payload["error"],
          f"the error says what EXACT shows: {payload['error']}")
    s.proc.stdin.close()
    s.proc.wait(timeout=60)


def covered_row():
    chart = upper_chart([18, 16, 11], [])
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    payload, _ = run(s, chart)
    check(payload["success"] is True, f"the first run saves: {payload}")
    first = s.sim("exact.saved_chart")

    def find(e, automation_id):
        if e["automation_id"] == automation_id:
            return e
        for c in e["children"]:
            hit = find(c, automation_id)
            if hit:
                return hit
        return None

    pane = find(s.sim("exact.perio_dialog_tree"), "32010")["bounds"]
    x, y = pane["x"] + 5, pane["y"] + pane["height"] // 2
    s.sim("window.cover", {"x": x - 20, "y": y - 10, "width": 40, "height": 20})
    seen = len(s.sim("input_log"))
    payload, _ = run(s, chart)
    check(payload["success"] is False, f"the covered run fails: {payload}")
    check("another program" in payload["error"], f"the error says why: {payload['error']}")
    later = s.sim("input_log")[seen:]
    check(not [e for e in mouse_downs(later) if abs(e["x"] - x) <= 20 and abs(e["y"] - y) <= 10],
          f"nothing clicked into the covering window: {mouse_downs(later)}")
    check(typed_chars(later) == [], "nothing was typed")
    check(s.sim("exact.saved_chart") == first, "EXACT saved nothing more")
    check(s.sim("exact.perio_dialog_open") is False, "the dialog was closed")
    s.proc.stdin.close()
    s.proc.wait(timeout=60)


def start_with_dialog_open():
    """A first run leaves EXACT's dialog open; a second start is refused naming that dialog, and
    no input reaches EXACT."""
    cases = [
        ("a Cancel that does nothing",
         [("exact.header_mode", {"mode": 2}), ("exact.cancel_broken", {"broken": True})]),
        ("a refused save", [("exact.refuse_save", {"message": "The chart date lies ahead"})]),
        ("a refusal in a message box over the dialog",
         [("exact.refuse_save", {"message": "The chart date lies ahead", "message_box": True})]),
    ]
    for what, ops in cases:
        s = Session()
        s.sim("exact.start")
        s.sim("exact.open_patient", {"name": "Jane Demo"})
        for op, args in ops:
            s.sim(op, args)
        first, _ = run(s, upper_chart(UPPER, []))
        check(first["success"] is False, f"{what}: the first run fails: {first}")
        check(s.sim("exact.perio_dialog_open"), f"{what}: the dialog was left open")
        before = s.sim("input_log")
        second = start(s, upper_chart(UPPER, []))
        check(not second["ok"] and CHART in second["error"],
              f"{what}: the second start is refused naming the open dialog: {second}")
        s.sim("wait_idle")
        check(s.sim("input_log") == before, f"{what}: no input after the refused start")
        s.finish()


def cancel_during_ok():
    """The run is cancelled while its click on "OK" is held: the click goes on, and the run ends
    with what EXACT did, saved (the cancel noted) or its refusal, never as cancelled."""
    chart = upper_chart(UPPER, [])
    for refusal in ("", "The chart date lies ahead"):
        what = f"EXACT refusing with {refusal!r}" if refusal else "EXACT saving"
        s = Session()
        if refusal:
            s.sim("exact.start")
            s.sim("exact.refuse_save", {"message": refusal})
        started = held_start(s, chart, 0)
        step_until(s, lambda: len(readings(s, "32024")) == 15, "at the last grade")
        # OK's Invoke fails once, so that "OK" is clicked with the pointer, where input is held.
        s.sim("fault.add", {"call": "Invoke", "code": E_FAIL, "times": 1})
        s.sim("input.step", {"after": 0})
        s.sim("input.wait_held")
        check(len(readings(s, "32024")) == 16, f"{what}: held after the last grade")
        downs = len(mouse_downs(s.sim("input_log")))
        s.invoke("cancel_workflow", {"executionId": started["value"]})
        s.sim("input.release")
        s.sim("wait_idle")
        check(len(mouse_downs(s.sim("input_log"))) == downs + 1,
              f"{what}: the held call was the OK click")
        payload = complete_after(s, 0)
        if refusal:
            check(payload["success"] is False and refusal in payload["error"]
                  and "cancel" not in payload["error"].lower(),
                  f"{what}: the end text is EXACT's refusal: {payload}")
            check(s.sim("exact.saved_chart") is None, f"{what}: nothing saved")
        else:
            check(payload["success"] is True
                  and payload["result"] == saved_with_count(s),
                  f"{what}: the end text says saved: {payload}")
            lines = [e["payload"]["text"] for e in s.events if e["event"] == "workflow:thinking"]
            check([t for t in lines if "cancelled" in t and "OK" in t],
                  f"{what}: a progress line notes the cancel: {lines[-4:]}")
            check_saved(s, chart, "cancelled during OK")
            check(s.sim("exact.saved_patient")["name"] == "Jane Demo", "into Jane Demo's file")
        s.finish()


def popup_mid_tooth():
    """A window or field takes the focus in the middle of a tooth: another program's pop-up,
    EXACT's own message box or another row of the dialog. The run fails saying why, EXACT saves
    nothing, and the one key already on its way when the focus moved (held at the hold, past any
    check) is the only one outside the row."""
    chart = upper_chart(UPPER, [])
    dictated = [str(v) for entry in chart["sections"][0]["measurements"] for v in entry["values"]]
    cases = [
        ("another program's pop-up", "window.popup",
         {"x": 20, "y": 20, "width": 200, "height": 80}, "another program"),
        ("EXACT's own message box", "exact.message_box", {"message": "Recall due"},
         "keyboard focus"),
        ("another row of the dialog", "exact.focus_row", {"automation_id": "32011", "cell": 3},
         "keyboard focus"),
    ]
    for what, op, args, why in cases:
        s = Session()
        held_start(s, chart, 0)

        # Held when the first tooth and one reading of the second are in.
        step_until(s, lambda: len(readings(s, "32010")) >= 4, "after four readings")
        check(len(readings(s, "32010")) == 4, f"{what}: held after four readings")
        s.sim(op, args)
        payload = release_to_failure(s)
        check("32010" in payload["error"] and why in payload["error"],
              f"{what}: the error names the row and why: {payload['error']}")

        keys = s.sim("key_deliveries")
        row = (CHART, "32010")
        in_row = [d["char"] for d in keys
                  if d["char"] and not d["up"] and (d["title"], d["automation_id"]) == row]
        outside = [d for d in keys if (d["title"], d["automation_id"]) != row]
        check(in_row == dictated[:4], f"{what}: the row got the first four readings: {in_row}")
        check([d["char"] for d in outside if not d["up"]] == [dictated[4]],
              f"{what}: outside the row only the key in flight when it came: {outside}")
        check(s.sim("exact.saved_chart") is None, f"{what}: EXACT saved nothing")
        s.finish()


def main():
    missing_lists_differ()
    confirmed_patient()
    cancel_closes_dialog()
    refused_save()
    covered_row()
    start_with_dialog_open()
    cancel_during_ok()
    popup_mid_tooth()
    patient_switch()
    print("kelm-sim perio integrity sessions: every reading on its tooth, or nothing")


if __name__ == "__main__":
    main()
