"""The page's links opened through kelm-sim: the addresses go on the simulated desktop's record
and nothing of the machine is started, even with an opener of its own first in the search path.
Exits non-zero on the first difference."""
import os
import stat
import tempfile

from sim_session import Session, check

# What the page asks to open, and whether the opener's grants let it through.
ADDRESSES = [
    ("https://example.com/terms", True),
    ("http://127.0.0.1:9/privacy?x=1#top", True),
    ("mailto:support@example.com", True),
    ("javascript:alert(1)", False),
    ("file:///etc/passwd", False),
]


def main():
    folder = tempfile.mkdtemp(prefix="kelm-sim-opener-")
    calls = os.path.join(folder, "calls.txt")
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{calls}"\nexit 0\n')
    os.chmod(opener, stat.S_IRWXU)
    s = Session({"PATH": f"{folder}:/usr/bin:/bin"})
    for address, allowed in ADDRESSES:
        answer = s.call("invoke", "plugin:opener|open_url", {"url": address})
        if allowed:
            check(answer["ok"] and answer["value"] is None, f"{address}: {answer}")
        else:
            check(not answer["ok"] and answer["error"] == f"Not allowed to open url {address}",
                  f"{address}: {answer}")
    # Every call has been answered, so an opener it started has written its line.
    reached = open(calls).read().splitlines() if os.path.exists(calls) else []
    check(reached == [], f"the machine's xdg-open was called {len(reached)} times: {reached}")
    want = [a for a, allowed in ADDRESSES if allowed]
    opened = s.sim("opened")
    check(opened == want, f"the desktop's record {opened}, expected {want}")
    s.finish()

if __name__ == "__main__":
    main()
