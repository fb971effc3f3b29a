"""Shared pieces of the publisher's tests."""

import contextlib
import csv
import io
import os
import pathlib
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO))

from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402

from publisher import cli  # noqa: E402

# The version fixtures of the win32 tree (tests/fixtures/CMakeLists.txt).
FIXTURES = pathlib.Path(os.environ.get("QV_FIXTURE_DIR", REPO / "build" / "win32" / "fixtures"))


def fixture(name):
    path = FIXTURES / name
    if not path.is_file():
        raise unittest.SkipTest("%s is missing: build the win32 tree (scripts/build win32) "
                                "or point QV_FIXTURE_DIR at its fixtures" % path)
    return path


_keys = {}


def test_key(bits=2048, which=0):
    """An RSA key made once per run: key generation is slow."""
    if (bits, which) not in _keys:
        _keys[bits, which] = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    return _keys[bits, which]


COLUMNS = ("NAME", "URL", "DESTDIR", "EXCUTE", "VERSION")


def csv_text(rows, header=COLUMNS):
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    return buffer.getvalue()


def private_pem(key, passphrase=None):
    return key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.BestAvailableEncryption(passphrase) if passphrase
        else serialization.NoEncryption())


def public_pem(key):
    return key.public_key().public_bytes(serialization.Encoding.PEM,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)


def run(*argv):
    """(exit code, stdout, stderr) of scripts/publish with argv."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = cli.main([str(a) for a in argv])
        except SystemExit as e:
            code = e.code
    return code, out.getvalue(), err.getvalue()


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self._temp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self._temp.name)
        self.addCleanup(self._temp.cleanup)

    def write(self, relative, data):
        path = self.dir / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def write_list(self, rows, name="list.csv", header=COLUMNS):
        return self.write(name, csv_text(rows, header))
