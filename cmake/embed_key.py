#!/usr/bin/env python3
"""Turns the manifest signing key's PEM file into the C++ source that compiles
its DER SubjectPublicKeyInfo into the program.

    embed_key.py [--key <pem>] --output <file.cpp>   writes the source (no key: an empty one)
    embed_key.py --check <pem>                       only says whether the key is usable
"""
import argparse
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


def source(der, origin):
    lines = ["// Written by cmake/embed_key.py" + (f" from {origin}" if origin else "")
             + "; do not edit.",
             '#include "manifest/ManifestKey.h"',
             ""]
    if not der:
        lines += ["const std::string& qv::TrustedManifestKey() {",
                  "    static const std::string key;",
                  "    return key;",
                  "}"]
    else:
        lines += ["namespace {", "const unsigned char kKey[] = {"]
        for i in range(0, len(der), 16):
            lines.append("    " + " ".join(f"0x{b:02x}," for b in der[i:i + 16]))
        lines += ["};", "}  // namespace", "",
                  "const std::string& qv::TrustedManifestKey() {",
                  "    static const std::string key(reinterpret_cast<const char*>(kKey), sizeof kKey);",
                  "    return key;",
                  "}"]
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--key", help="PEM file of the RSA public key; none for an unsigned build")
    parser.add_argument("--output", help="C++ source to write")
    parser.add_argument("--check", metavar="PEM", help="only check the key")
    args = parser.parse_args(argv)
    try:
        if args.check:
            load_key(args.check)
            return 0
        if not args.output:
            parser.error("--output is required")
        der = load_key(args.key) if args.key else b""
    except BadKey as e:
        print(f"manifest key: {e}", file=sys.stderr)
        return 1
    text = source(der, Path(args.key).name if args.key else "")
    out = Path(args.output)
    # Rewriting an unchanged file would relink the program for nothing.
    if not out.exists() or out.read_text() != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
