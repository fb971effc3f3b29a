"""Manifests as a publisher signs them: the digests and sizes of the files,
an expiry, and the signature over everything before it, made with the
checked-in test keys."""
import base64
import datetime
import hashlib
import re

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

from harness import ROOT

KEYS = ROOT / "tests" / "fixtures" / "keys"


def private_key(name="a"):
    data = (KEYS / ("test-manifest-%s.key.pem" % name)).read_bytes()
    return serialization.load_pem_private_key(data, password=None)


def published(data):
    """The SHA256 and SIZE elements that vouch for data."""
    return "<SHA256>%s</SHA256><SIZE>%d</SIZE>" % (hashlib.sha256(data).hexdigest(), len(data))


def expires(days=30):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=days)
    return "<EXPIRES>%s</EXPIRES>" % moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def signature(signed_part, key="a"):
    raw = private_key(key).sign(signed_part, padding.PKCS1v15(), hashes.SHA256())
    return b"<SIGNATURE>" + base64.b64encode(raw) + b"</SIGNATURE>"


def sign(body, key="a"):
    """body (bytes) followed by its signature element and a line end."""
    return body + signature(body, key) + b"\r\n"


def with_statements(manifest, files, runtime=None, days=30):
    """The manifest text with each FILEn holding the digest and size of
    files[name] (name as in its NAME element), an EXPIRES and, when given,
    a RUNTIME statement of the runtime package's bytes."""
    def add(match):
        block = match.group(0)
        name = re.search(r"<NAME>(.*?)</NAME>", block).group(1)
        close = block.rindex("</FILE")
        return block[:close] + published(files[name]) + block[close:]
    text = re.sub(r"<FILE(\d+)>.*?</FILE\1>", add, manifest, flags=re.S)
    head = expires(days) + (("<RUNTIME>%s</RUNTIME>" % published(runtime)) if runtime else "")
    return text.replace("<UPDATE>", "<UPDATE>" + head, 1)
