"""The list of files a manifest is built from, as operators save it: UTF-8
with or without a byte order mark, or CP949 (what Korean spreadsheet programs
save by default); columns by header name. It is opened in spreadsheets, so
a cell that one would take for a formula is written behind a quote mark."""

import codecs
import csv
import io
import unicodedata
from dataclasses import dataclass
from typing import List, Optional, Tuple

from .errors import Refused

COLUMNS = ("NAME", "URL", "DESTDIR", "EXCUTE", "VERSION")
# Free text for people; the list command writes what it guessed there.
NOTE = "NOTE"
ENCODINGS = ("utf-8", "cp949")
# What spreadsheets take for the start of a formula, and the mark before
# such a cell that makes them show it as text.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
TEXT_MARK = "'"


class ListError(Refused):
    """A list that cannot be read as it stands."""


@dataclass
class Listed:
    line: int
    name: str
    url: str
    dest: str
    execute: str
    version: str
    note: str = ""
    # Where the file is, when not below the folder the manifest is built from.
    source: Optional[str] = None


def decode(data: bytes, path, encoding: Optional[str] = None) -> Tuple[str, str]:
    """(text, what encoding it was read as). Without encoding, a list that
    reads as UTF-8 and as CP949 with different text is refused: some
    Korean CP949 text is also valid UTF-8, which would give other names."""
    bom = data.startswith(codecs.BOM_UTF8)
    if encoding == "cp949" and bom:
        raise ListError(["%s starts with a UTF-8 byte order mark, but --encoding cp949 was "
                         "given; save it as CP949 or give --encoding utf-8" % path])
    if bom or encoding == "utf-8":
        start = len(codecs.BOM_UTF8) if bom else 0
        try:
            return data[start:].decode("utf-8"), \
                "UTF-8 with a byte order mark" if bom else "UTF-8"
        except UnicodeDecodeError as e:
            raise ListError([_undecodable(
                path, data, e.start + start,
                "UTF-8, though the list starts with a UTF-8 byte order mark" if bom else
                "UTF-8 (--encoding utf-8)")]) from None
    if encoding == "cp949":
        try:
            return data.decode("cp949"), "CP949"
        except UnicodeDecodeError as e:
            raise ListError([_undecodable(path, data, e.start, "CP949 (--encoding cp949)")]) \
                from None
    readings = {}
    for name in ENCODINGS:
        try:
            readings[name] = data.decode(name)
        except UnicodeDecodeError as e:
            if name == "cp949" and not readings:
                raise ListError([_undecodable(path, data, e.start, "UTF-8 or CP949 text")]) \
                    from None
    if len(readings) == 2 and readings["utf-8"] != readings["cp949"]:
        raise ListError(_ambiguous(path, readings["utf-8"], readings["cp949"]))
    if "utf-8" in readings:
        return readings["utf-8"], "UTF-8"
    return readings["cp949"], "CP949"


def _ambiguous(path, utf8, cp949) -> List[str]:
    differing = [(number, a.rstrip("\r"), b.rstrip("\r")) for number, (a, b) in
                 enumerate(zip(utf8.split("\n"), cp949.split("\n")), 1) if a != b]
    reasons = ["%s reads as UTF-8 and as CP949 with different text, and nothing says which it "
               "is: give --encoding utf-8 or --encoding cp949, or save it as UTF-8 with a byte "
               "order mark" % path]
    reasons += ["%s: line %d as UTF-8: %s; as CP949: %s" % (path, n, _quoted(a), _quoted(b))
                for n, a, b in differing[:3]]
    if len(differing) > 3:
        reasons.append("%s: and %d more lines" % (path, len(differing) - 3))
    return reasons


def _undecodable(path, data, offset, what):
    line = data.count(b"\n", 0, offset) + 1
    column = offset - (data.rfind(b"\n", 0, offset) + 1) + 1
    return ("%s: line %d, byte %d of the line (0x%02x) is not %s; save the list as UTF-8 "
            "or CP949 text" % (path, line, column, data[offset], what))


def _trimmed(cells):
    # Spreadsheet programs pad rows with empty cells up to the widest one.
    cells = list(cells)
    while cells and cells[-1] == "":
        cells.pop()
    return cells


