"""kelm-sim sessions on the edges of a perio run: a mark on a tooth with no reading where EXACT
passes over a tooth it does not show as missing, a row that cannot be read back beside one that
can, EXACT's own message box in front of the chart dialog, a patient file with no date of birth
in EXACT's title, a file switch while "OK" is clicked, a stale copy of a row's pane, and a linear
run of the perio workflow or connect_to_exact while a chart is typed. Whatever happens, a run saves the dictation
cell for cell into the file it started on, or says plainly that it did not. Exits non-zero on the
first difference."""
from perio_hold_session import LOWER, UPPER, check_saved
from perio_integrity_session import (E_FAIL, complete_after, held_start, readings,
                                     refusal_of_start, release_to_failure, run, start, step_until,
                                     upper_chart)
from sim_session import Session, check


def marked_cells(cells):
    """(row, cell) of every cell that shows a bleeding or suppuration mark."""
    return sorted((row, i) for row, got in cells["panes"].items() for i, c in enumerate(got)
                  if c.get("bleeding") or c.get("suppuration"))


def marker_only_after_ungreyed_missing():
    """EXACT has a tooth missing but shows its number enabled; the dictation gives the tooth
    before it readings and the tooth after it only a mark. The mark must not land on the next
    tooth: the run fails before "OK" naming the teeth, and EXACT saves nothing. With the focused
    cell shown by EXACT the shift is seen at the first key that would go astray; without it the
    mark cannot be checked and the run refuses it."""
    cases = [
        # jaw, EXACT's missing tooth, the tooth typed before it, the marked tooth, its site
        ("upper", 17, 18, 16, "distobuccal", False),
        ("lower", 46, 47, 45, "distobuccal", False),
        ("upper, the focused cell not shown", 17, 18, 16, "distobuccal", True),
    ]
    for what, missing, before, marked, site, hide_focus in cases:
        jaw = what.split(",")[0]
        chart = {"sections": [{"jaw": jaw, "type": "poc", "location": "buccal", "measurements": [
            {"tooth": before, "values": [3, 2, 3]},
            {"tooth": marked, "values": [None, None, None], "bleeding": [site],
             "suppuration": [site]}]}],
            "mobility": [], "missing_teeth": [], "warnings": []}
        s = Session()
        s.sim("exact.start")
        s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": [missing]})
        s.sim("exact.header_mode", {"mode": 1})
        if hide_focus:
            s.sim("fault.add", {"call": "GetFocusedElement", "code": E_FAIL})
        payload, _ = run(s, chart)
        check(payload["success"] is False, f"{what}: the run fails before OK: {payload}")
        check(str(marked) in payload["error"], f"{what}: the error names {marked}: {payload}")
        check(s.sim("exact.saved_chart") is None, f"{what}: EXACT saved nothing")
        check(s.sim("exact.perio_dialog_open") is False, f"{what}: the dialog was closed")
        if hide_focus:
            # Typed, perhaps on the next tooth, and then refused: nothing is saved.
            check("could not be checked" in payload["error"],
                  f"{what}: the error says the marks could not be checked: {payload['error']}")
            s.finish()
            continue
        # The marks went nowhere but on their own tooth's first cell (pane 32010 or 32012).
        teeth = UPPER if jaw == "upper" else LOWER
        pane = "32010" if jaw == "upper" else "32012"
        stray = [m for m in marked_cells(s.sim("exact.last_cells"))
                 if m != (pane, teeth.index(marked) * 3)]
        check(not stray, f"{what}: no mark on another tooth's cell: {stray}")
        s.finish()


def cells_as_numbers():
    """EXACT shows 3 as "03", " 3" or "3 ": the read-back compares numbers, not texts."""
    chart = upper_chart(UPPER, [])
    for fmt in ("zero_pad", "space_before", "space_after"):
        s = Session()
        s.sim("exact.start")
        s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
        s.sim("exact.cell_format", {"format": fmt})
        payload, _ = run(s, chart)
        check(payload["success"] is True, f"{fmt}: the run saves: {payload}")
        check_saved(s, chart, fmt)
        s.finish()


def unreadable_row_beside_shifted():
    """Row 32011 is drawn only; row 32010 can be read back, and EXACT shifts it (17 missing,
    every number enabled, the focused cell not shown). The readable row is still checked: the
    run fails before "OK" naming its teeth, and says which row could not be read back."""
    chart = {"sections": [
        {"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
            {"tooth": t, "values": [k % 9 + 1, (k + 3) % 9 + 1, (k + 6) % 9 + 1]}
            for k, t in enumerate(UPPER) if t != 17]},
        {"jaw": "upper", "type": "poc", "location": "palatal", "measurements": [
            {"tooth": t, "values": [2, 2, 2]} for t in (18, 11, 21)]}],
        "mobility": [], "missing_teeth": [], "warnings": []}
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": [17]})
    s.sim("exact.header_mode", {"mode": 1})
    s.sim("exact.readable_rows", {"rows": ["32010"]})
    s.sim("fault.add", {"call": "GetFocusedElement", "code": E_FAIL})
    payload, lines = run(s, chart)
    check(payload["success"] is False, f"the run fails before OK: {payload}")
    check("Upper Poc Buccal" in payload["error"] and "16" in payload["error"],
          f"the error names the shifted row's teeth: {payload['error']}")
    check(any("Upper Poc Palatal" in t for t in lines + [payload["error"]]),
          f"the run names the row it could not read back: {lines}")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    s.finish()


