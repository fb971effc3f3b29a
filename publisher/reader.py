"""Reads a manifest reply exactly as the program does, and says what is wrong
with it: what the program refuses, and what it would take but get wrong."""

import hashlib
import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, TextIO, Tuple

from . import entry, packing, signing
from .entry import show
from .peversion import version_text
from .tagformat import find_tag, matched_tag_name, read_leading_int, tag_value, trim

# The program's reply buffer; the text must end in a zero byte inside it.
REPLY_LIMIT = 8096
# A signed build's reply, signature included, is at most 65,535 bytes.
SIGNED_REPLY_LIMIT = 65536
# The names the program asks the server for: the legacy ones, and a signed
# build's own.
LEGACY_NAMES = ("Kestrionv4vista.ini", "Kestrionv4xp.ini")
SIGNED_SUFFIX = ".signed.ini"
SIGNED_NAMES = tuple(n[:-len(".ini")] + SIGNED_SUFFIX for n in LEGACY_NAMES)
FIELDS = ("name", "version", "url", "dest", "execute", "sha256", "size")
FIELD_TAGS = dict(zip(FIELDS, (b"NAME", b"VERSION", b"URL", b"DESTDIR", b"EXCUTE",
                               b"SHA256", b"SIZE")))


def is_signed_name(name) -> bool:
    return os.path.basename(str(name)).endswith(SIGNED_SUFFIX)


@dataclass
class Row:
    index: int
    present: bool = False
    name: bytes = b""
    version: bytes = b""
    url: bytes = b""
    dest: bytes = b""
    execute: bytes = b""
    sha256: bytes = b""
    size: bytes = b""
    # The compressed copy the row names, when it names one.
    packed_url: Optional[bytes] = None
    packed_size: bytes = b""
    packed_sha256: bytes = b""


@dataclass
class Problem:
    where: str
    text: str
    # The program loads nothing from a manifest with such a problem.
    refused: bool = False

    def __str__(self):
        suffix = " (the program refuses the manifest)" if self.refused else ""
        return "%s: %s%s" % (self.where, self.text, suffix)


@dataclass
class Reading:
    rows: List[Row] = field(default_factory=list)
    count: Optional[int] = None
    runtime_sha256: bytes = b""
    runtime_size: bytes = b""
    expires: bytes = b""
    issued: bytes = b""
    manifest_name: Optional[bytes] = None
    # Whether the reply ends in a SIGNATURE element, and the position (from 1)
    # of the key that verified it.
    signed: bool = False
    key_position: Optional[int] = None
    limit: int = REPLY_LIMIT
    problems: List[Problem] = field(default_factory=list)

    @property
    def loaded(self):
        return not any(p.refused for p in self.problems)

    def add(self, where, text, refused=False):
        self.problems.append(Problem(where, text, refused))

    def sort_problems(self):
        """The whole manifest's problems first, then each row's in row order."""
        def key(problem):
            number = problem.where[4:]
            if problem.where.startswith("FILE") and number.isdigit():
                return (1, int(number))
            return (0, 0)
        self.problems.sort(key=key)


