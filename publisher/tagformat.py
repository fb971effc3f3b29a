"""The manifest's tag format, read byte for byte as the program reads it.

The program is not an XML reader: a start tag matches as a prefix ("<FILE1"
also finds "<FILE10>"), the first end tag after it closes the element, and each
value it takes out is unescaped once. A field of a file entry is taken out
three times (UPDATE, then FILEn, then the field), so it is unescaped three
times.
"""

WHITESPACE = b" \t\n\v\f\r"
INT_MAX = 2**31 - 1
INT_MIN = -(2**31)

# Three: the UPDATE element, the FILEn element, the field.
FIELD_ROUNDS = 3

_UNESCAPES = ((b"&lt;", b"<"), (b"&gt;", b">"), (b"&amp;", b"&"), (b"&quot;", b'"'))


def unescape(value: bytes) -> bytes:
    # bytes.replace is the program's ReplaceAll: left to right, no rescan.
    for entity, char in _UNESCAPES:
        value = value.replace(entity, char)
    return value


class TagValue:
    """What one lookup of a tag found: the value, and where its start tag is."""

    __slots__ = ("found", "value", "start")

    def __init__(self, found: bool, value: bytes = b"", start: int = -1):
        self.found = found
        self.value = value
        self.start = start


def find_tag(text: bytes, tag: bytes) -> TagValue:
    start = text.find(b"<" + tag)
    if start < 0:
        return TagValue(False)
    close = text.find(b"</" + tag + b">", start + 1)
    if close < 0:
        return TagValue(False)
    gt = text.find(b">", start + 1)
    if gt < 0 or gt >= close:
        return TagValue(False)
    return TagValue(True, unescape(text[gt + 1:close]), start)


def tag_value(text: bytes, tag: bytes) -> bytes:
    return find_tag(text, tag).value


def matched_tag_name(text: bytes, start: int) -> bytes:
    """The whole name of the start tag at start, which may be longer than the
    name that was looked up."""
    end = start + 1
    while end < len(text) and text[end:end + 1] not in (b">", b"/") and \
            text[end] not in WHITESPACE:
        end += 1
    return text[start + 1:end]


def trim(text: bytes) -> bytes:
    return text.strip(WHITESPACE)


def read_leading_int(text: bytes) -> int:
    """The number at the start of text, as atoi reads it, saturating."""
    i = 0
    while i < len(text) and text[i] in WHITESPACE:
        i += 1
    negative = False
    if i < len(text) and text[i] in b"+-":
        negative = text[i] == ord("-")
        i += 1
    value = 0
    while i < len(text) and 0x30 <= text[i] <= 0x39:
        value = min(value * 10 + text[i] - 0x30, INT_MAX + 1)
        i += 1
    if negative:
        return INT_MIN if value > INT_MAX else -value
    return min(value, INT_MAX)


def escape_once(value: bytes) -> bytes:
    # '"' stays literal: no round alters a lone '"', while "&quot;" written
    # for it could never survive an earlier round.
    return value.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")


def can_carry(value: bytes) -> bool:
    """Whether any text unescapes to value. A round ends by turning every
    "&quot;" into '"', so no round can leave "&quot;" in its result."""
    return b"&quot;" not in value


def escape(value: bytes, rounds: int = FIELD_ROUNDS) -> bytes:
    """The text that gives back value after the given number of unescaping
    rounds, and holds no '<' or '>' before the last round."""
    if not can_carry(value):
        raise ValueError("no text unescapes to one holding &quot;")
    for _ in range(rounds):
        value = escape_once(value)
    return value
