"""Signed manifests that are each of one kind and one time: an older one is
not taken again, one published for the other system is not taken for this
one, and a program that trusts two keys moves to the second for good."""
import hashlib
import unittest

import winereg

from harness import (IDYES, PRODUCT, RUNTIME_KEY, SIGNED_PRODUCT, SYSTEM32, TWO_KEY_PRODUCT,
                     WineTestCase, installed_path, product_file)
from signing import expires, identity, published, sign, stamp

SIGNED = "/Kestrion/Kestrionv4vista.signed.ini"
LEGACY = "/Kestrion/Kestrionv4vista.ini"
PROGRAM_KEY = r"Software\Quevanta\Morvessa"
UPGRADED = "Kestrionv4 업그레이드가 진행 되었습니다.\n\n변경사항은 재부팅 후, 적용 됩니다."


def entry(i, name, data, version="0"):
    return ("<FILE%d><NAME>%s</NAME><VERSION>%s</VERSION><URL>v4/%s</URL><DESTDIR>11</DESTDIR>"
            "<EXCUTE>0</EXCUTE>%s</FILE%d>\r\n" % (i, name, version, name, published(data), i))


def manifest(entries, name="Kestrionv4vista.signed.ini", issued=None, key="a"):
    body = "<UPDATE>%s%s<FILECOUNT>%d</FILECOUNT>\r\n%s</UPDATE>\r\n" % (
        identity(name, issued), expires(20), len(entries), "".join(entries))
    return sign(body.encode("cp949"), key)