def read_reply(body: bytes, public_key=None, now=None, requested=None) -> Reading:
    """What the program makes of a reply body.

    public_key (one key or a list, oldest first) reads it as a build that
    trusts those keys does. requested is the name the program asked for: with
    keys, given, the reply is read as a build that fetches its own signed
    manifest (ISSUED, MANIFEST, 60 days at most, 65,535 bytes); without, as
    the builds that fetch the legacy names. Without keys a signed name is read
    by the same rules, except that the signature cannot be verified."""
    keys = [] if public_key is None else \
        list(public_key) if isinstance(public_key, (list, tuple)) else [public_key]
    signed_kind = requested is not None and (bool(keys) or is_signed_name(requested))
    reading = Reading(limit=SIGNED_REPLY_LIMIT if signed_kind else REPLY_LIMIT)
    now = now or signing.now_utc()
    if len(body) >= reading.limit:
        reading.add("reply", "%d bytes; the program takes fewer than %d"
                    % (len(body), reading.limit), refused=True)
    text = body
    parts = signing.split_signed(body)
    reading.signed = parts is not None
    if keys:
        reading.key_position, problem = signing.verify(body, keys)
        if problem:
            reading.add("SIGNATURE", problem, refused=True)
    elif signed_kind and parts is None:
        reading.add("SIGNATURE", "no SIGNATURE element at the end of the reply", refused=True)
    # A signed build reads only the signed bytes.
    requires_signature = bool(keys) or signed_kind
    if requires_signature and parts is not None:
        text = parts[0]
    zero = text.find(b"\0")
    if zero >= 0:
        text = text[:zero]
        reading.add("reply", "a zero byte at offset %d; the program reads no further" % zero)

    update = find_tag(text, b"UPDATE")
    _note_longer_tag(reading, "UPDATE", text, update, b"UPDATE")
    manifest = trim(update.value)
    if not manifest:
        reading.add("UPDATE", "no UPDATE element, or an empty one", refused=True)
        return reading

    count_text = tag_value(manifest, b"FILECOUNT")
    if not count_text:
        reading.add("FILECOUNT", "no FILECOUNT element, or an empty one", refused=True)
        return reading
    count = read_leading_int(count_text)
    reading.count = count
    if not re.fullmatch(rb"[0-9]+", count_text):
        reading.add("FILECOUNT", "%s is not a plain number; the program reads %d"
                    % (show(count_text), count))
    if count > entry.MAX_FILES:
        reading.add("FILECOUNT", "%d entries; the program takes at most %d"
                    % (count, entry.MAX_FILES), refused=True)
        return reading

    _read_expires(reading, manifest, now, required=requires_signature)
    if signed_kind:
        _read_issued(reading, manifest, requested)
    _read_runtime(reading, manifest, signed=requires_signature)

    read_starts = set()
    for i in range(max(count, 0)):
        where = "FILE%d" % i
        tag = b"FILE%d" % i
        element = find_tag(manifest, tag)
        _note_longer_tag(reading, where, manifest, element, tag)
        if element.found:
            read_starts.add(element.start)
        row = Row(i, present=bool(element.value))
        reading.rows.append(row)
        if not row.present:
            reading.add(where, "missing or empty; the program keeps an empty row and never "
                        "fetches it")
            continue
        for name in FIELDS:
            setattr(row, name, tag_value(element.value, FIELD_TAGS[name]))
        _check_row(reading, where, row, element.value, signed=requires_signature)
        _read_packed(reading, where, row, element.value, signed_kind)

    for match in re.finditer(rb"<FILE[0-9]+", manifest):
        if match.start() not in read_starts:
            reading.add(matched_tag_name(manifest, match.start()).decode("ascii", "replace"),
                        "the program never reads this element")
    _check_duplicates(reading)
    return reading


def _note_longer_tag(reading, where, text, found, tag):
    if found.found and matched_tag_name(text, found.start) != tag:
        reading.add(where, "the program reads it from the element <%s>, which comes first"
                    % matched_tag_name(text, found.start).decode("cp949", "replace"))


def _check_row(reading, where, row, block, signed):
    for problem in entry.entry_problems(row.name, row.dest, row.url):
        reading.add(where, problem, refused=True)
    for problem in (entry.server_path_problem(row.url), entry.execute_problem(row.execute),
                    entry.staging_problem(row.name)):
        if problem:
            reading.add(where, problem)
    _check_digest_fields(reading, where, block, required=signed)


def _check_digest_fields(reading, where, block, required):
    # Unlike the other fields, an empty SHA256 or SIZE element is malformed,
    # not missing.
    for tag, wellformed, form in (
            (b"SHA256", entry.sha256_wellformed, "64 hexadecimal digits"),
            (b"SIZE", entry.size_wellformed, "a decimal byte count below 4 GiB")):
        found = find_tag(block, tag)
        if not found.found:
            if required:
                reading.add(where, "no %s element, which a signed build requires" % tag.decode(),
                            refused=True)
        elif not wellformed(found.value):
            reading.add(where, "%s %s is not %s" % (tag.decode(), show(found.value), form),
                        refused=True)


def _found(text, tag):
    found = find_tag(text, tag)
    return found.found, found.value


