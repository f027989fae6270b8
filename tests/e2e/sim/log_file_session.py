"""kelm-sim's daily log file, asked for with KELM_SIM_LOG_FILE: written where the desktop program
writes its own (APPDATA/kelm/debug/kelm.log.YYYY-MM-DD, UTC), with the lines of standard error;
none without the option; a folder that cannot hold it ends the tool with the program's text.
Exits non-zero on the first difference."""
import pathlib
import subprocess
import tempfile

from sim_session import SIM, Session, check


def run(env):
    s = Session(dict({"KELM_LOG": "info"}, **env), keep_log=True)
    s.sim("exact.start")
    status = s.invoke("check_exact_status")
    check(status is not None, "EXACT's status is answered")
    return s, s.finish()


def main():
    s, console = run({"KELM_SIM_LOG_FILE": "1"})
    folder = pathlib.Path(s.data) / "kelm" / "debug"
    files = sorted(folder.glob("kelm.log.*")) if folder.is_dir() else []
    check(len(files) == 1, f"one daily file in {folder}: {files}")
    check(len(files[0].name) == len("kelm.log.YYYY-MM-DD"), f"named by its day: {files[0].name}")
    written = files[0].read_text()
    check("Logging to console and file: " in console, "the start names the folder")
    # The same records as the console, in the same order.
    lines = [line for line in console.splitlines() if line]
    check(lines and written.splitlines() == lines,
          f"the file holds the console's lines:\n{written}\n---\n{console}")

    s, _ = run({})
    check(not (pathlib.Path(s.data) / "kelm" / "debug").exists(), "no file without the option")

    # A file where the folder would be: the tool says so and ends before reading any request.
    data = tempfile.mkdtemp(prefix="kelm-sim-session-")
    (pathlib.Path(data) / "kelm").write_text("not a folder")
    env = {"KELM_SIM_DATA": data, "APPDATA": data, "KELM_SIM_LOG_FILE": "1",
           "PATH": "/usr/bin:/bin"}
    ended = subprocess.run([SIM], input='{"id":1,"sim":"clock.now"}\n', capture_output=True,
                           text=True, env=env, timeout=60)
    check(ended.returncode != 0, f"the tool fails: {ended.returncode}")
    check(ended.stdout == "", f"no request answered: {ended.stdout!r}")
    check("initializing rolling file appender failed: " in ended.stderr,
          f"the program's text: {ended.stderr!r}")
    print("kelm-sim log file session: the daily file as the program writes it, only when asked")


if __name__ == "__main__":
    main()
