"""tree: an upload tree in which every file's URL is unique to its bytes."""

import argparse
import os

from .. import entry, packing, reader, signing, tree
from ..build import limits_text, signed_name
from ..errors import OK, UsageError
from . import common

UPLOAD_ORDER = ("upload in this order: every file below files/ and %s first, the manifests "
                "last; remove old files only after every manifest that names them has expired "
                "or been replaced" % entry.RUNTIME_PACKAGE)


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    p = commands.add_parser(
        "tree", help="write a server tree whose file URLs are unique to their bytes",
        epilog=limits_text() + " Then " + UPLOAD_ORDER + ".",
        description="Copies each listed file to files/DIGEST/NAME below --out and writes "
                    "both products' manifests last.")
    p.add_argument("--root", required=True, metavar="DIR", help="the release folder")
    p.add_argument("--list", required=True, metavar="LIST", help=common.LIST_HELP)
    p.add_argument("--xp-list", metavar="LIST",
                   help="the XP manifest's own list (default: the same as --list)")
    p.add_argument("--out", required=True, metavar="DIR",
                   help="the product's folder of the server tree (made if missing)")
    p.add_argument("--no-pack", action="store_true",
                   help="write no compressed copies")
    p.add_argument("--pack-level", type=int, default=packing.DEFAULT_LEVEL, metavar="N",
                   help="gzip level of the compressed copies, 1 (fastest) to 9 (smallest); "
                        "default %d" % packing.DEFAULT_LEVEL)
    p.add_argument("--dry-run", action="store_true",
                   help="say what would be written and uploaded, and write nothing")
    common.release_options(p)
    p.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    if not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    common.valid_days(args)
    if args.signed_only and args.key is None:
        raise UsageError("--signed-only writes only signed manifests; give --key")
    if not 1 <= args.pack_level <= 9:
        raise UsageError("--pack-level %d: gzip levels are 1 (fastest) to 9 (smallest)"
                         % args.pack_level)
    private_key = common.private_key(args)
    plan = None
    try:
        if private_key is not None:
            common.succession(common.key_order(args, private_key),
                              [os.path.join(args.out, n) for legacy in reader.LEGACY_NAMES
                               for n in (signed_name(legacy), legacy)], signing.now_utc())
        lists = {}
        vista = common.read_list(args.list, args.encoding)
        lists[reader.LEGACY_NAMES[0]] = vista
        lists[reader.LEGACY_NAMES[1]] = \
            common.read_list(args.xp_list, args.encoding) if args.xp_list else vista
        placed = tree.placed(args.root, lists)
        plan = tree.plan(placed, args.root, args.out, None if args.no_pack else args.pack_level)
        built = {}
        for legacy, listed in placed.items():
            names = ([signed_name(legacy)] if private_key is not None else []) + [legacy]
            published = next((os.path.join(args.out, n) for n in names
                              if os.path.isfile(os.path.join(args.out, n))), None)
            built[legacy] = common.publish(args, args.root, listed, legacy, private_key,
                                           published, packed=plan.packed)
    except BaseException:
        # The packed copies made so far.
        if plan is not None:
            plan.discard()
        raise
    named = _named_urls(built)
    uploads = plan.new_urls()
    manifests = [m.name for release, _ in built.values() for m in release.manifests]
    stale = [url for url in tree.stale(args.out, named)]
    if args.dry_run:
        plan.discard()
        _print_uploads("would write", args.out, uploads, manifests, stale, plan)
        return OK
    os.makedirs(args.out, exist_ok=True)
    tree.write(plan)
    if plan.runtime_replaced:
        # The program fetches it from one fixed URL.
        print("note: %s has other bytes than before; until the new manifests are uploaded, "
              "programs reading the old ones will not start it" % entry.RUNTIME_PACKAGE)
    # Last, so that no manifest names a file that is not there yet.
    for legacy, (release, now) in built.items():
        common.write_manifests(release, args.out)
        common.report(release, args.out, private_key, now)
        common.legacy_left(args, args.out, legacy)
    _print_uploads("wrote", args.out, uploads, manifests, stale, plan)
    return OK


def _named_urls(built):
    named = set()
    for release, _ in built.values():
        for row in release.rows:
            named.add(row.listed.url)
            if row.packed is not None:
                named.add(row.packed.url)
    return named


def _print_uploads(verb, out, uploads, manifests, stale, plan):
    packed = len(plan.packed)
    print("%s %d new file%s below %s%s" % (
        verb, len(uploads), "" if len(uploads) == 1 else "s", out,
        "" if not plan.packed else " (%d files have a packed copy)" % packed))
    print("upload first:")
    for url in uploads:
        print("  " + url)
    print("then the manifests, last:")
    for name in manifests:
        print("  " + name)
    if stale:
        print("no manifest of this release names these files: remove them from the server "
              "only once the manifests that named them have expired")
        for url in stale:
            print("  " + url)
