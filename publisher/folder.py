"""A first list of files from a release folder, with what was guessed said
in its NOTE column for review."""

import os
import posixpath
import re
import unicodedata
from typing import Dict, List, Set, Tuple

from . import entry
from .errors import Refused
from .listfile import Listed
from .peversion import NO_VERSION, exports_register_server, is_program, version_text
from .reader import LEGACY_NAMES, SIGNED_NAMES


def _skipped(relative):
    top = "/" not in relative
    name = relative.rsplit("/", 1)[-1]
    return name.startswith(".") or (top and (
        name == entry.RUNTIME_PACKAGE or name in LEGACY_NAMES or name in SIGNED_NAMES))


class LinksFound(Refused):
    def __init__(self, links: List[str]):
        super().__init__(["%s is a symbolic link; put the file itself in the release folder"
                          % link for link in links])
        self.links = links


def list_folder(root) -> List[Listed]:
    """Every file below root, except the runtime package and manifests at its
    top, in path order. Raises LinksFound for symbolic links: a link could
    put any file of this machine, a private key say, on the server."""
    listed, links = [], []
    for folder, folders, files in os.walk(root):
        links += [os.path.join(folder, f) for f in folders
                  if os.path.islink(os.path.join(folder, f))]
        folders[:] = sorted(f for f in folders if not f.startswith(".")
                            and not os.path.islink(os.path.join(folder, f)))
        for file_name in sorted(files):
            path = os.path.join(folder, file_name)
            if os.path.islink(path):
                links.append(path)
                continue
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            if _skipped(relative):
                continue
            listed.append(_guess(path, unicodedata.normalize("NFC", relative)))
    if links:
        raise LinksFound(sorted(links))
    _flag_same_names(listed)
    _propose_urls(listed)
    return listed


def _review(item: Listed, text: str) -> None:
    item.note = "; ".join(n for n in (item.note, "review: " + text) if n)


def _flag_same_names(listed: List[Listed]) -> None:
    """Files of one name in different folders, which build refuses as one
    local file when their DESTDIR is the same."""
    groups: Dict[Tuple[str, bytes], List[Listed]] = {}
    for item in listed:
        key = entry.windows_key(item.name.encode("cp949", "backslashreplace"))
        groups.setdefault((item.dest, key), []).append(item)
    for group in groups.values():
        for item in group if len(group) > 1 else []:
            others = ", ".join(o.url for o in group if o is not item)
            _review(item, "the same local file as %s (DESTDIR %s, names compared as Windows "
                          "does); build refuses both: keep one row, or give one another "
                          "DESTDIR" % (others, item.dest))


# Characters of a URL segment that every server takes as they are.
_URL_SAFE = re.compile(r"[A-Za-z0-9._~!$&'()*+,;=:@-]")


def _ascii_url(url: str) -> str:
    return "/".join("".join(c if _URL_SAFE.fullmatch(c) else
                            "u%04x" % ord(c) if ord(c) > 0x7F else "_" for c in segment)
                    for segment in url.split("/"))


def _propose_urls(listed: List[Listed]) -> None:
    """An ASCII path to rename each file to whose path is no plain URL."""
    taken: Set[str] = {item.url.lower() for item in listed}
    for item in listed:
        if not entry.server_path_problem(item.url.encode("cp949", "backslashreplace")):
            continue
        stem, extension = posixpath.splitext(_ascii_url(item.url))
        proposal, n = stem + extension, 2
        while proposal.lower() in taken:
            proposal, n = "%s-%d%s" % (stem, n, extension), n + 1
        taken.add(proposal.lower())
        _review(item, "rename it in the release folder to %s, say, and write that as its URL "
                      "(NAME stays %s)" % (proposal, item.name))


def _guess(path, relative):
    name = relative.rsplit("/", 1)[-1]
    notes = []
    if name == entry.SERVICE_EXECUTABLE:
        dest, execute = "11", "1"
        notes.append("the service executable: System folder, started to register")
    elif is_program(path):
        dest, execute = "10", "0"
        notes.append("guessed DESTDIR 10 (Windows folder) for a program")
    elif exports_register_server(path):
        dest, execute = "11", "1"
        notes.append("guessed DESTDIR 11 (System folder); exports DllRegisterServer")
    else:
        dest, execute = "11", "0"
        notes.append("guessed DESTDIR 11 (System folder)")
    if version_text(path) == NO_VERSION:
        notes.append("no version resource: installed programs never fetch a changed copy "
                     "(write 0 for files fetched only when missing)")
    try:
        problem = entry.name_problem(name.encode("cp949"))
    except UnicodeEncodeError:
        problem = "NAME is not CP949 text"
    if problem:
        notes.append("review: " + problem)
    # As the manifest would carry it, so that the message shows the text.
    try:
        problem = entry.server_path_problem(relative.encode("cp949"))
    except UnicodeEncodeError:
        problem = "URL %s holds characters CP949 cannot write" % relative
    if problem:
        notes.append("review: rename it on the server: " + problem)
    return Listed(0, name, relative, dest, execute, "auto", "; ".join(notes))