def _read_packed(reading, where, row, block, signed_kind):
    """PACKED names a compressed copy of the row's file. Programs that do not
    know it read past it, as long as it stands after the row's own fields.
    Programs with a key read it from a signed manifest and refuse the whole
    manifest when it does not read, as they do a malformed SHA256 or SIZE."""
    packed = find_tag(block, b"PACKED")
    if not packed.found:
        if b"<PACKED" in block:
            reading.add(where, "PACKED is not closed", refused=signed_kind)
        return
    row.packed_url = tag_value(packed.value, b"URL")
    row.packed_size = tag_value(packed.value, b"SIZE")
    row.packed_sha256 = tag_value(packed.value, b"SHA256")
    if not signed_kind:
        reading.add(where, "PACKED in a legacy manifest; only signed manifests name packed "
                    "copies")
    end = block.find(b"</PACKED>", packed.start)
    head = block[:packed.start]
    # Each field must read the same from the text before PACKED as from the
    # whole row: nothing inside or after it may count for the row's own.
    if trim(block[end + len(b"</PACKED>"):]) or any(
            _found(head, FIELD_TAGS[f]) != _found(block, FIELD_TAGS[f]) for f in FIELDS):
        reading.add(where, "PACKED is not the row's last element; a program reading the row "
                    "could take the packed copy's URL, SIZE or SHA256 for the file's own",
                    refused=signed_kind)
    # What the program refuses, as in a row's own fields: no URL, a blank or
    # control byte in it, a malformed SIZE or SHA256.
    refusals = [None if row.packed_url else "no URL in PACKED",
                entry.url_problem(row.packed_url) if row.packed_url else None,
                None if entry.size_wellformed(row.packed_size) else
                "PACKED SIZE %s is not a decimal byte count below 4 GiB" % show(row.packed_size),
                None if entry.sha256_wellformed(row.packed_sha256) else
                "PACKED SHA256 %s is not 64 hexadecimal digits" % show(row.packed_sha256)]
    for problem in refusals:
        if problem:
            reading.add(where, problem, refused=signed_kind)
    # What it would fetch all the same: a path that another server may read
    # otherwise, as for a row's own URL.
    path_problem = entry.server_path_problem(row.packed_url) if row.packed_url else None
    if path_problem and not refusals[1]:
        reading.add(where, path_problem)
    problems = refusals + [path_problem]
    if not all(p is None for p in problems):
        row.packed_url = None


def _read_runtime(reading, manifest, signed):
    runtime = find_tag(manifest, b"RUNTIME")
    if not runtime.found:
        if signed:
            reading.add("RUNTIME", "missing; a signed build never starts the runtime package")
        return
    reading.runtime_sha256 = tag_value(runtime.value, b"SHA256")
    reading.runtime_size = tag_value(runtime.value, b"SIZE")
    # Without either the package cannot be verified.
    _check_digest_fields(reading, "RUNTIME", runtime.value, required=True)


def _read_expires(reading, manifest, now, required):
    """required: read as a signed build does. Otherwise EXPIRES is only told
    about: a build without a key never looks at it."""
    expires = find_tag(manifest, b"EXPIRES")
    reading.expires = expires.value
    if not expires.found:
        if required:
            reading.add("EXPIRES", "missing", refused=True)
        return
    moment = signing.parse_expires(expires.value)
    if moment is None:
        reading.add("EXPIRES", "%s is not a UTC time written YYYY-MM-DDTHH:MM:SSZ"
                    % show(expires.value), refused=required)
    elif now > moment:
        reading.add("EXPIRES", "%s is past%s" % (
            show(expires.value), "" if required else "; programs built with a key refuse it"),
            refused=required)


def _read_issued(reading, manifest, requested):
    """What a build fetching its own signed manifest adds: ISSUED, MANIFEST
    and the longest validity. Found as EXPIRES is, first match in UPDATE."""
    issued = find_tag(manifest, b"ISSUED")
    reading.issued = issued.value
    if not issued.found:
        reading.add("ISSUED", "missing", refused=True)
    elif signing.parse_expires(issued.value) is None:
        reading.add("ISSUED", "%s is not a UTC time written YYYY-MM-DDTHH:MM:SSZ"
                    % show(issued.value), refused=True)
    name = find_tag(manifest, b"MANIFEST")
    requested = os.fsencode(requested) if not isinstance(requested, bytes) else requested
    reading.manifest_name = name.value if name.found else None
    if not name.found:
        reading.add("MANIFEST", "missing", refused=True)
    elif name.value != requested:
        reading.add("MANIFEST", "%s, but the program asked for %s" % (
            show(name.value), show(requested)), refused=True)
    start = signing.parse_expires(issued.value) if issued.found else None
    end = signing.parse_expires(reading.expires)
    if start is not None and end is not None:
        if end < start:
            reading.add("EXPIRES", "%s is before ISSUED %s" % (
                show(reading.expires), show(issued.value)), refused=True)
        elif end - start > signing.MAX_VALIDITY:
            reading.add("EXPIRES", "%s is more than %d days after ISSUED %s" % (
                show(reading.expires), signing.MAX_VALIDITY.days, show(issued.value)),
                refused=True)


