"""kelm-sim sessions on the press of "OK" in EXACT's chart dialog: a message box of EXACT's that
comes up after the last key, as "OK" is looked for, is quoted and left for the user, and the
dialog is closed with its own "Cancel". Exits non-zero on the first difference."""
from perio_hold_session import UPPER, expected_panes
from perio_integrity_session import run, upper_chart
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


def main():
    box_as_ok_is_looked_for()
    print("kelm-sim perio dialog sessions: nothing in EXACT answered for the user")


if __name__ == "__main__":
    import sys
    only = sys.argv[2:]
    for name in only or ["main"]:
        globals()[name]()
