"""A server tree for a release in which every file's URL is unique to its
bytes, so that a new release never overwrites a file a live manifest names."""

import os
import posixpath
import shutil
import tempfile
from dataclasses import dataclass, field, replace
from typing import Dict, List, Optional, Set, Tuple

from . import entry, packing
from .build import check_rows
from .errors import Refused
from .listfile import Listed
from .packing import Packed
from .paths import link_below
from .reader import file_digest

FILES = "files"
# Digits of the digest in the folder name: unique enough among one
# product's files, and short, since every URL costs manifest bytes.
DIGEST_DIGITS = 16


def content_url(sha256, url):
    return "%s/%s/%s" % (FILES, sha256[:DIGEST_DIGITS], posixpath.basename(url))


def placed(root, lists: Dict[str, List[Listed]]) -> Dict[str, List[Listed]]:
    """The lists with each URL replaced by its content URL; the sources stay
    in root. Refuses what build refuses, before anything is copied."""
    result, reasons = {}, []
    for name, listed in lists.items():
        try:
            rows = check_rows(root, listed)
        except Refused as refused:
            reasons += ["%s: %s" % (name, r) for r in refused.reasons]
            continue
        result[name] = [replace(item, url=content_url(row.sha256, item.url),
                                source=os.path.join(root, item.url))
                        for item, row in zip(listed, rows)]
    if reasons:
        raise Refused(reasons)
    return result


@dataclass
class Plan:
    """What writing the tree takes: files to copy, packed copies made in a
    staging folder and where each goes, and what they are."""
    copies: List[Tuple[str, str, str]] = field(default_factory=list)  # url, source, target
    packed: Dict[str, Packed] = field(default_factory=dict)  # by the plain file's URL
    moves: List[Tuple[str, str, str]] = field(default_factory=list)  # staged, target, url
    runtime_replaced: bool = False
    staging: Optional[str] = None

    def new_urls(self) -> List[str]:
        """What to upload: every file this tree gained."""
        return sorted([url for url, _, _ in self.copies] + [url for _, _, url in self.moves])

    def discard(self) -> None:
        if self.staging is not None:
            shutil.rmtree(self.staging, ignore_errors=True)
            self.staging = None


def _sources(lists: Dict[str, List[Listed]], root) -> Dict[str, str]:
    sources: Dict[str, str] = {}
    for listed in lists.values():
        for item in listed:
            sources.setdefault(item.url, item.source or os.path.join(root, item.url))
    return sources


def plan(lists: Dict[str, List[Listed]], root, out, pack_level: Optional[int]) -> Plan:
    """Decides every file to write and makes the packed copies in a staging
    folder (pack_level None: none). Refuses, writing nothing in out, a file
    there with other bytes, and any link below out on the way to a file."""
    result = Plan()
    sources = _sources(lists, root)
    runtime = os.path.join(root, entry.RUNTIME_PACKAGE)
    if os.path.isfile(runtime):
        sources[entry.RUNTIME_PACKAGE] = runtime
    reasons = []
    for url, source in sorted(sources.items()):
        target = packing.target_path(out, url)
        link = link_below(out, target)
        if link:
            reasons.append("%s is a symbolic link; nothing is written through a link in "
                           "the tree" % link)
            continue
        if os.path.isfile(target):
            if file_digest(target) == file_digest(source):
                continue
            if url != entry.RUNTIME_PACKAGE:
                reasons.append("%s exists with other bytes; remove it or write the tree to "
                               "another folder" % target)
                continue
            result.runtime_replaced = True
        result.copies.append((url, source, target))
    if reasons:
        raise Refused(reasons)
    if pack_level is not None:
        _pack(result, sources, out, pack_level)
    return result


def _pack(result: Plan, sources: Dict[str, str], out, level: int) -> None:
    reasons = []
    for url, source in sorted(sources.items()):
        # The program fetches the runtime package from one fixed URL, plain.
        if url == entry.RUNTIME_PACKAGE:
            continue
        sha256, size = file_digest(source)
        packed_url = packing.packed_url(url)
        target = packing.target_path(out, packed_url)
        link = link_below(out, target)
        if link:
            reasons.append("%s is a symbolic link; nothing is written through a link in "
                           "the tree" % link)
            continue
        if os.path.isfile(target):
            # An earlier release's copy, whatever its level, if it is right.
            problem = packing.inflate_problem(target, size, sha256)
            if problem:
                reasons.append("%s: %s; remove it" % (target, problem))
                continue
            packed_sha256, packed_size = file_digest(target)
            result.packed[url] = Packed(packed_url, packed_size, packed_sha256)
            continue
        if result.staging is None:
            result.staging = tempfile.mkdtemp(prefix=".packing-",
                                              dir=_existing_parent(out))
        fd, staged = tempfile.mkstemp(dir=result.staging, suffix=packing.SUFFIX)
        with os.fdopen(fd, "wb") as f:
            packed_size, packed_sha256 = packing.compress(source, f, level)
        if packing.worth_it(packed_size, size):
            result.packed[url] = Packed(packed_url, packed_size, packed_sha256)
            result.moves.append((staged, target, packed_url))
        else:
            os.unlink(staged)
    if reasons:
        result.discard()
        raise Refused(reasons)


def _existing_parent(path) -> str:
    path = os.path.abspath(path)
    while not os.path.isdir(path):
        path = os.path.dirname(path)
    return path


def write(result: Plan) -> None:
    """Copies the files and moves the packed copies into place."""
    try:
        for _, source, target in result.copies:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            fd, temp = tempfile.mkstemp(dir=os.path.dirname(target), suffix=".tmp")
            os.close(fd)
            try:
                shutil.copyfile(source, temp)
                os.chmod(temp, 0o644)
                os.replace(temp, target)
            finally:
                if os.path.exists(temp):
                    os.unlink(temp)
        for staged, target, _ in result.moves:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.chmod(staged, 0o644)
            # The staging folder may sit on another file system than a
            # folder below out that was a mount point.
            shutil.move(staged, target)
    finally:
        result.discard()


def stale(out, named: Set[str]) -> List[str]:
    """Files below out/files/ that none of the named URLs is."""
    found = []
    base = os.path.join(out, FILES)
    for folder, folders, files in os.walk(base):
        folders.sort()
        for name in sorted(files):
            url = os.path.relpath(os.path.join(folder, name), out).replace(os.sep, "/")
            if url not in named:
                found.append(url)
    return found
