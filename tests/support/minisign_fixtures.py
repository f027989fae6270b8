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
import os
import sys
import tempfile


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "test-update"))
from make_test_update import Key, signature_file  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    data = os.urandom(70000) + b"kelm installer"  # above 64 KiB, as real packages are
    trusted = b"timestamp:1700000000\tfile:kelm-setup.exe"
    with tempfile.TemporaryDirectory() as work:
        key = Key(work, "key")
        other = Key(work, "other")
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
