"""The publisher's tool: keys, lists, manifests and server trees.

Exit codes: 0 done (check: no problem), 1 refused (check: problems found),
2 bad usage or an input that cannot be read, 3 (check --warn-days) fewer
days left than asked.
"""

import argparse
import datetime
import getpass
import json
import os
import re
import sys
import tempfile

from . import __version__, continuity, entry, listfile, live, packing, reader, signing, tree
from .build import (MAX_VALID_DAYS, Refused, build_release, compare, limits_text, signed_name)
from .entry import show
from .folder import LinksFound, list_folder
from .listfile import ListError
from .reader import FIELDS, SIGNED_SUFFIX, check_files, is_signed_name, read_reply

OK, PROBLEMS, USAGE, FEW_DAYS = 0, 1, 2, 3

UPLOAD_ORDER = ("upload in this order: every file below files/ and %s first, the manifests "
                "last; remove old files only after every manifest that names them has expired "
                "or been replaced" % entry.RUNTIME_PACKAGE)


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


def _passphrase_source(args, path, twice=False):
    """A callable giving the passphrase: from the variable named by
    --passphrase-env, else from a prompt on a terminal."""
    def ask():
        if args.passphrase_env:
            value = os.environ.get(args.passphrase_env)
            if value is None:
                raise UsageError("--passphrase-env %s: the variable is not set"
                                 % args.passphrase_env)
            if not value:
                raise UsageError("--passphrase-env %s: the variable is set but empty; a key's "
                                 "passphrase is never empty" % args.passphrase_env)
            return value.encode("utf-8")
        if not sys.stdin.isatty():
            raise UsageError("%s: a passphrase is needed and there is no terminal to ask on; "
                             "give --passphrase-env VARIABLE" % path)
        value = getpass.getpass("passphrase for %s: " % path)
        if twice and getpass.getpass("the same passphrase again: ") != value:
            raise UsageError("the two passphrases differ")
        if not value:
            raise UsageError("an empty passphrase")
        return value.encode("utf-8")
    return ask


def keygen(args):
    private_path, public_path = args.out + ".key.pem", args.out + ".pub.pem"
    for path in (private_path, public_path):
        if os.path.lexists(path):
            print("refused: %s exists; a key is never overwritten" % path, file=sys.stderr)
            return PROBLEMS
    passphrase = None
    if args.encrypt or args.passphrase_env:
        passphrase = _passphrase_source(args, private_path, twice=True)()
    folder = os.path.dirname(os.path.abspath(args.out))
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise UsageError("cannot make the folder %s: %s" % (folder, e.strerror)) from None
    private, public, print_ = signing.new_key_pair(passphrase)
    _write_atomically(private_path, private, 0o600, replace=False)
    _write_atomically(public_path, public, _umasked(0o644), replace=False)
    print("wrote %s (private%s: keep it off the server) and %s (for QV_MANIFEST_KEY)"
          % (private_path, ", encrypted" if passphrase else "", public_path))
    print("fingerprint %s" % print_)
    return OK


def list_command(args):
    if not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    if os.path.lexists(args.out):
        print("refused: %s exists; remove it first" % args.out, file=sys.stderr)
        return PROBLEMS
    try:
        listed = list_folder(args.root)
    except LinksFound as found:
        return _refused(Refused(["%s is a symbolic link; put the file itself in the release "
                                 "folder" % link for link in found.links]))
    if not listed:
        print("refused: no files below %s" % args.root, file=sys.stderr)
        return PROBLEMS
    _write_atomically(args.out, listfile.list_bytes(listed), _umasked(0o644), replace=False)
    review = [item for item in listed if "review" in item.note]
    print("wrote %s: %d files, VERSION auto; DESTDIR and EXCUTE are guessed from each file's "
          "kind and said in the NOTE column: check them before build" % (args.out, len(listed)))
    for item in review:
        print("  review %s: %s" % (item.url, item.note))
    if len(listed) > entry.MAX_FILES:
        print("note: %d files; a manifest takes at most %d" % (len(listed), entry.MAX_FILES))
    return OK


def _private_key(args):
    if args.key is None:
        return None
    return _load(lambda path: signing.load_private_key(
        path, _passphrase_source(args, path)), args.key)


def _valid_days(args):
    if not 1 <= args.valid_days <= MAX_VALID_DAYS:
        raise UsageError("--valid-days %d: the program takes 1 to %d days"
                         % (args.valid_days, MAX_VALID_DAYS))


