"""kelm-sim sessions on EXACT's missing teeth as its Add Perio Chart dialog shows them, or fails to
show them: a tooth number whose state cannot be read, numbers that are all enabled while EXACT's
record has teeth missing, no numbers at all, and cells that cannot be read back. Whatever the
dialog shows, a run either saves the dictation cell for cell or fails and saves nothing. Exits
non-zero on the first difference."""
import re

from perio_hold_session import TEETH, expected_panes, full_mouth
from perio_integrity_session import run
from sim_session import Session, check

ELEMENT_NOT_AVAILABLE = 0x80040201
DIALOG = "Add Perio Chart"


def without_teeth(chart, teeth):
    """The chart with no entry for these teeth (they are not in the mouth and were not said)."""
    for block in chart["sections"] + chart["mobility"]:
        block["measurements"] = [e for e in block["measurements"] if e["tooth"] not in teeth]
    return chart


def teeth_off(cells, chart):
    """The teeth whose cells differ from the dictation, by the test's own reading of it."""
    off = set()
    for pane, want in expected_panes(chart).items():
        got = cells["panes"][pane]
        jaw = "upper" if pane in ("32010", "32011", "32014", "32015", "32024") else "lower"
        per_tooth = len(want) // 16
        for i, cell in enumerate(want):
            if any(got[i].get(key) != value for key, value in cell.items()):
                off.add(TEETH[jaw][i // per_tooth])
    return off


def stray_values(cells, chart):
    """(pane, cell) of every cell holding a value other than the one dictated for it."""
    return [(pane, i) for pane, want in expected_panes(chart).items()
            for i, cell in enumerate(cells["panes"][pane])
            if cell["value"] is not None and cell["value"] != want[i]["value"]]


def chart_keys(s):
    return [d for d in s.sim("key_deliveries") if d["title"] == DIALOG]


def main():
    # EXACT's missing teeth, what else is set up in EXACT, the teeth left out of the dictation,
    # and what the run must do: "keys" fail with no key in the dialog, "off" fail before "OK"
    # naming the teeth the dialog holds off the dictation, "cursor" stop at the first key EXACT's
    # cursor is not where the plan has it, "saves" save cell for cell.
    cases = [
        # 16 is in the mouth but was not measured.
        ("a failed read of tooth 16's number", [26],
         [("exact.header_read_fault", {"teeth": [16], "code": ELEMENT_NOT_AVAILABLE})],
         [16, 26], "keys"),
        ("every number enabled, EXACT missing 17 and 26", [17, 26],
         [("exact.header_mode", {"mode": 1})], [17, 26], "cursor"),
        ("every number enabled, EXACT missing 17 and 26, the focused cell not shown", [17, 26],
         [("exact.header_mode", {"mode": 1}),
          ("fault.add", {"call": "GetFocusedElement", "code": 0x80004005})], [17, 26], "off"),
        ("no numbers, EXACT missing 17 and 26", [17, 26],
         [("exact.header_mode", {"mode": 2})], [17, 26], "keys"),
        ("cells drawn only, EXACT missing 17 and 26 greyed out", [17, 26],
         [("exact.cells_readable", {"readable": False})], [17, 26], "saves"),
    ]
    for what, missing, ops, left_out, want in cases:
        chart = without_teeth(full_mouth(), left_out)
        s = Session()
        s.sim("exact.start")
        s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": missing})
        for op, args in ops:
            s.sim(op, args)
        payload, lines = run(s, chart)
        saved = s.sim("exact.saved_chart")
        # Whatever the case: the dictation cell for cell, or nothing saved and the dialog closed.
        if payload["success"]:
            check(saved is not None and not teeth_off(saved, chart),
                  f"{what}: saved cell for cell (off: {saved and teeth_off(saved, chart)})")
        else:
            check(saved is None, f"{what}: a failed run saved nothing")
            check(s.sim("exact.perio_dialog_open") is False, f"{what}: the dialog was closed")

        if want == "saves":
            check(payload["success"] is True, f"{what}: the run saved: {payload}")
            check(any("read back" in line for line in lines),
                  f"{what}: the run says the cells went unchecked: {lines}")
        elif want == "cursor":
            # Stopped at the first key that would have gone on another tooth.
            check(payload["success"] is False and "stands on tooth 16" in payload["error"]
                  and "on tooth 17" in payload["error"], f"{what}: the run stops: {payload}")
            check(not stray_values(s.sim("exact.last_cells"), chart),
                  f"{what}: no reading on another tooth's cell")
            check("Cancel" in payload["error"], f"{what}: the dialog was cancelled: {payload}")
        elif want == "keys":
            check(payload["success"] is False, f"{what}: the run fails: {payload}")
            check(chart_keys(s) == [], f"{what}: no key reached the dialog: {chart_keys(s)[:5]}")
        else:
            check(payload["success"] is False, f"{what}: the run fails before OK: {payload}")
            off = teeth_off(s.sim("exact.last_cells"), chart)
            check(off, f"{what}: the dialog held cells off the dictation")
            named = re.search(r"readings of (?:tooth|teeth) ([\d, ]+) \(", payload["error"])
            check(named and {int(t) for t in named.group(1).split(", ")} == off,
                  f"{what}: the error names the teeth off the dictation {sorted(off)}: "
                  f"{payload['error']}")
            check("Cancel" in payload["error"], f"{what}: the dialog was cancelled: {payload}")
        if what.startswith("a failed read"):
            check("16" in payload["error"], f"{what}: the error names tooth 16: {payload}")
        s.finish()
    print("kelm-sim missing-teeth sessions: the dictation cell for cell, or nothing saved")


if __name__ == "__main__":
    main()
