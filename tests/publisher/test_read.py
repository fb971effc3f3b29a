import base64
import datetime
import hashlib
import json
import shutil
import subprocess
import tempfile
import unittest

import support

from cryptography.hazmat.primitives import serialization

from publisher import signing
from publisher.reader import REPLY_LIMIT, check_files, read_reply

NOW = datetime.datetime(2030, 6, 1, 12, 0, 0, tzinfo=datetime.timezone.utc)
DATA = b"file bytes"
DATA_SHA = hashlib.sha256(DATA).hexdigest().encode()


def element(i, name=None, url=None, dest=b"11", execute=b"0", version=b"0", sha=DATA_SHA,
            size=b"%d" % len(DATA), tag=None):
    tag = tag or b"FILE%d" % i
    fields = [(b"NAME", name or b"f%d.dll" % i), (b"VERSION", version),
              (b"URL", url or b"v4/f%d.dll" % i), (b"DESTDIR", dest), (b"EXCUTE", execute),
              (b"SHA256", sha), (b"SIZE", size)]
    inner = b"".join(b"<%s>%s</%s>" % (t, v, t) for t, v in fields if v is not None)
    return b"<%s>%s</%s>\r\n" % (tag, inner, tag)


def manifest(*elements, count=b"", head=b"", expires=b"2031-01-01T00:00:00Z"):
    """A manifest body; count None leaves FILECOUNT out."""
    count = b"%d" % len(elements) if count == b"" else count
    parts = [b"<UPDATE>\r\n"]
    if count is not None:
        parts.append(b"<FILECOUNT>%s</FILECOUNT>\r\n" % count)
    if expires is not None:
        parts.append(b"<EXPIRES>%s</EXPIRES>\r\n" % expires)
    return b"".join(parts) + head + b"".join(elements) + b"</UPDATE>\r\n"


def signed(body, key=None):
    return body + signing.signature_element(key or support.test_key(), body) + b"\r\n"


def problems(reading):
    return [(p.where, p.refused) for p in reading.problems]


