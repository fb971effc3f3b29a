"""Builds manifests from a list of files and the files themselves."""

import datetime
import os
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from . import entry, signing
from .entry import show
from .errors import Refused
from .listfile import Listed
from .peversion import exports_register_server, version_text
from .reader import (LEGACY_NAMES, REPLY_LIMIT, SIGNED_REPLY_LIMIT, SIGNED_SUFFIX, file_digest,
                     read_reply)
from .packing import Packed
from .paths import leaves, link_below
from .tagformat import FIELD_ROUNDS, can_carry, escape

LINE_END = b"\r\n"
# The largest SIZE the program takes.
MAX_SIZE = 0xFFFFFFFF
MAX_VALID_DAYS = signing.MAX_VALIDITY.days
# UPDATE, FILEn, PACKED, URL: one round of unescaping more than a row's field.
PACKED_URL_ROUNDS = FIELD_ROUNDS + 1


# What to do about each kind of refusal, by column.
_HINTS = {
    "NAME": "write a name of letters, digits, '.', '_', '-' and Korean, not a device name",
    "URL": "write the file's path below the release folder, in ASCII",
    "DESTDIR": "write 10 (the Windows folder) or 11 (the System folder)",
    "EXCUTE": "write 1 to register the file after installing it, 0 not to",
    "VERSION": "write auto (the file's own version) or 0 (fetched only when missing)",
}


def signed_name(legacy_name: str) -> str:
    """Kestrionv4vista.ini -> Kestrionv4vista.signed.ini"""
    return legacy_name[:-len(".ini")] + SIGNED_SUFFIX


class Row:
    """One listed file, checked and encoded as the manifest carries it."""

    def __init__(self, index, listed: Listed, root, reasons):
        self.index, self.listed = index, listed
        self.ok = True
        self.packed: Optional[Packed] = None
        self._reasons = reasons
        fields = {}
        for tag, value in (("NAME", listed.name), ("URL", listed.url), ("DESTDIR", listed.dest),
                           ("EXCUTE", listed.execute), ("VERSION", listed.version)):
            fields[tag] = self._encode(tag, value)
        self.name, self.url = fields["NAME"], fields["URL"]
        self.dest, self.execute = fields["DESTDIR"], fields["EXCUTE"]
        if not self.ok:
            return
        for column, problem in (("NAME", entry.name_problem(self.name)
                                 or entry.staging_problem(self.name)),
                                ("DESTDIR", entry.destination_problem(self.dest)),
                                ("URL", entry.url_problem(self.url)
                                 or entry.server_path_problem(self.url)),
                                ("EXCUTE", entry.execute_problem(self.execute))):
            if problem:
                self._refuse(column, problem, _HINTS[column])
        if not self.ok:
            return
        path = listed.source or os.path.join(root, listed.url)
        link = link_below(root, path)
        if link or leaves(root, path):
            self._refuse("URL", "%s is a symbolic link" % link if link else
                         "%s leads out of %s" % (path, root),
                         "put the file itself in the release folder; links are never followed")
            return
        if not os.path.isfile(path):
            self._refuse("URL", "no file %s" % path,
                         "put the file there or write its path below the release folder")
            return
        # Said before hashing: a file this large takes long to hash.
        if os.path.getsize(path) > MAX_SIZE:
            self._refuse("URL", "%s is %d bytes; the program takes files up to %d bytes"
                         % (path, os.path.getsize(path), MAX_SIZE),
                         "leave it out of the manifest or ship it in smaller files")
            return
        if self.execute == b"1" and listed.name != entry.SERVICE_EXECUTABLE and \
                not exports_register_server(path):
            self._refuse("EXCUTE", "%s exports no DllRegisterServer and is not %s, so there is "
                         "nothing to register" % (path, entry.SERVICE_EXECUTABLE), "write 0")
        self.sha256, self.size = file_digest(path)
        actual = version_text(path).encode("ascii")
        if listed.version == "auto":
            self.version = actual
        elif fields["VERSION"] in (b"0", actual):
            self.version = fields["VERSION"]
        else:
            self._refuse("VERSION", "VERSION %s but the file's version is %s; every client "
                         "would fetch it on every run" % (show(fields["VERSION"]), show(actual)),
                         "write auto")

    def _refuse(self, column, reason, hint):
        self.ok = False
        self._reasons.append("line %d, column %s (FILE%d %s): %s; %s" % (
            self.listed.line, column, self.index, _quoted(self.listed.name), reason, hint))

    def _encode(self, tag, value):
        if "\0" in value:
            self._refuse(tag, "%s holds a zero byte, where the program stops reading" % tag,
                         "remove it")
            return None
        try:
            encoded = value.encode("cp949")
        except UnicodeEncodeError as e:
            self._refuse(tag, "%s %s holds %r, which CP949 cannot write" % (
                tag, _quoted(value), e.object[e.start:e.end]),
                "use Korean or ASCII characters that CP949 has")
            return None
        if not can_carry(encoded):
            self._refuse(tag, "%s %s holds the text \"&quot;\", which no escaping carries "
                         "through the program's unescaping" % (tag, _quoted(value)),
                         "write '\"' instead")
            return None
        return encoded

    def element(self, digests=True, packed=False):
        fields = [(b"NAME", escape(self.name)), (b"VERSION", escape(self.version)),
                  (b"URL", escape(self.url)), (b"DESTDIR", escape(self.dest)),
                  (b"EXCUTE", escape(self.execute))]
        if digests:
            fields += [(b"SHA256", self.sha256.encode("ascii")), (b"SIZE", b"%d" % self.size)]
        # Last in the row: a program that reads fields by their first match
        # finds the row's own URL, SHA256 and SIZE before these.
        if packed and self.packed is not None:
            fields.append((b"PACKED", b"<URL>%s</URL><SIZE>%d</SIZE><SHA256>%s</SHA256>" % (
                escape(self.packed.url.encode("ascii"), PACKED_URL_ROUNDS), self.packed.size,
                self.packed.sha256.encode("ascii"))))
        tag = b"FILE%d" % self.index
        return b"<%s>%s</%s>" % (tag, b"".join(b"<%s>%s</%s>" % (t, v, t) for t, v in fields), tag)


