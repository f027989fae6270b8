"""The page's file reads aimed at a folder in the application-data folder, asked of kelm-sim as a
script in either window could ask them: each is answered with an error, and the process goes on
serving the next call and ends with its input."""
import json

from sim_session import Session, check

FOLDER_FORMS = ["sub", "sub/.", "sub/", ".", ""]


def main():
    s = Session()
    s.invoke("plugin:fs|mkdir", {"path": "sub", "options": {"recursive": True}})
    s.invoke("plugin:fs|write_text_file", {"path": "sub/note.txt", "data": "kept"})
    for window in ("main", "progress-overlay"):
        for command in ("read_text_file", "read_file"):
            for path in FOLDER_FORMS:
                rid = s.next_id
                s.next_id += 1
                answer = s.raw(json.dumps({"id": rid, "invoke": f"plugin:fs|{command}",
                                           "args": {"path": path}, "window": window}), rid)
                what = f"{window} {command} {path!r}"
                check(not answer["ok"], f"{what}: answered {answer}")
                expected = "forbidden path: " if path == "" else " is a folder"
                check(answer["error"].endswith(expected), f"{what}: {answer['error']!r}")
                # The process still serves: a plain read right after answers the file.
                check(s.invoke("plugin:fs|read_text_file", {"path": "sub/note.txt"}) == "kept",
                      f"{what}: the next read")
    s.finish()
    check(s.proc.returncode == 0, f"kelm-sim ended with {s.proc.returncode}")


if __name__ == "__main__":
    main()