class ReadTest(unittest.TestCase):
    def test_manifests_of_the_tests_read_as_the_program_reads_them(self):
        corpus = support.REPO / "tests" / "fuzz" / "corpus" / "load_server_info"
        sample = read_reply((corpus / "sample").read_bytes())
        self.assertTrue(sample.loaded)
        self.assertEqual([r.name for r in sample.rows], [b"QVKsCore.dll", b"QVKsView.dll",
                                                         b"QVKsAgent.exe", b"QVKsHelp.dll",
                                                         b"TalviqueSvc.exe"])
        self.assertEqual(sample.rows[2].version, b"4, 0, 0, 3")
        escaped = read_reply((corpus / "escaped").read_bytes())
        self.assertEqual((escaped.rows[0].url, escaped.rows[0].dest), (b"x&y", b" 10"))
        missing = read_reply((corpus / "missing_entry").read_bytes())
        self.assertTrue(missing.loaded)
        self.assertEqual([r.present for r in missing.rows], [False, True, False])
        self.assertFalse(read_reply((corpus / "too_many").read_bytes()).loaded)
        self.assertEqual(read_reply((corpus / "empty_count").read_bytes()).rows, [])

    def test_sound_manifest_has_no_problem(self):
        reading = read_reply(manifest(element(0), element(1)))
        self.assertEqual(problems(reading), [])
        self.assertEqual(reading.rows[1].url, b"v4/f1.dll")

    def test_each_problem_is_found(self):
        pad = REPLY_LIMIT - len(manifest(element(0)))
        for label, body, expected in [
            ("reply of 8096 bytes", manifest(element(0), head=b" " * pad), ("reply", True)),
            ("zero byte", manifest(element(0), element(1)).replace(b"<FILE1>", b"\0<FILE1>"),
             [("reply", False), ("UPDATE", True)]),
            ("no UPDATE", b"<FILECOUNT>1</FILECOUNT>" + element(0), ("UPDATE", True)),
            ("no FILECOUNT", manifest(element(0), count=None), ("FILECOUNT", True)),
            ("FILECOUNT not a plain number", manifest(element(0), count=b"1 file"),
             ("FILECOUNT", False)),
            ("FILECOUNT over 127", manifest(count=b"128"), ("FILECOUNT", True)),
            ("FILEn missing", manifest(element(0), element(2), count=b"3"), ("FILE1", False)),
            ("FILEn empty", manifest(element(0), b"<FILE1></FILE1>"), ("FILE1", False)),
            ("element past FILECOUNT", manifest(element(0), element(1), count=b"1"),
             ("FILE1", False)),
            ("device name", manifest(element(0, name=b"COM1")), ("FILE0", True)),
            ("name not CP949", manifest(element(0, name=b"a\xb0")), ("FILE0", True)),
            ("unknown folder", manifest(element(0, dest=b"12")), ("FILE0", True)),
            ("blank in URL", manifest(element(0, url=b"a b.dll")), ("FILE0", True)),
            ("query in URL", manifest(element(0, url=b"a.dll?v=2")), ("FILE0", False)),
            ("EXCUTE neither 0 nor 1", manifest(element(0, execute=b"yes")), ("FILE0", False)),
            ("SHA256 short", manifest(element(0, sha=DATA_SHA[:-1])), ("FILE0", True)),
            ("SHA256 empty", manifest(element(0, sha=b"")), ("FILE0", True)),
            ("SIZE signed", manifest(element(0, size=b"+10")), ("FILE0", True)),
            ("SIZE over 32 bits", manifest(element(0, size=b"4294967296")), ("FILE0", True)),
            ("RUNTIME without SIZE",
             manifest(element(0), head=b"<RUNTIME><SHA256>%s</SHA256></RUNTIME>" % DATA_SHA),
             ("RUNTIME", True)),
            ("RUNTIME empty", manifest(element(0), head=b"<RUNTIME></RUNTIME>"),
             ("RUNTIME", True)),
            ("same local file twice", manifest(element(0), element(1, name=b"F0.DLL")),
             ("FILE1", False)),
        ]:
            with self.subTest(label):
                found = problems(read_reply(body))
                for problem in expected if isinstance(expected, list) else [expected]:
                    self.assertIn(problem, found)
        fits = manifest(element(0), head=b" " * (pad - 1))
        self.assertEqual(problems(read_reply(fits)), [])

    def test_later_element_shadows_an_earlier_number(self):
        elements = [element(i) for i in range(11)]
        # FILE10 stands first, so the lookup of FILE1 finds it.
        reading = read_reply(manifest(elements[10], *elements[:10]))
        self.assertEqual(reading.rows[1].name, b"f10.dll")
        notes = [p.text for p in reading.problems if p.where == "FILE1"]
        self.assertEqual(len(notes), 2, notes)
        self.assertIn("<FILE10>", notes[0])
        self.assertIn("never reads", notes[1])
        in_order = read_reply(manifest(*elements))
        self.assertEqual((in_order.rows[1].name, problems(in_order)), (b"f1.dll", []))

    def test_fields_are_unescaped_three_times(self):
        body = manifest(element(0, url=b"a&amp;amp;amp;b&amp;amp;amp;lt;",
                                version=b"&amp;quot;"))
        row = read_reply(body).rows[0]
        self.assertEqual((row.url, row.version), (b"a&b&lt;", b'"'))


