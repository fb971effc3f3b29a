"""The publisher's reader and the program's own parsing must never disagree:
both read every manifest of the test corpora, the fuzz seeds and a set of
generated ones (entities at every depth, shadowed elements, counts and
sizes at their limits, signed replies good and bad), and must build the same
table, or both refuse it."""
import base64
import datetime
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO))

from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding  # noqa: E402

from publisher.reader import read_reply  # noqa: E402

TABLE = os.environ.get("QV_MANIFEST_TABLE", str(REPO / "build" / "native" / "tests" / "parity" /
                                                "manifest_table"))
KEYS = REPO / "tests" / "fixtures" / "keys"
NOW = datetime.datetime(2027, 1, 15, 8, 0, 0, tzinfo=datetime.timezone.utc)
SHA = hashlib.sha256(b"x").hexdigest()


def entry(i, name=b"a.dll", url=b"v4/a.dll", extra=b"", dest=b"11", version=b"0"):
    return (b"<FILE%d><NAME>%s</NAME><VERSION>%s</VERSION><URL>%s</URL><DESTDIR>%s</DESTDIR>"
            b"<EXCUTE>1</EXCUTE>%s</FILE%d>" % (i, name, version, url, dest, extra, i))


def manifest(body, count=None, head=b""):
    return b"<UPDATE>%s<FILECOUNT>%s</FILECOUNT>%s</UPDATE>" % (
        head, b"%d" % count if isinstance(count, int) else count, body)


def published(sha=SHA.encode(), size=b"1"):
    return b"<SHA256>%s</SHA256><SIZE>%s</SIZE>" % (sha, size)


def sign(body, key="a"):
    private = serialization.load_pem_private_key(
        (KEYS / ("test-manifest-%s.key.pem" % key)).read_bytes(), password=None)
    raw = private.sign(body, padding.PKCS1v15(), hashes.SHA256())
    return body + b"<SIGNATURE>" + base64.b64encode(raw) + b"</SIGNATURE>\r\n"


def generated():
    """Replies that probe each rule the two readers share."""
    cases = {}
    for depth in range(1, 5):
        for entity in (b"&lt;", b"&gt;", b"&amp;", b"&quot;"):
            wrapped = entity
            for _ in range(depth - 1):
                wrapped = wrapped.replace(b"&", b"&amp;")
            cases["url entity %s depth %d" % (entity.decode(), depth)] = manifest(
                entry(0, url=b"x" + wrapped + b"y"), 1)
            cases["count entity %s depth %d" % (entity.decode(), depth)] = manifest(
                entry(0), b"1" + wrapped)
    cases["FILE10 before FILE1"] = manifest(entry(0) + entry(10, b"ten.dll") + entry(1, b"b.dll"), 2)
    cases["missing entry"] = manifest(entry(0), 3)
    cases["empty entry"] = manifest(entry(0) + b"<FILE1></FILE1>", 2)
    cases["count with blanks and sign"] = manifest(entry(0), b" +1x")
    cases["negative count"] = manifest(entry(0), b"-3")
    for count in (126, 127, 128):
        terse = b"".join(b"<FILE%d><NAME>f%d</NAME><DESTDIR>11</DESTDIR></FILE%d>" % (i, i, i)
                         for i in range(count))
        cases["count %d" % count] = manifest(terse, count)
    core = manifest(entry(0), 1)
    for size in (8094, 8095, 8096, 8097):
        cases["reply of %d bytes" % size] = core.replace(b"<UPDATE>", b"<UPDATE>" +
                                                         b" " * (size - len(core)))
    for what, name in {"hangul": b"\xb0\xa1.dll", "no character": b"\xb0\x30.dll",
                       "lone lead": b"a\xb0", "device": b"nul.dll", "batch": b"QVKSv4Update.bat.",
                       "superscript port": b"COM\xa9\xf7.x", "superscript four": b"COM\xa9\xf9",
                       "dots": b"..", "blank": b"a b"}.items():
        cases["name " + what] = manifest(entry(0, name), 1)
    for what, extra in {"digest": published(), "upper digest": published(SHA.upper().encode()),
                        "short digest": published(SHA[1:].encode()),
                        "empty size": published(size=b""), "big size": published(size=b"4294967296"),
                        "only size": b"<SIZE>5</SIZE>"}.items():
        cases["entry " + what] = manifest(entry(0, extra=extra), 1)
    cases["runtime"] = manifest(entry(0), 1, head=b"<RUNTIME>%s</RUNTIME>" % published())
    cases["runtime without size"] = manifest(entry(0), 1, head=b"<RUNTIME><SHA256>%s</SHA256>"
                                             b"</RUNTIME>" % SHA.encode())
    cases["zero byte"] = manifest(entry(0), 1) + b"\0<FILECOUNT>9</FILECOUNT>"
    return cases


