"""kelm-sim sessions on windows of EXACT's own beside the chart: a floating tool window and a second
module's window open before the run, a tooltip that comes up at a row's click or mid-row. They
leave EXACT enabled, and the chart is saved as dictated. A modal box before the chart dialog or at
a row's click still stops the run, quoted as itself with those windows in front of it. Exits
non-zero on the first difference."""
from perio_dialog_session import hold_at_row_click
from perio_hold_session import UPPER, check_saved
from perio_integrity_session import (complete_after, held_start, readings, refusal_of_start,
                                     release_to_failure, run, step_until, upper_chart)
from sim_session import Session, check

MESSAGE = "Lab results arrived for Jane Demo"

# EXACT's other windows, each shown as the user would see it: it is what the box must not be
# taken for. Away from the main window's tabs, so that no click of the run lands on one.
OTHER_WINDOWS = [
    ("a floating tool window", {"x": 1400, "y": 100, "width": 260, "height": 400,
                                "title": "Tools", "class_name": "TToolPalette",
                                "tool_window": True}),
    ("a second module window", {"x": 1340, "y": 520, "width": 560, "height": 480,
                                "title": "EXACT - Accounts", "class_name": "TAccountsForm"}),
    ("a tooltip", {"x": 1500, "y": 40, "width": 120, "height": 20, "title": "Probing depth",
                   "class_name": "tooltips_class32", "no_activate": True}),
]


def check_box_quoted_and_open(s, label, window, box, error):
    """The run's end quotes the box, not the other window in front of it, and leaves it open."""
    check(MESSAGE in error and f'"{window["title"]}"' not in error,
          f"{label}: the end text quotes the box, not the other window: {error}")
    boxes = s.sim("exact.message_boxes")
    check([b["hwnd"] for b in boxes] == [box], f"{label}: the box is still open: {boxes}")


def beside_other_windows():
    """A floating tool window and another module's window of EXACT's, unowned, stand in front of
    its main window, which shows the patient's file, when the chart starts: the chart is typed and
    saved cell for cell in the main window."""
    for what, window in OTHER_WINDOWS[:2]:
        chart = upper_chart(UPPER, [])
        s = Session()
        s.sim("exact.start")
        s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
        shown = s.sim("exact.extra_window", window)["hwnd"]
        payload, _ = run(s, chart)
        check(payload["success"] is True, f"{what}: the chart is saved: {payload}")
        check_saved(s, chart, what)
        check(s.sim("window.enabled", {"hwnd": shown}), f"{what}: still open beside EXACT")
        s.finish()


def tooltip_while_typing():
    """A tooltip of EXACT's comes up at the pointer while the run's first click into a row is on
    its way, or mid-row: it takes no activation and leaves EXACT enabled; the chart is saved cell
    for cell."""
    cases = [
        # what, how far the run gets before the tooltip
        ("at the row's first click", lambda s: hold_at_row_click(s, 0)),
        ("mid-row", lambda s: step_until(s, lambda: len(readings(s, "32010")) >= 4, "mid-row")),
    ]
    for what, until in cases:
        chart = upper_chart(UPPER, [])
        s = Session()
        held_start(s, chart, 0)
        until(s)
        pointer = [e for e in s.sim("input_log") if e["kind"] == "mouse"][-1]
        # Below and right of the pointer, as a tooltip stands: over no click point of a row.
        s.sim("exact.extra_window", {"x": pointer["x"] + 16, "y": pointer["y"] + 20,
                                     "width": 120, "height": 20, "title": "Probing depth",
                                     "class_name": "tooltips_class32", "no_activate": True})
        s.sim("input.release")
        s.sim("wait_idle")
        payload = complete_after(s, 0)
        check(payload["success"] is True, f"{what}: the chart is saved: {payload}")
        check_saved(s, chart, what)
        s.finish()


def modal_box_at_a_row_click():
    """EXACT's modal box comes up while the run's first click into a row is held, beside another
    window of EXACT's shown in front of it: the run types nothing more, quotes the box (not the
    other window), leaves it open, closes the dialog with "Cancel" and saves nothing."""
    for what, window in OTHER_WINDOWS:
        chart = upper_chart(UPPER, [])
        chart["mobility"] = []
        s = Session()
        held_start(s, chart, 0)
        hold_at_row_click(s, 0)
        box = s.sim("exact.message_box", {"message": MESSAGE})["hwnd"]
        s.sim("exact.extra_window", window)
        check_box_quoted_and_open(s, what, window, box, release_to_failure(s)["error"])
        check(readings(s, "32010") == [], f"{what}: no key after the click: {readings(s, '32010')}")
        check(s.sim("exact.perio_dialog_open") is False, f"{what}: the dialog was closed")
        check(s.sim("exact.last_cells") is not None and s.sim("exact.saved_chart") is None,
              f"{what}: the dialog was closed unsaved; EXACT saved nothing")
        s.finish()


def box_before_the_dialog_beside_other_windows():
    """EXACT's box comes up before the chart dialog is open, already there when the chart starts
    or while the run's click on the "Perio" tab is held, and then another window of EXACT's is
    shown in front of it. The run stops quoting what the box says (not the other window's title),
    leaves the box open, types no key and EXACT saves nothing."""
    for what, window in OTHER_WINDOWS:
        for when in ("before the start", "at the Perio tab click"):
            label = f"{what}, {when}"
            chart = upper_chart(UPPER, [])
            s = Session()
            if when == "before the start":
                s.sim("exact.start")
                s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
                box = s.sim("exact.message_box", {"message": MESSAGE})["hwnd"]
                s.sim("exact.extra_window", window)
                error = refusal_of_start(s, chart, label)
                check(s.sim("input_log") == [], f"{label}: no click and no key reached EXACT")
            else:
                held_start(s, chart, 0)
                s.sim("input.step", {"after": 0})  # the pointer onto the tab; its button held
                s.sim("input.wait_held")
                box = s.sim("exact.message_box", {"message": MESSAGE})["hwnd"]
                s.sim("exact.extra_window", window)
                error = release_to_failure(s)["error"]
            check_box_quoted_and_open(s, label, window, box, error)
            check(not [d for d in s.sim("key_deliveries") if d["char"]], f"{label}: no key typed")
            check(s.sim("exact.saved_chart") is None, f"{label}: EXACT saved nothing")
            s.finish()


def main():
    beside_other_windows()
    box_before_the_dialog_beside_other_windows()
    tooltip_while_typing()
    modal_box_at_a_row_click()
    print("kelm-sim perio other windows sessions: only a box of EXACT's stopped a chart")


if __name__ == "__main__":
    import sys
    only = sys.argv[2:]
    for name in only or ["main"]:
        globals()[name]()
