"""kelm-sim sessions of the desktop agent beside a perio run: one owner of EXACT's keyboard (an
agent task is refused while a chart is typed, a chart start is refused while a task runs and
waits for a stopped task's end), a stop that stays a stop (a stopped task whose model call is
pending neither acts on its decision nor takes the next task's replies) and stops input between
an action's input calls and in the model-call queue, one agent task at a time, and a new session
that lets a running task go on. A stand-in language-model service on loopback answers each task
from its own queue of replies. Exits non-zero on the first difference."""
import http.server
import json
import queue
import threading
import time

from perio_hold_session import (check_saved, full_mouth, mouse_downs, saved_with_count, start,
                                start_args)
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
    check(complete[0]["payload"]["result"] == saved_with_count(s), f"{complete}")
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


def clicks(log):
    return [(e["x"], e["y"]) for e in log if e["kind"] == "mouse" and e["down"]]


def typed(log):
    return "".join(e["char"] for e in log if e["kind"] == "key" and e["char"] and not e["up"])


TYPE_OLD = step({"type": "type", "target": {"type": "by_coordinates", "x": 300, "y": 300},
                 "text": "old words", "clear_first": True})
CLICK_NEW = step({"type": "click", "target": {"type": "by_coordinates", "x": 600, "y": 200}})


def held_task(port, word):
    """A session whose task `word` has had its analysis and waits for its first decision."""
    s = Session(port)
    s.sim("exact.start")
    replies[word] = queue.Queue()
    replies[word].put(ANALYSIS)
    task = s.send("invoke", "execute_task", {"task": f"{word}: click in EXACT"})
    wait_arrived(word, 2)
    return s, task


def initialize_while_task_runs(port):
    """initialize_agent gives a new session; the running task goes on and ends in it."""
    s, task = held_task(port, "golf")
    old_id = s.invoke("get_agent_status")["session_id"]
    s.invoke("initialize_agent")
    fresh = s.invoke("get_agent_status")
    check(fresh["session_id"] != old_id and fresh["status"] == "Idle", f"a new session: {fresh}")
    refused = s.call("invoke", "execute_task", {"task": "hotel: look"})
    check(not refused["ok"] and "golf: click in EXACT" in refused["error"],
          f"a second task is refused while the first runs: {refused}")
    replies["golf"].put(CLICK_NEW)
    replies["golf"].put(DONE)
    answer = s._take(task)
    check(answer["ok"] and answer["value"] == "finished", f"the task went on: {answer}")
    check(clicks(s.sim("input_log")) == [(600, 200)], "and clicked")
    after = s.invoke("get_agent_status")
    check(after["session_id"] == fresh["session_id"] and after["status"] == 'Completed("finished")',
          f"its end is in the new session: {after}")
    s.finish()


def stop_with_click_held(port):
    """The old task's click is held at its pointer move when Stop comes, and a new task is sent
    on the stop's answer: nothing more of the old task, the new one acts after it ended."""
    s = Session(port)
    s.sim("exact.start")
    replies["india"] = queue.Queue()
    replies["juliet"] = queue.Queue()
    for r in (ANALYSIS, TYPE_OLD):
        replies["india"].put(r)
    for r in (ANALYSIS, CLICK_NEW, DONE):
        replies["juliet"].put(r)
    s.sim("input.hold", {"after": 0})
    old = s.send("invoke", "execute_task", {"task": "india: type in EXACT"})
    s.sim("input.wait_held")
    s.invoke("stop_agent")
    new = s.send("invoke", "execute_task", {"task": "juliet: click in EXACT"})
    s.sim("input.release")
    old_answer = s._take(old)
    check(not old_answer["ok"] and old_answer["error"] == "Task stopped by user", f"{old_answer}")
    new_answer = s._take(new)
    check(new_answer["ok"] and new_answer["value"] == "finished", f"{new_answer}")
    log = s.sim("input_log")
    check(typed(log) == "" and [e for e in log if e["kind"] == "key"] == [],
          f"no key of the stopped task: {log}")
    check([(e["x"], e["y"]) for e in log] == [(300, 300)] + [(600, 200)] * 3,
          f"the held pointer move, then the new task's click alone: {log}")
    s.finish()


