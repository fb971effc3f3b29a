"""check: a manifest, or the live server, read as the program reads it."""

import argparse
import json
import os

from .. import continuity, live, signing
from ..entry import show
from ..errors import FEW_DAYS, OK, PROBLEMS, UsageError
from ..reader import FIELDS, SIGNED_SUFFIX, check_files, is_signed_name, read_reply
from . import common


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    p = commands.add_parser("check", help="read a manifest as the program does; list problems")
    p.add_argument("file", metavar="FILE", nargs="?")
    p.add_argument("--url", metavar="URL",
                   help="instead of FILE: fetch every manifest and every file they name below "
                        "the product's folder on the live server (e.g. http://host/Kestrion/) "
                        "as the program does; --root compares the manifests with the upload tree")
    p.add_argument("--proxy", metavar="URL", help="with --url: through this HTTP proxy")
    p.add_argument("--root", metavar="DIR", help="also compare with the files below DIR")
    p.add_argument("--key", metavar="PUBLIC.pem", action="append",
                   help="read it as a program trusting this public key does; more than one "
                        "for a program trusting several (oldest first)")
    p.add_argument("--name", metavar="NAME",
                   help="the name the program asked for (default: the file's own name; a name "
                        "ending in %s is read as the programs with a key read it)"
                        % SIGNED_SUFFIX)
    p.add_argument("--keyring", metavar="FILE",
                   help="the same as --key, from one file of PEM public keys, oldest first")
    p.add_argument("--published", metavar="FILE",
                   help="the manifest this one replaces: programs that took it refuse an "
                        "earlier ISSUED or an earlier key")
    p.add_argument("--warn-days", type=int, metavar="N",
                   help="exit 3 when fewer than N days are left before EXPIRES")
    p.add_argument("--json", action="store_true", help="print the reading as JSON")
    p.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    if args.root is not None and not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    keys = [common.load(signing.load_public_key, k) for k in args.key or []]
    if args.keyring is not None:
        if keys:
            raise UsageError("give the keys either with --key or with --keyring")
        keys = common.load(continuity.read_keyring, args.keyring)
    if (args.url is None) == (args.file is None):
        raise UsageError("give either a manifest FILE or --url of the live server")
    if args.url is not None:
        return _check_live(args, keys)
    body = common.read(args.file)
    name = args.name or os.path.basename(args.file)
    requested = name if is_signed_name(name) else None
    now = signing.now_utc()
    reading = read_reply(body, keys or None, now, requested=requested)
    _check_issued(reading, now)
    if args.published is not None:
        _check_succession(reading, keys, common.read(args.published), args.published, now)
    if args.root is not None:
        check_files(reading, args.root)
    reading.sort_problems()
    summary = _summary(reading, keys, requested, now)
    few_days = args.warn_days is not None and summary["days_left"] is not None and \
        summary["days_left"] < args.warn_days
    if args.json:
        print(json.dumps(_as_json(reading, summary), ensure_ascii=True, indent=1))
    else:
        _print_table(reading, summary)
        if few_days and not reading.problems:
            print("warning: %.1f days left, fewer than --warn-days %d: re-sign it "
                  "(resign --key ...)" % (summary["days_left"], args.warn_days))
    if reading.problems:
        return PROBLEMS
    return FEW_DAYS if few_days else OK


def _check_live(args, keys):
    if not args.url.startswith("http://"):
        raise UsageError("--url %s: the program reads the server over plain http://" % args.url)
    now = signing.now_utc()
    report = live.check_server(args.url, keys, now, proxy=args.proxy, root=args.root)
    for line in report.lines:
        print(line)
    if report.problems:
        print("%d problem%s:" % (len(report.problems), "" if len(report.problems) == 1 else "s"))
        for problem in report.problems:
            print("  " + problem)
        return PROBLEMS
    print("No problems.")
    few = []
    for name, reading in sorted(report.readings.items()):
        expires = signing.parse_expires(reading.expires) if reading.expires else None
        if expires is None or args.warn_days is None:
            continue
        left = (expires - now).total_seconds() / 86400
        if left < args.warn_days:
            few.append("warning: %s: %.1f days left, fewer than --warn-days %d: re-sign it "
                       "(resign --key ...) and upload it" % (name, left, args.warn_days))
    for line in few:
        print(line)
    return FEW_DAYS if few else OK


