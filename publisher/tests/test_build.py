import datetime
import hashlib
import unittest

import support

from cryptography.hazmat.primitives import serialization

from publisher import signing
from publisher.reader import read_reply

PLAIN = b"not a program"


class BuildTest(support.TempDirTest):
    def build(self, rows, *options, files=None):
        for url in files if files is not None else [r[1] for r in rows]:
            self.write("root/" + url, PLAIN)
        listing = self.write_list(rows)
        return support.run("build", "--root", self.dir / "root", "--list", listing,
                           "--out", self.dir / "out.ini", *options)

    def test_values_reach_the_program_as_listed(self):
        rows = [
            ["\ud55c\uae00.dll", "v4/sub/a&b.dll", '11 <a>&amp;&lt;"&gt;&', "1", "auto"],
            ["b.dll", "v4/b.dll", "10", "0", "0"],
        ]
        self.write("root/ks_vcredist_x86.exe", b"runtime")
        code, out, err = self.build(rows)
        self.assertEqual(code, 0, err)
        reading = read_reply((self.dir / "out.ini").read_bytes())
        self.assertEqual(reading.problems, [])
        got = [[r.name.decode("cp949"), r.url.decode(), r.dest.decode(), r.execute.decode(),
                 r.version.decode()] for r in reading.rows]
        self.assertEqual(got, [rows[0][:4] + ["1, 0, 0, 0"], rows[1]])
        self.assertEqual(reading.rows[0].sha256.decode(), hashlib.sha256(PLAIN).hexdigest())
        self.assertEqual(reading.rows[0].size, b"%d" % len(PLAIN))
        self.assertEqual(reading.runtime_sha256.decode(), hashlib.sha256(b"runtime").hexdigest())
        self.assertEqual(support.run("check", self.dir / "out.ini", "--root",
                                     self.dir / "root")[0], 0)

    def test_signed_build_passes_a_signed_check(self):
        key = support.test_key()
        private = self.write("k.key.pem", key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption()))
        public = self.write("k.pub.pem", key.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
        code, _, err = self.build([["a.dll", "a.dll", "11", "0", "0"]],
                                  "--key", private, "--valid-days", "7")
        self.assertEqual(code, 0, err)
        body = (self.dir / "out.ini").read_bytes()
        reading = read_reply(body, key.public_key())
        self.assertEqual(reading.problems[0].where, "RUNTIME")  # none in the folder
        self.assertEqual(len(reading.problems), 1)
        expires = signing.parse_expires(reading.expires)
        in_a_week = signing.now_utc() + datetime.timedelta(days=7)
        self.assertLess(abs((expires - in_a_week).total_seconds()), 60)
        code, out, _ = support.run("check", self.dir / "out.ini", "--key", public)
        self.assertEqual(code, 1)  # only for the runtime package
        self.write("root/ks_vcredist_x86.exe", b"runtime")
        self.assertEqual(self.build([["a.dll", "a.dll", "11", "0", "0"]], "--key", private)[0], 0)
        self.assertEqual(support.run("check", self.dir / "out.ini", "--key", public,
                                     "--root", self.dir / "root")[0], 0)

    def test_refusals_name_the_line_and_write_nothing(self):
        ok = ["a.dll", "a.dll", "11", "0", "0"]
        many = [["f%d.dll" % i, "f%d.dll" % i, "11", "0", "0"] for i in range(128)]
        for label, rows, files, reason in [
            ("missing file", [ok, ["b.dll", "b.dll", "11", "0", "0"]], ["a.dll"],
             "line 3 (FILE1 \"b.dll\"): no file"),
            ("device name", [["COM1", "a.dll", "11", "0", "0"]], None, "reserved device"),
            ("batch file", [["QVKSv4Update.bat", "a.dll", "11", "0", "0"]], None,
             "update batch file"),
            ("blank in name", [["a b.dll", "a.dll", "11", "0", "0"]], None, "may hold only"),
            ("name not in CP949", [["\U0001f600.dll", "a.dll", "11", "0", "0"]], None,
             "CP949 cannot write"),
            ("unknown folder", [["a.dll", "a.dll", "12", "0", "0"]], None, "DESTDIR \"12\""),
            ("blank in URL", [["a.dll", "a b.dll", "11", "0", "0"]], None, "blank"),
            ("dot segment", [["a.dll", "../a.dll", "11", "0", "0"]], ["a.dll"], "'..'"),
            ("query", [["a.dll", "a.dll?v=2", "11", "0", "0"]], ["a.dll"], "plain path"),
            ("&quot; in a value", [["a.dll", "a.dll", "11&quot;", "0", "0"]], None, "&quot;"),
            ("zero byte", [["a.dll", "a.dll", "11\0", "0", "0"]], None, "zero byte"),
            ("EXCUTE", [["a.dll", "a.dll", "11", "yes", "0"]], None, "EXCUTE \"yes\""),
            ("VERSION not the file's", [["a.dll", "a.dll", "11", "0", "1, 0, 0, 1"]], None,
             "the file's version is \"1, 0, 0, 0\""),
            ("same local file", [ok, ["A.DLL", "b.dll", "11", "0", "0"]], None,
             "line 3: the same local file as line 2"),
            ("128 rows", many, None, "at most 127"),
            ("too large", many[:40], None, "fewer than 8096"),
            ("short row", [["a.dll", "a.dll", "11", "0"]], ["a.dll"], "line 2: 4 fields"),
            ("no rows", [], [], "names no files"),
        ]:
            with self.subTest(label):
                out = self.write("out.ini", b"previous")
                code, _, err = self.build(rows, files=files)
                self.assertEqual(code, 1, err)
                self.assertIn(reason, err)
                self.assertEqual(out.read_bytes(), b"previous")
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                                 ["list.csv", "out.ini", "root"])

    def test_wrong_header_is_refused(self):
        self.write("root/a.dll", PLAIN)
        listing = self.write_list([["a.dll", "a.dll", "11", "0", "0"]],
                                  header=("NAME", "URL", "DESTDIR", "VERSION", "EXCUTE"))
        code, _, err = support.run("build", "--root", self.dir / "root", "--list", listing,
                                   "--out", self.dir / "out.ini")
        self.assertEqual(code, 1)
        self.assertIn("NAME,URL,DESTDIR,EXCUTE,VERSION", err)

    def test_bad_usage(self):
        self.write("root/a.dll", PLAIN)
        listing = self.write_list([["a.dll", "a.dll", "11", "0", "0"]])
        root, out = self.dir / "root", self.dir / "out.ini"
        for argv in [("build", "--root", root, "--list", listing),
                     ("build", "--root", self.dir / "none", "--list", listing, "--out", out),
                     ("build", "--root", root, "--list", self.dir / "none", "--out", out),
                     ("build", "--root", root, "--list", listing, "--out", self.dir / "x/o.ini"),
                     ("build", "--root", root, "--list", listing, "--out", out,
                      "--valid-days", "0"),
                     ("build", "--root", root, "--list", listing, "--out", out, "--key", listing)]:
            with self.subTest(argv=argv[1:]):
                self.assertEqual(support.run(*argv)[0], 2)
                self.assertFalse(out.exists())