def long_text_stopped(port):
    """A 600-character text stopped part-way: only the batch under way when Stop came is typed."""
    s = Session(port)
    s.sim("exact.start")
    replies["kilo"] = queue.Queue()
    for r in (ANALYSIS, step({"type": "type",
                              "target": {"type": "by_coordinates", "x": 300, "y": 300},
                              "text": "k" * 600, "clear_first": False})):
        replies["kilo"].put(r)
    # The click's two calls, then ten batches of ten characters; the eleventh is held.
    s.sim("input.hold", {"after": 12})
    task = s.send("invoke", "execute_task", {"task": "kilo: type a long text"})
    s.sim("input.wait_held")
    s.invoke("stop_agent")
    s.sim("input.release")
    answer = s._take(task)
    check(not answer["ok"] and answer["error"] == "Task stopped by user", f"{answer}")
    count = len(typed(s.sim("input_log")))
    check(count == 110, f"110 characters typed, the held batch the last: {count}")
    s.sim("clock.now")
    check(len(typed(s.sim("input_log"))) == 110, "and nothing after the answer")
    check(s.invoke("get_agent_status")["status"] == "Idle", "the agent is idle")
    s.finish()


def two_tasks(port):
    s, first = held_task(port, "lima")
    replies["mike"] = queue.Queue()
    second = s.call("invoke", "execute_task", {"task": "mike: click in EXACT"})
    check(not second["ok"] and second["error"] == 'Another agent task is running ("lima: click in '
          'EXACT"); stop it or wait for it to end before starting a new one', f"{second}")
    check(arrived.get("mike", 0) == 0, "the refused task asked nothing")
    replies["lima"].put(CLICK_NEW)
    replies["lima"].put(DONE)
    answer = s._take(first)
    check(answer["ok"] and answer["value"] == "finished", f"{answer}")
    check(clicks(s.sim("input_log")) == [(600, 200)], "one task's click")
    s.finish()


def paused_task_and_second_start(port):
    s, first = held_task(port, "november")
    s.invoke("pause_agent")
    paused_at = s.sim("clock.now")
    replies["november"].put(CLICK_NEW)  # arrives while paused: dropped, the step is retaken
    # Held at its check: virtual time passes in its pause polls.
    while s.sim("clock.now") < paused_at + 1000:
        pass
    second = s.call("invoke", "execute_task", {"task": "oscar: look"})
    check(not second["ok"] and second["error"] == 'Another agent task is paused ("november: '
          'click in EXACT"); resume it or stop it before starting a new one', f"{second}")
    check(s.invoke("get_agent_status")["status"] == "Paused", "still paused")
    check(arrived.get("november") == 2 and s.sim("input_log") == [],
          "the paused task asked nothing more and clicked nothing")
    replies["november"].put(DONE)
    s.invoke("resume_agent")
    answer = s._take(first)
    check(answer["ok"] and answer["value"] == "finished", f"{answer}")
    check(s.sim("input_log") == [], "the decision taken before the pause was not carried out")
    s.finish()


def gate_full(port, word):
    """A session with a patient file open in EXACT whose model-call gate is full: eight parses
    of `word` are held at the model."""
    s = Session(port)
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
    replies[word] = queue.Queue()
    parses = [s.send("invoke", "parse_perio_transcript", {"transcript": f"{word} tooth {i}"})
              for i in range(8)]
    wait_arrived(word, 8)
    return s, parses


def let_parses_go(s, word, parses):
    for _ in parses:
        replies[word].put("{}")
    for p in parses:
        s._take(p)


def windows_listed(s):
    """How many tasks have listed the open windows, the step before their first model call."""
    return len([e for e in s.events if e["event"] == "agent_thought"
                and e["payload"].get("message", "").startswith("Found ")])


def stop_with_gate_full(port):
    """Eight parses hold every place of the model-call gate; the task's call waits behind them.
    Stop ends it while they still wait, and a perio start is then accepted."""
    s, parses = gate_full(port, "papa")
    replies["quebec"] = queue.Queue()
    task = s.send("invoke", "execute_task", {"task": "quebec: click in EXACT"})
    while windows_listed(s) == 0:
        s.pump()
    s.invoke("stop_agent")
    stopped_at = time.monotonic()
    answer = s._take(task)
    took = time.monotonic() - stopped_at
    check(not answer["ok"] and answer["error"] == "Task stopped by user", f"{answer}")
    check(arrived.get("quebec", 0) == 0, "its call never reached the model")
    check(not any(p in s.answers for p in parses), "it ended while the parses held the gate")
    print(f"stop with the gate full: the task ended {took * 1000:.0f} ms after the stop")
    started = start(s, full_mouth())
    check(started["ok"], f"a perio start is accepted: {started}")
    s.sim("wait_idle")
    let_parses_go(s, "papa", parses)
    s.finish()


