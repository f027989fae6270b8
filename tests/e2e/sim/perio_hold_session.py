"""kelm-sim sessions that act in the middle of a perio run, through the input hold: a cancel
part-way through the first row stops the typing, and a second perio start while the first one
types is refused while the first saves its chart cell for cell. Exits non-zero on the first
difference."""
import json

from sim_session import Session, check

UPPER = [18, 17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, 28]
LOWER = [48, 47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37, 38]
TEETH = {"upper": UPPER, "lower": LOWER}
SURFACES = {"upper": ["buccal", "palatal"], "lower": ["buccal", "lingual"]}

# EXACT's combined chart as its screen shows it (jaw, kind, upper pane of the two); with the
# buccal rows on top, as the runs below set the layout, the upper pane is the buccal one.
PANES = {
    "32010": ("upper", "poc", True), "32011": ("upper", "poc", False),
    "32014": ("upper", "rec", True), "32015": ("upper", "rec", False),
    "32012": ("lower", "poc", True), "32013": ("lower", "poc", False),
    "32016": ("lower", "rec", True), "32017": ("lower", "rec", False),
}


def site_names(tooth, surface):
    """The tooth's three sites along the row, left to right."""
    distal_first = 11 <= tooth <= 18 or 41 <= tooth <= 48
    ends = ["disto", "mesio"] if distal_first else ["mesio", "disto"]
    return [ends[0] + surface, "mid" + surface, ends[1] + surface]


def full_mouth():
    """Every row and tooth dictated with one-digit readings, some bleeding, both mobility rows."""
    sections = []
    n = 0
    for kind in ("poc", "rec"):
        for jaw in ("upper", "lower"):
            for surface in SURFACES[jaw]:
                teeth = []
                for tooth in TEETH[jaw]:
                    values = [(n + k) % 10 for k in range(3)]
                    n += 1
                    entry = {"tooth": tooth, "values": values}
                    if kind == "poc" and tooth % 3 == 0:
                        entry["bleeding"] = [site_names(tooth, surface)[tooth % 3]]
                    teeth.append(entry)
                sections.append({"jaw": jaw, "type": kind, "location": surface,
                                 "measurements": teeth})
    mobility = [{"jaw": jaw, "measurements": [{"tooth": t, "grade": t % 4} for t in TEETH[jaw]]}
                for jaw in ("upper", "lower")]
    return {"sections": sections, "mobility": mobility, "missing_teeth": [], "warnings": []}


def expected_panes(chart):
    """What EXACT must hold, from the dictation alone: each reading in its tooth's site on its
    row, each marker on its site, each grade in its tooth's cell."""
    want = {}
    for pane, (jaw, kind, top) in PANES.items():
        surface = SURFACES[jaw][0 if top else 1]
        cells = [{"value": None, "bleeding": False, "suppuration": False} for _ in range(48)]
        for section in chart["sections"]:
            if (section["jaw"], section["type"], section["location"]) != (jaw, kind, surface):
                continue
            for entry in section["measurements"]:
                i = TEETH[jaw].index(entry["tooth"]) * 3
                for k, name in enumerate(site_names(entry["tooth"], surface)):
                    cells[i + k]["value"] = entry["values"][k]
                    cells[i + k]["bleeding"] = name in entry.get("bleeding", [])
        want[pane] = cells
    for block in chart["mobility"]:
        cells = [{"value": None} for _ in range(16)]
        for entry in block["measurements"]:
            cells[TEETH[block["jaw"]].index(entry["tooth"])] = {"value": entry["grade"]}
        want["32024" if block["jaw"] == "upper" else "32025"] = cells
    return want


def check_saved(s, chart, what):
    """EXACT's saved chart holds the dictation cell for cell."""
    saved = s.sim("exact.saved_chart")
    check(saved is not None, f"{what}: EXACT saved a chart")
    for pane, cells in expected_panes(chart).items():
        got = saved["panes"][pane]
        for i, cell in enumerate(cells):
            for key, value in cell.items():
                check(got[i].get(key) == value,
                      f"{what}: pane {pane} cell {i} {key}: got {got[i].get(key)!r}, "
                      f"want {value!r}")