def parse(text: str, path) -> List[Listed]:
    try:
        lines = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    except csv.Error as e:
        raise ListError(["%s: not a readable CSV file (%s); save it again as CSV" % (path, e)]) \
            from None
    # csv gives no line numbers once read; count them, with quoted line breaks.
    numbered, number = [], 1
    for cells in lines:
        numbered.append((number, [unicodedata.normalize("NFC", from_cell(c)) for c in cells]))
        number += 1 + sum(c.count("\n") for c in cells)
    numbered = [(n, c) for n, c in numbered if any(cell.strip() for cell in c)]
    if not numbered:
        raise ListError(["%s: empty; the first line names the columns %s"
                         % (path, ",".join(COLUMNS))])
    header_line, header = numbered[0]
    header = _trimmed(header)
    names = [cell.strip().upper() for cell in header]
    reasons = []
    for i, name in enumerate(names):
        if name not in COLUMNS and name != NOTE:
            reasons.append("%s: line %d, column %d: %s is not a column name; the columns are "
                           "%s (any order and case) and an optional %s"
                           % (path, header_line, i + 1, _quoted(header[i]), ",".join(COLUMNS),
                              NOTE))
        elif name in names[:i]:
            reasons.append("%s: line %d, column %d: %s is named twice"
                           % (path, header_line, i + 1, name))
    missing = [c for c in COLUMNS if c not in names]
    if missing:
        reasons.append("%s: line %d: no column %s; found %s. The first line names the "
                       "columns %s" % (path, header_line, ", ".join(missing),
                                       ",".join(header) or "nothing", ",".join(COLUMNS)))
    if reasons:
        raise ListError(reasons)
    where = {name: i for i, name in enumerate(names)}
    listed = []
    for number, cells in numbered[1:]:
        cells = _trimmed(cells)
        if len(cells) > len(names):
            reasons.append("line %d, column %d: %s stands beyond the %d named columns; remove it "
                           "or name its column %s" % (number, len(names) + 1,
                                                     _quoted(cells[len(names)]), len(names), NOTE))
            continue
        cells += [""] * (len(names) - len(cells))
        empty = [c for c in COLUMNS if c != "VERSION" and cells[where[c]] == ""]
        if empty:
            reasons.append("line %d, column %s: empty; every row needs NAME, URL, DESTDIR and "
                           "EXCUTE" % (number, ", ".join(empty)))
            continue
        values = {c: cells[where[c]] for c in COLUMNS}
        if values["VERSION"] == "":
            reasons.append("line %d, column VERSION: empty; write auto (the file's own "
                           "version) or 0 (fetched only when missing)" % number)
            continue
        listed.append(Listed(number, values["NAME"], values["URL"], values["DESTDIR"],
                             values["EXCUTE"], values["VERSION"],
                             cells[where[NOTE]] if NOTE in where else ""))
    if reasons:
        raise ListError(reasons)
    return listed


def read_list(path, encoding: Optional[str] = None) -> Tuple[List[Listed], str]:
    """(rows, the encoding it was read as); encoding None: found out."""
    with open(path, "rb") as f:
        data = f.read()
    text, read_as = decode(data, path, encoding)
    return parse(text, path), read_as


def to_cell(value: str) -> str:
    return TEXT_MARK + value if value.startswith(FORMULA_STARTS) else value


def from_cell(value: str) -> str:
    """A cell as to_cell wrote it, or as typed: the mark is dropped only
    where to_cell puts one."""
    if value.startswith(TEXT_MARK) and value[1:].startswith(FORMULA_STARTS):
        return value[1:]
    return value


def list_bytes(rows: List[Listed]) -> bytes:
    """In UTF-8 with a byte order mark, which spreadsheet programs open as UTF-8."""
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\r\n")
    writer.writerow(COLUMNS + (NOTE,))
    for r in rows:
        writer.writerow([to_cell(c) for c in (r.name, r.url, r.dest, r.execute, r.version,
                                              r.note)])
    return codecs.BOM_UTF8 + buffer.getvalue().encode("utf-8")


def _quoted(text):
    return '"%s"' % "".join(
        c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in text)
