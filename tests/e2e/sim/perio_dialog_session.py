"""kelm-sim sessions on a message box of EXACT's that comes up while a chart is typed: after the
last key, as "OK" is looked for, while the run's click into a row is on its way (which brings
the dialog back in front of the box), at the workflow's click on the "Perio" tab, or mid-row
with the dialog clicked back in front. The box is quoted and left for the user, and the dialog is
closed with its own "Cancel". Exits non-zero on the first difference."""
from perio_hold_session import UPPER, expected_panes, mouse_downs
from perio_integrity_session import (held_start, readings, release_to_failure, run, step_until,
                                     upper_chart)
from sim_session import Session, check

MESSAGE = "Lab results arrived for Jane Demo"


def box_as_ok_is_looked_for():
    """The box comes up once every key is typed, the moment "OK" is looked for: the run presses
    nothing in it, quotes it, closes the dialog with "Cancel" and saves nothing."""
    chart = upper_chart(UPPER, [])
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    s.sim("exact.message_box_at_ok", {"message": MESSAGE})
    payload, _ = run(s, chart)
    boxes = s.sim("exact.message_boxes")
    check([b["message"] for b in boxes] == [MESSAGE], f"the box is still open: {boxes}")
    check(payload["success"] is False, f"not saved: {payload}")
    check(MESSAGE in payload["error"], f"the end text quotes the box: {payload['error']}")
    check(s.sim("exact.perio_dialog_open") is False, "the dialog was closed")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    # The box came after the last key: the dialog had taken the dictation cell for cell.
    last = s.sim("exact.last_cells")["panes"]
    for pane, cells in expected_panes(chart).items():
        got = [{k: c.get(k) for k in cell} for c, cell in zip(last[pane], cells)]
        check(got == cells, f"pane {pane} was typed whole before the box: {got}")
    s.finish()


def hold_at_row_click(s, nth):
    """Lets the held input go until the run's `nth` click into a row (from 0) is the call held:
    the pointer is over the row, its button not yet down."""
    step_until(s, lambda: s.sim("exact.perio_dialog_open"), "until the dialog is open")
    before = len(mouse_downs(s.sim("input_log")))

    def at_click():
        log = s.sim("input_log")
        last = log[-1] if log else {}
        return (len(mouse_downs(log)) - before == nth and last.get("kind") == "mouse"
                and not last["down"] and not last["up"])
    step_until(s, at_click, f"at row click {nth}")


def box_at_a_row_click():
    """The box comes up while a click into a row is held: the row's first click, and the click
    again at a gap (17) of a row that is not read back. The click brings the dialog back in front
    of the box; the run types nothing more, quotes the box, leaves it open, closes the dialog with
    "Cancel" and saves nothing."""
    cases = [
        # what, the cells read back, the dictated teeth, the row click held
        ("the row's first click", True, UPPER, 0),
        ("the click again at a gap", False, [18, 16, 15], 1),
    ]
    for what, readable, teeth, nth in cases:
        chart = upper_chart(teeth, [])
        chart["mobility"] = []
        s = Session()
        if not readable:
            s.sim("exact.cells_readable", {"readable": False})
        held_start(s, chart, 0)
        hold_at_row_click(s, nth)
        typed = len(readings(s, "32010"))
        check(typed == 3 * nth, f"{what}: held after {3 * nth} readings, not {typed}")
        box = s.sim("exact.message_box", {"message": MESSAGE})["hwnd"]
        payload = release_to_failure(s)
        check(MESSAGE in payload["error"], f"{what}: the end text quotes the box: {payload}")
        boxes = s.sim("exact.message_boxes")
        check([b["hwnd"] for b in boxes] == [box], f"{what}: the box is still open: {boxes}")
        check(len(readings(s, "32010")) == typed,
              f"{what}: no key after the click: {typed} before, {readings(s, '32010')}")
        check(s.sim("exact.perio_dialog_open") is False, f"{what}: the dialog was closed")
        check(s.sim("exact.saved_chart") is None, f"{what}: EXACT saved nothing")
        s.finish()


def box_at_the_perio_tab_click():
    """The box comes up while the workflow's click on EXACT's "Perio" tab is held, before the
    chart dialog is open: the click goes to the box, the run ends before any key, quotes the box
    and leaves it open."""
    chart = upper_chart(UPPER, [])
    s = Session()
    held_start(s, chart, 0)
    log = s.sim("input_log")
    check(log == [], f"held at the first input call: {log}")
    s.sim("input.step", {"after": 0})  # the pointer onto the tab; its button held
    s.sim("input.wait_held")
    box = s.sim("exact.message_box", {"message": MESSAGE})["hwnd"]
    payload = release_to_failure(s)
    check(MESSAGE in payload["error"], f"the end text quotes the box: {payload}")
    check([b["hwnd"] for b in s.sim("exact.message_boxes")] == [box], "the box is still open")
    check(not [d for d in s.sim("key_deliveries") if d["char"]], "no key was typed")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    s.finish()


def box_behind_at_a_key():
    """The box comes up mid-row and the dialog is clicked back in front of it, as the user may:
    the next key's check finds the box; the run stops, quotes it and saves nothing."""
    chart = upper_chart(UPPER, [])
    chart["mobility"] = []
    s = Session()
    held_start(s, chart, 0)
    step_until(s, lambda: len(readings(s, "32010")) >= 4, "mid-row")
    box = s.sim("exact.message_box", {"message": MESSAGE})["hwnd"]
    s.sim("exact.focus_row", {"automation_id": "32010", "cell": s.sim("exact.focused_cell")["cell"]})
    payload = release_to_failure(s)
    check(MESSAGE in payload["error"], f"the end text quotes the box: {payload}")
    check([b["hwnd"] for b in s.sim("exact.message_boxes")] == [box], "the box is still open")
    # The held key was on its way before the box came up; nothing after it.
    check(len(readings(s, "32010")) == 5, f"one key after the box: {readings(s, '32010')}")
    check(s.sim("exact.perio_dialog_open") is False, "the dialog was closed")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    s.finish()


def main():
    box_as_ok_is_looked_for()
    box_at_a_row_click()
    box_at_the_perio_tab_click()
    box_behind_at_a_key()
    print("kelm-sim perio dialog sessions: nothing in EXACT answered for the user")


if __name__ == "__main__":
    import sys
    only = sys.argv[2:]
    for name in only or ["main"]:
        globals()[name]()
