"""Reads the resource ids from res/resource.h, so that the tools writing and
checking the program's resources use the numbers the program is built with."""
import re
from pathlib import Path
from types import SimpleNamespace

HEADER = Path(__file__).resolve().with_name("resource.h")
_DEFINE = re.compile(r"#\s*define\s")
_ID = re.compile(r"#\s*define\s+([A-Za-z_]\w*)\s+(-?(?:0[xX][0-9A-Fa-f]+|[1-9][0-9]*|0))\s*(?://.*)?")


def read(path=HEADER):
    """The header's ids by name. A #define that is not a plain number is an
    error rather than an id silently left out."""
    ids = {}
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = line.strip()
        if not _DEFINE.match(line):
            continue
        m = _ID.fullmatch(line)
        if not m:
            raise ValueError("%s:%d: not a plain #define NAME number: %s" % (path, number, line))
        ids[m.group(1)] = int(m.group(2), 0)
    return SimpleNamespace(**ids)
