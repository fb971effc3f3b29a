"""Keys, signatures and the validity times of signed manifests."""

import base64
import datetime
import hashlib
import re
from typing import Optional

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

NEW_KEY_BITS = 3072
# The sizes the program accepts a key of.
MIN_KEY_BITS, MAX_KEY_BITS = 2048, 4096
SIGNATURE_START = b"<SIGNATURE>"
SIGNATURE_END = b"</SIGNATURE>"
TRAILING_ALLOWED = b" \t\r\n"
EXPIRES_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
# How long after ISSUED a signed build still takes a manifest's EXPIRES.
MAX_VALIDITY = datetime.timedelta(days=60)
_BASE64 = re.compile(rb"(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?")
_EXPIRES = re.compile(rb"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z")


class KeyFileError(ValueError):
    """A key file that cannot be used."""


def new_key_pair(passphrase: Optional[bytes] = None):
    """The private key as PKCS#8 PEM (encrypted with passphrase, if given),
    the public key as SubjectPublicKeyInfo PEM, and its fingerprint."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=NEW_KEY_BITS)
    encryption = serialization.BestAvailableEncryption(passphrase) if passphrase \
        else serialization.NoEncryption()
    private = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                encryption)
    public = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo)
    return private, public, fingerprint(key.public_key())


def fingerprint(public_key) -> str:
    """The form the program's configuration prints: SHA-256 of the DER
    SubjectPublicKeyInfo."""
    der = public_key.public_bytes(serialization.Encoding.DER,
                                  serialization.PublicFormat.SubjectPublicKeyInfo)
    return "SHA256:" + hashlib.sha256(der).hexdigest()


def checked_size(key, path):
    if not isinstance(key, (rsa.RSAPrivateKey, rsa.RSAPublicKey)):
        raise KeyFileError("%s: not an RSA key" % path)
    if not MIN_KEY_BITS <= key.key_size <= MAX_KEY_BITS:
        raise KeyFileError("%s: a %d-bit key; the program takes %d to %d bits"
                        % (path, key.key_size, MIN_KEY_BITS, MAX_KEY_BITS))
    return key


def load_private_key(path, passphrase=None):
    """passphrase: called for the passphrase when the key is encrypted, and
    only then (it may prompt)."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        key = serialization.load_pem_private_key(data, password=None)
    except TypeError:
        if passphrase is None:
            raise KeyFileError("%s: the key is encrypted and no passphrase was given" % path) \
                from None
        try:
            key = serialization.load_pem_private_key(data, password=passphrase())
        except (TypeError, ValueError):
            raise KeyFileError("%s: the passphrase does not open the key" % path) from None
    except ValueError:
        raise KeyFileError("%s: not a PEM private key" % path) from None
    return checked_size(key, path)


def load_public_key(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        key = serialization.load_pem_public_key(data)
    except ValueError:
        raise KeyFileError("%s: not a PEM public key (BEGIN PUBLIC KEY)" % path) from None
    return checked_size(key, path)


def signature_element(private_key, signed: bytes) -> bytes:
    signature = private_key.sign(signed, padding.PKCS1v15(), hashes.SHA256())
    return SIGNATURE_START + base64.b64encode(signature) + SIGNATURE_END


def split_signed(text: bytes):
    """(signed bytes, signature value, what follows the element) of a reply, or
    None without a whole SIGNATURE element at its end."""
    start = text.rfind(SIGNATURE_START)
    if start < 0:
        return None
    value_start = start + len(SIGNATURE_START)
    end = text.find(SIGNATURE_END, value_start)
    if end < 0:
        return None
    return text[:start], text[value_start:end], text[end + len(SIGNATURE_END):]


def signature_problem(public_key, text: bytes):
    """Why a signed build refuses the reply's signature, or None."""
    return verify(text, [public_key])[1]


def verify(text: bytes, public_keys):
    """(position of the first key that verifies the reply, counted from 1, or
    None; why none does, or None)."""
    parts = split_signed(text)
    if parts is None:
        return None, "no SIGNATURE element at the end of the reply"
    signed, value, after = parts
    if after.strip(TRAILING_ALLOWED):
        return None, "text other than blanks and line breaks follows </SIGNATURE>"
    # The program takes only the one standard form: padded, no line breaks.
    if not value or not _BASE64.fullmatch(value):
        return None, "the SIGNATURE value is not standard base64"
    signature = base64.b64decode(value, validate=True)
    for position, public_key in enumerate(public_keys, 1):
        if len(signature) != (public_key.key_size + 7) // 8:
            continue
        try:
            public_key.verify(signature, signed, padding.PKCS1v15(), hashes.SHA256())
            return position, None
        except InvalidSignature:
            continue
    if len(public_keys) == 1 and len(signature) != (public_keys[0].key_size + 7) // 8:
        return None, "the signature is %d bytes long; the key's are %d" % (
            len(signature), (public_keys[0].key_size + 7) // 8)
    return None, "the signature does not match %s and the signed bytes" % (
        "the key" if len(public_keys) == 1 else "any of the %d keys" % len(public_keys))


def signature_length(private_key) -> int:
    """The bytes signature_element adds for this key."""
    raw = (private_key.key_size + 7) // 8
    return len(SIGNATURE_START) + 4 * ((raw + 2) // 3) + len(SIGNATURE_END)


def now_utc():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def time_text(moment) -> bytes:
    return moment.strftime(EXPIRES_FORMAT).encode("ascii")


def expires_text(days: int, now=None) -> bytes:
    return time_text((now or now_utc()) + datetime.timedelta(days=days))


def parse_expires(value: bytes):
    """The moment an ISSUED or EXPIRES value names, or None when it is malformed."""
    if not _EXPIRES.fullmatch(value):
        return None
    try:
        moment = datetime.datetime.strptime(value.decode("ascii"), EXPIRES_FORMAT)
    except ValueError:
        return None
    return moment.replace(tzinfo=datetime.timezone.utc)
