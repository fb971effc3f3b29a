"""Builds a manifest from a list of files and the files themselves."""

import csv
import os
from dataclasses import dataclass
from typing import List

from . import entry, signing
from .entry import show
from .peversion import version_text
from .reader import REPLY_LIMIT, file_digest, read_reply
from .tagformat import can_carry, escape

HEADER = ["NAME", "URL", "DESTDIR", "EXCUTE", "VERSION"]
LINE_END = b"\r\n"


class Refused(Exception):
    def __init__(self, reasons: List[str]):
        super().__init__("\n".join(reasons))
        self.reasons = reasons


@dataclass
class Listed:
    line: int
    name: str
    url: str
    dest: str
    execute: str
    version: str


def read_list(path) -> List[Listed]:
    # utf-8-sig: spreadsheet programs start their UTF-8 with a byte order mark.
    with open(path, newline="", encoding="utf-8-sig") as f:
        try:
            lines = list(csv.reader(f, strict=True))
        except csv.Error as e:
            raise Refused(["%s: not a readable CSV file (%s)" % (path, e)]) from None
        except UnicodeDecodeError as e:
            raise Refused(["%s: not UTF-8 text (byte %d)" % (path, e.start)]) from None
    if not lines or lines[0] != HEADER:
        raise Refused(["%s: the first line must be %s" % (path, ",".join(HEADER))])
    listed, reasons = [], []
    # csv gives no line numbers once read; count them, with quoted line breaks.
    number = 1
    for cells in lines[1:]:
        number += 1
        span = sum(c.count("\n") for c in cells)
        if cells and any(cells):
            if len(cells) != len(HEADER):
                reasons.append("line %d: %d fields; a row has %d (%s)"
                               % (number, len(cells), len(HEADER), ",".join(HEADER)))
            else:
                listed.append(Listed(number, *cells))
        number += span
    if reasons:
        raise Refused(reasons)
    return listed


class _Row:
    """One listed file, checked and encoded as the manifest carries it."""

    def __init__(self, index, listed: Listed, root, reasons):
        self.index = index
        self.ok = True
        self._label = "line %d (FILE%d %s)" % (listed.line, index, _quoted(listed.name))
        self._reasons = reasons
        fields = {}
        for tag, value in (("NAME", listed.name), ("URL", listed.url), ("DESTDIR", listed.dest),
                           ("EXCUTE", listed.execute), ("VERSION", listed.version)):
            fields[tag] = self._encode(tag, value)
        self.name, self.url = fields["NAME"], fields["URL"]
        self.dest, self.execute = fields["DESTDIR"], fields["EXCUTE"]
        if not self.ok:
            return
        for problem in entry.entry_problems(self.name, self.dest, self.url):
            self._refuse(problem)
        for problem in (entry.server_path_problem(self.url), entry.execute_problem(self.execute)):
            if problem:
                self._refuse(problem)
        if not self.ok:
            return
        path = os.path.join(root, listed.url)
        if not os.path.isfile(path):
            self._refuse("no file %s" % path)
            return
        self.sha256, size = file_digest(path)
        if size > 0xFFFFFFFF:
            self._refuse("%s is 4 GiB or larger; the program's downloads are not" % path)
        self.size = size
        actual = version_text(path).encode("ascii")
        if listed.version == "auto":
            self.version = actual
        elif fields["VERSION"] in (b"0", actual):
            self.version = fields["VERSION"]
        else:
            self._refuse("VERSION %s but the file's version is %s; every client would fetch "
                         "it on every run (write auto)" % (show(fields["VERSION"]), show(actual)))

    def _refuse(self, reason):
        self.ok = False
        self._reasons.append("%s: %s" % (self._label, reason))

    def _encode(self, tag, value):
        if "\0" in value:
            self._refuse("%s holds a zero byte, where the program stops reading" % tag)
            return None
        try:
            encoded = value.encode("cp949")
        except UnicodeEncodeError as e:
            self._refuse("%s %s holds %r, which CP949 cannot write" % (tag, _quoted(value),
                                                                     e.object[e.start:e.end]))
            return None
        if not can_carry(encoded):
            self._refuse("%s %s holds the text \"&quot;\", which no escaping carries through "
                         "the program's unescaping" % (tag, _quoted(value)))
            return None
        return encoded

    def element(self):
        fields = [(b"NAME", escape(self.name)), (b"VERSION", escape(self.version)),
                  (b"URL", escape(self.url)), (b"DESTDIR", escape(self.dest)),
                  (b"EXCUTE", escape(self.execute)),
                  (b"SHA256", self.sha256.encode("ascii")), (b"SIZE", b"%d" % self.size)]
        tag = b"FILE%d" % self.index
        return b"<%s>%s</%s>" % (tag, b"".join(b"<%s>%s</%s>" % (t, v, t) for t, v in fields), tag)


def _quoted(text):
    return '"%s"' % "".join(
        c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in text)


def build_manifest(root, listed: List[Listed], private_key=None, valid_days=30, now=None) -> bytes:
    reasons = []
    if not listed:
        raise Refused(["the list names no files"])
    if len(listed) > entry.MAX_FILES:
        reasons.append("%d files; the program takes at most %d" % (len(listed), entry.MAX_FILES))
    rows = [_Row(i, item, root, reasons) for i, item in enumerate(listed)]
    seen = {}
    for row, item in zip(rows, listed):
        if row.name is None or row.dest is None:
            continue
        key = (entry.read_leading_int(row.dest), row.name.lower())
        if key in seen:
            reasons.append("line %d: the same local file as line %d" % (item.line, seen[key]))
        seen.setdefault(key, item.line)
    if reasons:
        raise Refused(reasons)

    parts = [b"<UPDATE>", b"<FILECOUNT>%d</FILECOUNT>" % len(rows)]
    if private_key is not None:
        parts.append(b"<EXPIRES>%s</EXPIRES>" % signing.expires_text(valid_days, now))
    runtime = os.path.join(root, entry.RUNTIME_PACKAGE)
    if os.path.isfile(runtime):
        digest, size = file_digest(runtime)
        parts.append(b"<RUNTIME><SHA256>%s</SHA256><SIZE>%d</SIZE></RUNTIME>"
                     % (digest.encode("ascii"), size))
    parts += [row.element() for row in rows]
    parts.append(b"</UPDATE>")
    body = LINE_END.join(parts) + LINE_END
    if private_key is not None:
        body += signing.signature_element(private_key, body) + LINE_END
    if len(body) >= REPLY_LIMIT:
        raise Refused(["the manifest would be %d bytes; the program takes fewer than %d "
                       "(list fewer files or shorter values)" % (len(body), REPLY_LIMIT)])
    _confirm(body, rows, private_key, now)
    return body


def _confirm(body, rows, private_key, now):
    """Reads the result back as the program will: a writer fault must not
    reach a server."""
    public_key = private_key.public_key() if private_key is not None else None
    reading = read_reply(body, public_key, now)
    got = [(r.name, r.version, r.url, r.dest, r.execute) for r in reading.rows]
    want = [(r.name, r.version, r.url, r.dest, r.execute) for r in rows]
    # A missing runtime package is the publisher's choice, said by the caller.
    unexpected = [p for p in reading.problems if p.refused or p.where != "RUNTIME"]
    if unexpected or got != want:
        raise AssertionError("the manifest written does not read back as listed: %s"
                             % "; ".join(map(str, unexpected)))
