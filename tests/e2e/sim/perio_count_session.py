"""kelm-sim sessions on the count a saved chart's end text gives: with corrections in the
dictation (a tooth dictated again in its section, a reading corrected in a later section of the
same row, a mobility grade given twice) the count is of the cells EXACT holds, each once, also
when the end text says nothing else; where rows are not read back, it is the count of the cells
typed, and the rows to check are named; a chart of bleeding marks only counts its marks and their
teeth. Exits non-zero on the first difference."""
import copy

from perio_hold_session import check_saved, count_text, held_count
from perio_integrity_session import run
from perio_unchecked_session import check_saved_with_suppuration
from sim_session import Session, check

SAVED = "Perio chart saved successfully."


def corrected():
    """The dictation as given, corrections and all."""
    return {"sections": [
        {"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
            {"tooth": 16, "values": [3, 2, 4]}, {"tooth": 15, "values": [4, 3, 4]},
            # "back to sixteen: five, two, four"
            {"tooth": 16, "values": [5, 2, 4]}]},
        {"jaw": "upper", "type": "poc", "location": "palatal", "measurements": [
            {"tooth": 16, "values": [2, 2, 3]}]},
        # "fifteen buccal, the middle one is six"
        {"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
            {"tooth": 15, "values": [None, 6, None]}]},
    ], "mobility": [
        {"jaw": "upper", "measurements": [
            {"tooth": 16, "grade": 1}, {"tooth": 11, "grade": 1}, {"tooth": 16, "grade": 2}]},
    ], "missing_teeth": [], "warnings": []}


def meant():
    """What the dentist meant once the corrections stand: one entry per tooth and row."""
    return {"sections": [
        {"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
            {"tooth": 16, "values": [5, 2, 4]}, {"tooth": 15, "values": [4, 6, 4]}]},
        {"jaw": "upper", "type": "poc", "location": "palatal", "measurements": [
            {"tooth": 16, "values": [2, 2, 3]}]},
    ], "mobility": [
        {"jaw": "upper", "measurements": [{"tooth": 16, "grade": 2}, {"tooth": 11, "grade": 1}]},
    ], "missing_teeth": [], "warnings": []}


def meant_count():
    """The cells the meant chart fills, counted from the dictation alone."""
    readings, teeth = 0, set()
    for s in meant()["sections"]:
        for e in s["measurements"]:
            n = sum(v is not None for v in e["values"])
            readings += n
            if n:
                teeth.add(e["tooth"])
    for b in meant()["mobility"]:
        readings += len(b["measurements"])
        teeth.update(e["tooth"] for e in b["measurements"])
    return readings, len(teeth), 0


def bare_end_counts_what_exact_holds():
    """Nothing is left out, so the end text says nothing beyond the count, and the count is of
    what EXACT's saved chart holds, not of the dictation's entries."""
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    payload, lines = run(s, copy.deepcopy(corrected()))
    check(payload["success"] is True, f"the run saves: {payload}")
    check_saved(s, meant(), "corrected")
    held = held_count(s.sim("exact.saved_chart"))
    check(held == meant_count(), f"EXACT holds {held}, the meant chart {meant_count()}")
    check(payload["result"] == SAVED + count_text(*held),
          f"the end text counts what EXACT holds ({held}): {payload['result']!r} {lines}")
    s.finish()


def unchecked_rows_count_what_was_typed():
    """Cells drawn only: no row is read back. The count is of the cells typed, each once, and
    the rows typed unchecked are named."""
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    s.sim("exact.header_mode", {"mode": 0})
    s.sim("exact.readable_rows", {"rows": []})
    payload, lines = run(s, copy.deepcopy(corrected()))
    check(payload["success"] is True, f"the run saves: {payload}")
    check_saved(s, meant(), "corrected, not read back")
    result = payload["result"]
    check(result.startswith(SAVED + count_text(*meant_count()) + " "),
          f"the end text counts the cells typed {meant_count()}: {result!r} {lines}")
    for row in ("Upper Poc Buccal", "Upper Poc Palatal", "Upper Mobility (Palatal)"):
        check("not read back" in result and row in result,
              f"the end text names {row} as not read back: {result!r}")
    s.finish()


def bleeding_on_probing():
    """"Bleeding on 16 distobuccal and 26 mesiopalatal, suppuration on 26 mesiopalatal": marks
    only, every value null."""
    return {"sections": [
        {"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
            {"tooth": 16, "values": [None, None, None], "bleeding": ["distobuccal"]}]},
        {"jaw": "upper", "type": "poc", "location": "palatal", "measurements": [
            {"tooth": 26, "values": [None, None, None], "bleeding": ["mesiopalatal"],
             "suppuration": ["mesiopalatal"]}]},
    ], "mobility": [], "missing_teeth": [], "warnings": []}


def marks_only_counts_the_marks():
    """A bleeding-on-probing chart has no reading: its end text counts the marks EXACT holds and
    their teeth, not "0 readings on 0 teeth"."""
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    payload, lines = run(s, copy.deepcopy(bleeding_on_probing()))
    check(payload["success"] is True, f"the run saves: {payload}")
    check_saved_with_suppuration(s, bleeding_on_probing(), "marks only")
    held = held_count(s.sim("exact.saved_chart"))
    check(held == (0, 2, 3), f"EXACT holds the three marks on two teeth: {held}")
    check(payload["result"] == SAVED + count_text(*held),
          f"the end text counts what EXACT holds ({held}): {payload['result']!r} {lines}")
    s.finish()


def main():
    bare_end_counts_what_exact_holds()
    unchecked_rows_count_what_was_typed()
    marks_only_counts_the_marks()
    print("kelm-sim perio count sessions: the end text counts each cell once")


if __name__ == "__main__":
    import sys
    only = sys.argv[2:]
    for name in only or ["main"]:
        globals()[name]()