def message_box_in_front():
    """EXACT's own message box comes up over the chart dialog: at the row's last key, and in the
    middle of a tooth (a focus stop). The run presses nothing in the box, closes the dialog with
    its own "Cancel", leaves the box where it is, and quotes the box's message."""
    chart = upper_chart(UPPER, [])
    chart["mobility"] = []
    cases = [("at the last key", 47), ("mid-tooth", 4)]
    for what, keys in cases:
        s = Session()
        held_start(s, chart, 0)
        step_until(s, lambda: len(readings(s, "32010")) >= keys, what)
        box = s.sim("exact.message_box", {"message": "Recall due for this patient"})["hwnd"]
        payload = release_to_failure(s)
        check("Recall due for this patient" in payload["error"],
              f"{what}: the end text quotes EXACT's message: {payload['error']}")
        check(s.sim("exact.perio_dialog_open") is False, f"{what}: the dialog was cancelled")
        check(s.sim("exact.saved_chart") is None, f"{what}: EXACT saved nothing")
        # The box is still there, untouched: closing it is the user's.
        check(s.call("sim", "window.destroy", {"hwnd": box})["ok"], f"{what}: the box is open")
        s.finish()


def start_with_only_a_message_box():
    """A patient file is open but EXACT shows only its message box: the start says so, and
    nothing reaches EXACT."""
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    s.sim("exact.message_box", {"message": "Backup overdue"})
    error = refusal_of_start(s, upper_chart([18, 16], []))
    check("Backup overdue" in error and "Please open a patient file" not in error,
          f"the start says EXACT shows a message: {error}")
    check(s.sim("input_log") == [], "no click and no key reached the desktop")
    s.finish()


def no_date_then_dated_namesake():
    """EXACT's title shows "Jane Demo" with no date at the start; mid-row it shows another
    "Jane Demo", born 03/04/1990. The run fails naming both, and nothing is saved."""
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    s.sim("exact.title", {"name": "Jane Demo", "dob": None})
    s.sim("input.hold", {"after": 0})
    check(start(s, upper_chart(UPPER, []))["ok"], "the run starts")
    s.sim("input.wait_held")
    step_until(s, lambda: len(readings(s, "32010")) >= 4, "mid-row")
    s.sim("exact.title", {"name": "Jane Demo", "dob": "03/04/1990"})
    payload = release_to_failure(s)
    check("03/04/1990" in payload["error"] and "not shown" in payload["error"],
          f"the error names both: {payload['error']}")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    s.finish()


def switch_during_ok():
    """EXACT switches files while "OK" is clicked. The chart cannot be taken back, so the end
    text says where it may have gone, naming both files, and never a bare "saved"."""
    chart = upper_chart(UPPER, [])
    s = Session()
    held_start(s, chart, 0)
    step_until(s, lambda: len(readings(s, "32024")) == 15, "at the last grade")
    # OK's Invoke fails once, so that "OK" is clicked with the pointer, where input is held.
    s.sim("fault.add", {"call": "Invoke", "code": E_FAIL, "times": 1})
    s.sim("input.step", {"after": 0})
    s.sim("input.wait_held")
    s.sim("exact.open_patient", {"name": "John Other", "missing_teeth": []})
    s.sim("input.release")
    s.sim("wait_idle")
    payload = complete_after(s, 0)
    check(s.sim("exact.saved_patient")["name"] == "John Other", "EXACT saved into John Other's")
    check(payload["success"] is False, f"not reported as saved: {payload}")
    check("Jane Demo" in payload["error"] and "John Other" in payload["error"],
          f"the end text names both files: {payload['error']}")
    s.finish()


def stale_pane_first():
    """A stale copy of row 32010's pane, enabled but offscreen, stands before the real one: the
    row is typed into the real pane, read back from it, and saved cell for cell."""
    chart = upper_chart(UPPER, [])
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    s.sim("exact.duplicate_pane", {"row": "32010", "offscreen": True, "enabled": True})
    payload, _ = run(s, chart)
    check(payload["success"] is True, f"the run saves: {payload}")
    check_saved(s, chart, "a stale pane first")
    s.finish()


def refused_during_chart():
    """execute_system_workflow on the perio workflow, and connect_to_exact (which would bring
    EXACT's main window forward), while a chart is typed: each is refused with the start's own
    text and leaves the chart alone, which is then saved cell for cell. With no chart under way,
    connect_to_exact connects, and a workflow without steps is refused, never a success that ran
    nothing."""
    commands = [
        ("execute_system_workflow", {"workflowId": "system-perio-charting", "variables": {}}),
        ("connect_to_exact", {}),
    ]
    for name, args in commands:
        chart = upper_chart(UPPER, [])
        s = Session()
        held_start(s, chart, 6)
        other = start(s, chart)
        check(not other["ok"], f"a second start is refused: {other}")
        during = s.call("invoke", name, args)
        check(not during["ok"] and during["error"] == other["error"],
              f"{name}: refused with the start's text: {during} / {other['error']}")
        s.sim("input.release")
        s.sim("wait_idle")
        payload = complete_after(s, 0)
        check(payload["success"] is True, f"{name}: the chart is saved: {payload}")
        check_saved(s, chart, f"beside {name}")

        idle = s.call("invoke", name, args)
        if name == "connect_to_exact":
            check(idle["ok"], f"with no chart under way it connects: {idle}")
        else:
            check(not idle["ok"] and "no steps" in idle["error"], f"no steps, refused: {idle}")
        s.finish()


def main():
    marker_only_after_ungreyed_missing()
    cells_as_numbers()
    unreadable_row_beside_shifted()
    message_box_in_front()
    start_with_only_a_message_box()
    no_date_then_dated_namesake()
    switch_during_ok()
    stale_pane_first()
    refused_during_chart()
    print("kelm-sim perio edge sessions: the dictation cell for cell, or said plainly")


if __name__ == "__main__":
    import sys
    only = sys.argv[2:]
    for name in only or ["main"]:
        globals()[name]()