def held_count(saved):
    """The readings EXACT's saved chart holds, the number of teeth that hold a reading or a mark,
    and its bleeding and suppuration marks: each cell with a number once (a mobility "-" is no
    reading), each mark once."""
    readings, marks, teeth = 0, 0, set()
    for pane, cells in saved["panes"].items():
        if pane in ("32024", "32025"):
            order, per_tooth = (UPPER if pane == "32024" else LOWER), 1
        else:
            order, per_tooth = TEETH[PANES[pane][0]], 3
        for i, cell in enumerate(cells):
            n = int(isinstance(cell.get("value"), int))
            m = int(bool(cell.get("bleeding"))) + int(bool(cell.get("suppuration")))
            readings, marks = readings + n, marks + m
            if n or m:
                teeth.add(order[i // per_tooth])
    return readings, len(teeth), marks


def count_text(readings, teeth, marks=0):
    """How a saved chart's end text states its count."""
    def count(n, one, many):
        return f"{n} {one if n == 1 else many}"
    typed = count(readings, "reading", "readings")
    if marks:
        typed += " and " + count(marks, "mark", "marks")
    return f" Entered {typed} on {count(teeth, 'tooth', 'teeth')}."


def saved_with_count(s):
    """The end text of a chart saved with nothing left out: "saved" and the count of what
    EXACT's saved chart holds."""
    saved = s.sim("exact.saved_chart")
    return "Perio chart saved successfully." + (count_text(*held_count(saved)) if saved else "")


def start_args(chart):
    return {
        "workflowId": "system-perio-charting",
        "variables": {"perio_data": json.dumps(chart), "raw_transcription": "dictated"},
        "appointmentId": "appointment-1",
        "perioLayout": {"upperTop": "buccal", "lowerTop": "buccal"},
    }


def start(s, chart):
    return s._take(s.send("invoke", "start_workflow", start_args(chart)))


def typed_chars(log):
    return [e["char"] for e in log if e["kind"] == "key" and e["char"] and not e["up"]]


def mouse_downs(log):
    return [e for e in log if e["kind"] == "mouse" and e["down"]]


def cancel_part_way():
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    s.sim("input.hold", {"after": 12})
    started = start(s, full_mouth())
    check(started["ok"], f"the run starts: {started}")
    execution = started["value"]
    s.sim("input.wait_held")
    before = s.sim("input_log")
    check(typed_chars(before), "held inside the first row, after some of its keys")
    s.invoke("cancel_workflow", {"executionId": execution})
    s.sim("input.release")
    s.sim("wait_idle")
    # Idle means the wind-down is over too: the end event came before the answer.
    check(any(e["event"] == "workflow:complete" for e in s.events),
          "workflow:complete came before wait_idle's answer")
    check(s.sim("exact.perio_dialog_open") is False, "the dialog was closed before idle")

    after = s.sim("input_log")
    # Readings are one digit each: the tooth in progress is the one the typed digits reached.
    done_before = len(typed_chars(before))
    tooth_end = (done_before // 3 + 1) * 3
    check(len(typed_chars(after)) <= tooth_end,
          f"at most the tooth in progress is finished: {len(typed_chars(after))} digits typed, "
          f"{done_before} when held")
    check(len(mouse_downs(after)) == len(mouse_downs(before)), "no later row was clicked")
    check(s.sim("exact.saved_chart") is None, "EXACT saved nothing")
    complete = s.wait_event("workflow:complete")
    check(len(complete) == 1, f"one workflow:complete, got {len(complete)}")
    check(complete[0]["payload"]["success"] is False, f"the run failed: {complete[0]}")
    check(complete[0]["payload"]["error"].startswith('The chart was stopped before "OK". '),
          f"{complete[0]}")
    s.proc.stdin.close()
    s.proc.wait(timeout=60)


def second_start_refused():
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    chart = full_mouth()
    s.sim("input.hold", {"after": 20})
    first = start(s, chart)
    check(first["ok"], f"the first run starts: {first}")
    s.sim("input.wait_held")
    second = start(s, chart)
    check(not second["ok"], f"the second start is refused: {second}")
    check("already being typed into EXACT" in second["error"] and first["value"] in second["error"],
          f"the refusal names the run in progress: {second['error']}")
    s.sim("input.release")
    s.sim("wait_idle")

    complete = s.wait_event("workflow:complete")
    check(len(complete) == 1, f"one workflow:complete, got {len(complete)}")
    check(complete[0]["payload"]["result"] == saved_with_count(s), f"{complete[0]}")
    check_saved(s, chart, "the first run")
    s.proc.stdin.close()
    s.proc.wait(timeout=60)


def main():
    cancel_part_way()
    second_start_refused()
    print("kelm-sim perio hold sessions: cancel stops the typing, one chart at a time")


if __name__ == "__main__":
    main()