SIGNED_NAME = b"Kestrionv4vista.signed.ini"


def signed_head(name=SIGNED_NAME, issued=b"2027-01-10T00:00:00Z",
                expires=b"2027-02-01T00:00:00Z"):
    """MANIFEST, ISSUED and EXPIRES as the tool writes them, right after UPDATE; None
    leaves one out."""
    return b"".join(b"<%s>%s</%s>" % (tag, value, tag) for tag, value in
                    ((b"MANIFEST", name), (b"ISSUED", issued), (b"EXPIRES", expires))
                    if value is not None)


def signed_cases():
    expires = b"<EXPIRES>2027-02-01T00:00:00Z</EXPIRES>"
    good = manifest(entry(0, extra=published()), 1, head=signed_head(expires=None) + expires)
    cases = {
        "signed": sign(good),
        "other key": sign(good, "b"),
        "unsigned": good,
        "tampered": sign(good).replace(b"a.dll", b"b.dll", 1),
        "trailing": sign(good) + b"x",
        "expired": sign(good.replace(b"2027-02-01", b"2027-01-01")),
        "no expiry": sign(good.replace(expires, b"")),
        "entry without digest": sign(manifest(entry(0), 1, head=expires)),
        "zero byte in the signed part": sign(good + b"\0" + entry(1)),
    }
    return cases


def signed_element_cases():
    """(reply, whether a build trusting key a that asked for SIGNED_NAME loads it)."""
    def body(head, pad=b""):
        return manifest(entry(0, extra=published()), 1, head=head + pad)
    good = body(signed_head())
    fill = 65535 - len(sign(good))
    return {
        "sound": (sign(good), True),
        "ISSUED missing": (sign(body(signed_head(issued=None))), False),
        "ISSUED malformed": (sign(body(signed_head(issued=b"2027-01-10T00:00:00"))), False),
        "ISSUED a day that is not": (sign(body(signed_head(issued=b"2027-01-32T00:00:00Z"))),
                                     False),
        "MANIFEST missing": (sign(body(signed_head(name=None))), False),
        "MANIFEST of the XP manifest": (sign(body(signed_head(name=b"Kestrionv4xp.signed.ini"))),
                                        False),
        "MANIFEST in other case": (sign(body(signed_head(name=SIGNED_NAME.lower()))), False),
        "MANIFEST of the legacy name": (sign(body(signed_head(name=b"Kestrionv4vista.ini"))),
                                        False),
        "MANIFEST with a trailing blank": (sign(body(signed_head(name=SIGNED_NAME + b" "))),
                                           False),
        "ISSUED with a leading blank": (sign(body(signed_head(issued=b" 2027-01-10T00:00:00Z"))),
                                        False),
        "MANIFEST after the entries": (sign(manifest(entry(0, extra=published()) +
                                                     b"<MANIFEST>%s</MANIFEST>" % SIGNED_NAME, 1,
                                                     head=signed_head(name=None))), True),
        "MANIFEST inside an entry": (sign(manifest(entry(
            0, extra=published() + b"<MANIFEST>%s</MANIFEST>" % SIGNED_NAME), 1,
            head=signed_head(name=None))), True),
        "MANIFEST shadowed by a longer tag": (sign(body(b"<MANIFESTX>x</MANIFESTX>" +
                                                        signed_head())), False),
        "EXPIRES before ISSUED": (sign(body(signed_head(issued=b"2027-02-01T00:00:01Z"))), False),
        "EXPIRES equal to ISSUED": (sign(body(signed_head(issued=b"2027-02-01T00:00:00Z"))),
                                    True),
        "60 days": (sign(body(signed_head(issued=b"2027-01-10T00:00:00Z",
                                          expires=b"2027-03-11T00:00:00Z"))), True),
        "60 days and a second": (sign(body(signed_head(issued=b"2027-01-10T00:00:00Z",
                                                       expires=b"2027-03-11T00:00:01Z"))), False),
        "EXPIRES past": (sign(body(signed_head(expires=b"2027-01-15T07:59:59Z"))), False),
        "a reply of 65,535 bytes": (sign(body(signed_head(), b" " * fill)), True),
        "a reply of 65,536 bytes": (sign(body(signed_head(), b" " * (fill + 1))), False),
        "signed with key b": (sign(good, "b"), False),
    }


