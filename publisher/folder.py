"""A first list of files from a release folder, with what was guessed said
in its NOTE column for review."""

import os
import unicodedata
from typing import List

from . import entry
from .listfile import Listed
from .peversion import NO_VERSION, exports_register_server, is_program, version_text
from .reader import LEGACY_NAMES, SIGNED_NAMES


def _skipped(relative):
    top = "/" not in relative
    name = relative.rsplit("/", 1)[-1]
    return name.startswith(".") or (top and (
        name == entry.RUNTIME_PACKAGE or name in LEGACY_NAMES or name in SIGNED_NAMES))


class LinksFound(Exception):
    def __init__(self, links: List[str]):
        super().__init__("\n".join(links))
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
    return listed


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
    problem = entry.server_path_problem(relative.encode("utf-8"))
    if problem:
        notes.append("review: rename it on the server: " + problem)
    return Listed(0, name, relative, dest, execute, "auto", "; ".join(notes))
