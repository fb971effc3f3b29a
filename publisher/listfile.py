"""The list of files a manifest is built from, as operators save it: UTF-8
with or without a byte order mark, or CP949 (what Korean spreadsheet programs
save by default); columns by header name."""

import codecs
import csv
import io
import unicodedata
from dataclasses import dataclass
from typing import List, Optional, Tuple

COLUMNS = ("NAME", "URL", "DESTDIR", "EXCUTE", "VERSION")
# Free text for people; the list command writes what it guessed there.
NOTE = "NOTE"


class ListError(Exception):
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
    note: str = ""
    # Where the file is, when not below the folder the manifest is built from.
    source: Optional[str] = None


def decode(data: bytes, path) -> Tuple[str, str]:
    """(text, what encoding it was read as)."""
    if data.startswith(codecs.BOM_UTF8):
        try:
            return data[len(codecs.BOM_UTF8):].decode("utf-8"), "UTF-8 with a byte order mark"
        except UnicodeDecodeError as e:
            raise ListError([_undecodable(
                path, data, e.start + len(codecs.BOM_UTF8),
                "UTF-8, though the list starts with a UTF-8 byte order mark")]) from None
    try:
        return data.decode("utf-8"), "UTF-8"
    except UnicodeDecodeError:
        pass
    try:
        return data.decode("cp949"), "CP949"
    except UnicodeDecodeError as e:
        raise ListError([_undecodable(path, data, e.start, "UTF-8 or CP949 text")]) from None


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
        numbered.append((number, [unicodedata.normalize("NFC", c) for c in cells]))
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


def read_list(path) -> Tuple[List[Listed], str]:
    """(rows, the encoding it was read as)."""
    with open(path, "rb") as f:
        data = f.read()
    text, encoding = decode(data, path)
    return parse(text, path), encoding


def list_bytes(rows: List[Listed]) -> bytes:
    """In UTF-8 with a byte order mark, which spreadsheet programs open as UTF-8."""
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\r\n")
    writer.writerow(COLUMNS + (NOTE,))
    for r in rows:
        writer.writerow([r.name, r.url, r.dest, r.execute, r.version, r.note])
    return codecs.BOM_UTF8 + buffer.getvalue().encode("utf-8")


def _quoted(text):
    return '"%s"' % "".join(
        c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in text)