def packed_cases():
    """(reply, whether a build trusting key a loads it) for PACKED, which only
    such builds read."""
    sha = b"b" * 64
    good = b"<URL>a.dll.gz</URL><SIZE>7</SIZE><SHA256>%s</SHA256>" % sha

    def reply(row_extra, row=None):
        row = row if row is not None else entry(0, extra=published() + row_extra)
        return sign(manifest(row, 1, head=signed_head()))
    cases = {
        "sound": (reply(b"<PACKED>%s</PACKED>" % good), True),
        "blanks after it": (reply(b"<PACKED>%s</PACKED>\r\n" % good), True),
        "escaped four times": (reply(b"<PACKED><URL>a&amp;amp;amp;amp;b.gz</URL><SIZE>7</SIZE>"
                                     b"<SHA256>%s</SHA256></PACKED>" % sha), True),
        "not last": (reply(b"<PACKED>%s</PACKED><X>1</X>" % good), False),
        "not closed": (reply(b"<PACKED>%s" % good), False),
        "no URL": (reply(b"<PACKED><SIZE>7</SIZE><SHA256>%s</SHA256></PACKED>" % sha), False),
        "blank in the URL": (reply(b"<PACKED><URL>a b.gz</URL><SIZE>7</SIZE><SHA256>%s</SHA256>"
                                   b"</PACKED>" % sha), False),
        "SIZE of 4 GiB": (reply(b"<PACKED><URL>a.gz</URL><SIZE>4294967296</SIZE>"
                                b"<SHA256>%s</SHA256></PACKED>" % sha), False),
        "short SHA256": (reply(b"<PACKED><URL>a.gz</URL><SIZE>7</SIZE><SHA256>%s</SHA256>"
                               b"</PACKED>" % sha[1:]), False),
        "the row's URL only inside it": (reply(b"", row=(
            b"<FILE0><NAME>a.dll</NAME><DESTDIR>11</DESTDIR>%s<PACKED>%s</PACKED></FILE0>" % (
                published(), good))), False),
        "the row's URL closed inside it": (reply(b"", row=(
            b"<FILE0><NAME>a.dll</NAME><DESTDIR>11</DESTDIR><URL>a.dll%s<PACKED>%s</PACKED>"
            b"</FILE0>" % (published(), good))), False),
    }
    return cases


def fuzzed(seed_texts, count=200):
    """Deterministic splices of the corpus, for the corners nobody wrote down."""
    rng = random.Random(2026)
    pieces = [t[i:i + rng.randint(1, 40)] for t in seed_texts for i in range(0, len(t), 17)]
    cases = {}
    for n in range(count):
        text = b"<UPDATE><FILECOUNT>%d</FILECOUNT>" % rng.randint(0, 4)
        text += b"".join(rng.choice(pieces) for _ in range(rng.randint(1, 12))) + b"</UPDATE>"
        cases["splice %d" % n] = text
    return cases