ONE_TOOTH = {"sections": [{"jaw": "upper", "type": "poc", "location": "buccal",
                           "measurements": [{"tooth": 16, "values": [3, 2, 4]}]}],
             "mobility": [], "missing_teeth": [], "warnings": []}
RUNS = 20


def chart_on_the_stopped_tasks_answer(port):
    """Twenty times: a task whose call waits behind a full model-call gate is stopped, and a
    perio start sent on the task's own answer is accepted; the task has let go of the keyboard
    before it answered."""
    s, parses = gate_full(port, "romeo")
    replies["sierra"] = queue.Queue()
    refused = []
    for run in range(RUNS):
        listed = windows_listed(s)
        task = s.send("invoke", "execute_task", {"task": f"sierra: look at EXACT, run {run}"})
        while windows_listed(s) == listed:
            s.pump()
        s.invoke("stop_agent")
        answer = s._take(task)
        check(not answer["ok"] and answer["error"] == "Task stopped by user",
              f"run {run}: the task ends as stopped: {answer}")
        started = start(s, ONE_TOOTH)
        if not started["ok"]:
            refused.append((run, started["error"]))
            continue
        s.sim("wait_idle")
    check(arrived.get("sierra", 0) == 0, "no stopped task's call reached the model")
    check(refused == [], f"{len(refused)} of {RUNS} starts on the task's answer refused: "
          f"{refused[:1]}")
    done = [e for e in s.events if e["event"] == "workflow:complete"]
    check(len(done) == RUNS, f"{RUNS} charts ran: {len(done)}")
    let_parses_go(s, "romeo", parses)
    s.finish()


def chart_while_a_stopped_task_ends(port):
    """A chart start sent while a stopped task's input call is still held: it waits for the task's
    end and is accepted; held past the bound, it is refused, naming the task as stopping, and a
    start after the task's end is accepted."""
    for past_the_bound in (False, True):
        s = Session(port)
        s.sim("exact.start")
        s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": []})
        word = "uniform" if past_the_bound else "tango"
        replies[word] = queue.Queue()
        for r in (ANALYSIS, TYPE_OLD):
            replies[word].put(r)
        s.sim("input.hold", {"after": 0})
        task = s.send("invoke", "execute_task", {"task": f"{word}: type in EXACT"})
        s.sim("input.wait_held")
        s.invoke("stop_agent")
        if past_the_bound:
            refused = start(s, ONE_TOOTH)
            check(not refused["ok"] and refused["error"] == f'The agent task "{word}: type in '
                  'EXACT" was stopped and is still stopping; start the chart once it has ended',
                  f"the start is refused, naming the task as stopping: {refused}")
            check(task not in s.answers, "the task had not ended")
            s.sim("input.release")
        else:
            waiting = s.send("invoke", "start_workflow", start_args(ONE_TOOTH))
            s.sim("input.release")
            started = s._take(waiting)
            check(started["ok"], f"the start waits for the stopped task's end: {started}")
        answer = s._take(task)
        check(not answer["ok"] and answer["error"] == "Task stopped by user", f"{answer}")
        if past_the_bound:
            started = start(s, ONE_TOOTH)
            check(started["ok"], f"after its end a chart starts: {started}")
        s.sim("wait_idle")
        complete = s.wait_event("workflow:complete")
        check(complete[0]["payload"]["result"] == saved_with_count(s), f"{complete}")
        check(not set("old words") & set(typed(s.sim("input_log"))), "no key of the stopped task")
        s.finish()

def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    task_while_chart(port)
    chart_while_task(port)
    stop_then_new_task(port, "stop_agent", "charlie", "delta")
    initialize_while_task_runs(port)
    stop_with_click_held(port)
    long_text_stopped(port)
    two_tasks(port)
    paused_task_and_second_start(port)
    stop_with_gate_full(port)
    chart_on_the_stopped_tasks_answer(port)
    chart_while_a_stopped_task_ends(port)
    server.shutdown()
    print("kelm-sim agent keyboard sessions: one owner of the keyboard, a stop stays a stop")


if __name__ == "__main__":
    main()
