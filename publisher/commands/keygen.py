"""keygen: a new key pair for signing manifests."""

import argparse
import os

from .. import signing
from ..errors import OK, Refused, UsageError
from . import common


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    p = commands.add_parser("keygen", help="make a new RSA-3072 key pair")
    p.add_argument("--out", required=True, metavar="NAME",
                   help="writes NAME.key.pem (private) and NAME.pub.pem (public); missing "
                        "folders are made")
    p.add_argument("--encrypt", action="store_true",
                   help="encrypt the private key with a passphrase (asked twice)")
    common.key_options(p)
    p.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    private_path, public_path = args.out + ".key.pem", args.out + ".pub.pem"
    for path in (private_path, public_path):
        if os.path.lexists(path):
            raise Refused(["%s exists; a key is never overwritten" % path])
    passphrase = None
    if args.encrypt or args.passphrase_env:
        passphrase = common.passphrase_source(args, private_path, twice=True)()
    folder = os.path.dirname(os.path.abspath(args.out))
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise UsageError("cannot make the folder %s: %s" % (folder, e.strerror)) from None
    private, public, print_ = signing.new_key_pair(passphrase)
    common.write_atomically(private_path, private, 0o600, replace=False)
    common.write_atomically(public_path, public, common.umasked(0o644), replace=False)
    print("wrote %s (private%s: keep it off the server) and %s (for QV_MANIFEST_KEY)"
          % (private_path, ", encrypted" if passphrase else "", public_path))
    print("fingerprint %s" % print_)
    return OK
