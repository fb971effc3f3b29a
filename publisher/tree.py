"""A server tree for a release in which every file's URL is unique to its
bytes, so that a new release never overwrites a file a live manifest names."""

import os
import posixpath
import shutil
import tempfile
from dataclasses import replace
from typing import Dict, List

from . import entry
from .build import Refused, check_rows
from .listfile import Listed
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


def copy_files(lists: Dict[str, List[Listed]], root, out):
    """Copies every listed file and the runtime package into out; returns the
    URLs written, and whether a runtime package of other bytes was replaced.
    Nothing is copied when anything would be refused."""
    sources = {}
    for listed in lists.values():
        for item in listed:
            sources.setdefault(item.url, item.source)
    runtime = os.path.join(root, entry.RUNTIME_PACKAGE)
    if os.path.isfile(runtime):
        sources[entry.RUNTIME_PACKAGE] = runtime
    plan, reasons, replaced = [], [], False
    for url, source in sorted(sources.items()):
        target = os.path.join(out, *url.split("/"))
        if os.path.isfile(target):
            if file_digest(target) == file_digest(source):
                continue
            if url != entry.RUNTIME_PACKAGE:
                reasons.append("%s exists with other bytes; remove it or write the tree to "
                               "another folder" % target)
                continue
            replaced = True
        plan.append((url, source, target))
    if reasons:
        raise Refused(reasons)
    for url, source, target in plan:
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
    return [url for url, _, _ in plan], replaced
