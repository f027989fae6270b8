"""kelm-sim sessions on perio rows that EXACT's dialog cannot show back: cells drawn only, every
tooth number enabled, and teeth dictated as missing. A run either saves every reading and mark on
its dictated tooth and says which rows it could not check, or refuses before the first key. The
end text names what could not be entered; a stale copy of a row shown on screen is named as such;
a Stop ends saying the chart was stopped. Exits non-zero on the first difference."""
import copy

from perio_hold_session import (LOWER, PANES, SURFACES, TEETH, UPPER, check_saved,
                                expected_panes, full_mouth, site_names)
from perio_integrity_session import held_start, readings, release_to_failure, run, step_until
from sim_session import Session, check

SAVED = "Perio chart saved successfully."
GAP_TEETH = [16, 26, 36, 46]


def dictated_with_gaps():
    """The full mouth as dictated with 16, 26, 36 and 46 missing: no entries for them, and the
    teeth right after each gap carry a bleeding mark on their first site as well as readings."""
    chart = full_mouth()
    for block in chart["sections"] + chart["mobility"]:
        block["measurements"] = [e for e in block["measurements"] if e["tooth"] not in GAP_TEETH]
    for section in chart["sections"]:
        if section["type"] != "poc":
            continue
        order = UPPER if section["jaw"] == "upper" else LOWER
        for entry in section["measurements"]:
            at = order.index(entry["tooth"])
            if at > 0 and order[at - 1] in GAP_TEETH:
                first = site_names(entry["tooth"], section["location"])[0]
                entry["bleeding"] = sorted(set(entry.get("bleeding", [])) | {first})
    chart["missing_teeth"] = list(GAP_TEETH)
    return chart


def mark_after_gap(jaw):
    """Issue-42's dictation: readings on the first tooth, only marks on the tooth after the next."""
    before, marked = (18, 16) if jaw == "upper" else (48, 46)
    site = "distobuccal"
    return {"sections": [{"jaw": jaw, "type": "poc", "location": "buccal", "measurements": [
        {"tooth": before, "values": [3, 2, 3]},
        {"tooth": marked, "values": [None, None, None], "bleeding": [site],
         "suppuration": [site]}]}],
        "mobility": [], "missing_teeth": [], "warnings": []}


def check_saved_with_suppuration(s, chart, what):
    """EXACT's saved chart holds the dictation cell for cell, suppuration marks included."""
    want = expected_panes(chart)
    for section in chart["sections"]:
        for pane, (jaw, kind, top) in PANES.items():
            if (jaw, kind, SURFACES[jaw][0 if top else 1]) != (
                    section["jaw"], section["type"], section["location"]):
                continue
            for e in section["measurements"]:
                at = TEETH[jaw].index(e["tooth"]) * 3
                for k, name in enumerate(site_names(e["tooth"], section["location"])):
                    want[pane][at + k]["suppuration"] = name in e.get("suppuration", [])
    saved = s.sim("exact.saved_chart")
    check(saved is not None, f"{what}: EXACT saved a chart")
    for pane, cells in want.items():
        for i, cell in enumerate(cells):
            for key, value in cell.items():
                check(saved["panes"][pane][i].get(key) == value,
                      f"{what}: pane {pane} cell {i} {key}: got "
                      f"{saved['panes'][pane][i].get(key)!r}, want {value!r}")


def not_read_back_cases():
    return [
        # what, chart, EXACT's missing teeth, header mode, readable rows, marked (pane, cell)
        ("cells drawn only, every number enabled, EXACT missing the dictated gaps",
         dictated_with_gaps(), GAP_TEETH, 1, []),
        ("cells drawn only, numbers greyed, EXACT has the dictated gaps present",
         dictated_with_gaps(), [], 0, []),
        ("cells drawn only, every number enabled, EXACT has the dictated gaps present",
         dictated_with_gaps(), [], 1, []),
        ("upper marks after an ungreyed missing tooth, cells drawn only",
         mark_after_gap("upper"), [17], 1, []),
        ("lower marks after an ungreyed missing tooth, only the typed row unreadable",
         mark_after_gap("lower"), [47], 1, ["32013", "32010"]),
    ]