def _read_list(path, encoding):
    try:
        listed, read_as = _load(lambda p: listfile.read_list(p, encoding), path)
    except ListError as e:
        raise Refused(e.reasons) from None
    print("read %s as %s: %d rows" % (path, read_as, len(listed)))
    return listed


def _legacy_name(out):
    name = os.path.basename(out)
    if name.endswith(SIGNED_SUFFIX):
        name = name[:-len(SIGNED_SUFFIX)] + ".ini"
    if not name.endswith(".ini") or not re.fullmatch(r"[A-Za-z0-9._-]+", name):
        raise UsageError("--out %s: a manifest's name is ASCII letters, digits, '.', '_', '-' "
                         "and ends in .ini" % out)
    return name


def _compare(published_path, release, allow_same_version):
    if published_path is None or not os.path.isfile(published_path):
        print("no published manifest to compare with: every file is new to clients")
        return []
    with _opened(published_path) as f:
        body = f.read()
    requested = os.path.basename(published_path) if is_signed_name(published_path) else None
    published = read_reply(body, requested=requested)
    lines, traps = compare(published, release.rows)
    print("compared with %s:%s" % (published_path, "" if lines or traps else " no change"))
    for line in lines:
        print("  " + line)
    allowed = set(allow_same_version or [])
    left = []
    for name, trap in traps:
        if "*" in allowed or name in allowed:
            print("  allowed (--allow-same-version): " + trap)
        else:
            left.append(trap)
    return left


def _expiry_text(issued, expires, now):
    left = (expires - now).total_seconds() / 86400
    text = "EXPIRES %s, %s" % (signing.time_text(expires).decode(),
                               "%.1f days left" % left if left >= 0 else
                               "expired %.1f days ago" % -left)
    if issued is not None:
        text = "ISSUED %s, %s" % (signing.time_text(issued).decode(), text)
    return text


def _publish(args, root, listed, legacy, private_key, published, packed=None):
    """The manifests, compared with the published one; Refused says why not."""
    now = signing.now_utc()
    release = build_release(root, listed, legacy, private_key, args.valid_days, now,
                            allow_no_runtime=args.no_runtime, packed=packed,
                            signed_only=args.signed_only)
    traps = _compare(published, release, args.allow_same_version)
    if traps:
        raise Refused(traps)
    return release, now


def _report(release, folder, private_key, now):
    for note in release.notes:
        print("note: " + note)
    if not release.runtime:
        print("note: no %s, so no RUNTIME element" % entry.RUNTIME_PACKAGE)
    for manifest in release.manifests:
        if not manifest.digests:
            print("warning: %s carries no SHA256 and SIZE: programs without a key install "
                  "whatever bytes the server sends for its files, a corrupted or replaced "
                  "file too" % manifest.name)
        kind = "signed" if manifest.signed else \
            "unsigned, with digests" if manifest.digests else "unsigned, WITHOUT digests"
        print("wrote %s: %d files, %d bytes (the program takes up to %d), %s%s" % (
            os.path.join(folder, manifest.name), len(release.rows), len(manifest.body),
            manifest.limit - 1, kind,
            "; " + _expiry_text(manifest.issued, manifest.expires, now)
            if manifest.expires else ""))
    if private_key is not None:
        print("signed with %s" % signing.fingerprint(private_key.public_key()))


def _legacy_left(args, folder, legacy):
    """With --signed-only, what the programs without a key will still see."""
    if not args.signed_only:
        return
    path = os.path.join(folder, legacy)
    if not os.path.isfile(path):
        print("note: no %s: programs without a key (and signed programs from before the signed "
              "names) find no manifest and install nothing" % path)
        return
    reading = read_reply(_read(path))
    print("note: %s left as it is: programs without a key keep installing the %d rows it "
          "names%s" % (path, len(reading.rows), "" if reading.loaded else
                       ", though they refuse it as it stands"))


def _write_manifests(release, folder):
    # The signed manifest first: the legacy one is what every older program
    # fetches, written once everything else is in place.
    for manifest in release.manifests:
        _write_atomically(os.path.join(folder, manifest.name), manifest.body, _umasked(0o644))


