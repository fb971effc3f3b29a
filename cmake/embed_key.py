#!/usr/bin/env python3
"""Turns the PEM files of the manifest signing keys into the C++ source that
compiles their DER SubjectPublicKeyInfo into the program, oldest first.

    embed_key.py [--key <pem>]... --output <file.cpp>   writes the source (no key: an unsigned build)
    embed_key.py --check <pem>...                      says whether each key is usable, and
                                                       prints its fingerprint
"""
import argparse
import hashlib
import sys
from pathlib import Path

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

MIN_BITS = 2048
MAX_BITS = 4096


class BadKey(Exception):
    pass


def load_key(path):
    """The DER SubjectPublicKeyInfo of the RSA public key in a PEM file."""
    path = Path(path)
    try:
        data = path.read_bytes()
    except OSError as e:
        raise BadKey(f"{path}: cannot be read ({e.strerror})")
    try:
        key = serialization.load_pem_public_key(data)
    except ValueError:
        # Handing over the private half by mistake is the likely slip; say so,
        # since that file must never go near a build.
        try:
            serialization.load_pem_private_key(data, password=None)
        except (ValueError, TypeError):
            raise BadKey(f"{path}: not a PEM public key (expected \"BEGIN PUBLIC KEY\")")
        raise BadKey(f"{path}: holds a private key; give the public key "
                        "(openssl pkey -in <private.pem> -pubout)")
    if not isinstance(key, rsa.RSAPublicKey):
        raise BadKey(f"{path}: not an RSA key")
    if key.public_numbers().e >= 2 ** 32:
        raise BadKey(f"{path}: public exponent above 32 bits, which CryptoAPI cannot import")
    if not MIN_BITS <= key.key_size <= MAX_BITS:
        raise BadKey(f"{path}: RSA key of {key.key_size} bits; "
                        f"{MIN_BITS} to {MAX_BITS} bits are accepted")
    return key.public_bytes(serialization.Encoding.DER,
                            serialization.PublicFormat.SubjectPublicKeyInfo)


def fingerprint(der):
    """The form the publisher's tool prints a key in."""
    return "SHA256:" + hashlib.sha256(der).hexdigest()


def source(keys, origins):
    lines = ["// Written by cmake/embed_key.py" + (" from " + ", ".join(origins) if origins else "")
             + "; do not edit.",
             '#include "manifest/ManifestKey.h"',
             ""]
    lines += ["namespace {"]
    for n, der in enumerate(keys):
        lines.append(f"const unsigned char kKey{n + 1}[] = {{")
        for i in range(0, len(der), 16):
            lines.append("    " + " ".join(f"0x{b:02x}," for b in der[i:i + 16]))
        lines.append("};")
    lines += ["}  // namespace", "",
              "const std::vector<std::string>& qv::TrustedManifestKeys() {",
              "    static const std::vector<std::string> keys{"]
    lines += [f"        std::string(reinterpret_cast<const char*>(kKey{n + 1}), sizeof kKey{n + 1}),"
              for n in range(len(keys))]
    lines += ["    };", "    return keys;", "}"]
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--key", action="append", default=[],
                        help="PEM file of an RSA public key, oldest first; none for an unsigned build")
    parser.add_argument("--output", help="C++ source to write")
    parser.add_argument("--check", nargs="+", metavar="PEM", help="only check the keys")
    args = parser.parse_args(argv)
    try:
        if args.check:
            for n, path in enumerate(args.check):
                print(f"key {n + 1}: {fingerprint(load_key(path))} ({Path(path).name})")
            return 0
        if not args.output:
            parser.error("--output is required")
        keys = [load_key(path) for path in args.key]
    except BadKey as e:
        print(f"manifest key: {e}", file=sys.stderr)
        return 1
    if len(set(keys)) != len(keys):
        print("manifest key: the same key is listed twice", file=sys.stderr)
        return 1
    text = source(keys, [Path(path).name for path in args.key])
    out = Path(args.output)
    # Rewriting an unchanged file would relink the program for nothing.
    if not out.exists() or out.read_text() != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
