"""A release as docs/releasing.md makes it, through kelm-sim: its first step run word for word,
then tools/release/sign_update.py makes
the key (encrypted under its passphrase, in the form the build takes) and signs a package for a
release, which the program built with that key downloads and accepts, and one built with another
key refuses. The tool refuses to replace a key and to sign with a wrong passphrase.
Exits non-zero on the first difference."""
import os
import re
import subprocess
import sys
import tempfile
import threading

from update_session import Server, Sim, expect, failures

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
TOOL = os.path.join(ROOT, "tools", "release", "sign_update.py")
DOC = os.path.join(ROOT, "docs", "releasing.md")
UPDATE_KEY_RULE = os.path.join(ROOT, "cmake", "update_key.cmake")


def tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


def doc_step(number):
    """The commands of section NUMBER of docs/releasing.md, as its indented block gives them."""
    with open(DOC) as f:
        text = f.read()
    section = re.search(r"^## {}\..*?(?=^## |\Z)".format(number), text, re.S | re.M).group(0)
    block = re.search(r"((?:^    .*\n)+)", section, re.M).group(1)
    return "\n".join(line[4:] for line in block.splitlines())


def first_step_word_for_word(work):
    """Section 1 run as written in a home of its own, the editor writing the passphrase."""
    home = os.path.join(work, "home")
    os.makedirs(home)
    editor = os.path.join(work, "editor")
    with open(editor, "w") as f:
        f.write('#!/bin/sh\necho "a long release passphrase" >"$1"\n')
    os.chmod(editor, 0o755)
    env = {"HOME": home, "EDITOR": editor, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    ran = subprocess.run(["bash", "-e", "-c", doc_step(1)], cwd=ROOT, env=env, capture_output=True, text=True)
    expect(ran.returncode == 0, "releasing.md step 1 as written: {}{}".format(ran.stdout, ran.stderr))
    key = os.path.join(home, "kelm-release", "key")
    for name in ("update.pem", "update.id", "key.pub.b64"):
        expect(os.path.isfile(os.path.join(key, name)), "releasing.md step 1 made no {}".format(name))
    folder = os.path.join(home, "kelm-release")
    expect(os.path.isdir(folder) and os.stat(folder).st_mode & 0o077 == 0,
           "releasing.md step 1: the folder of the passphrase is open to others")


def main():
    work = tempfile.mkdtemp(prefix="kelm-sim-release-")
    first_step_word_for_word(work)
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    passphrase = os.path.join(work, "passphrase")
    with open(passphrase, "w") as f:
        f.write("a long release passphrase\n")
    package = os.urandom(200000) + b"the released program"
    package_path = os.path.join(work, "build-output.exe")
    with open(package_path, "wb") as f:
        f.write(package)

    keys = os.path.join(work, "keys")
    made = tool("keygen", keys, "--passphrase-file", passphrase)
    expect(made.returncode == 0, "keygen: {}".format(made.stderr), True)
    with open(os.path.join(keys, "key.pub.b64")) as f:
        pubkey = f.read().strip()
    # The build's own check of KELM_UPDATE_PUBKEY, as configure applies it.
    check = os.path.join(work, "check_key.cmake")
    with open(check, "w") as f:
        f.write('include("{}")\nkelm_check_update_key("{}" ok why)\n'
                'if(NOT ok)\n  message(FATAL_ERROR "${{why}}")\nendif()\n'.format(UPDATE_KEY_RULE, pubkey))
    checked = subprocess.run(["cmake", "-P", check], capture_output=True, text=True)
    expect(checked.returncode == 0,
           "keygen: the public key is not in the build's form: {!r} {}".format(pubkey, checked.stderr))
    with open(os.path.join(keys, "update.pem")) as f:
        expect(f.readline().strip() == "-----BEGIN ENCRYPTED PRIVATE KEY-----", "keygen: the key is not encrypted")
    again = tool("keygen", keys, "--passphrase-file", passphrase)
    with open(os.path.join(keys, "key.pub.b64")) as f:
        expect(again.returncode != 0 and "already holds a key" in again.stderr and f.read().strip() == pubkey,
               "keygen over a key: {} {}".format(again.returncode, again.stderr))

    wrong = os.path.join(work, "wrong")
    with open(wrong, "w") as f:
        f.write("not the passphrase\n")
    out = os.path.join(work, "release")
    sign = ["--package", package_path, "--version", "0.2.0", "--base-url", server.url() + "/dl",
            "--file-name", "kelm-setup.exe", "--platform", "linux-x86_64", "--out", out]
    refused = tool("sign", keys, "--passphrase-file", wrong, *sign)
    expect(refused.returncode != 0 and "does not open the key" in refused.stderr and not os.path.exists(out),
           "sign with a wrong passphrase: {} {}".format(refused.returncode, refused.stderr))
    signed = tool("sign", keys, "--passphrase-file", passphrase, *sign)
    expect(signed.returncode == 0, "sign: {}".format(signed.stderr), True)
    with open(os.path.join(out, "kelm-setup.exe"), "rb") as f:
        server.files["/dl/kelm-setup.exe"] = f.read()
    with open(os.path.join(out, "latest.json"), "rb") as f:
        server.files["/latest.json"] = f.read()

    other = os.path.join(work, "other-keys")
    expect(tool("keygen", other, "--passphrase-file", passphrase).returncode == 0, "keygen of another key", True)
    with open(os.path.join(other, "key.pub.b64")) as f:
        other_key = f.read().strip()

    for name, key, accepted in (("release key", pubkey, True), ("another key", other_key, False)):
        data = os.path.join(work, "data-" + name.replace(" ", "-"))
        os.makedirs(data)
        sim = Sim({"KELM_SIM_DATA": data, "APPDATA": data, "KELM_LOG": "error", "PATH": "/usr/bin:/bin",
                   "TMPDIR": work, "KELM_SIM_UPDATE_ENDPOINT": server.url() + "/latest.json",
                   "KELM_SIM_UPDATE_PUBKEY": key})
        offer = sim.call("plugin:updater|check", args={"timeout": 25000})
        expect(offer["ok"] and offer["value"]["version"] == "0.2.0", "{}: offered: {}".format(name, offer), True)
        got = sim.call("plugin:updater|download", args={"rid": offer["value"]["rid"]})
        sim.close()
        expect(got["ok"] == accepted, "{}: download {}: {}".format(name, "accepted" if accepted else "refused", got))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