def build(args):
    if not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    folder = os.path.dirname(os.path.abspath(args.out))
    legacy = _legacy_name(args.out)
    _valid_days(args)
    if is_signed_name(args.out) and args.key is None:
        raise UsageError("--out %s is a signed manifest's name; give --key" % args.out)
    if args.signed_only and args.key is None:
        raise UsageError("--signed-only writes only the signed manifest; give --key")
    private_key = _private_key(args)
    published = args.published
    if published is not None and not os.path.isfile(published):
        raise UsageError("--published %s is not a file" % published)
    if published is None:
        candidates = [signed_name(legacy)] if private_key is not None else []
        candidates.append(legacy)
        published = next((os.path.join(folder, c) for c in candidates
                          if os.path.isfile(os.path.join(folder, c))), None)
    try:
        if private_key is not None:
            _succession(_key_order(args, private_key),
                        [os.path.join(folder, signed_name(legacy)), os.path.join(folder, legacy),
                         args.published], signing.now_utc())
        listed = _read_list(args.list, args.encoding)
        release, now = _publish(args, args.root, listed, legacy, private_key, published)
    except Refused as refused:
        return _refused(refused)
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise UsageError("cannot make the folder %s: %s" % (folder, e.strerror)) from None
    _write_manifests(release, folder)
    _report(release, folder, private_key, now)
    _legacy_left(args, folder, legacy)
    return OK


def tree_command(args):
    if not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    _valid_days(args)
    if args.signed_only and args.key is None:
        raise UsageError("--signed-only writes only signed manifests; give --key")
    if not 1 <= args.pack_level <= 9:
        raise UsageError("--pack-level %d: gzip levels are 1 (fastest) to 9 (smallest)"
                         % args.pack_level)
    private_key = _private_key(args)
    plan = None
    try:
        if private_key is not None:
            _succession(_key_order(args, private_key),
                        [os.path.join(args.out, n) for legacy in reader.LEGACY_NAMES
                         for n in (signed_name(legacy), legacy)], signing.now_utc())
        lists = {}
        vista = _read_list(args.list, args.encoding)
        lists[reader.LEGACY_NAMES[0]] = vista
        lists[reader.LEGACY_NAMES[1]] = \
            _read_list(args.xp_list, args.encoding) if args.xp_list else vista
        placed = tree.placed(args.root, lists)
        plan = tree.plan(placed, args.root, args.out, None if args.no_pack else args.pack_level)
        built = {}
        for legacy, listed in placed.items():
            names = ([signed_name(legacy)] if private_key is not None else []) + [legacy]
            published = next((os.path.join(args.out, n) for n in names
                              if os.path.isfile(os.path.join(args.out, n))), None)
            built[legacy] = _publish(args, args.root, listed, legacy, private_key, published,
                                     packed=plan.packed)
    except Refused as refused:
        if plan is not None:
            plan.discard()
        return _refused(refused)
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
        _write_manifests(release, args.out)
        _report(release, args.out, private_key, now)
        _legacy_left(args, args.out, legacy)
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


def _refused(refused):
    for reason in refused.reasons:
        print("refused: %s" % reason, file=sys.stderr)
    print("nothing written", file=sys.stderr)
    return PROBLEMS


def resign(args):
    _valid_days(args)
    if args.tree is not None:
        if args.file is not None or args.out is not None:
            raise UsageError("--tree re-signs every signed manifest of a folder in place; "
                             "give no FILE and no --out")
        if not os.path.isdir(args.tree):
            raise UsageError("--tree %s is not a folder" % args.tree)
        files = [os.path.join(args.tree, n) for n in sorted(os.listdir(args.tree))
                 if n.endswith(".ini") and os.path.isfile(os.path.join(args.tree, n))]
        files = [f for f in files if signing.split_signed(_read(f)) is not None]
        if not files:
            raise UsageError("--tree %s holds no signed manifest" % args.tree)
    elif args.file is None:
        raise UsageError("give the manifest to re-sign, or --tree DIR")
    else:
        files = [args.file]
        _read(args.file)
    if args.out is not None and not os.path.isdir(os.path.dirname(os.path.abspath(args.out))):
        raise UsageError("no folder for --out %s" % args.out)
    private_key = args.private_key = _private_key(args)
    keys = _key_order(args, private_key)
    now = signing.now_utc()
    done, reasons = [], []
    for path in files:
        try:
            done.append(_resigned(path, args.out or path, keys, now, args))
        except Refused as refused:
            reasons += refused.reasons
    if reasons:
        return _refused(refused=Refused(reasons))
    for out, result, expires, requested in done:
        _write_atomically(out, result, _umasked(0o644))
        print("wrote %s: entries unchanged, %s, signed with %s" % (
            out, _expiry_text(now if requested else None, expires, now),
            keys.describe(keys.signing)))
    return OK


