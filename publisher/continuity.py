"""The order of the publisher's keys, as programs learn it, and what a new
signature must not undo: a later key, or a later ISSUED, that programs have
already taken."""

import datetime
import os
import re
from dataclasses import dataclass
from typing import List, Optional, Sequence

from cryptography.hazmat.primitives import serialization

from . import signing
from .tagformat import find_tag

# How far ahead of this machine's clock an ISSUED may stand before it looks
# like a wrong clock or a wrong date rather than time zones and skew.
ISSUED_AHEAD = datetime.timedelta(hours=24)
_PEM_BLOCK = re.compile(rb"-----BEGIN PUBLIC KEY-----.*?-----END PUBLIC KEY-----", re.S)


@dataclass
class KeyOrder:
    """The trusted public keys, oldest first, and the signing key's place
    among them (from 1)."""
    keys: List
    signing: int

    def describe(self, position: int) -> str:
        return "key %d (%s)" % (position, signing.fingerprint(self.keys[position - 1]))


def read_keyring(path) -> List:
    """The public keys of a keyring file: PEM blocks, oldest first."""
    with open(path, "rb") as f:
        data = f.read()
    blocks = _PEM_BLOCK.findall(data)
    if not blocks:
        raise signing.KeyFileError("%s: no PEM public key (BEGIN PUBLIC KEY)" % path)
    keys = []
    for number, block in enumerate(blocks, 1):
        try:
            key = serialization.load_pem_public_key(block)
        except ValueError:
            raise signing.KeyFileError("%s: key %d is not a PEM public key" % (path, number)) \
                from None
        keys.append(signing.checked_size(key, "%s: key %d" % (path, number)))
    return keys


def order(private_key, trusted: Sequence) -> KeyOrder:
    """trusted: the public keys, oldest first; empty for the signing key alone."""
    own = signing.fingerprint(private_key.public_key())
    keys = list(trusted) or [private_key.public_key()]
    prints = [signing.fingerprint(k) for k in keys]
    if len(set(prints)) != len(prints):
        raise signing.KeyFileError("a trusted key is listed twice")
    if own not in prints:
        raise signing.KeyFileError("the signing key %s is not among the trusted keys" % own)
    return KeyOrder(keys, prints.index(own) + 1)


@dataclass
class Published:
    """What a signed manifest already out there commits programs to."""
    path: str
    key_position: Optional[int]
    issued: Optional[datetime.datetime]


def read_published(path, keys: KeyOrder) -> Published:
    """Raises ValueError, saying why, for a signed manifest that no trusted
    key verifies: signing over it could be laundering a tampered copy, or
    moving programs to a key they have retired."""
    with open(path, "rb") as f:
        body = f.read()
    parts = signing.split_signed(body)
    if parts is None:
        return Published(path, None, None)
    position, problem = signing.verify(body, keys.keys)
    if position is None:
        raise ValueError("%s: %s; re-sign only what verifies: give the key that signed it "
                         "with --trusted (oldest first), or build the manifest again from "
                         "the files" % (path, problem))
    issued = find_tag(parts[0], b"ISSUED")
    return Published(path, position, signing.parse_expires(issued.value) if issued.found
                     else None)


def succession_problems(keys: KeyOrder, published: Published, now) -> List[str]:
    """Why programs that took the published manifest would refuse one signed
    now with the signing key."""
    reasons = []
    name = os.path.basename(published.path)
    if published.key_position is not None and published.key_position > keys.signing:
        reasons.append("%s is signed with %s; programs that took it refuse anything signed with "
                       "the earlier %s: sign with the later key"
                       % (name, keys.describe(published.key_position),
                          keys.describe(keys.signing)))
    if published.issued is not None and now < published.issued:
        reasons.append("%s was issued at %s, later than this machine's time %s; programs that "
                       "took it refuse an earlier ISSUED: check the clock"
                       % (name, signing.time_text(published.issued).decode(),
                          signing.time_text(now).decode()))
    return reasons