def _check_issued(reading, now):
    issued = signing.parse_expires(reading.issued) if reading.issued else None
    if issued is not None and issued - now > continuity.ISSUED_AHEAD:
        reading.add("ISSUED", "%s is more than a day ahead of now (%s): programs that take it "
                    "refuse every manifest issued before it" % (
                        reading.issued.decode(), signing.time_text(now).decode()))


def _check_succession(reading, keys, published_body, published_path, now):
    """What programs that took the published manifest make of this one."""
    name = os.path.basename(published_path)
    before = read_reply(published_body, keys or None, now,
                        requested=name if is_signed_name(name) else None)
    if before.key_position and reading.key_position and \
            reading.key_position < before.key_position:
        reading.add("SIGNATURE", "signed with key %d, but %s with key %d: programs that took "
                    "that one have retired key %d and refuse this one"
                    % (reading.key_position, published_path, before.key_position,
                       reading.key_position), refused=True)
    old = signing.parse_expires(before.issued) if before.issued else None
    new = signing.parse_expires(reading.issued) if reading.issued else None
    if old is not None and new is not None and new < old:
        reading.add("ISSUED", "%s is earlier than %s's %s: programs that took that one refuse "
                    "this one" % (reading.issued.decode(), published_path, before.issued.decode()),
                    refused=True)


def _summary(reading, keys, requested, now):
    issued = signing.parse_expires(reading.issued) if reading.issued else None
    expires = signing.parse_expires(reading.expires) if reading.expires else None
    position = reading.key_position
    return {
        "name": requested,
        "limit": reading.limit - 1,
        "signed": reading.signed,
        "key": position,
        "keys": len(keys),
        "fingerprint": signing.fingerprint(keys[position - 1]) if position else None,
        "issued": reading.issued.decode("latin-1") if reading.issued else None,
        "expires": reading.expires.decode("latin-1") if reading.expires else None,
        "days_left": round((expires - now).total_seconds() / 86400, 2) if expires else None,
        "_times": (issued, expires, now),
    }


def _print_table(reading, summary):
    header = ["row", "NAME", "VERSION", "URL", "DESTDIR", "EXCUTE", "SHA256", "SIZE"]
    lines = [header] + [[str(r.index)] + [show(getattr(r, f)) if r.present else "-"
                                          for f in FIELDS] for r in reading.rows]
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    for line in lines:
        print("  ".join(cell.ljust(w) for cell, w in zip(line, widths)).rstrip())
    print("Read as %s (at most %d bytes)." % (
        "%s, by the programs built with a key" % summary["name"] if summary["name"]
        else "a legacy manifest", summary["limit"]))
    if summary["key"]:
        print("Signed with key %d (%s)." % (summary["key"], summary["fingerprint"]))
        if summary["key"] < summary["keys"]:
            print("Programs that have taken a manifest signed with a later key (up to key %d) "
                  "have retired key %d and refuse it." % (summary["keys"], summary["key"]))
    elif summary["signed"]:
        print("Signed; the signature is not verified (give --key).")
    else:
        print("Not signed.")
    issued, expires, now = summary["_times"]
    if expires is not None:
        print(common.expiry_text(issued, expires, now) + ".")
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


def _as_json(reading, summary):
    # Bytes as the code points of the same numbers: nothing lost, ASCII readable.
    def text(value):
        return value.decode("latin-1")
    return dict({
        "loaded": reading.loaded,
        "count": reading.count,
        "rows": [dict(index=r.index, present=r.present,
                      **{f: text(getattr(r, f)) for f in FIELDS}) for r in reading.rows],
        "problems": [dict(where=p.where, text=p.text, refused=p.refused)
                     for p in reading.problems],
    }, **{k: v for k, v in summary.items() if not k.startswith("_")})