def tool_table(body, keys=(), name=None):
    """The reading of a build trusting keys (oldest first) that asked for
    name, which the command defaults as the program does."""
    public = [serialization.load_pem_public_key(
        (KEYS / ("test-manifest-%s.pub.pem" % key)).read_bytes()) for key in keys]
    requested = (name or SIGNED_NAME.decode()) if keys else None
    reading = read_reply(body, public_key=public or None, now=NOW, requested=requested)
    if not reading.loaded:
        return {"loaded": False}
    text = lambda b: b.decode("latin-1")  # noqa: E731
    size = lambda b: int(b) if b else -1  # noqa: E731
    return {
        "loaded": True, "count": reading.count,
        "rows": [{"name": text(r.name), "version": text(r.version), "url": text(r.url),
                  "dest": text(r.dest), "execute": text(r.execute),
                  "sha256": text(r.sha256).lower(), "size": size(r.size),
                  "packed": [text(r.packed_url), size(r.packed_size),
                             text(r.packed_sha256).lower()] if keys and r.packed_url is not None
                  else ["", -1, ""]}
                 for r in reading.rows],
        "runtime": {"sha256": text(reading.runtime_sha256).lower(),
                    "size": size(reading.runtime_size)},
    }


class ParityTest(unittest.TestCase):
    def tables(self, cases, keys=(), name=None):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for i, body in enumerate(cases.values()):
                path = os.path.join(folder, "%d.ini" % i)
                Path(path).write_bytes(body)
                paths.append(path)
            args = [TABLE, "--now", str(int(NOW.timestamp()))]
            for key in keys:
                args += ["--key", str(KEYS / ("test-manifest-%s.pub.pem" % key))]
            if name:
                args += ["--name", name]
            out = subprocess.run(args + paths, check=True, capture_output=True).stdout
        return [json.loads(line) for line in out.decode().splitlines()]

    def assertSameReading(self, cases, keys=(), name=None):
        self.assertTrue(cases)
        for (what, body), program in zip(cases.items(), self.tables(cases, keys, name)):
            with self.subTest(what):
                self.assertEqual(tool_table(body, keys, name), program)

    def corpus(self):
        files = sorted((REPO / "tests" / "server" / "sample").rglob("*.ini")) + sorted(
            (REPO / "tests" / "fuzz" / "corpus").rglob("*"))
        return {str(p.relative_to(REPO)): p.read_bytes() for p in files if p.is_file()}

    def test_corpora_and_fuzz_seeds(self):
        self.assertSameReading(self.corpus())

    def test_generated_manifests(self):
        self.assertSameReading(generated())

    def test_spliced_manifests(self):
        self.assertSameReading(fuzzed(list(self.corpus().values()) + list(generated().values())))

    def test_signed_replies(self):
        self.assertSameReading(signed_cases(), keys=["a"])
        self.assertSameReading(signed_cases())

    def test_packed_elements(self):
        cases = {what: body for what, (body, _) in packed_cases().items()}
        self.assertSameReading(cases, keys=["a"])
        # Programs without a key never read PACKED.
        self.assertSameReading(cases)

    def test_signed_elements(self):
        cases = {what: body for what, (body, _) in signed_element_cases().items()}
        self.assertSameReading(cases, keys=["a"])
        self.assertSameReading(cases, keys=["b", "a"])
        self.assertSameReading(cases, keys=["a"], name="Kestrionv4xp.signed.ini")
        # Programs without a key read the legacy name, whatever it holds.
        self.assertSameReading(cases)


class ToolSideTest(unittest.TestCase):
    """The reader's side of the generated cases, which holds without the
    program's command."""

    def test_packed_elements_read_as_intended(self):
        for what, (body, loaded) in packed_cases().items():
            with self.subTest(what):
                self.assertEqual(tool_table(body, ["a"])["loaded"], loaded)

    def test_signed_elements_read_as_intended(self):
        for what, (body, loaded) in signed_element_cases().items():
            with self.subTest(what):
                self.assertEqual(tool_table(body, ["a"])["loaded"], loaded)
                # Trusting key b as well changes only what key b signed.
                self.assertEqual(tool_table(body, ["b", "a"])["loaded"],
                                 loaded or what == "signed with key b")
                self.assertEqual(tool_table(body, ["a"], "Kestrionv4xp.signed.ini")["loaded"],
                                 what == "MANIFEST of the XP manifest")
                # The legacy limit holds for programs without a key.
                self.assertEqual(tool_table(body)["loaded"], "65,53" not in what)


if __name__ == "__main__":
    unittest.main()
