"""scripts/publish: keygen, build and check of the server's manifests.

Exit codes: 0 done (check: no problem), 1 refused (check: problems found),
2 bad usage or an input that cannot be read.
"""

import argparse
import json
import os
import sys
import tempfile

from . import entry, signing
from .build import Refused, build_manifest, read_list
from .entry import show
from .reader import FIELDS, REPLY_LIMIT, check_files, read_reply

OK, PROBLEMS, USAGE = 0, 1, 2


class UsageError(Exception):
    pass


def _write_atomically(path, data, mode, replace=True):
    """Writes data to path through a temporary file beside it, so that a
    failure leaves nothing half written. Without replace, an existing file
    is kept and FileExistsError raised."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".%s." % os.path.basename(path),
                                suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, mode)
        if replace:
            os.replace(temp, path)
        else:
            os.link(temp, path)
            os.unlink(temp)
    except BaseException:
        if os.path.exists(temp):
            os.unlink(temp)
        raise


def _umasked(mode):
    umask = os.umask(0)
    os.umask(umask)
    return mode & ~umask


def keygen(args):
    private_path, public_path = args.out + ".key.pem", args.out + ".pub.pem"
    for path in (private_path, public_path):
        if os.path.lexists(path):
            print("refused: %s exists; a key is never overwritten" % path, file=sys.stderr)
            return PROBLEMS
    if not os.path.isdir(os.path.dirname(os.path.abspath(args.out))):
        raise UsageError("no folder for %s" % args.out)
    private, public = signing.new_key_pair()
    _write_atomically(private_path, private, 0o600, replace=False)
    _write_atomically(public_path, public, _umasked(0o644), replace=False)
    print("wrote %s (private: keep it off the server) and %s (for QV_MANIFEST_KEY)"
          % (private_path, public_path))
    return OK


def build(args):
    if not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    if not os.path.isdir(os.path.dirname(os.path.abspath(args.out))):
        raise UsageError("no folder for --out %s" % args.out)
    if args.valid_days < 1:
        raise UsageError("--valid-days must be 1 or more")
    private_key = _load(signing.load_private_key, args.key)
    try:
        listed = _load(read_list, args.list)
        body = build_manifest(args.root, listed, private_key, args.valid_days)
    except Refused as refused:
        for reason in refused.reasons:
            print("refused: %s" % reason, file=sys.stderr)
        print("nothing written", file=sys.stderr)
        return PROBLEMS
    except OverflowError:
        raise UsageError("--valid-days %d reaches past the year 9999" % args.valid_days)
    _write_atomically(args.out, body, _umasked(0o644))
    if not os.path.isfile(os.path.join(args.root, entry.RUNTIME_PACKAGE)):
        print("note: no %s in %s, so no RUNTIME element%s" % (
            entry.RUNTIME_PACKAGE, args.root,
            "; a signed build will not start the runtime package" if private_key else ""))
    print("wrote %s: %d files, %d bytes (the program takes up to %d), %s" % (
        args.out, len(listed), len(body), REPLY_LIMIT - 1,
        "signed" if private_key else "unsigned"))
    return OK


def check(args):
    if args.root is not None and not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    public_key = _load(signing.load_public_key, args.key)
    with _opened(args.file) as f:
        body = f.read()
    reading = read_reply(body, public_key)
    if args.root is not None:
        check_files(reading, args.root)
    reading.sort_problems()
    if args.json:
        print(json.dumps(_as_json(reading), ensure_ascii=True, indent=1))
    else:
        _print_table(reading)
    return OK if not reading.problems else PROBLEMS


def _print_table(reading):
    header = ["row", "NAME", "VERSION", "URL", "DESTDIR", "EXCUTE", "SHA256", "SIZE"]
    lines = [header] + [[str(r.index)] + [show(getattr(r, f)) if r.present else "-"
                                          for f in FIELDS] for r in reading.rows]
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    for line in lines:
        print("  ".join(cell.ljust(w) for cell, w in zip(line, widths)).rstrip())
    if reading.loaded:
        print("The program loads this manifest: %d rows." % len(reading.rows))
    else:
        print("The program refuses this manifest and loads nothing.")
    if reading.problems:
        print("%d problem%s:" % (len(reading.problems), "" if len(reading.problems) == 1 else "s"))
        for problem in reading.problems:
            print("  %s" % problem)
    else:
        print("No problems.")


def _as_json(reading):
    # Bytes as the code points of the same numbers: nothing lost, ASCII readable.
    def text(value):
        return value.decode("latin-1")
    return {
        "loaded": reading.loaded,
        "count": reading.count,
        "rows": [dict(index=r.index, present=r.present,
                      **{f: text(getattr(r, f)) for f in FIELDS}) for r in reading.rows],
        "problems": [dict(where=p.where, text=p.text, refused=p.refused)
                     for p in reading.problems],
    }


def _opened(path):
    try:
        return open(path, "rb")
    except OSError as e:
        raise UsageError("cannot read %s: %s" % (path, e.strerror)) from None


def _load(loader, path):
    if path is None:
        return None
    try:
        return loader(path)
    except OSError as e:
        raise UsageError("cannot read %s: %s" % (path, e.strerror)) from None
    except signing.KeyFileError as e:
        raise UsageError(str(e)) from None


def parser():
    top = argparse.ArgumentParser(prog="scripts/publish", description=(
        "Builds, signs and checks the manifests that the program reads from the server."))
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = commands.add_parser("keygen", help="make a new RSA-3072 key pair")
    p.add_argument("--out", required=True, metavar="NAME",
                   help="writes NAME.key.pem (private) and NAME.pub.pem (public)")
    p.set_defaults(run=keygen)

    p = commands.add_parser("build", help="write a manifest from a list of files")
    p.add_argument("--root", required=True, metavar="DIR",
                   help="the product's folder on the server; a listed file is DIR/URL")
    p.add_argument("--list", required=True, metavar="LIST",
                   help="CSV in UTF-8 with the header " + "NAME,URL,DESTDIR,EXCUTE,VERSION")
    p.add_argument("--out", required=True, metavar="FILE", help="the manifest to write (CP949)")
    p.add_argument("--key", metavar="PRIVATE.pem", help="sign with this RSA private key")
    p.add_argument("--valid-days", type=int, default=30, metavar="N",
                   help="a signed manifest expires N days from now (default 30)")
    p.set_defaults(run=build)

    p = commands.add_parser("check", help="read a manifest as the program does; list problems")
    p.add_argument("file", metavar="FILE")
    p.add_argument("--root", metavar="DIR", help="also compare with the files below DIR")
    p.add_argument("--key", metavar="PUBLIC.pem",
                   help="read it as a program signed with this public key does")
    p.add_argument("--json", action="store_true", help="print the reading as JSON")
    p.set_defaults(run=check)
    return top


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        return args.run(args)
    except UsageError as e:
        print("scripts/publish %s: %s" % (args.command, e), file=sys.stderr)
        return USAGE
