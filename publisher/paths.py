"""Paths the tool reads from or writes to, kept inside their folders."""

import os
from typing import Optional


def link_below(top, path) -> Optional[str]:
    """The first symbolic link on the way from top down to path (path
    itself included), or None. top itself may be one: the user named it."""
    top = os.path.abspath(top)
    relative = os.path.relpath(os.path.abspath(path), top)
    current = top
    for part in relative.split(os.sep):
        if part in ("", os.curdir):
            continue
        current = os.path.join(current, part)
        if os.path.islink(current):
            return current
    return None


def leaves(top, path) -> bool:
    """Whether path's real path is outside top's real path."""
    real_top = os.path.realpath(top)
    real = os.path.realpath(path)
    return os.path.commonpath([real_top, real]) != real_top