def _resigned(path, out, keys, now, args):
    """(where, the re-signed bytes, EXPIRES, the name if signed) of a
    manifest that verifies with a trusted key no later than the signing key."""
    body = _read(path)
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


def _read(path):
    with _opened(path) as f:
        return f.read()


def _key_order(args, private_key):
    trusted = [_load(signing.load_public_key, k) for k in args.trusted or []]
    if args.keyring is not None:
        if trusted:
            raise UsageError("give the trusted keys either with --trusted or with --keyring")
        trusted = _load(continuity.read_keyring, args.keyring)
    try:
        return continuity.order(private_key, trusted)
    except signing.KeyFileError as e:
        raise UsageError(str(e)) from None


def _succession(keys, paths, now):
    """Refused when signing now would undo what a published manifest told
    programs: a later key, or a later ISSUED."""
    reasons = []
    for path in paths:
        if path is None or not os.path.isfile(path):
            continue
        try:
            published = continuity.read_published(path, keys)
        except ValueError as e:
            reasons.append(str(e))
            continue
        reasons += continuity.succession_problems(keys, published, now)
    if reasons:
        raise Refused(reasons)


def _line_end(body):
    return b"\r\n" if body.endswith(b"\r\n") else b"\n" if body.endswith(b"\n") else b""


def check(args):
    if args.root is not None and not os.path.isdir(args.root):
        raise UsageError("--root %s is not a folder" % args.root)
    keys = [_load(signing.load_public_key, k) for k in args.key or []]
    if args.keyring is not None:
        if keys:
            raise UsageError("give the keys either with --key or with --keyring")
        keys = _load(continuity.read_keyring, args.keyring)
    if (args.url is None) == (args.file is None):
        raise UsageError("give either a manifest FILE or --url of the live server")
    if args.url is not None:
        return _check_live(args, keys)
    body = _read(args.file)
    name = args.name or os.path.basename(args.file)
    requested = name if is_signed_name(name) else None
    now = signing.now_utc()
    reading = read_reply(body, keys or None, now, requested=requested)
    _check_issued(reading, now)
    if args.published is not None:
        _check_succession(reading, keys, _read(args.published), args.published, now)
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
        print(_expiry_text(issued, expires, now) + ".")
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


def _opened(path):
    try:
        return open(path, "rb")
    except OSError as e:
        raise UsageError("cannot read %s: %s" % (path, e.strerror)) from None


def _load(loader, path):
    try:
        return loader(path)
    except OSError as e:
        raise UsageError("cannot read %s: %s" % (path, e.strerror)) from None
    except signing.KeyFileError as e:
        raise UsageError(str(e)) from None


def _key_options(p):
    p.add_argument("--passphrase-env", metavar="VARIABLE",
                   help="an encrypted private key's passphrase is in this environment variable "
                        "(without it, asked for on the terminal)")


def _trust_options(p):
    p.add_argument("--trusted", metavar="PUBLIC.pem", action="append",
                   help="the keys programs trust, oldest first, the signing key among them "
                        "(repeat the option; default: the signing key alone). A published "
                        "manifest must verify with one of them, no later than the signing key")
    p.add_argument("--keyring", metavar="FILE",
                   help="the same as --trusted, from one file of PEM public keys, oldest first")


def _release_options(p):
    p.add_argument("--key", metavar="PRIVATE.pem",
                   help="sign with this RSA private key: writes the signed manifest "
                        "(NAME.signed.ini) beside the legacy one (NAME.ini)")
    _key_options(p)
    _trust_options(p)
    p.add_argument("--valid-days", type=int, default=30, metavar="N",
                   help="signed manifests expire N days after signing (default 30, at most %d)"
                        % MAX_VALID_DAYS)
    p.add_argument("--allow-same-version", metavar="NAME", nargs="?", const="*",
                   action="append",
                   help="write even when the bytes of the file NAME changed but its version "
                        "text did not (repeat for several; without NAME, for every file). "
                        "Programs that read SHA256 and SIZE fetch it for its bytes; older ones, "
                        "and any reading a manifest without digests, keep their copy")
    p.add_argument("--no-runtime", action="store_true",
                   help="sign a release without %s (signed programs will not start it)"
                        % entry.RUNTIME_PACKAGE)
    p.add_argument("--encoding", choices=listfile.ENCODINGS,
                   help="the list's encoding, for a list without a byte order mark that reads "
                        "as both with different text (refused without this option)")
    p.add_argument("--signed-only", action="store_true",
                   help="write only the signed manifests (up to %d rows) and leave the legacy "
                        "ones as they are" % entry.MAX_FILES)