def _quoted(text):
    return '"%s"' % "".join(
        c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in text)


@dataclass
class Manifest:
    """One manifest written: its name, bytes, and what it carries."""
    name: str
    body: bytes
    limit: int
    signed: bool
    digests: bool
    issued: Optional[datetime.datetime] = None
    expires: Optional[datetime.datetime] = None


@dataclass
class Release:
    rows: List[Row]
    manifests: List[Manifest] = field(default_factory=list)
    runtime: bool = False
    notes: List[str] = field(default_factory=list)


class _Writer:
    """The bytes of one kind of manifest for the first k rows."""

    def __init__(self, rows, runtime, private_key=None, name=None, issued=None, expires=None,
                 digests=True, packed=False):
        self.rows, self.runtime, self.key = rows, runtime, private_key
        self.name, self.issued, self.expires, self.digests = name, issued, expires, digests
        self.packed = packed

    def body(self, count=None, sign=True):
        rows = self.rows if count is None else self.rows[:count]
        parts = [b"<UPDATE>"]
        if self.name is not None:
            parts.append(b"<MANIFEST>%s</MANIFEST>" % self.name.encode("ascii"))
            parts.append(b"<ISSUED>%s</ISSUED>" % signing.time_text(self.issued))
        if self.key is not None:
            parts.append(b"<EXPIRES>%s</EXPIRES>" % signing.time_text(self.expires))
        parts.append(b"<FILECOUNT>%d</FILECOUNT>" % len(rows))
        if self.runtime is not None and self.digests:
            parts.append(b"<RUNTIME><SHA256>%s</SHA256><SIZE>%d</SIZE></RUNTIME>"
                         % (self.runtime[0].encode("ascii"), self.runtime[1]))
        parts += [row.element(self.digests, self.packed) for row in rows]
        parts.append(b"</UPDATE>")
        body = LINE_END.join(parts) + LINE_END
        if self.key is not None:
            if sign:
                body += signing.signature_element(self.key, body) + LINE_END
            else:
                body += b"x" * (signing.signature_length(self.key) + len(LINE_END))
        return body

    def fitting(self, limit):
        """How many of the first rows fit below limit."""
        low, high = 0, len(self.rows)
        while low < high:
            middle = (low + high + 1) // 2
            if len(self.body(middle, sign=False)) < limit:
                low = middle
            else:
                high = middle - 1
        return low


