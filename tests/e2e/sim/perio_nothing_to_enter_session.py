"""kelm-sim sessions on a dictated chart of which nothing can go into EXACT: every reading on a
tooth dictated as missing, every reading out of what a cell takes, or a mix of both. The run
closes the Add Perio Chart dialog unsaved, EXACT keeps the chart it saved before, and the run
fails naming what was not entered; a chart with one reading to enter, or only marks, is still
saved. Exits non-zero on the first difference."""
from perio_hold_session import check_saved, count_text, held_count
from perio_integrity_session import run
from sim_session import Session, check

SAVED = "Perio chart saved successfully."
DIALOG = "Add Perio Chart"


def upper_buccal(*teeth, missing=(), mobility=()):
    return {"sections": [{"jaw": "upper", "type": "poc", "location": "buccal",
                          "measurements": list(teeth)}],
            "mobility": [{"jaw": "upper", "measurements": list(mobility)}] if mobility else [],
            "missing_teeth": list(missing), "warnings": []}


def dialog_keys(s):
    return len([d for d in s.sim("key_deliveries") if d["title"] == DIALOG])


def main():
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    first = upper_buccal({"tooth": 11, "values": [1, 2, 3]})
    payload, _ = run(s, first)
    check(payload["success"] is True, f"the first chart is saved: {payload}")
    saved_before = s.sim("exact.saved_chart")
    patient_before = s.sim("exact.saved_patient")

    # The dictation, and what the refusal must name of it.
    refused = [
        ("every reading on a tooth dictated missing",
         upper_buccal({"tooth": 16, "values": [3, 2, 3], "bleeding": ["distobuccal"]},
                      missing=[16, 26], mobility=[{"tooth": 26, "grade": 1}]),
         ["16 ", "26 ", "distobuccal"]),
        ("every reading out of range",
         upper_buccal({"tooth": 15, "values": [20, -10, 25]},
                      mobility=[{"tooth": 13, "grade": 12}]),
         ["15 ", " 20", " -10", " 25", "13 ", " 12"]),
        ("a mix",
         upper_buccal({"tooth": 16, "values": [4, 4, 4]}, {"tooth": 14, "values": [None, 30, None]},
                      {"tooth": 13, "values": [None, None, None]}, missing=[16]),
         ["16 ", "14 ", " 30"]),
    ]
    for what, chart, named in refused:
        keys = dialog_keys(s)
        payload, lines = run(s, chart)
        check(payload["success"] is False, f"{what}: the run fails: {payload}")
        error = payload["error"] or ""
        check("saved successfully" not in error and not payload.get("result"),
              f"{what}: the run does not say saved: {payload}")
        check("Not entered: " in error, f"{what}: the error says what was not entered: {error}")
        tail = error[error.index("Not entered: "):] if "Not entered: " in error else ""
        for n in named:
            check(n in tail, f"{what}: the error names {n!r}: {error}")
        check('closed with "Cancel"' in error, f"{what}: the dialog was cancelled: {error}")
        check(s.sim("exact.perio_dialog_open") is False, f"{what}: the dialog is closed")
        check(s.sim("exact.saved_chart") == saved_before, f"{what}: EXACT's saved chart unchanged")
        check(s.sim("exact.saved_patient") == patient_before, f"{what}: nothing saved elsewhere")
        check(dialog_keys(s) == keys, f"{what}: no key reached the dialog")

    # One reading that a cell takes: saved, and what was left out is said.
    one = upper_buccal({"tooth": 16, "values": [3, 2, 3]}, {"tooth": 15, "values": [25, None, 2]},
                       missing=[16])
    payload, _ = run(s, one)
    check(payload["success"] is True, f"one reading: the run saves: {payload}")
    check_saved(s, upper_buccal({"tooth": 15, "values": [None, None, 2]}), "one reading")
    held = held_count(s.sim("exact.saved_chart"))
    check(held[0] == 1
          and payload["result"].startswith(SAVED + count_text(*held) + " Not entered: "),
          f"one reading: the end text counts it and names the rest: {payload['result']!r}")

    marks = upper_buccal({"tooth": 14, "values": [None, None, None], "bleeding": ["distobuccal"]})
    payload, _ = run(s, marks)
    check(payload["success"] is True, f"marks only: the run saves: {payload}")
    check_saved(s, marks, "marks only")
    s.finish()
    print("kelm-sim perio nothing-to-enter sessions: cancelled and refused, never saved empty")


if __name__ == "__main__":
    main()
