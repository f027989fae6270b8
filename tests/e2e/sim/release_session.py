"""A release as docs/releasing.md makes it, through kelm-sim: tools/release/sign_update.py makes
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
TOOL = os.path.join(HERE, "..", "..", "..", "tools", "release", "sign_update.py")


def tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


def main():
    work = tempfile.mkdtemp(prefix="kelm-sim-release-")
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
    # The build's own check of KELM_UPDATE_PUBKEY.
    expect(re.fullmatch(r"[A-Za-z0-9+/]+=*", pubkey) and len(pubkey) == 152,
           "keygen: the public key is not in the build's form: {!r}".format(pubkey))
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
