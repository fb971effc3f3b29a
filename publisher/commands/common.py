"""What the commands share: reading their inputs, writing files whole, the
key, list and release options, and publishing a release."""

import getpass
import os
import sys
import tempfile

from .. import continuity, entry, listfile, signing
from ..build import MAX_VALID_DAYS, build_release, compare
from ..errors import Refused, UsageError
from ..reader import is_signed_name, read_reply

LIST_HELP = ("CSV list in UTF-8 (with or without a byte order mark) or CP949 (see "
             "--encoding), with the columns NAME,URL,DESTDIR,EXCUTE,VERSION in any order "
             "and an optional NOTE")


def write_atomically(path, data, mode, replace=True):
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


def umasked(mode):
    umask = os.umask(0)
    os.umask(umask)
    return mode & ~umask


def passphrase_source(args, path, twice=False):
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


def private_key(args):
    if args.key is None:
        return None
    return load(lambda path: signing.load_private_key(
        path, passphrase_source(args, path)), args.key)


def valid_days(args):
    if not 1 <= args.valid_days <= MAX_VALID_DAYS:
        raise UsageError("--valid-days %d: the program takes 1 to %d days"
                         % (args.valid_days, MAX_VALID_DAYS))


def read_list(path, encoding):
    listed, read_as = load(lambda p: listfile.read_list(p, encoding), path)
    print("read %s as %s: %d rows" % (path, read_as, len(listed)))
    return listed


def unallowed_traps(published_path, release, allow_same_version):
    """What the published manifest's clients would miss, less what
    --allow-same-version allows; the changes printed."""
    if published_path is None or not os.path.isfile(published_path):
        print("no published manifest to compare with: every file is new to clients")
        return []
    with opened(published_path) as f:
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


def expiry_text(issued, expires, now):
    left = (expires - now).total_seconds() / 86400
    text = "EXPIRES %s, %s" % (signing.time_text(expires).decode(),
                               "%.1f days left" % left if left >= 0 else
                               "expired %.1f days ago" % -left)
    if issued is not None:
        text = "ISSUED %s, %s" % (signing.time_text(issued).decode(), text)
    return text


def publish(args, root, listed, legacy, private_key, published, packed=None):
    """The manifests, compared with the published one; Refused says why not."""
    now = signing.now_utc()
    release = build_release(root, listed, legacy, private_key, args.valid_days, now,
                            allow_no_runtime=args.no_runtime, packed=packed,
                            signed_only=args.signed_only)
    traps = unallowed_traps(published, release, args.allow_same_version)
    if traps:
        raise Refused(traps)
    return release, now


def report(release, folder, private_key, now):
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
            "; " + expiry_text(manifest.issued, manifest.expires, now)
            if manifest.expires else ""))
    if private_key is not None:
        print("signed with %s" % signing.fingerprint(private_key.public_key()))


def legacy_left(args, folder, legacy):
    """With --signed-only, what the programs without a key will still see."""
    if not args.signed_only:
        return
    path = os.path.join(folder, legacy)
    if not os.path.isfile(path):
        print("note: no %s: programs without a key (and signed programs from before the signed "
              "names) find no manifest and install nothing" % path)
        return
    reading = read_reply(read(path))
    print("note: %s left as it is: programs without a key keep installing the %d rows it "
          "names%s" % (path, len(reading.rows), "" if reading.loaded else
                       ", though they refuse it as it stands"))


def write_manifests(release, folder):
    # The signed manifest first: the legacy one is what every older program
    # fetches, written once everything else is in place.
    for manifest in release.manifests:
        write_atomically(os.path.join(folder, manifest.name), manifest.body, umasked(0o644))


def read(path):
    with opened(path) as f:
        return f.read()


def key_order(args, private_key):
    trusted = [load(signing.load_public_key, k) for k in args.trusted or []]
    if args.keyring is not None:
        if trusted:
            raise UsageError("give the trusted keys either with --trusted or with --keyring")
        trusted = load(continuity.read_keyring, args.keyring)
    try:
        return continuity.order(private_key, trusted)
    except signing.KeyFileError as e:
        raise UsageError(str(e)) from None


def succession(keys, paths, now):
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


def opened(path):
    try:
        return open(path, "rb")
    except OSError as e:
        raise UsageError("cannot read %s: %s" % (path, e.strerror)) from None


def load(loader, path):
    try:
        return loader(path)
    except OSError as e:
        raise UsageError("cannot read %s: %s" % (path, e.strerror)) from None
    except signing.KeyFileError as e:
        raise UsageError(str(e)) from None


def key_options(p):
    p.add_argument("--passphrase-env", metavar="VARIABLE",
                   help="an encrypted private key's passphrase is in this environment variable "
                        "(without it, asked for on the terminal)")


def trust_options(p):
    p.add_argument("--trusted", metavar="PUBLIC.pem", action="append",
                   help="the keys programs trust, oldest first, the signing key among them "
                        "(repeat the option; default: the signing key alone). A published "
                        "manifest must verify with one of them, no later than the signing key")
    p.add_argument("--keyring", metavar="FILE",
                   help="the same as --trusted, from one file of PEM public keys, oldest first")


def release_options(p):
    p.add_argument("--key", metavar="PRIVATE.pem",
                   help="sign with this RSA private key: writes the signed manifest "
                        "(NAME.signed.ini) beside the legacy one (NAME.ini)")
    key_options(p)
    trust_options(p)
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
