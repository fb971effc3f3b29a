"""Pieces of manifests as a publisher signs them, for the cases the
publisher's tool would never write: expiries of any date, and signatures by
the checked-in test keys over any bytes."""
import base64
import datetime
import hashlib

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

from harness import ROOT

KEYS = ROOT / "tests" / "fixtures" / "keys"


def private_key(name="a"):
    data = (KEYS / ("test-manifest-%s.key.pem" % name)).read_bytes()
    return serialization.load_pem_private_key(data, password=None)


def fingerprint(name="a"):
    """A test key as the program records it and configuring prints it."""
    der = private_key(name).public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return "SHA256:" + hashlib.sha256(der).hexdigest()


def published(data):
    """The SHA256 and SIZE elements that vouch for data."""
    return "<SHA256>%s</SHA256><SIZE>%d</SIZE>" % (hashlib.sha256(data).hexdigest(), len(data))


def published_file(path):
    """published() of a file read in pieces, so that a large one is never
    held in memory (a process forked afterwards would count it as its own)."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return "<SHA256>%s</SHA256><SIZE>%d</SIZE>" % (digest.hexdigest(), path.stat().st_size)


def stamp(days=0, seconds=0):
    """A moment relative to now, as manifests write it."""
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=days,
                                                                               seconds=seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def expires(days=30):
    return "<EXPIRES>%s</EXPIRES>" % stamp(days)


def identity(name="Kestrionv4vista.signed.ini", issued=None):
    """The statements of which manifest this is and when it was signed (a
    minute ago unless issued is given)."""
    return "<MANIFEST>%s</MANIFEST><ISSUED>%s</ISSUED>" % (name, issued or stamp(seconds=-60))


def signature(signed_part, key="a"):
    raw = private_key(key).sign(signed_part, padding.PKCS1v15(), hashes.SHA256())
    return b"<SIGNATURE>" + base64.b64encode(raw) + b"</SIGNATURE>"


def sign(body, key="a"):
    """body (bytes) followed by its signature element and a line end."""
    return body + signature(body, key) + b"\r\n"