def rows_not_read_back(cases=None):
    """Rows whose cells EXACT draws only. Whatever EXACT's record has as missing, and whether its
    numbers show it, every reading and mark lands on its dictated tooth, and the end text says
    that the rows were saved unchecked."""
    for what, chart, exact_missing, mode, readable in cases or not_read_back_cases():
        s = Session()
        s.sim("exact.start")
        s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": exact_missing})
        s.sim("exact.header_mode", {"mode": mode})
        s.sim("exact.readable_rows", {"rows": readable})
        payload, lines = run(s, copy.deepcopy(chart))
        if payload["success"] is False:
            # A refusal must come before the first key and name the teeth in doubt.
            check(s.sim("exact.saved_chart") is None, f"{what}: EXACT saved nothing")
            check(not s.sim("key_deliveries"), f"{what}: refused before the first key")
            s.finish()
            continue
        check_saved_with_suppuration(s, chart, what)
        result = payload["result"]
        check(result.startswith(SAVED) and result != SAVED,
              f"{what}: the end text is not a bare saved: {result!r}")
        check("not read back" in result and "Poc Buccal" in result,
              f"{what}: the end text names the rows not read back: {result!r}")
        # ...and says what may be wrong there and what the dentist must do.
        check("neighbouring tooth" in result and "check them in EXACT" in result,
              f"{what}: the end text says to check those rows in EXACT: {result!r}")
        s.finish()


def not_entered_named_at_the_end():
    """A depth past the dialog's range and a recession of -10 are left empty, and the end text
    names them."""
    chart = {"sections": [
        {"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
            {"tooth": 14, "values": [25, 3, 2]}, {"tooth": 13, "values": [2, 2, 2]}]},
        {"jaw": "upper", "type": "rec", "location": "buccal", "measurements": [
            {"tooth": 13, "values": [None, -10, 1]}]}],
        "mobility": [], "missing_teeth": [], "warnings": []}
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    payload, _ = run(s, chart)
    check(payload["success"] is True, f"the run saves: {payload}")
    # What EXACT can take is saved as dictated; the two readings it cannot take stay empty.
    entered = copy.deepcopy(chart)
    entered["sections"][0]["measurements"][0]["values"][0] = None
    entered["sections"][1]["measurements"][0]["values"][1] = None
    check_saved(s, entered, "out of range")
    result = payload["result"]
    check(result.startswith(SAVED), f"counted as saved: {result!r}")
    check("13 midbuccal recession -10" in result and "14 distobuccal pocket depth 25" in result,
          f"the end text names both readings: {result!r}")
    s.finish()


def stale_copy_on_screen():
    """A stale copy of row 32010 stands enabled and on screen before the real one: the run
    refuses saying the dialog shows the row twice, not sending the dentist after missing teeth."""
    chart = {"sections": [{"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
        {"tooth": t, "values": [2, 3, 2]} for t in UPPER]}],
        "mobility": [], "missing_teeth": [], "warnings": []}
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    s.sim("exact.duplicate_pane", {"row": "32010", "offscreen": False, "enabled": True})
    payload, _ = run(s, chart)
    check(payload["success"] is False, f"refused: {payload}")
    error = payload["error"]
    check("twice" in error and "missing" not in error,
          f"the error says the row is shown twice: {error}")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    s.finish()


def stop_before_read_back():
    """Stop after the last key, before the cells are read back: the end says the chart was
    stopped, not that a prompt was cancelled."""
    chart = {"sections": [{"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
        {"tooth": t, "values": [2, 3, 2]} for t in (18, 17)]}],
        "mobility": [], "missing_teeth": [], "warnings": []}
    s = Session()
    started = held_start(s, chart, 0)
    step_until(s, lambda: len(readings(s, "32010")) >= 5, "at the last key")
    s.invoke("cancel_workflow", {"executionId": started["value"]})
    payload = release_to_failure(s)
    error = payload["error"]
    check("Prompt" not in error and "stopped" in error,
          f"the end says the chart was stopped: {error}")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    s.finish()


def main():
    rows_not_read_back()
    not_entered_named_at_the_end()
    stale_copy_on_screen()
    stop_before_read_back()
    print("kelm-sim perio unchecked-row sessions: every reading on its tooth, or said plainly")


if __name__ == "__main__":
    import sys
    only = sys.argv[2:]
    for name in only or ["main"]:
        globals()[name]()
