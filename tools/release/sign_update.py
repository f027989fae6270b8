#!/usr/bin/env python3
"""Makes the release's update key and signs release packages with it (docs/releasing.md).

The secret key is kept encrypted under a passphrase read from a file; nothing here prints,
logs or stores the passphrase.

Usage:
  sign_update.py keygen KEY_DIR --passphrase-file FILE
  sign_update.py sign KEY_DIR --passphrase-file FILE --package FILE --version VERSION
                 --base-url URL --out OUT_DIR [--file-name NAME] [--platform windows-x86_64]
                 [--notes TEXT]

keygen writes into KEY_DIR (which must hold no key yet):
  update.pem       the secret key, encrypted (AES-256) under the passphrase
  update.id        its minisign key id
  key.pub.b64      the public key as the build takes it (-DKELM_UPDATE_PUBKEY=$(cat key.pub.b64))
sign writes into OUT_DIR the package as NAME (default: the package's own file name) and the
manifest latest.json offering VERSION at URL/NAME, its signature's trusted comment naming
file:NAME and version:VERSION (the program accepts the package only then); both signatures are
checked against the public key before it says that it is done.
"""
import argparse
import base64
import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test-update"))
from make_test_update import Key, signature_file  # noqa: E402

# The program compares the trusted comment's file with the last segment of the package's URL.
FILE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*")
VERSION = re.compile(r"(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)")


class Refused(Exception):
    pass


def openssl(*args):
    run = subprocess.run(["openssl", *args], capture_output=True)
    if run.returncode != 0:
        raise Refused("openssl {} failed: {}".format(args[0], run.stderr.decode(errors="replace").strip()))
    return run.stdout


class ReleaseKey(Key):
    """The release key: Key's minisign files, with the secret key encrypted under a passphrase."""

    def __init__(self, folder, passphrase_file):
        self.folder = folder
        self.pem = os.path.join(folder, "update.pem")
        self.passin = "file:" + passphrase_file
        try:
            with open(os.path.join(folder, "update.id"), "rb") as f:
                self.key_id = f.read()
        except OSError as e:
            raise Refused("no release key in {}: {}".format(folder, e.strerror))
        try:
            der = openssl("pkey", "-in", self.pem, "-passin", self.passin, "-pubout", "-outform", "DER")
        except Refused:
            raise Refused("the passphrase in {} does not open the key in {}".format(passphrase_file, folder))
        self.public = der[-32:]

    def sign(self, message):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "message")
            with open(path, "wb") as f:
                f.write(message)
            return openssl("pkeyutl", "-sign", "-inkey", self.pem, "-passin", self.passin, "-rawin", "-in", path)

    def check(self, message, signature):
        """Whether `signature` over `message` holds for the public key."""
        with tempfile.TemporaryDirectory() as tmp:
            pub, msg, sig = (os.path.join(tmp, n) for n in ("pub.pem", "message", "sig"))
            with open(pub, "wb") as f:
                f.write(openssl("pkey", "-in", self.pem, "-passin", self.passin, "-pubout"))
            with open(msg, "wb") as f:
                f.write(message)
            with open(sig, "wb") as f:
                f.write(signature)
            run = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin", "-in", msg,
                                  "-sigfile", sig], capture_output=True)
            return run.returncode == 0


def read_passphrase_file(path):
    try:
        with open(path, "rb") as f:
            text = f.read().rstrip(b"\r\n")
    except OSError as e:
        raise Refused("the passphrase file {} cannot be read: {}".format(path, e.strerror))
    if not text:
        raise Refused("the passphrase file {} is empty".format(path))


def keygen(a):
    read_passphrase_file(a.passphrase_file)
    os.makedirs(a.key_dir, mode=0o700, exist_ok=True)
    pem = os.path.join(a.key_dir, "update.pem")
    if os.path.exists(pem):
        raise Refused("{} already holds a key; a new one would lock out every installed program".format(a.key_dir))
    openssl("genpkey", "-algorithm", "ed25519", "-aes-256-cbc", "-pass", "file:" + a.passphrase_file, "-out", pem)
    os.chmod(pem, 0o600)
    with open(os.path.join(a.key_dir, "update.id"), "wb") as f:
        f.write(os.urandom(8))
    key = ReleaseKey(a.key_dir, a.passphrase_file)
    with open(os.path.join(a.key_dir, "key.pub.b64"), "wb") as f:
        f.write(key.public_file() + b"\n")
    print("wrote the release key to {}; build with -DKELM_UPDATE_PUBKEY=$(cat {})".format(
        a.key_dir, os.path.join(a.key_dir, "key.pub.b64")))


def sign(a):
    read_passphrase_file(a.passphrase_file)
    if not VERSION.fullmatch(a.version):
        raise Refused("the version {!r} is not of the form MAJOR.MINOR.PATCH".format(a.version))
    name = a.file_name or os.path.basename(a.package)
    if not FILE_NAME.fullmatch(name):
        raise Refused("the file name {!r} holds characters other than letters, digits, '.', '_' and '-'".format(name))
    if not re.match(r"https?://[^/]+", a.base_url):
        raise Refused("the base URL {!r} is not an http or https address".format(a.base_url))
    key = ReleaseKey(a.key_dir, a.passphrase_file)
    try:
        with open(a.package, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Refused("the package {} cannot be read: {}".format(a.package, e.strerror))
    now = datetime.datetime.now(datetime.timezone.utc)
    trusted = "timestamp:{}\tfile:{}\tversion:{}".format(int(now.timestamp()), name, a.version).encode()
    signature = signature_file(key, data, True, trusted)

    # What was written must verify: the package's hash under the first signature, that signature
    # and the trusted comment under the second.
    lines = base64.b64decode(signature).split(b"\n")
    sig, global_sig = base64.b64decode(lines[1])[10:], base64.b64decode(lines[3])
    digest = hashlib.blake2b(data, digest_size=64).digest()
    if not (key.check(digest, sig) and key.check(sig + trusted, global_sig)):
        raise Refused("the signature made does not verify against the key's public key")

    os.makedirs(a.out_dir, exist_ok=True)
    target = os.path.join(a.out_dir, name)
    if os.path.abspath(target) != os.path.abspath(a.package):
        shutil.copyfile(a.package, target)
    manifest = {
        "version": a.version,
        "notes": a.notes,
        "pub_date": now.strftime("%Y-%m-%dT%H:%M:%SZ"),
        "platforms": {a.platform: {"url": a.base_url.rstrip("/") + "/" + name, "signature": signature.decode()}},
    }
    with open(os.path.join(a.out_dir, "latest.json"), "w") as f:
        json.dump(manifest, f, indent=2)
    print("signed {} as {} for version {}; wrote it and latest.json to {}".format(a.package, name, a.version, a.out_dir))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    k = sub.add_parser("keygen")
    k.add_argument("key_dir")
    k.add_argument("--passphrase-file", required=True)
    s = sub.add_parser("sign")
    s.add_argument("key_dir")
    s.add_argument("--passphrase-file", required=True)
    s.add_argument("--package", required=True)
    s.add_argument("--version", required=True)
    s.add_argument("--base-url", required=True)
    s.add_argument("--out", dest="out_dir", required=True)
    s.add_argument("--file-name")
    s.add_argument("--platform", default="windows-x86_64")
    s.add_argument("--notes", default="")
    a = p.parse_args()
    try:
        (keygen if a.command == "keygen" else sign)(a)
    except Refused as e:
        print("sign_update: {}".format(e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
