"""list: a first list of the files of a release folder, for review."""

import argparse
import os

from .. import entry, listfile
from ..errors import OK, Refused, UsageError
from ..folder import list_folder
from . import common


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    p = commands.add_parser("list", help="write a list of every file below a release folder")
    p.add_argument("--root", required=True, metavar="DIR", help="the release folder")
    p.add_argument("--out", required=True, metavar="LIST",
                   help="the CSV list to write (UTF-8); its NOTE column says what was guessed")
    p.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    if not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    if os.path.lexists(args.out):
        raise Refused(["%s exists; remove it first" % args.out])
    listed = list_folder(args.root)
    if not listed:
        raise Refused(["no files below %s" % args.root])
    common.write_atomically(args.out, listfile.list_bytes(listed), common.umasked(0o644),
                            replace=False)
    review = [item for item in listed if "review" in item.note]
    print("wrote %s: %d files, VERSION auto; DESTDIR and EXCUTE are guessed from each file's "
          "kind and said in the NOTE column: check them before build" % (args.out, len(listed)))
    for item in review:
        print("  review %s: %s" % (item.url, item.note))
    if len(listed) > entry.MAX_FILES:
        print("note: %d files; a manifest takes at most %d" % (len(listed), entry.MAX_FILES))
    return OK