class PeVersionTest(support.TempDirTest):
    def test_version_texts_of_built_fixtures(self):
        from publisher.peversion import version_text
        for name, text in [("verfix-4.0.1.23.dll", "4, 0, 1, 23"),
                           ("verfix-65535.65535.65535.65535.dll", "65535, 65535, 65535, 65535"),
                           ("verfix-1.2.3.4.exe", "1, 2, 3, 4"),
                           ("verfix-none.dll", "1, 0, 0, 0"),
                           # Its product version differs: the file version counts.
                           ("product/ks_vcredist_x86.exe", "9, 0, 30729, 17")]:
            with self.subTest(name):
                self.assertEqual(version_text(support.fixture(name)), text)
        self.assertEqual(version_text(support.REPO / "README.md"), "1, 0, 0, 0")

    def test_product_folder_builds_and_checks_clean(self):
        names = ["QVKsCore.dll", "QVKsAgent.exe", "TalviqueSvc.exe"]
        for name in names + ["ks_vcredist_x86.exe"]:
            self.write(("root/v4/" if name in names else "root/") + name,
                       support.fixture("product/" + name).read_bytes())
        listing = self.write_list([["QVKsCore.dll", "v4/QVKsCore.dll", "11", "1", "auto"],
                                   ["QVKsAgent.exe", "v4/QVKsAgent.exe", "10", "0", "4, 0, 0, 3"],
                                   ["TalviqueSvc.exe", "v4/TalviqueSvc.exe", "11", "1", "0"]])
        code, _, err = support.run("build", "--root", self.dir / "root", "--list", listing,
                                   "--out", self.dir / "out.ini")
        self.assertEqual(code, 0, err)
        code, out, _ = support.run("check", self.dir / "out.ini", "--root", self.dir / "root")
        self.assertEqual(code, 0, out)
        self.assertIn('"4, 0, 0, 12"', out)


if __name__ == "__main__":
    unittest.main()
