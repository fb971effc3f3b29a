"""resign: a verified manifest signed again with new ISSUED and EXPIRES."""

import argparse
import datetime
import os
import re

from .. import continuity, signing
from ..build import MAX_VALID_DAYS
from ..errors import OK, Refused, UsageError
from ..reader import is_signed_name, read_reply
from . import common


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    p = commands.add_parser("resign", help="sign a manifest again with new ISSUED and EXPIRES, "
                                           "its entries unchanged")
    p.add_argument("file", metavar="FILE", nargs="?")
    p.add_argument("--tree", metavar="DIR",
                   help="re-sign every signed manifest in DIR, in place (instead of FILE)")
    p.add_argument("--key", required=True, metavar="PRIVATE.pem", help="the RSA private key")
    common.key_options(p)
    common.trust_options(p)
    p.add_argument("--valid-days", type=int, default=30, metavar="N",
                   help="expires N days from now (default 30, at most %d)" % MAX_VALID_DAYS)
    p.add_argument("--out", metavar="FILE", help="write here instead of over FILE")
    p.add_argument("--no-runtime", action="store_true",
                   help="accept a signed manifest without RUNTIME")
    p.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    common.valid_days(args)
    if args.tree is not None:
        if args.file is not None or args.out is not None:
            raise UsageError("--tree re-signs every signed manifest of a folder in place; "
                             "give no FILE and no --out")
        if not os.path.isdir(args.tree):
            raise UsageError("--tree %s is not a folder" % args.tree)
        files = [os.path.join(args.tree, n) for n in sorted(os.listdir(args.tree))
                 if n.endswith(".ini") and os.path.isfile(os.path.join(args.tree, n))]
        files = [f for f in files if signing.split_signed(common.read(f)) is not None]
        if not files:
            raise UsageError("--tree %s holds no signed manifest" % args.tree)
    elif args.file is None:
        raise UsageError("give the manifest to re-sign, or --tree DIR")
    else:
        files = [args.file]
        common.read(args.file)
    if args.out is not None and not os.path.isdir(os.path.dirname(os.path.abspath(args.out))):
        raise UsageError("no folder for --out %s" % args.out)
    private_key = args.private_key = common.private_key(args)
    keys = common.key_order(args, private_key)
    now = signing.now_utc()
    done, reasons = [], []
    for path in files:
        try:
            done.append(_resigned(path, args.out or path, keys, now, args))
        except Refused as refused:
            reasons += refused.reasons
    if reasons:
        raise Refused(reasons)
    for out, result, expires, requested in done:
        common.write_atomically(out, result, common.umasked(0o644))
        print("wrote %s: entries unchanged, %s, signed with %s" % (
            out, common.expiry_text(now if requested else None, expires, now),
            keys.describe(keys.signing)))
    return OK


def _resigned(path, out, keys, now, args):
    """(where, the re-signed bytes, EXPIRES, the name if signed) of a
    manifest that verifies with a trusted key no later than the signing key."""
    body = common.read(path)
    name = os.path.basename(out)
    requested = name if is_signed_name(name) else None
    parts = signing.split_signed(body)
    if parts is None:
        raise Refused(["%s is not signed, so there is nothing to re-sign: build it with --key "
                       "(build and tree --signed-only leave a legacy manifest as it is)" % path])
    try:
        published = continuity.read_published(path, keys)
    except ValueError as e:
        raise Refused([str(e)]) from None
    reasons = continuity.succession_problems(keys, published, now)
    before = read_reply(body, keys.keys, now, requested=requested)
    reasons += ["%s: check would report: %s" % (path, p) for p in before.problems
                if p.refused and not (p.where == "EXPIRES" and p.text.endswith("is past"))
                and not (args.no_runtime and p.where == "RUNTIME")]
    if reasons:
        raise Refused(reasons)
    text = parts[0]
    expires = now + datetime.timedelta(days=args.valid_days)
    values = [(b"EXPIRES", expires)] + ([(b"ISSUED", now)] if requested else [])
    for tag, moment in values:
        pattern = re.compile(rb"<%s>[^<]*</%s>" % (tag, tag))
        if not pattern.search(text):
            raise Refused(["%s has no %s element; build the manifest with --key instead"
                           % (path, tag.decode())])
        text = pattern.sub(b"<%s>%s</%s>" % (tag, signing.time_text(moment), tag), text, count=1)
    result = text + signing.signature_element(args.private_key, text) + _line_end(body)
    after = read_reply(result, keys.keys, now, requested=requested)
    left = [str(p) for p in after.problems if not (args.no_runtime and p.where == "RUNTIME")]
    if [(r.name, r.version, r.url, r.dest, r.execute, r.sha256, r.size, r.packed_url,
         r.packed_size, r.packed_sha256) for r in after.rows] != \
            [(r.name, r.version, r.url, r.dest, r.execute, r.sha256, r.size, r.packed_url,
              r.packed_size, r.packed_sha256) for r in before.rows] or \
            after.count != before.count or \
            (after.runtime_sha256, after.runtime_size) != (before.runtime_sha256,
                                                           before.runtime_size):
        left.append("the entries do not read back as they were")
    if left:
        raise Refused(["%s: check would report: %s" % (path, p) for p in left])
    return out, result, expires, requested


def _line_end(body):
    return b"\r\n" if body.endswith(b"\r\n") else b"\n" if body.endswith(b"\n") else b""
