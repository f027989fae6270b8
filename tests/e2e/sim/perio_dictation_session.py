"""kelm-sim sessions on dictations whose words are not quite the schema's: a jaw, kind or
surface in capitals, "inner" for the jaw's inner surface, a mobility jaw in capitals, a mark
naming a site of the other surface, and words that name no row of EXACT's at all. Each reading,
grade and mark is either saved on its dictated tooth and site, or named in the end text; a row
that no row of EXACT's takes refuses the chart before the first key. Never a bare "saved" over
something left out. Exits non-zero on the first difference."""
import copy

from perio_hold_session import check_saved, saved_with_count
from perio_integrity_session import run
from perio_unchecked_session import check_saved_with_suppuration
from sim_session import Session, check

SAVED = "Perio chart saved successfully."


def section(jaw, kind, surface, teeth, base):
    return {"jaw": jaw, "type": kind, "location": surface, "measurements": [
        {"tooth": t, "values": [(base + k) % 9 + 1, (base + k + 3) % 9 + 1, (base + k + 6) % 9 + 1]}
        for k, t in enumerate(teeth)]}


def meant():
    """What the dentist dictated, in the schema's words."""
    chart = {"sections": [
        section("upper", "poc", "buccal", [18, 17, 16, 15], 0),
        section("upper", "poc", "palatal", [18, 17, 16, 15], 1),
        section("upper", "rec", "palatal", [16, 15], 2),
        section("lower", "poc", "lingual", [48, 47, 46], 3),
        section("lower", "rec", "buccal", [31, 32], 4),
    ], "mobility": [
        {"jaw": "upper", "measurements": [{"tooth": 16, "grade": 2}, {"tooth": 26, "grade": 1}]},
        {"jaw": "lower", "measurements": [{"tooth": 46, "grade": 3}]},
    ], "missing_teeth": [], "warnings": []}
    # Marks on their own surface's row: 16's distal palatal site bleeds and suppurates, 47's
    # mesial lingual site bleeds.
    palatal_16 = chart["sections"][1]["measurements"][2]
    palatal_16["bleeding"] = ["distopalatal"]
    palatal_16["suppuration"] = ["distopalatal"]
    chart["sections"][3]["measurements"][1]["bleeding"] = ["mesiolingual"]
    return chart


def as_answered():
    """The same chart as a model may write it: words in capitals, "inner" for the inner
    surface, and 16's palatal marks given with the buccal section's entry of 16."""
    chart = copy.deepcopy(meant())
    words = [("upper", "POC", "buccal"), ("upper", "poc", "Palatal"), ("Upper", "Rec", "inner"),
             ("lower", "poc", "inner"), ("LOWER", "rec", "Buccal")]
    for s, (jaw, kind, surface) in zip(chart["sections"], words):
        s["jaw"], s["type"], s["location"] = jaw, kind, surface
    palatal_16 = chart["sections"][1]["measurements"][2]
    buccal_16 = chart["sections"][0]["measurements"][2]
    buccal_16["bleeding"] = palatal_16.pop("bleeding")
    buccal_16["suppuration"] = ["Distopalatal"]
    del palatal_16["suppuration"]
    chart["sections"][3]["measurements"][1]["bleeding"] = ["MesioLingual"]
    chart["mobility"][0]["jaw"] = "Upper"
    chart["mobility"][1]["jaw"] = "LOWER"
    return chart


def dictated_readings(chart):
    return sum(sum(v is not None for v in e["values"]) for s in chart["sections"]
               for e in s["measurements"]) + sum(len(b["measurements"]) for b in chart["mobility"])


def words_differ_from_the_schema():
    """Every word is beyond doubt: the chart is saved cell for cell as meant, marks and grades
    included, and the end text is the bare success text."""
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    payload, lines = run(s, as_answered())
    check(payload["success"] is True, f"the run saves: {payload}")
    check_saved_with_suppuration(s, meant(), "words off the schema")
    check(payload["result"] == saved_with_count(s),
          f"nothing was left out: {payload['result']!r} {lines}")
    s.finish()


def mark_with_no_row_on_its_surface():
    """16's distopalatal mark is dictated with the buccal entry and no palatal row charts 16,
    and 23's bleeding was dictated without a surface (the model's warning): the readings are
    saved, and the end text names both marks and counts only what was typed."""
    chart = {"sections": [section("upper", "poc", "buccal", [17, 16], 0)],
             "mobility": [], "missing_teeth": [], "warnings": ["BOP 23: need surface/row"]}
    chart["sections"][0]["measurements"][1]["bleeding"] = ["distopalatal"]
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    payload, _ = run(s, copy.deepcopy(chart))
    check(payload["success"] is True, f"the run saves: {payload}")
    typed = copy.deepcopy(chart)
    del typed["sections"][0]["measurements"][1]["bleeding"]
    check_saved(s, typed, "a mark with no row")
    result = payload["result"]
    check(result.startswith(SAVED + " ") and "16 bleeding distopalatal" in result,
          f"the end text names the mark: {result!r}")
    check("BOP 23: need surface/row" in result, f"the end text names 23's mark: {result!r}")
    check("Entered 6 readings on 2 teeth." in result, f"the end text counts the typed: {result!r}")
    s.finish()


def check_refused_untyped(s, payload, named):
    """The run refused the chart naming each of `named`, before any key reached EXACT, which
    saved nothing and whose dialog is closed."""
    check(payload["success"] is False, f"refused: {payload}")
    error = payload.get("error") or ""
    for text in named:
        check(text in error, f"the refusal names {text!r}: {error}")
    check(not s.sim("key_deliveries"), "refused before the first key")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    check(s.sim("exact.perio_dialog_open") is False, "the dialog was closed")


def rows_no_row_takes():
    """A section whose surface word is none of EXACT's ("inside"), one of the lower jaw with a
    palatal surface, and a mobility block of the jaw "left": nothing can place them, so the
    chart is refused before the first key, naming each, and EXACT saves nothing."""
    chart = {"sections": [section("upper", "poc", "buccal", [18, 17], 0),
                          section("upper", "poc", "inside", [16], 1),
                          section("lower", "rec", "palatal", [46], 2)],
             "mobility": [{"jaw": "left", "measurements": [{"tooth": 16, "grade": 2}]}],
             "missing_teeth": [], "warnings": []}
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    payload, _ = run(s, chart)
    check_refused_untyped(s, payload,
                          ("upper poc inside", "lower rec palatal", "\"left\"", "nothing was typed"))
    s.finish()


def main():
    check(dictated_readings(meant()) == dictated_readings(as_answered()), "the same dictation")
    words_differ_from_the_schema()
    mark_with_no_row_on_its_surface()
    rows_no_row_takes()
    print("kelm-sim perio dictation sessions: every word placed, or said plainly")


if __name__ == "__main__":
    import sys
    only = sys.argv[2:]
    for name in only or ["main"]:
        globals()[name]()
