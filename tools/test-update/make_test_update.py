#!/usr/bin/env python3
"""Makes a test update: a minisign key pair, a package signed with it and the update manifest
that offers it, so that an update can be tried end to end without the release key.

Ed25519 comes from OpenSSL's command line and BLAKE2b from Python, so the files are made by a
signer that shares no code with the program's verifier.

Usage:
  make_test_update.py OUT_DIR --package FILE --version VERSION --base-url URL
                      [--key-dir DIR] [--signed-version VERSION] [--file-name NAME]
                      [--platform windows-x86_64] [--notes TEXT]

Writes into OUT_DIR:
  key.pub.b64      the public key as the build takes it (-DKELM_UPDATE_PUBKEY=$(cat key.pub.b64))
  NAME             the package (default: the package's own file name)
  latest.json      the manifest: VERSION, with the package at URL/NAME and its signature
The key pair is kept in --key-dir (default OUT_DIR/key) and used again when it is there, so that
a second update can be signed for a program built with the first one's key. --signed-version
signs the package for another version than the manifest offers (a rollback the program refuses).
"""
import argparse
import base64
import datetime
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True,
                          capture_output=True).stdout


class Key:
    """An Ed25519 key in a PEM file, with a minisign key id."""

    def __init__(self, folder, name, key_id=None):
        self.pem = os.path.join(folder, name + ".pem")
        id_file = os.path.join(folder, name + ".id")
        if not os.path.exists(self.pem):
            openssl("genpkey", "-algorithm", "ed25519", "-out", self.pem)
            os.chmod(self.pem, 0o600)
            with open(id_file, "wb") as f:
                f.write(key_id or os.urandom(8))
        with open(id_file, "rb") as f:
            self.key_id = f.read()
        der = openssl("pkey", "-in", self.pem, "-pubout", "-outform", "DER")
        self.public = der[-32:]
        self.folder = folder

    def sign(self, message):
        with tempfile.NamedTemporaryFile(dir=self.folder, delete=False) as f:
            f.write(message)
            path = f.name
        try:
            return openssl("pkeyutl", "-sign", "-inkey", self.pem, "-rawin", "-in", path)
        finally:
            os.unlink(path)

    def public_file(self, key_id=None):
        """The public-key file, Base64-encoded as a whole."""
        key_id = key_id or self.key_id
        raw = b"Ed" + key_id + self.public
        # The comment names the key id as minisign prints it: the little-endian number in hex.
        comment = b"untrusted comment: minisign public key " + key_id[::-1].hex().upper().encode()
        text = comment + b"\n" + base64.b64encode(raw) + b"\n"
        return base64.b64encode(text)


def signature_file(key, data, prehashed, trusted, global_key=None):
    """The signature file over `data` with the trusted comment, Base64-encoded as a whole."""
    message = hashlib.blake2b(data, digest_size=64).digest() if prehashed else data
    sig = key.sign(message)
    global_sig = (global_key or key).sign(sig + trusted)
    line = (b"ED" if prehashed else b"Ed") + key.key_id + sig
    text = (b"untrusted comment: signature from minisign secret key\n" +
            base64.b64encode(line) + b"\ntrusted comment: " + trusted + b"\n" +
            base64.b64encode(global_sig) + b"\n")
    return base64.b64encode(text)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("out_dir")
    p.add_argument("--package", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--base-url", required=True)
    p.add_argument("--key-dir")
    p.add_argument("--signed-version")
    p.add_argument("--file-name")
    p.add_argument("--platform", default="windows-x86_64")
    p.add_argument("--notes", default="A test update")
    a = p.parse_args()

    os.makedirs(a.out_dir, exist_ok=True)
    key_dir = a.key_dir or os.path.join(a.out_dir, "key")
    os.makedirs(key_dir, mode=0o700, exist_ok=True)
    key = Key(key_dir, "update")
    name = a.file_name or os.path.basename(a.package)
    with open(a.package, "rb") as f:
        data = f.read()
    if os.path.abspath(os.path.join(a.out_dir, name)) != os.path.abspath(a.package):
        shutil.copyfile(a.package, os.path.join(a.out_dir, name))
    now = datetime.datetime.now(datetime.timezone.utc)
    trusted = "timestamp:{}\tfile:{}\tversion:{}".format(
        int(now.timestamp()), name, a.signed_version or a.version).encode()
    manifest = {
        "version": a.version,
        "notes": a.notes,
        "pub_date": now.strftime("%Y-%m-%dT%H:%M:%SZ"),
        "platforms": {a.platform: {
            "url": a.base_url.rstrip("/") + "/" + name,
            "signature": signature_file(key, data, True, trusted).decode(),
        }},
    }
    with open(os.path.join(a.out_dir, "latest.json"), "w") as f:
        json.dump(manifest, f, indent=2)
    with open(os.path.join(a.out_dir, "key.pub.b64"), "wb") as f:
        f.write(key.public_file() + b"\n")
    print("wrote {} (version {}, package {}) and key.pub.b64 to {}".format(
        "latest.json", a.version, name, a.out_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