def _check_duplicates(reading):
    seen: Dict[Tuple[int, bytes], int] = {}
    for row in reading.rows:
        if not row.present:
            continue
        key = (read_leading_int(row.dest), entry.windows_key(row.name))
        if key in seen:
            reading.add("FILE%d" % row.index, "the same local file as FILE%d" % seen[key])
        else:
            seen[key] = row.index


# Files above this show hashing progress, when there is a terminal to show it on.
PROGRESS_FROM = 8 << 20
# Where progress goes: set to a terminal's stream by the command line.
progress: Optional[TextIO] = None
# (path, size, mtime) -> (SHA-256, size): a file hashed once per run.
_digests: Dict[Tuple[str, int, int], Tuple[str, int]] = {}


def file_digest(path):
    """(SHA-256 hex, size) of a file; each file is read once per run."""
    status = os.stat(path)
    key = (os.path.realpath(path), status.st_size, status.st_mtime_ns)
    if key in _digests:
        return _digests[key]
    digest = hashlib.sha256()
    size, shown = 0, -1
    stream = progress if status.st_size > PROGRESS_FROM else None
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
            size += len(block)
            percent = size * 100 // max(status.st_size, 1)
            if stream is not None and percent != shown:
                shown = percent
                stream.write("\rhashing %s: %d%%" % (path, min(percent, 100)))
                stream.flush()
    if stream is not None:
        stream.write("\n")
    _digests[key] = digest.hexdigest(), size
    return _digests[key]


def check_files(reading: Reading, root) -> None:
    """Adds what differs between the manifest and the files below root."""
    for row in reading.rows:
        if not row.present or entry.server_path_problem(row.url):
            continue
        where = "FILE%d" % row.index
        path = os.path.join(root, row.url.decode("ascii"))
        if not os.path.isfile(path):
            reading.add(where, "no file %s" % path)
            continue
        _compare_file(reading, where, path, row.sha256, row.size)
        if row.packed_url is not None:
            _check_packed(reading, where, root, row)
        if row.version != b"0":
            actual = version_text(path).encode("ascii")
            if actual != row.version:
                reading.add(where, "VERSION %s but the file's version is %s; every client "
                            "would fetch it on every run" % (show(row.version), show(actual)))
    if reading.runtime_sha256 or reading.runtime_size:
        path = os.path.join(root, entry.RUNTIME_PACKAGE)
        if not os.path.isfile(path):
            reading.add("RUNTIME", "no file %s" % path)
        else:
            _compare_file(reading, "RUNTIME", path, reading.runtime_sha256, reading.runtime_size)


def _check_packed(reading, where, root, row):
    path = os.path.join(root, row.packed_url.decode("ascii"))
    if not os.path.isfile(path):
        reading.add(where, "no packed copy %s" % path)
        return
    before = len(reading.problems)
    _compare_file(reading, where, path, row.packed_sha256, row.packed_size, "PACKED ")
    if len(reading.problems) > before or not entry.sha256_wellformed(row.sha256) or \
            not entry.size_wellformed(row.size):
        return
    problem = packing.inflate_problem(path, int(row.size), row.sha256.decode("ascii"))
    if problem:
        reading.add(where, "packed copy %s: %s" % (path, problem))


def _compare_file(reading, where, path, sha256, size, what=""):
    actual_sha256, actual_size = file_digest(path)
    if entry.size_wellformed(size) and int(size) != actual_size:
        reading.add(where, "%sSIZE %s but %s holds %d bytes"
                    % (what, size.decode(), path, actual_size))
    if entry.sha256_wellformed(sha256) and sha256.decode().lower() != actual_sha256:
        reading.add(where, "%sSHA256 does not match the bytes of %s" % (what, path))
