"""kelm-sim session on the stand-in's own operations, each against what EXACT and the desktop
are said to do: EXACT's message box in front of its main window, another program's pop-up that
takes the keyboard, a facade call made to fail, the held input let go one call at a time, the
dialog's tooth numbers shown three ways, a broken "Cancel", and the patient a chart was saved
into. Exits non-zero on the first difference."""
from perio_integrity_session import run, start, upper_chart
from perio_hold_session import UPPER
from sim_session import Session, check

E_FAIL = 0x80004005


def desktop_ops():
    s = Session()
    main = s.sim("exact.start")["hwnd"]
    s.sim("exact.open_patient", {"name": "Jane Demo"})
    box = s.sim("exact.message_box", {"message": "Backup due"})["hwnd"]
    check(box != main, "EXACT's message box is a window of its own")
    status = s.invoke("check_exact_status")
    check((status["hwnd"], status["patient_display_name"]) == (main, "Jane Demo"),
          f"with EXACT's message box in front, the main window's patient: {status}")
    popup = s.sim("window.popup", {"x": 300, "y": 300, "width": 400, "height": 200})["hwnd"]
    check(s.sim("key_deliveries") == [], "no key was delivered yet")
    s.sim("window.destroy", {"hwnd": popup})
    bad = s.call("sim", "window.destroy", {"hwnd": popup})
    check(not bad["ok"], "a window closed once cannot be closed again")
    unknown = s.call("sim", "fault.add", {"call": "NoSuchCall"})
    check(not unknown["ok"], "a fault on a call the facade lacks is refused")
    s.sim("fault.add", {"call": "GetWindowTextW", "code": 5})
    status = s.invoke("check_exact_status")
    check(status["patient_display_name"] is None, f"no title is read under the fault: {status}")
    s.sim("fault.clear")
    s.sim("exact.close_patient")
    status = s.invoke("check_exact_status")
    check(status["is_running"] and status["patient_display_name"] is None,
          f"EXACT shows no patient file: {status}")
    s.finish()


def input_step():
    s = Session()
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo"})
    s.sim("input.hold", {"after": 0})
    seen = len(s.events)
    check(start(s, upper_chart(UPPER, []))["ok"], "the run starts")
    s.sim("input.wait_held")
    before = len(s.sim("input_log"))
    s.sim("input.step", {"after": 2})
    s.sim("input.wait_held")
    during = len(s.sim("input_log"))
    check(during > before, f"the step let input go: {before} then {during} events")
    s.sim("input.wait_held")
    check(len(s.sim("input_log")) == during, "held again, nothing more goes")
    s.sim("input.release")
    s.sim("wait_idle")
    s.wait_event("workflow:complete", seen)
    check(s.sim("exact.saved_patient") == {"name": "Jane Demo", "date_of_birth": "01/02/1980"},
          "the chart went into Jane Demo's file")
    check(s.sim("exact.last_cells") == s.sim("exact.saved_chart"),
          "with no dialog open, the last cells are the saved ones")
    s.finish()


def header_modes():
    # mode -> whether tooth numbers stand under the rows
    for mode, numbers in ((0, True), (1, True), (2, False)):
        s = Session()
        s.sim("exact.start")
        s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": [17]})
        s.sim("exact.header_mode", {"mode": mode})
        s.sim("exact.cancel_broken", {"broken": True})
        run(s, upper_chart([16], []))
        tree = s.sim("exact.perio_dialog_tree")
        found = []

        def walk(e):
            if e["control_type"] == "header item":
                found.append(e["name"])
            for c in e["children"]:
                walk(c)
        walk(tree)
        check(bool(found) == numbers, f"mode {mode}: tooth numbers shown: {found}")
        if mode == 2:
            check(s.sim("exact.perio_dialog_open"), "the broken Cancel left the dialog open")
            check(s.sim("exact.last_cells") is not None, "the open dialog's cells are read")
        s.finish()


if __name__ == "__main__":
    desktop_ops()
    input_step()
    header_modes()
    print("exact stand-in session: ok")
