"""The program's check of one manifest entry, and the publisher's own checks
of what the program would take without complaint but get wrong."""

import re

from .tagformat import read_leading_int

UPDATE_BATCH_NAME = b"qvksv4update.bat"
RUNTIME_PACKAGE = "ks_vcredist_x86.exe"
# Registered by starting it, not by regsvr32; the name is compared exactly.
SERVICE_EXECUTABLE = "TalviqueSvc.exe"
FOLDER_WINDOWS, FOLDER_SYSTEM = 10, 11
MAX_FILES = 127

# With the superscript digits one to three, which Windows takes as well (in CP949).
_DEVICE_NAMES = {b"CON", b"PRN", b"AUX", b"NUL"} | \
    {b"%s%s" % (stem, n) for stem in (b"COM", b"LPT")
     for n in [b"%d" % d for d in range(1, 10)] + [b"\xa9\xf6", b"\xa9\xf7", b"\xa9\xf8"]}


def _allowed_name_byte(c: int) -> bool:
    return (0x41 <= c <= 0x5A or 0x61 <= c <= 0x7A or 0x30 <= c <= 0x39
            or c in b"._-" or c >= 0x80)


def is_device_name(name: bytes) -> bool:
    stem = name.split(b".", 1)[0].rstrip(b". ")
    return stem.upper() in _DEVICE_NAMES


def name_problem(name: bytes):
    """Why the program refuses name, or None."""
    if name in (b"", b".", b".."):
        return "NAME %s is not a file name" % show(name)
    bad = [c for c in name if not _allowed_name_byte(c)]
    if bad:
        return "NAME %s holds %s; a name may hold only ASCII letters and digits, '.', " \
               "'_', '-' and Korean (CP949)" % (show(name), show(bytes(bad[:1])))
    try:
        name.decode("cp949")
    except UnicodeDecodeError:
        return "NAME %s is not valid CP949 text" % show(name)
    if is_device_name(name):
        return "NAME %s is a reserved device name" % show(name)
    # Windows drops trailing dots: the name would still open the batch file.
    if name.rstrip(b".").lower() == UPDATE_BATCH_NAME:
        return "NAME %s is the name of the program's update batch file" % show(name)
    return None


# What update mode writes beside a file it replaces, and what it moves the old
# copy to: a product file of such a name would be overwritten or deleted.
STAGING_SUFFIXES = (b"_new", b"_old")


def windows_key(name: bytes) -> bytes:
    """The name as Windows compares names: trailing dots and blanks dropped,
    ASCII letters in one case (CP949's Korean has none)."""
    return name.rstrip(b". ").lower()


def staging_problem(name: bytes):
    """Why a name, which the program itself takes, breaks an update: it is
    made only of dots, or it is another file's staging or old copy."""
    if name_problem(name):
        return None
    key = windows_key(name)
    if not key:
        return "NAME %s is only dots and blanks, which Windows drops" % show(name)
    if key.endswith(STAGING_SUFFIXES):
        return "NAME %s ends in _new or _old, the names update mode gives another file's new " \
               "and old copies" % show(name)
    return None


def destination_problem(dest: bytes):
    if read_leading_int(dest) not in (FOLDER_WINDOWS, FOLDER_SYSTEM):
        return "DESTDIR %s is neither 10 (Windows folder) nor 11 (System folder)" % show(dest)
    return None


def url_problem(url: bytes):
    for c in url:
        if c <= 0x20 or c == 0x7F:
            return "URL %s holds a blank or a control character" % show(url)
    return None


def entry_problems(name: bytes, dest: bytes, url: bytes):
    """Every reason the program's entry check refuses the entry."""
    return [p for p in (name_problem(name), destination_problem(dest), url_problem(url)) if p]


# The part of a URL that reaches the server as the same path on every server:
# no query, fragment, percent escape, backslash or dot segment.
_SAFE_URL = re.compile(rb"[A-Za-z0-9._~!$&'()*+,;=:@-]+(/[A-Za-z0-9._~!$&'()*+,;=:@-]+)*")


def server_path_problem(url: bytes):
    """Why URL would fetch something other than the file below the product's
    folder that it names, or None."""
    if not _SAFE_URL.fullmatch(url):
        return "URL %s is not a plain path below the product's folder (allowed: ASCII " \
               "letters and digits and ._~!$&'()*+,;=:@- in segments joined by '/')" % show(url)
    if any(seg in (b".", b"..") for seg in url.split(b"/")):
        return "URL %s holds a '.' or '..' segment" % show(url)
    return None


def execute_problem(execute: bytes):
    if execute not in (b"0", b"1"):
        return "EXCUTE %s is neither 0 nor 1; the program registers only on 1" % show(execute)
    return None


_SHA256 = re.compile(rb"[0-9A-Fa-f]{64}")
_SIZE = re.compile(rb"[0-9]{1,10}")


def sha256_wellformed(value: bytes) -> bool:
    return _SHA256.fullmatch(value) is not None


def size_wellformed(value: bytes) -> bool:
    return _SIZE.fullmatch(value) is not None and int(value) <= 0xFFFFFFFF


def show(value: bytes) -> str:
    """A manifest value for a message: CP949 text, anything else escaped."""
    out = []
    for c in value.decode("cp949", "surrogateescape"):
        if 0xDC80 <= ord(c) <= 0xDCFF:
            out.append("\\x%02x" % (ord(c) - 0xDC00))
        elif c in '"\\':
            out.append("\\" + c)
        elif c.isprintable():
            out.append(c)
        else:
            out.append(c.encode("unicode_escape").decode("ascii"))
    return '"%s"' % "".join(out)
