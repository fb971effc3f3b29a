"""Compressed copies of a release's files: a gzip member beside each file
that it makes at least 10% smaller, named by the signed manifest's row."""

import hashlib
import os
import zlib
from dataclasses import dataclass
from typing import BinaryIO, Optional, Tuple

SUFFIX = ".gz"
DEFAULT_LEVEL = 6
BLOCK = 1 << 20
# gzip framing (RFC 1952) for zlib: 16 + the largest window.
_GZIP_WBITS = 31


@dataclass(frozen=True)
class Packed:
    """The compressed copy a row names: its URL, and its bytes' size and digest."""
    url: str
    size: int
    sha256: str


def worth_it(packed_size: int, plain_size: int) -> bool:
    """Saves at least a tenth: smaller copies are not worth a second download path."""
    return packed_size * 10 <= plain_size * 9


def compress(source: str, target: BinaryIO, level: int = DEFAULT_LEVEL) -> Tuple[int, str]:
    """Writes one gzip member of source to target, block by block; (size,
    SHA-256 hex) of what was written. No name and no time in the header, so
    the same bytes and level give the same copy."""
    deflate = zlib.compressobj(level, zlib.DEFLATED, _GZIP_WBITS)
    digest = hashlib.sha256()
    size = 0

    def put(data: bytes) -> None:
        nonlocal size
        if data:
            target.write(data)
            digest.update(data)
            size += len(data)

    with open(source, "rb") as f:
        for block in iter(lambda: f.read(BLOCK), b""):
            put(deflate.compress(block))
    put(deflate.flush())
    return size, digest.hexdigest()


def inflate_problem(path: str, size: int, sha256: str) -> Optional[str]:
    """Why the gzip member in path does not give exactly size bytes with
    digest sha256, or None. Stops as soon as the output passes size, and
    refuses a stream that ends early or has bytes after its end, as a
    program inflating it must."""
    inflate = zlib.decompressobj(_GZIP_WBITS)
    digest = hashlib.sha256()
    produced = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(BLOCK), b""):
            if inflate.eof:
                return "bytes follow the end of the compressed stream"
            data = block
            while data:
                try:
                    # At most one byte more than allowed: enough to see the excess.
                    out = inflate.decompress(data, size + 1 - produced)
                except zlib.error as e:
                    return "not a whole gzip stream (%s)" % e
                produced += len(out)
                digest.update(out)
                if produced > size:
                    return "inflates to more than the row's SIZE %d" % size
                data = inflate.unconsumed_tail
                if inflate.eof:
                    if data or inflate.unused_data:
                        return "bytes follow the end of the compressed stream"
                    break
    if not inflate.eof:
        return "the compressed stream ends early"
    if produced != size:
        return "inflates to %d bytes, not the row's SIZE %d" % (produced, size)
    if digest.hexdigest() != sha256.lower():
        return "inflates to bytes whose SHA256 is not the row's"
    return None


def packed_url(url: str) -> str:
    return url + SUFFIX


def target_path(out: str, url: str) -> str:
    return os.path.join(out, *url.split("/"))