def parser(prog="kestrion-publish"):
    top = argparse.ArgumentParser(prog=prog, description=(
        "Builds, signs and checks the manifests that the program reads from the server."),
        epilog="Exit codes: 0 done or no problem; 1 refused or problems found; 2 bad usage or "
               "an unreadable input; 3 check --warn-days: fewer days left than asked.")
    top.add_argument("--version", action="version", version="%(prog)s " + __version__)
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = commands.add_parser("keygen", help="make a new RSA-3072 key pair")
    p.add_argument("--out", required=True, metavar="NAME",
                   help="writes NAME.key.pem (private) and NAME.pub.pem (public); missing "
                        "folders are made")
    p.add_argument("--encrypt", action="store_true",
                   help="encrypt the private key with a passphrase (asked twice)")
    _key_options(p)
    p.set_defaults(run=keygen)

    p = commands.add_parser("list", help="write a list of every file below a release folder")
    p.add_argument("--root", required=True, metavar="DIR", help="the release folder")
    p.add_argument("--out", required=True, metavar="LIST",
                   help="the CSV list to write (UTF-8); its NOTE column says what was guessed")
    p.set_defaults(run=list_command)

    list_help = ("CSV list in UTF-8 (with or without a byte order mark) or CP949 (see "
                 "--encoding), with the columns NAME,URL,DESTDIR,EXCUTE,VERSION in any order "
                 "and an optional NOTE")
    limits = limits_text()
    p = commands.add_parser(
        "build", help="write the manifests from a list of files", epilog=limits,
        description="Writes the legacy manifest named by --out and, with --key, the signed "
                    "manifest beside it. Compares with the published manifest first.")
    p.add_argument("--root", required=True, metavar="DIR",
                   help="the product's folder on the server; a listed file is DIR/URL")
    p.add_argument("--list", required=True, metavar="LIST", help=list_help)
    p.add_argument("--out", required=True, metavar="FILE",
                   help="the legacy manifest to write, e.g. DIR/Kestrionv4vista.ini (CP949)")
    p.add_argument("--published", metavar="FILE",
                   help="compare with this manifest (default: the one --out replaces)")
    _release_options(p)
    p.set_defaults(run=build)

    p = commands.add_parser(
        "tree", help="write a server tree whose file URLs are unique to their bytes",
        epilog=limits + " Then " + UPLOAD_ORDER + ".",
        description="Copies each listed file to files/DIGEST/NAME below --out and writes "
                    "both products' manifests last.")
    p.add_argument("--root", required=True, metavar="DIR", help="the release folder")
    p.add_argument("--list", required=True, metavar="LIST", help=list_help)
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
    _release_options(p)
    p.set_defaults(run=tree_command)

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
    p.set_defaults(run=check)

    p = commands.add_parser("resign", help="sign a manifest again with new ISSUED and EXPIRES, "
                                           "its entries unchanged")
    p.add_argument("file", metavar="FILE", nargs="?")
    p.add_argument("--tree", metavar="DIR",
                   help="re-sign every signed manifest in DIR, in place (instead of FILE)")
    p.add_argument("--key", required=True, metavar="PRIVATE.pem", help="the RSA private key")
    _key_options(p)
    _trust_options(p)
    p.add_argument("--valid-days", type=int, default=30, metavar="N",
                   help="expires N days from now (default 30, at most %d)" % MAX_VALID_DAYS)
    p.add_argument("--out", metavar="FILE", help="write here instead of over FILE")
    p.add_argument("--no-runtime", action="store_true",
                   help="accept a signed manifest without RUNTIME")
    p.set_defaults(run=resign)
    return top


def main(argv=None, prog="kestrion-publish"):
    args = parser(prog).parse_args(argv)
    # Progress only where someone watches it.
    reader.progress = sys.stderr if sys.stderr.isatty() else None
    try:
        return args.run(args)
    except UsageError as e:
        print("%s %s: %s" % (prog, args.command, e), file=sys.stderr)
        return USAGE