class SignedReadTest(unittest.TestCase):
    def setUp(self):
        self.key = support.test_key()
        self.public = self.key.public_key()
        runtime = b"<RUNTIME><SHA256>%s</SHA256><SIZE>%d</SIZE></RUNTIME>\r\n" % (DATA_SHA,
                                                                               len(DATA))
        self.unsigned = manifest(element(0), element(1), head=runtime)
        self.good = signed(self.unsigned, self.key)

    def read(self, body):
        return read_reply(body, self.public, NOW)

    def test_good_signature(self):
        self.assertEqual(problems(self.read(self.good)), [])

    def test_tampering_is_refused(self):
        signature = signing.split_signed(self.good)[1]
        other = support.test_key(which=1)
        for label, body, where in [
            ("byte flipped in the signed part", self.good.replace(b"f1.dll", b"f2.dll", 1),
             "SIGNATURE"),
            ("byte flipped in the signature",
             self.good.replace(signature, signature[:10] + bytes([signature[10] ^ 1])
                               + signature[11:]), "SIGNATURE"),
            ("signature stripped", self.unsigned, "SIGNATURE"),
            ("other key", signed(self.unsigned, other), "SIGNATURE"),
            ("text after the signature", self.good + b"<X/>", "SIGNATURE"),
            ("wrong length", self.good.replace(signature, signature[:-8] + b"AAAA"), "SIGNATURE"),
            ("line break in base64", self.good.replace(signature, signature[:64] + b"\n"
                                                       + signature[64:]), "SIGNATURE"),
            ("signature empty", self.unsigned + b"<SIGNATURE></SIGNATURE>", "SIGNATURE"),
            ("EXPIRES past", signed(self.unsigned.replace(b"2031-01-01", b"2030-05-31")),
             "EXPIRES"),
            ("EXPIRES malformed", signed(self.unsigned.replace(b"2031-01-01", b"2031-02-30")),
             "EXPIRES"),
            ("EXPIRES missing", signed(self.unsigned.replace(b"<EXPIRES>", b"<X>")
                                       .replace(b"</EXPIRES>", b"</X>")), "EXPIRES"),
            ("entry without SHA256", signed(manifest(element(0, sha=None))), "FILE0"),
            ("entry without SIZE", signed(manifest(element(0, size=None))), "FILE0"),
        ]:
            with self.subTest(label):
                reading = self.read(body)
                self.assertFalse(reading.loaded)
                self.assertIn((where, True), problems(reading))

    def test_entries_without_digests_pass_an_unsigned_build(self):
        body = manifest(element(0, sha=None, size=None), expires=None)
        self.assertEqual(problems(read_reply(body)), [])
        self.assertIn(("RUNTIME", False), problems(self.read(signed(body))))

    def test_openssl_verifies_what_the_tool_signs(self):
        if not shutil.which("openssl"):
            self.skipTest("no openssl command")
        signed_part, value, _ = signing.split_signed(self.good)
        with tempfile.TemporaryDirectory() as folder:
            files = {"pub.pem": self.public.public_bytes(
                serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo),
                "sig": base64.b64decode(value), "data": signed_part}
            for name, data in files.items():
                with open("%s/%s" % (folder, name), "wb") as f:
                    f.write(data)
            result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", "pub.pem",
                                     "-signature", "sig", "data"], cwd=folder,
                                    capture_output=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class FilesTest(support.TempDirTest):
    def test_files_compared_with_the_manifest(self):
        self.write("root/v4/f0.dll", DATA)
        self.write("root/v4/f1.dll", DATA.upper())
        self.write("root/v4/f2.dll", DATA + b"!")
        self.write("root/v4/f4.dll", DATA)
        self.write("root/v4/f5.dll", DATA)
        self.write("root/ks_vcredist_x86.exe", b"other")
        runtime = b"<RUNTIME><SHA256>%s</SHA256><SIZE>%d</SIZE></RUNTIME>" % (DATA_SHA, len(DATA))
        body = manifest(element(0), element(1), element(2), element(3),
                        element(4, version=b"1, 0, 0, 1"), element(5, version=b"1, 0, 0, 0"),
                        head=runtime)
        reading = read_reply(body)
        check_files(reading, self.dir / "root")
        found = {(p.where, p.text.split()[0]) for p in reading.problems}
        self.assertEqual(found, {("FILE1", "SHA256"), ("FILE2", "SIZE"), ("FILE2", "SHA256"),
                                 ("FILE3", "no"), ("FILE4", "VERSION"), ("RUNTIME", "SIZE"),
                                 ("RUNTIME", "SHA256")})


class CheckCommandTest(support.TempDirTest):
    def test_output_and_exit_codes(self):
        good = self.write("good.ini", manifest(element(0, url=b"a&amp;amp;amp;b.dll")))
        code, out, _ = support.run("check", good)
        self.assertEqual(code, 0)
        lines = out.splitlines()
        self.assertEqual(lines[0].split(), ["row", "NAME", "VERSION", "URL", "DESTDIR", "EXCUTE",
                                            "SHA256", "SIZE"])
        self.assertEqual(lines[1].split()[:4], ["0", '"f0.dll"', '"0"', '"a&b.dll"'])
        self.assertIn("loads this manifest: 1 rows", out)

        bad = self.write("bad.ini", manifest(element(0, name=b"nul.dll"), count=b"2"))
        code, out, _ = support.run("check", bad)
        self.assertEqual(code, 1)
        self.assertIn("refuses this manifest", out)
        self.assertIn('FILE0: NAME "nul.dll" is a reserved device name (the program refuses',
                      out)
        self.assertIn("FILE1: missing", out)

        code, out, _ = support.run("check", bad, "--json")
        reading = json.loads(out)
        self.assertEqual((reading["loaded"], reading["count"], reading["rows"][0]["name"]),
                         (False, 2, "nul.dll"))

        for argv in [("check",), ("check", self.dir / "none.ini"),
                     ("check", good, "--key", good), ("check", good, "--root", self.dir / "x"),
                     ("frobnicate",)]:
            with self.subTest(argv=argv):
                self.assertEqual(support.run(*argv)[0], 2)


if __name__ == "__main__":
    unittest.main()


SIGNED_NAME = "Kestrionv4vista.signed.ini"


