"""build: the manifests of one product, its files staying where they are."""

import argparse
import os
import re

from .. import signing
from ..build import limits_text, signed_name
from ..errors import OK, UsageError
from ..reader import SIGNED_SUFFIX, is_signed_name
from . import common


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    p = commands.add_parser(
        "build", help="write the manifests from a list of files", epilog=limits_text(),
        description="Writes the legacy manifest named by --out and, with --key, the signed "
                    "manifest beside it. Compares with the published manifest first.")
    p.add_argument("--root", required=True, metavar="DIR",
                   help="the product's folder on the server; a listed file is DIR/URL")
    p.add_argument("--list", required=True, metavar="LIST", help=common.LIST_HELP)
    p.add_argument("--out", required=True, metavar="FILE",
                   help="the legacy manifest to write, e.g. DIR/Kestrionv4vista.ini (CP949)")
    p.add_argument("--published", metavar="FILE",
                   help="compare with this manifest (default: the one --out replaces)")
    common.release_options(p)
    p.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    if not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    folder = os.path.dirname(os.path.abspath(args.out))
    legacy = _legacy_name(args.out)
    common.valid_days(args)
    if is_signed_name(args.out) and args.key is None:
        raise UsageError("--out %s is a signed manifest's name; give --key" % args.out)
    if args.signed_only and args.key is None:
        raise UsageError("--signed-only writes only the signed manifest; give --key")
    private_key = common.private_key(args)
    published = args.published
    if published is not None and not os.path.isfile(published):
        raise UsageError("--published %s is not a file" % published)
    if published is None:
        candidates = [signed_name(legacy)] if private_key is not None else []
        candidates.append(legacy)
        published = next((os.path.join(folder, c) for c in candidates
                          if os.path.isfile(os.path.join(folder, c))), None)
    if private_key is not None:
        common.succession(common.key_order(args, private_key),
                          [os.path.join(folder, signed_name(legacy)),
                           os.path.join(folder, legacy), args.published], signing.now_utc())
    listed = common.read_list(args.list, args.encoding)
    release, now = common.publish(args, args.root, listed, legacy, private_key, published)
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise UsageError("cannot make the folder %s: %s" % (folder, e.strerror)) from None
    common.write_manifests(release, folder)
    common.report(release, folder, private_key, now)
    common.legacy_left(args, folder, legacy)
    return OK


def _legacy_name(out):
    name = os.path.basename(out)
    if name.endswith(SIGNED_SUFFIX):
        name = name[:-len(SIGNED_SUFFIX)] + ".ini"
    if not name.endswith(".ini") or not re.fullmatch(r"[A-Za-z0-9._-]+", name):
        raise UsageError("--out %s: a manifest's name is ASCII letters, digits, '.', '_', '-' "
                         "and ends in .ini" % out)
    return name