def _too_large(what, size, limit, writer):
    return ("the %s would be %d bytes; the program takes at most %d: the first %d of the %d "
            "listed rows fit (list fewer files or shorter values)"
            % (what, size, limit - 1, writer.fitting(limit), len(writer.rows)))


def check_rows(root, listed: List[Listed]) -> List[Row]:
    reasons = []
    if not listed:
        raise Refused(["the list names no files"])
    if len(listed) > entry.MAX_FILES:
        reasons.append("%d files; the program takes at most %d (the first %d fit)"
                       % (len(listed), entry.MAX_FILES, entry.MAX_FILES))
    rows = [Row(i, item, root, reasons) for i, item in enumerate(listed)]
    seen: Dict[Tuple[int, bytes], int] = {}
    for row, item in zip(rows, listed):
        if row.name is None or row.dest is None:
            continue
        key = (entry.read_leading_int(row.dest), entry.windows_key(row.name))
        if key in seen:
            reasons.append("line %d, column NAME (%s): the same local file as line %d, as "
                           "Windows compares names (case, trailing dots and blanks); list "
                           "each file once" % (item.line, _quoted(item.name), seen[key]))
        seen.setdefault(key, item.line)
    if reasons:
        raise Refused(reasons)
    return rows


def build_release(root, listed: List[Listed], legacy_name, private_key=None, valid_days=30,
                  now=None, allow_no_runtime=False,
                  packed: Optional[Dict[str, Packed]] = None, signed_only=False) -> Release:
    """The legacy manifest, and with a key the signed one too, checked as
    the programs that fetch them read them. packed: the compressed copy of
    each row's file, by the row's URL."""
    rows = check_rows(root, listed)
    for row in rows:
        row.packed = (packed or {}).get(row.listed.url)
    release = Release(rows)
    runtime_path = os.path.join(root, entry.RUNTIME_PACKAGE)
    if os.path.islink(runtime_path) or (os.path.exists(runtime_path) and
                                        leaves(root, runtime_path)):
        raise Refused(["%s is a symbolic link; put the file itself in the release folder"
                       % runtime_path])
    runtime = file_digest(runtime_path) if os.path.isfile(runtime_path) else None
    release.runtime = runtime is not None
    if private_key is not None and runtime is None and not allow_no_runtime:
        raise Refused(["no %s in %s: programs built with a key would never start the runtime "
                       "package; put it there, or give --no-runtime for a release without it"
                       % (entry.RUNTIME_PACKAGE, root)])
    issued = (now or signing.now_utc()).replace(microsecond=0)
    expires = issued + datetime.timedelta(days=valid_days)

    if private_key is not None:
        name = signed_name(legacy_name)
        # Only the signed manifest names packed copies: the programs that
        # fetch it are the ones that may know them.
        writer = _Writer(rows, runtime, private_key, name, issued, expires, packed=True)
        body = writer.body()
        if len(body) >= SIGNED_REPLY_LIMIT:
            raise Refused([_too_large("signed manifest", len(body), SIGNED_REPLY_LIMIT, writer)])
        release.manifests.append(Manifest(name, body, SIGNED_REPLY_LIMIT, True, True,
                                          issued, expires))

    if signed_only:
        for manifest in release.manifests:
            _confirm(manifest, rows, private_key, issued, allow_no_runtime)
        return release

    # Programs in the field fetch the legacy name: those with a key need the
    # signature and digests, those without take the plain fields.
    full = _Writer(rows, runtime, private_key, None, issued, expires)
    body = full.body()
    if len(body) < REPLY_LIMIT:
        release.manifests.append(Manifest(legacy_name, body, REPLY_LIMIT,
                                          private_key is not None, True, None,
                                          expires if private_key is not None else None))
    else:
        plain = _Writer(rows, None, digests=False)
        plain_body = plain.body()
        if len(plain_body) >= REPLY_LIMIT:
            raise Refused([_too_large("legacy manifest %s" % legacy_name, len(plain_body),
                                      REPLY_LIMIT, plain)])
        release.manifests.append(Manifest(legacy_name, plain_body, REPLY_LIMIT, False, False))
        release.notes.append(
            "%s carries no SHA256, SIZE%s: with them it would be %d bytes (at most %d; the first "
            "%d rows would fit). Programs without a key keep working with it%s" % (
                legacy_name, ", RUNTIME or signature" if private_key is not None else " or RUNTIME",
                len(body), REPLY_LIMIT - 1, full.fitting(REPLY_LIMIT),
                "; programs with a key that fetch this name will refuse it"
                if private_key is not None else ""))

    for manifest in release.manifests:
        _confirm(manifest, rows, private_key, issued, allow_no_runtime)
    return release