class RotationTest(WineTestCase):
    def machine_with(self, program, files):
        """A machine with the runtime present, and files served under v4/."""
        m = self.machine(program=program)
        m.set_machine_value(RUNTIME_KEY, {})
        for name, data in files.items():
            m.serve_file("/Kestrion/v4/" + name, data=data)
        return m

    def update(self, m, reply):
        """An update run on reply; the paths it requested."""
        m.serve_manifest(reply, SIGNED)
        asked = len(m.requests())
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        return run, [r["path"] for r in m.requests()[asked:]]

    def recorded(self, m):
        registry = m.machine_registry()
        return (winereg.value(registry, PROGRAM_KEY, "ManifestKey"),
                winereg.value(registry, PROGRAM_KEY, "ManifestIssued"))

    def test_an_older_release_is_not_taken_after_a_newer_one(self):
        new, old = b"release N " * 50, b"release N-1 " * 50
        m = self.machine_with(SIGNED_PRODUCT, {"a.dat": new, "old/a.dat": old})
        issued_n, issued_before = stamp(seconds=-3600), stamp(seconds=-7200)
        run, paths = self.update(m, manifest([entry(0, "a.dat", new)], issued=issued_n))
        self.assertEqual(paths, [SIGNED, "/Kestrion/v4/a.dat"])
        m.restart_windows()
        self.assertEqual(m.read_file(SYSTEM32 + r"\a.dat"), new)
        self.assertEqual(self.recorded(m), ((winereg.REG_DWORD, 1), (winereg.REG_SZ, issued_n)))

        # The previous release, correctly signed, with other bytes it would fetch.
        replay = manifest([entry(0, "a.dat", old).replace("v4/a.dat", "v4/old/a.dat")],
                          issued=issued_before)
        before = m.files()
        run, paths = self.update(m, replay)
        self.assertEqual(paths, [SIGNED])
        self.assertEqual(run.boxes, [])
        self.assertIn("이전 매니페스트 거부: %s (기록: %s)" % (issued_before, issued_n),
                      run.trace_strings())
        self.assertFalse(m.exists(SYSTEM32 + r"\a.dat_new"))
        self.assertEqual(m.read_file(SYSTEM32 + r"\a.dat"), new)
        changed = [p for p, s in m.files().items() if before.get(p) != s
                   and not p.startswith(("qvlog/", "users/")) and not p.endswith((".reg", ".log"))]
        self.assertEqual(changed, [])

    def test_the_other_systems_manifest_is_refused(self):
        data = b"xp only " * 40
        m = self.machine_with(SIGNED_PRODUCT, {"a.dat": data})
        run, paths = self.update(m, manifest([entry(0, "a.dat", data)],
                                             name="Kestrionv4xp.signed.ini"))
        self.assertEqual(paths, [SIGNED])
        self.assertIn("매니페스트 이름 불일치: Kestrionv4xp.signed.ini", run.trace_strings())
        self.assertFalse(m.exists(SYSTEM32 + r"\a.dat_new"))

    def test_a_program_trusting_two_keys_moves_to_the_second_for_good(self):
        one, two, three = b"one " * 30, b"two " * 30, b"three " * 30
        m = self.machine_with(TWO_KEY_PRODUCT, {"1.dat": one, "2.dat": two, "3.dat": three})
        run, paths = self.update(m, manifest([entry(0, "1.dat", one)], issued=stamp(seconds=-300)))
        self.assertEqual(paths, [SIGNED, "/Kestrion/v4/1.dat"])
        self.assertEqual(self.recorded(m)[0], (winereg.REG_DWORD, 1))
        # The next key may state any time, even one before the first key's.
        run, paths = self.update(m, manifest([entry(0, "2.dat", two)], issued=stamp(seconds=-600),
                                             key="b"))
        self.assertEqual(paths, [SIGNED, "/Kestrion/v4/2.dat"])
        self.assertEqual(self.recorded(m)[0], (winereg.REG_DWORD, 2))
        run, paths = self.update(m, manifest([entry(0, "3.dat", three)], issued=stamp(seconds=-60)))
        self.assertEqual(paths, [SIGNED])
        self.assertIn("폐기된 서명 키: 1 (기록: 2)", run.trace_strings())

    def test_a_signed_manifest_of_127_files_is_installed_and_updated(self):
        files = {"f%03d.dat" % i: hashlib.sha256(b"%d" % i).digest() * 8 for i in range(127)}
        m = self.machine_with(SIGNED_PRODUCT, files)
        reply = manifest([entry(i, n, d) for i, (n, d) in enumerate(sorted(files.items()))])
        self.assertGreater(len(reply), 8096)
        m.serve_manifest(reply, SIGNED)
        run = m.run(["setup", "http://portal.example/"], answers=[IDYES, IDYES], timeout=300)
        self.assertEqual(run.exit_code, 0)
        for name, data in files.items():
            self.assertEqual(m.read_file(SYSTEM32 + "\\" + name), data, name)

        # Every file at another version: update stages all of them.
        newer = {n: d[::-1] for n, d in files.items()}
        for name, data in newer.items():
            m.serve_file("/Kestrion/v4/" + name, data=data)
        reply = manifest([entry(i, n, d, version="2, 0, 0, 0")
                          for i, (n, d) in enumerate(sorted(newer.items()))])
        run, paths = self.update(m, reply)
        self.assertEqual(len(paths), 128)
        for name, data in newer.items():
            self.assertEqual(m.read_file(SYSTEM32 + "\\" + name + "_new"), data, name)


class LegacyProgramTest(WineTestCase):
    def test_the_program_without_a_key_fetches_only_the_legacy_manifest(self):
        m = self.machine(program=PRODUCT)
        m.set_machine_value(RUNTIME_KEY, {})
        m.serve_sample()
        m.serve_manifest(b"<UPDATE><FILECOUNT>0</FILECOUNT></UPDATE>", SIGNED)
        m.install_product()
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        paths = run.request_paths()
        self.assertEqual(paths[0], LEGACY)
        self.assertNotIn(SIGNED, paths)
        self.assertBox(run.boxes[0], UPGRADED)
        self.assertEqual(m.read_file(installed_path("QVKsCore.dll") + "_new"),
                         product_file("QVKsCore.dll"))


if __name__ == "__main__":
    unittest.main()
