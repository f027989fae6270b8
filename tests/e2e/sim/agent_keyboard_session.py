"""kelm-sim sessions of the desktop agent beside a perio run: one owner of EXACT's keyboard (an
agent task is refused while a chart is typed, a chart start is refused while a task runs), and a
stop that stays a stop (a stopped task whose model call is pending neither acts on its decision
nor takes the next task's replies). A stand-in language-model service on loopback answers each
task from its own queue of replies. Exits non-zero on the first difference."""
import http.server
import json
import queue
import threading

from perio_hold_session import check_saved, full_mouth, mouse_downs, start
from sim_session import TIMEOUT, ModelStandIn, Session as SimSession, anthropic_env, anthropic_reply, check

# Replies by task word; every request counted by task word as it arrives.
replies = {}
arrived = {}
arrived_lock = threading.Condition()


class Model(ModelStandIn):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        word = next((w for w in replies if w in body), None)
        with arrived_lock:
            arrived[word] = arrived.get(word, 0) + 1
            arrived_lock.notify_all()
        if word is None:
            self.send_response(500)
            self.end_headers()
            return
        self.reply(200, anthropic_reply(replies[word].get(timeout=TIMEOUT)))


def wait_arrived(word, count):
    with arrived_lock:
        ok = arrived_lock.wait_for(lambda: arrived.get(word, 0) >= count, timeout=TIMEOUT)
    check(ok, f"request {count} of task {word} reached the model")


ANALYSIS = json.dumps({
    "target_application": {"name": "EXACT", "app_type": "custom"},
    "task_summary": "work in EXACT", "requires_app_launch": False, "initial_steps": [],
    "confidence": 0.9,
})


def step(action):
    return json.dumps({"reasoning": "asked", "confidence": 0.9, "action": action})


DONE = step({"type": "done", "result": "finished"})


class Session(SimSession):
    def __init__(self, port):
        super().__init__(anthropic_env(port))


def task_while_chart(port):
    s = Session(port)
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    chart = full_mouth()
    replies["alpha"] = queue.Queue()
    for r in (ANALYSIS, step({"type": "key_combo", "keys": "Tab"}), DONE):
        replies["alpha"].put(r)
    s.sim("input.hold", {"after": 20})
    started = start(s, chart)
    check(started["ok"], f"the chart starts: {started}")
    s.sim("input.wait_held")
    answer = s._take(s.send("invoke", "execute_task", {"task": "alpha: press Tab in EXACT"}))
    check(not answer["ok"] and started["value"] in answer["error"],
          f"the task is refused, naming the run that types: {answer}")
    check(arrived.get("alpha", 0) == 0, "the refused task asked the model nothing")
    s.sim("input.release")
    s.sim("wait_idle")
    complete = s.wait_event("workflow:complete")
    check(complete[0]["payload"]["result"] == "Perio chart saved successfully.", f"{complete}")
    check_saved(s, chart, "beside a refused task")
    s.finish()


def chart_while_task(port):
    s = Session(port)
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    replies["bravo"] = queue.Queue()
    replies["bravo"].put(ANALYSIS)
    task = s.send("invoke", "execute_task", {"task": "bravo: look at EXACT"})
    wait_arrived("bravo", 2)  # the analysis, then the first step's decision, held
    refused = start(s, full_mouth())
    check(not refused["ok"] and "bravo: look at EXACT" in refused["error"],
          f"the chart start is refused, naming the task: {refused}")
    check(s.sim("input_log") == [], "nothing reached the desktop")
    replies["bravo"].put(DONE)
    answer = s._take(task)
    check(answer["ok"] and answer["value"] == "finished", f"the task ends: {answer}")
    started = start(s, full_mouth())
    check(started["ok"], f"after the task a chart starts: {started}")
    s.sim("wait_idle")
    check(s.sim("exact.saved_chart") is not None, "and is saved")
    s.finish()


def stop_then_new_task(port, stop_command, old_word, new_word):
    s = Session(port)
    s.sim("exact.start")
    replies[old_word] = queue.Queue()
    replies[new_word] = queue.Queue()
    replies[old_word].put(ANALYSIS)
    for r in (ANALYSIS, DONE):
        replies[new_word].put(r)
    old = s.send("invoke", "execute_task", {"task": f"{old_word}: click in EXACT"})
    wait_arrived(old_word, 2)  # its decision is held at the model
    # The new task follows at once on the stop's answer (calls sent together run in any order).
    check(s._take(s.send("invoke", stop_command))["ok"], f"{stop_command} answers")
    new = s.send("invoke", "execute_task", {"task": f"{new_word}: look at EXACT"})
    # Abandoned: the old task ends while its decision is still held.
    old_answer = s._take(old)
    check(not old_answer["ok"] and old_answer["error"] == "Task stopped by user",
          f"{stop_command}: the stopped task ends as stopped: {old_answer}")
    new_answer = s._take(new)
    check(new_answer["ok"] and new_answer["value"] == "finished",
          f"{stop_command}: the new task runs on its own replies: {new_answer}")
    # The held decision comes too late to be carried out.
    replies[old_word].put(step({"type": "click",
                                "target": {"type": "by_coordinates", "x": 300, "y": 300}}))
    s.sim("clock.now")
    check(mouse_downs(s.sim("input_log")) == [], f"{stop_command}: the stopped task clicked nothing")
    check(arrived.get(old_word) == 2, f"{stop_command}: the stopped task asked nothing more")
    s.finish()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    task_while_chart(port)
    chart_while_task(port)
    stop_then_new_task(port, "stop_agent", "charlie", "delta")
    stop_then_new_task(port, "initialize_agent", "echo", "foxtrot")
    server.shutdown()
    print("kelm-sim agent keyboard sessions: one owner of the keyboard, a stop stays a stop")


if __name__ == "__main__":
    main()