def _confirm(manifest, rows, private_key, now, allow_no_runtime):
    """Reads the result back as `check --key` reads it: what it would report
    is not written."""
    key = private_key.public_key() if private_key is not None and manifest.signed else None
    requested = manifest.name if manifest.name.endswith(SIGNED_SUFFIX) else None
    reading = read_reply(manifest.body, key, now, requested=requested)
    got = [(r.name, r.version, r.url, r.dest, r.execute, r.packed_url, r.packed_size,
            r.packed_sha256) for r in reading.rows]
    want = [(r.name, r.version, r.url, r.dest, r.execute) + (
        (r.packed.url.encode("ascii"), b"%d" % r.packed.size, r.packed.sha256.encode("ascii"))
        if r.packed is not None and requested else (None, b"", b"")) for r in rows]
    left = [p for p in reading.problems if not (allow_no_runtime and p.where == "RUNTIME")]
    if left or got != want:
        raise Refused(["%s: check would report: %s" % (
            manifest.name, "; ".join(map(str, left)) or "rows that differ from the list")])


def compare(published, rows: List[Row]):
    """(what clients will do, files whose bytes changed under the same
    version text) against the reading of the published manifest."""
    old = {(entry.read_leading_int(r.dest), entry.windows_key(r.name)): r
           for r in published.rows if r.present}
    lines, traps = [], []
    unknown = 0
    for row in rows:
        key = (entry.read_leading_int(row.dest), entry.windows_key(row.name))
        before = old.pop(key, None)
        label = "FILE%d %s" % (row.index, show(row.name))
        if before is None:
            lines.append("added: %s (%s)" % (label, show(row.version)))
        elif before.version != row.version:
            lines.append("new version: %s %s -> %s; clients fetch it"
                         % (label, show(before.version), show(row.version)))
        elif not entry.sha256_wellformed(before.sha256):
            unknown += 1
        elif before.sha256.decode().lower() != row.sha256 or \
                (entry.size_wellformed(before.size) and int(before.size) != row.size):
            traps.append((row.listed.name, "%s: the bytes changed but VERSION stays %s. "
                          "Programs that read SHA256 and SIZE fetch it for its bytes; programs "
                          "from before them, and any reading a manifest without digests, keep "
                          "their copy. Give the file a new version, or give "
                          "--allow-same-version %s (or for every file, without a name)"
                          % (label, show(row.version), row.listed.name)))
    for before in old.values():
        lines.append("removed: %s; no longer fetched, installed copies stay"
                     % show(before.name))
    if unknown:
        lines.append("%d file%s with the same version: the published manifest has no digests, "
                     "so changed bytes cannot be seen" % (unknown, "" if unknown == 1 else "s"))
    return lines, traps


def limits_text():
    # Row sizes of a typical entry: a 12-letter name, a version such as
    # "4, 0, 0, 12", a URL below files/DIGEST/.
    return ("Limits: at most %d files. A legacy manifest (%s) takes at most %d bytes: about 30 "
            "typical rows with digests and a signature, about 50 without. A signed manifest "
            "(NAME%s) takes at most %d bytes: all %d rows fit (about 270 bytes each). SIZE at "
            "most %d. --valid-days at most %d." % (
                entry.MAX_FILES, ", ".join(LEGACY_NAMES), REPLY_LIMIT - 1, SIGNED_SUFFIX,
                SIGNED_REPLY_LIMIT - 1, entry.MAX_FILES, MAX_SIZE, MAX_VALID_DAYS))
