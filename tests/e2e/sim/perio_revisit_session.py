"""kelm-sim sessions on dictations as a dentist gives them and a model writes them down, read
through a model stand-in as the page reads them: a tooth revisited for a mark, a tooth whose
sites came in two goes, a mobility grade corrected, the outer surface called "labial" and the
upper jaw's inner one "lingual", numbers given as strings of digits and outer sites called
"facial". Each is saved cell for cell as dictated. An answer numbered 1 to 16 for the upper jaw
is refused before the first key. Exits non-zero on the first difference."""
import http.server
import json
import threading

from perio_dictation_session import check_refused_untyped
from perio_integrity_session import run
from perio_unchecked_session import SAVED, check_saved_with_suppuration
from sim_session import ModelStandIn, Session, anthropic_env, anthropic_reply, check


class Model(ModelStandIn):
    """Answers every parse with the chart set for the session."""
    answer = None

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply(200, anthropic_reply(json.dumps(Model.answer)))


def tooth(t, values, bleeding=(), suppuration=()):
    return {"tooth": t, "values": list(values), "bleeding": list(bleeding),
            "suppuration": list(suppuration)}


def chart(sections, mobility=()):
    return {"sections": [{"jaw": j, "type": k, "location": l, "measurements": m}
                         for j, k, l, m in sections],
            "mobility": [{"jaw": j, "measurements": [{"tooth": t, "grade": g} for t, g in m]}
                         for j, m in mobility],
            "missing_teeth": [], "warnings": []}


def dictated_run(port, answer, missing=()):
    """EXACT on a patient's file (without the `missing` teeth), the dictation read through the
    model stand-in as `answer`, and the perio run started with what the parse gave, as the page
    starts it."""
    Model.answer = answer
    s = Session(anthropic_env(port))
    s.sim("exact.start")
    s.sim("exact.open_patient", {"name": "Jane Demo", "missing_teeth": list(missing)})
    parsed = s.invoke("parse_perio_transcript",
                      {"transcript": "upper right buccal ...", "appointmentId": None})
    payload, _ = run(s, parsed)
    return s, payload


def saved_as_dictated(port, what, answer, meant, missing=()):
    s, payload = dictated_run(port, answer, missing)
    check(payload["success"] is True, f"{what}: the run saves: {payload}")
    check_saved_with_suppuration(s, meant, what)
    s.finish()
    return payload


def tooth_revisited_for_a_mark(port):
    """"Sixteen 3 2 4, fifteen 1 2 1, ... back to sixteen, bleeding distobuccal": 16 keeps its
    readings and gets its mark."""
    answer = chart([("upper", "poc", "buccal", [
        tooth(16, [3, 2, 4]), tooth(15, [1, 2, 1]),
        tooth(16, [None, None, None], ["distobuccal"])])])
    meant = chart([("upper", "poc", "buccal", [
        tooth(16, [3, 2, 4], ["distobuccal"]), tooth(15, [1, 2, 1])])])
    saved_as_dictated(port, "16 revisited for a mark", answer, meant)


def sites_split_over_two_entries(port):
    """16's distal site first, its other two later; 46 probed in two goes with a suppuration in
    the second; 16's mobility said as 1, then corrected to 2."""
    answer = chart([("upper", "poc", "buccal", [
        tooth(16, [3, None, None]), tooth(15, [2, 2, 2]), tooth(16, [None, 2, 4])]),
        ("lower", "poc", "lingual", [
            tooth(46, [None, 5, None]), tooth(45, [3, 3, 3]),
            tooth(46, [4, None, 6], [], ["midlingual"])])],
        [("upper", [(16, 1), (26, 1), (16, 2)])])
    meant = chart([("upper", "poc", "buccal", [tooth(16, [3, 2, 4]), tooth(15, [2, 2, 2])]),
                   ("lower", "poc", "lingual", [
                       tooth(46, [4, 5, 6], [], ["midlingual"]), tooth(45, [3, 3, 3])])],
                  [("upper", [(16, 2), (26, 1)])])
    saved_as_dictated(port, "sites split over two entries", answer, meant)


