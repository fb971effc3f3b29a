"""Signed manifests that are each of one kind and one time: an older one is
not taken again, one published for the other system is not taken for this
one, a program that trusts two keys moves to the second for good, builds
with different lists of keys agree on which keys are retired, a date far
ahead is never recorded, and a record that does not read refuses."""
import datetime
import hashlib
import unittest

import winereg

from harness import (IDYES, PRODUCT, ROTATED_PRODUCT, RUNTIME_KEY, SIGNED_PRODUCT, SYSTEM32,
                     TWO_KEY_PRODUCT, WineTestCase, installed_path, product_file)
from signing import expires, fingerprint, identity, published, sign, stamp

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
        """ManifestSigner and ManifestRetired, as stored."""
        registry = m.machine_registry()
        return (winereg.value(registry, PROGRAM_KEY, "ManifestSigner"),
                winereg.value(registry, PROGRAM_KEY, "ManifestRetired"))

    def refused(self, m, reply, trace=None):
        """An update run on reply refused with trace, nothing fetched or recorded."""
        registry = m.machine_registry()
        before = {k: winereg.value(registry, PROGRAM_KEY, k)
                  for k in ("ManifestSigner", "ManifestRetired", "ManifestKey", "ManifestIssued")}
        run, paths = self.update(m, reply)
        self.assertEqual(paths, [SIGNED])
        self.assertEqual(run.boxes, [])
        if trace is not None:
            self.assertIn(trace, run.trace_strings())
        registry = m.machine_registry()
        self.assertEqual({k: winereg.value(registry, PROGRAM_KEY, k) for k in before}, before)
        return run

    def test_an_older_release_is_not_taken_after_a_newer_one(self):
        new, old = b"release N " * 50, b"release N-1 " * 50
        m = self.machine_with(SIGNED_PRODUCT, {"a.dat": new, "old/a.dat": old})
        issued_n, issued_before = stamp(seconds=-3600), stamp(seconds=-7200)
        run, paths = self.update(m, manifest([entry(0, "a.dat", new)], issued=issued_n))
        self.assertEqual(paths, [SIGNED, "/Kestrion/v4/a.dat"])
        m.restart_windows()
        self.assertEqual(m.read_file(SYSTEM32 + r"\a.dat"), new)
        self.assertEqual(self.recorded(m), ((winereg.REG_SZ, fingerprint("a") + " " + issued_n), None))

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
        self.assertEqual(self.recorded(m)[0][1].split(" ")[0], fingerprint("a"))
        # The next key may state any time, even one before the first key's.
        issued = stamp(seconds=-600)
        run, paths = self.update(m, manifest([entry(0, "2.dat", two)], issued=issued, key="b"))
        self.assertEqual(paths, [SIGNED, "/Kestrion/v4/2.dat"])
        self.assertEqual(self.recorded(m), ((winereg.REG_SZ, fingerprint("b") + " " + issued),
                                            (winereg.REG_SZ, fingerprint("a"))))
        self.refused(m, manifest([entry(0, "3.dat", three)], issued=stamp(seconds=-60)),
                     "폐기된 서명 키: " + fingerprint("a"))

    def test_a_fleet_moves_from_a_then_b_to_b_then_c_and_the_old_build_takes_no_retired_key(self):
        files = {"%d.dat" % i: (b"release %d " % i) * 30 for i in range(1, 5)}
        m = self.machine_with(SIGNED_PRODUCT, files)

        def takes(program, name, key, issued):
            m.put_file(m.program_path, program)
            run, paths = self.update(m, manifest([entry(0, name, files[name])], issued=issued,
                                                 key=key))
            self.assertEqual(paths, [SIGNED, "/Kestrion/v4/" + name], (program, key))

        takes(SIGNED_PRODUCT, "1.dat", "a", stamp(seconds=-900))
        takes(TWO_KEY_PRODUCT, "2.dat", "b", stamp(seconds=-800))
        # The build after the rotation knows b as its first key, and moves to c.
        takes(ROTATED_PRODUCT, "3.dat", "b", stamp(seconds=-700))
        takes(ROTATED_PRODUCT, "4.dat", "c", stamp(seconds=-3600))
        issued_c = self.recorded(m)[0][1].split(" ")[1]
        self.assertEqual(self.recorded(m),
                         ((winereg.REG_SZ, fingerprint("c") + " " + issued_c),
                          (winereg.REG_SZ, fingerprint("a") + " " + fingerprint("b"))))
        # Older builds, run again: neither retired key is taken, whatever ISSUED says.
        later = stamp(seconds=-60)
        for program, key in ((TWO_KEY_PRODUCT, "a"), (TWO_KEY_PRODUCT, "b"), (SIGNED_PRODUCT, "a")):
            m.put_file(m.program_path, program)
            self.refused(m, manifest([entry(0, "1.dat", files["1.dat"])], issued=later, key=key),
                         "폐기된 서명 키: " + fingerprint(key))

    def test_a_manifest_dated_ahead_of_the_clock_is_refused_and_never_recorded(self):
        now, ahead = b"now " * 30, b"ahead " * 30
        m = self.machine_with(SIGNED_PRODUCT, {"now.dat": now, "ahead.dat": ahead})
        issued = stamp(seconds=-3600)
        run, paths = self.update(m, manifest([entry(0, "now.dat", now)], issued=issued))
        self.assertEqual(paths, [SIGNED, "/Kestrion/v4/now.dat"])
        far = stamp(days=2)
        run = self.refused(m, manifest([entry(0, "ahead.dat", ahead)], issued=far))
        head = "매니페스트 발행 시각이 현재보다 앞섬: %s (현재: " % far
        traced = [t for t in run.trace_strings() if t.startswith(head)]
        self.assertEqual(len(traced), 1, run.trace_strings())
        # The clock as the program read it, in the manifests' own form.
        clock = datetime.datetime.strptime(traced[0][len(head):], "%Y-%m-%dT%H:%M:%SZ)")
        self.assertLess(abs(clock - datetime.datetime.utcnow()), datetime.timedelta(minutes=5))
        self.assertFalse(m.exists(SYSTEM32 + r"\ahead.dat_new"))
        # The next correctly dated manifest is taken.
        issued = stamp(seconds=-60)
        run, paths = self.update(m, manifest([entry(0, "now.dat", now)], issued=issued))
        self.assertEqual(paths, [SIGNED])
        self.assertEqual(self.recorded(m), ((winereg.REG_SZ, fingerprint("a") + " " + issued), None))

    def test_a_key_position_stored_as_text_refuses(self):
        data = b"any " * 30
        m = self.machine_with(SIGNED_PRODUCT, {"a.dat": data})
        m.set_machine_value(PROGRAM_KEY, {"ManifestKey": "2"})
        self.refused(m, manifest([entry(0, "a.dat", data)]), "매니페스트 기록 읽기 실패: ManifestKey")
        self.assertFalse(m.exists(SYSTEM32 + r"\a.dat_new"))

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
