#!/usr/bin/env python3
"""Writes minisign key files and signatures made with OpenSSL's command-line Ed25519 and
Python's BLAKE2b, so the verifier is checked against a signer that shares nothing with it.

Usage: minisign_fixtures.py OUT_DIR
Files (Base64 texts are the whole key or signature file, Base64-encoded as one line):
  data.bin                   the signed data
  key.pub.b64                the signer's public key
  other.pub.b64              another key pair's public key, with a key id of its own
  same_id_other.pub.b64      another public key that carries the signer's key id
  prehashed.sig.b64          signature over BLAKE2b-512(data) ("ED")
  legacy.sig.b64             signature over the data itself ("Ed")
  comment_changed.sig.b64    prehashed.sig.b64 with its trusted comment changed after signing
  global_broken.sig.b64      a valid data signature with a global signature by another key
"""
import base64
import hashlib
import os
import subprocess
import sys
import tempfile


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True,
                          capture_output=True).stdout


class Key:
    def __init__(self, work, name, key_id):
        self.pem = os.path.join(work, name + ".pem")
        openssl("genpkey", "-algorithm", "ed25519", "-out", self.pem)
        der = openssl("pkey", "-in", self.pem, "-pubout", "-outform", "DER")
        self.public = der[-32:]
        self.key_id = key_id
        self.work = work

    def sign(self, message):
        path = os.path.join(self.work, "message")
        with open(path, "wb") as f:
            f.write(message)
        return openssl("pkeyutl", "-sign", "-inkey", self.pem, "-rawin", "-in", path)

    def public_file(self, key_id=None):
        key_id = key_id or self.key_id
        raw = b"Ed" + key_id + self.public
        # The comment names the key id as minisign prints it: the little-endian number in hex.
        comment = b"untrusted comment: minisign public key " + key_id[::-1].hex().upper().encode()
        text = comment + b"\n" + base64.b64encode(raw) + b"\n"
        return base64.b64encode(text)


def signature_file(key, data, prehashed, trusted, global_key=None):
    message = hashlib.blake2b(data, digest_size=64).digest() if prehashed else data
    sig = key.sign(message)
    global_sig = (global_key or key).sign(sig + trusted)
    line = (b"ED" if prehashed else b"Ed") + key.key_id + sig
    text = (b"untrusted comment: signature from minisign secret key\n" +
            base64.b64encode(line) + b"\ntrusted comment: " + trusted + b"\n" +
            base64.b64encode(global_sig) + b"\n")
    return base64.b64encode(text)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    data = os.urandom(70000) + b"kelm installer"  # above 64 KiB, as real packages are
    trusted = b"timestamp:1700000000\tfile:kelm-setup.exe"
    with tempfile.TemporaryDirectory() as work:
        key = Key(work, "key", os.urandom(8))
        other = Key(work, "other", os.urandom(8))
        files = {
            "data.bin": data,
            "key.pub.b64": key.public_file(),
            "other.pub.b64": other.public_file(),
            "same_id_other.pub.b64": other.public_file(key.key_id),
            "prehashed.sig.b64": signature_file(key, data, True, trusted),
            "legacy.sig.b64": signature_file(key, data, False, trusted),
            "global_broken.sig.b64": signature_file(key, data, True, trusted, other),
        }
        changed = base64.b64decode(files["prehashed.sig.b64"]).replace(
            b"timestamp:1700000000", b"timestamp:1800000000")
        files["comment_changed.sig.b64"] = base64.b64encode(changed)
    for name, content in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