def signed_manifest(name=b"Kestrionv4vista.signed.ini", issued=b"2030-05-20T00:00:00Z",
                    expires=b"2030-07-01T00:00:00Z", pad=0, key=None):
    head = b""
    if name is not None:
        head += b"<MANIFEST>%s</MANIFEST>\r\n" % name
    if issued is not None:
        head += b"<ISSUED>%s</ISSUED>\r\n" % issued
    runtime = b"<RUNTIME><SHA256>%s</SHA256><SIZE>%d</SIZE></RUNTIME>\r\n" % (DATA_SHA, len(DATA))
    body = manifest(element(0), expires=expires, head=runtime + b" " * pad)
    return signed(body.replace(b"<UPDATE>\r\n", b"<UPDATE>\r\n" + head, 1), key)


class SignedNameTest(unittest.TestCase):
    """The rules of a build that fetches its own signed manifest."""

    def read(self, body, requested=SIGNED_NAME, keys=None):
        keys = keys if keys is not None else [support.test_key().public_key()]
        return read_reply(body, keys, NOW, requested=requested)

    def test_each_rule(self):
        fill = 65535 - len(signed_manifest())
        for label, body, refused in [
            ("sound", signed_manifest(), []),
            ("ISSUED missing", signed_manifest(issued=None), ["ISSUED"]),
            ("ISSUED malformed", signed_manifest(issued=b"2030-05-20 00:00:00Z"), ["ISSUED"]),
            ("MANIFEST missing", signed_manifest(name=None), ["MANIFEST"]),
            ("MANIFEST of the other manifest", signed_manifest(name=b"Kestrionv4xp.signed.ini"),
             ["MANIFEST"]),
            ("MANIFEST in other case", signed_manifest(name=b"kestrionv4vista.signed.ini"),
             ["MANIFEST"]),
            ("MANIFEST of the legacy name", signed_manifest(name=b"Kestrionv4vista.ini"),
             ["MANIFEST"]),
            ("EXPIRES before ISSUED", signed_manifest(issued=b"2030-07-01T00:00:01Z"),
             ["EXPIRES"]),
            ("60 days", signed_manifest(issued=b"2030-05-02T00:00:00Z"), []),
            ("60 days and a second", signed_manifest(issued=b"2030-05-01T23:59:59Z"),
             ["EXPIRES"]),
            ("65,535 bytes", signed_manifest(pad=fill), []),
            ("65,536 bytes", signed_manifest(pad=fill + 1), ["reply"]),
        ]:
            with self.subTest(label):
                reading = self.read(body)
                self.assertEqual([p.where for p in reading.problems if p.refused], refused)
                self.assertEqual(reading.loaded, not refused)
        self.assertEqual(len(signed_manifest(pad=fill)), 65535)

    def test_a_legacy_name_is_read_as_the_builds_in_the_field_read_it(self):
        # Programs with a key that fetch the legacy name need no ISSUED or MANIFEST,
        # and take fewer bytes.
        plain = signed_manifest(name=None, issued=None)
        self.assertEqual(problems(self.read(plain, requested=None)), [])
        large = signed_manifest(pad=9000)
        self.assertEqual(problems(self.read(large)), [])
        self.assertIn(("reply", True), problems(self.read(large, requested=None)))

    def test_any_trusted_key_verifies_and_is_named_by_position(self):
        first, second = (support.test_key(which=i).public_key() for i in (0, 1))
        body = signed_manifest(key=support.test_key(which=1))
        for keys, position in [([first, second], 2), ([second], 1), ([first], None)]:
            with self.subTest(keys=len(keys), position=position):
                reading = self.read(body, keys=keys)
                self.assertEqual(reading.key_position, position)
                self.assertEqual(reading.loaded, position is not None)

    def test_without_a_key_a_signed_name_is_still_held_to_its_rules(self):
        for label, body, found in [
            ("sound", signed_manifest(), []),
            ("expired", signed_manifest(expires=b"2030-05-31T00:00:00Z"), [("EXPIRES", True)]),
            ("not signed", signing.split_signed(signed_manifest())[0], [("SIGNATURE", True)]),
            ("other name", signed_manifest(name=b"x.signed.ini"), [("MANIFEST", True)]),
        ]:
            with self.subTest(label):
                reading = self.read(body, keys=[])
                self.assertEqual(problems(reading), found)
                self.assertEqual(reading.key_position, None)

    def test_an_unsigned_build_is_told_about_expiry_but_loads(self):
        reading = read_reply(signed(manifest(element(0), expires=b"2030-05-31T00:00:00Z")),
                             now=NOW)
        self.assertEqual(problems(reading), [("EXPIRES", False)])
        self.assertIn("programs built with a key refuse it", reading.problems[0].text)