def labial_and_upper_lingual(port):
    """The front teeth's outer surface called "labial" (a site "distolabial"), the upper jaw's
    inner surface "lingual" (a site "mesiolingual" on 16): each is typed in its row."""
    answer = chart([
        ("upper", "poc", "labial", [tooth(11, [2, 1, 2], ["distolabial"]), tooth(21, [2, 2, 3])]),
        ("upper", "poc", "lingual", [tooth(16, [4, 3, 4], ["mesiolingual"]),
                                     tooth(26, [3, 3, 3], [], ["DistoLingual"])]),
        ("lower", "rec", "Labial", [tooth(41, [1, 0, 1], ["midlabial"])]),
        ("lower", "poc", "lingual", [tooth(46, [3, 2, 3], ["mesiolingual"])])])
    meant = chart([
        ("upper", "poc", "buccal", [tooth(11, [2, 1, 2], ["distobuccal"]), tooth(21, [2, 2, 3])]),
        ("upper", "poc", "palatal", [tooth(16, [4, 3, 4], ["mesiopalatal"]),
                                     tooth(26, [3, 3, 3], [], ["distopalatal"])]),
        ("lower", "rec", "buccal", [tooth(41, [1, 0, 1], ["midbuccal"])]),
        ("lower", "poc", "lingual", [tooth(46, [3, 2, 3], ["mesiolingual"])])])
    saved_as_dictated(port, "labial and upper lingual", answer, meant)


def numbers_as_text_and_facial_sites(port):
    """"Eighteen is missing. Upper buccal: sixteen 3 2 4, bleeding distofacial; fifteen 2 2 2,
    bleeding mesiofacial. Lower facial: forty-six 4 3 4, suppuration midfacial. Mobility twenty-six
    grade two", written down by a model that gives the numbers as strings of digits and names
    the outer sites "facial": each number is its tooth or grade, each facial site the buccal one."""
    answer = {
        "sections": [
            {"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
                {"tooth": "16", "values": [3, 2, 4], "bleeding": ["distofacial"],
                 "suppuration": []},
                {"tooth": 15, "values": [2, 2, 2], "bleeding": ["mesiofacial"],
                 "suppuration": []}]},
            {"jaw": "lower", "type": "poc", "location": "facial", "measurements": [
                {"tooth": "46", "values": [4, 3, 4], "bleeding": [],
                 "suppuration": ["midfacial"]}]}],
        "mobility": [{"jaw": "upper", "measurements": [{"tooth": "26", "grade": "2"}]}],
        "missing_teeth": ["18"], "warnings": []}
    meant = {
        "sections": [
            {"jaw": "upper", "type": "poc", "location": "buccal", "measurements": [
                {"tooth": 16, "values": [3, 2, 4], "bleeding": ["distobuccal"]},
                {"tooth": 15, "values": [2, 2, 2], "bleeding": ["mesiobuccal"]}]},
            {"jaw": "lower", "type": "poc", "location": "buccal", "measurements": [
                {"tooth": 46, "values": [4, 3, 4], "suppuration": ["midbuccal"]}]}],
        "mobility": [{"jaw": "upper", "measurements": [{"tooth": 26, "grade": 2}]}],
        "missing_teeth": [18], "warnings": []}
    payload = saved_as_dictated(port, "numbers as text and facial sites", answer, meant,
                                missing=[18])
    result = payload["result"]
    check(result.startswith(SAVED) and "Not entered" not in result and "3 marks" in result,
          f"numbers as text and facial sites: no mark left out: {result!r}")


def numbered_one_to_sixteen(port):
    """The upper jaw numbered the other way round the mouth, 1 to 16: 11 to 16 would be typed on
    other teeth than the dentist's, so the chart is refused before the first key, naming the
    numbers that are no FDI tooth, and EXACT saves nothing."""
    answer = chart([("upper", "poc", "buccal",
                     [tooth(t, [2, 3, 2]) for t in range(1, 17)])])
    s, payload = dictated_run(port, answer)
    check_refused_untyped(s, payload, ("1, 2, 3, 4, 5, 6, 7, 8, 9, 10;", "FDI numbers",
                                       "nothing was typed"))
    s.finish()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    import sys
    only = sys.argv[2:]
    cases = [tooth_revisited_for_a_mark, sites_split_over_two_entries, labial_and_upper_lingual,
             numbers_as_text_and_facial_sites, numbered_one_to_sixteen]
    for case in cases:
        if not only or case.__name__ in only:
            case(port)
    server.shutdown()
    print("kelm-sim perio revisit sessions: every dictated site saved, or the chart refused")


if __name__ == "__main__":
    main()
