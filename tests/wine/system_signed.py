"""Signed manifests and published bytes: the signed program takes nothing
that the test key did not sign, and both programs install, stage and start
only files whose bytes are the ones the manifest states."""
import os
import re
import unittest

from harness import (RUNTIME_KEY, SIGNED_PRODUCT, SYSTEM32, TEST_KEY, WineTestCase, installed_path,
                     product_file)
from signing import expires, identity, published, sign, signature

MANIFEST = "/Kestrion/Kestrionv4vista.ini"
SIGNED_MANIFEST = "/Kestrion/Kestrionv4vista.signed.ini"
UPGRADED = "Kestrionv4 업그레이드가 진행 되었습니다.\n\n변경사항은 재부팅 후, 적용 됩니다."
LOAD_FAILED = "서버 정보 로드에 실패 하였습니다."
RUNTIME_MISSING = ("Kestrionv4 설치에 필요한 런타임을 받지 못했습니다.\n\n"
                   "잠시 후 다시 설치하여 주시기 바랍니다.")
BATCH = SYSTEM32 + r"\QVKSv4Update.bat"
PRODUCT = ["QVKsCore.dll", "QVKsView.dll", "QVKsAgent.exe", "QVKsHelp.dll", "TalviqueSvc.exe"]
# Out of date or missing in the sample installation.
STAGED = ["QVKsCore.dll", "QVKsAgent.exe", "QVKsHelp.dll", "TalviqueSvc.exe"]
PACKAGE = "ks_vcredist_x86.exe"
RUNTIME_ELEMENT = re.compile(r"<RUNTIME>.*?</RUNTIME>\s*", re.S)


def without_statements(text):
    """The manifest as it was published before digests and signatures."""
    return re.sub(r"<SHA256>\w*</SHA256><SIZE>\d*</SIZE>", "", RUNTIME_ELEMENT.sub("", text))


class PublishedBytesTest(WineTestCase):
    def sample_machine(self, signed=True, runtime=True, **kwargs):
        """The sample product installed in its older version; the server
        holds the unsigned manifest that the publisher's tool builds."""
        if signed:
            kwargs["program"] = SIGNED_PRODUCT
        m = self.machine(**kwargs)
        m.serve_sample()
        self.text = m.served(MANIFEST).decode("cp949")
        m.install_product()
        if runtime:
            m.set_machine_value(RUNTIME_KEY, {})
        return m

    def stated(self, days=30):
        """The sample manifest with its name, signing time and expiry, ready to be signed."""
        return self.text.replace("<UPDATE>", "<UPDATE>" + identity() + expires(days), 1)

    def serve(self, m, text, signed=True):
        body = text.encode("cp949")
        if signed:
            m.serve_manifest(sign(body), SIGNED_MANIFEST)
        else:
            m.serve_manifest(body)

    def assertNothingWritten(self, m, before):
        changed = sorted(p for p, stamp in m.files().items()
                         if before.get(p) != stamp and not p.startswith(("qvlog/", "users/")))
        self.assertEqual([p for p in changed if not p.lower().endswith((".reg", ".log"))], [])


class SignedUpdateTest(PublishedBytesTest):
    def test_signed_update_stages_the_verified_files_and_swaps_them_at_restart(self):
        m = self.sample_machine()
        m.serve_sample(key=TEST_KEY)
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[0], UPGRADED)
        for name in PRODUCT:
            staged = installed_path(name) + "_new"
            self.assertEqual(m.exists(staged), name in STAGED, name)
        m.restart_windows()
        for name in STAGED:
            self.assertEqual(m.read_file(installed_path(name)), product_file(name), name)

    def test_manifests_that_do_not_verify_are_refused_with_nothing_fetched(self):
        m = self.sample_machine()
        text = self.stated()
        body = text.encode("cp949")
        flipped = bytearray(sign(body))
        flipped[body.index(b"QVKsHelp")] ^= 0x20
        no_digest = text.replace(published(product_file("QVKsHelp.dll")),
                                 "<SIZE>%d</SIZE>" % len(product_file("QVKsHelp.dll")))
        cases = {
            "byte changed in the signed part": bytes(flipped),
            "signature stripped": body,
            "another publisher's key": sign(body, key="b"),
            "text after the signature": sign(body) + b"<FILE9></FILE9>",
            "expired": sign(self.stated(days=-1).encode("cp949")),
            "entry without a digest": sign(no_digest.encode("cp949")),
            "manifest as published before": without_statements(self.text).encode("cp949"),
            "signature of other bytes": body + signature(body + b" ") + b"\r\n",
        }
        for what, reply in cases.items():
            with self.subTest(what):
                m.serve_manifest(reply, SIGNED_MANIFEST)
                asked = len(m.requests())
                before = m.files()
                run = m.run(["update"])
                self.assertEqual(run.exit_code, 0)
                self.assertEqual(run.boxes, [])
                self.assertEqual([r["path"] for r in m.requests()[asked:]], [SIGNED_MANIFEST])
                self.assertNothingWritten(m, before)
        # In manual mode the user is told, as for a server that cannot be read.
        run = m.run(["manual"])
        self.assertBox(run.boxes[-1], LOAD_FAILED)
        self.assertIn("매니페스트 서명 불일치", run.trace_strings())


class BothProgramsTest(PublishedBytesTest):
    """What every build does with the statements a manifest makes."""

    def test_staging_copy_that_is_not_as_published_is_removed(self):
        for signed in (True, False):
            with self.subTest(signed=signed):
                m = self.sample_machine(signed=signed)
                self.serve(m, self.stated(), signed=signed)
                core = installed_path("QVKsCore.dll")
                m.put_file(core + "_new", data=b"MZ planted " + os.urandom(1000))
                m.write_rules({"/Kestrion/v4/QVKsCore.dll": {"status": 404}})
                run = m.run(["update"])
                self.assertEqual(run.exit_code, 0)
                self.assertFalse(m.exists(core + "_new"))
                self.assertIn("다운실패 QVKsCore.dll", run.trace_strings())
                # The signed program schedules a release whole or not at all.
                if signed:
                    self.assertFalse(m.exists(BATCH))
                else:
                    self.assertNotIn(b"QVKsCore.dll_new", m.read_file(BATCH))

    def test_length_far_above_the_stated_size_is_refused_at_once(self):
        for signed in (True, False):
            with self.subTest(signed=signed):
                m = self.sample_machine(signed=signed)
                self.serve(m, self.stated(), signed=signed)
                m.write_rules({"/Kestrion/v4/QVKsCore.dll": {
                    "content_length": 1 << 30, "stall_after": 100, "stall_seconds": 120}})
                run = m.run(["update"], timeout=100)
                self.assertEqual(run.exit_code, 0)
                self.assertLess(run.duration, 30)
                self.assertIn("파일 크기 불일치: QVKsCore.dll", run.trace_strings())
                self.assertFalse(m.exists(installed_path("QVKsCore.dll") + "_new"))

    def test_the_default_program_installs_from_a_manifest_without_statements(self):
        m = self.sample_machine(signed=False)
        m.serve_manifest(without_statements(self.text))
        run = m.run(["manual"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        for name in PRODUCT:
            self.assertEqual(m.read_file(installed_path(name)), product_file(name), name)


class TamperedFileTest(PublishedBytesTest):
    """Both programs honour SHA256 and SIZE where the manifest states them."""

    def tampered_machine(self, signed):
        m = self.sample_machine(signed=signed)
        self.serve(m, self.stated(), signed=signed)
        core = product_file("QVKsCore.dll")
        self.other = bytes(b ^ 0xFF if i == len(core) // 2 else b for i, b in enumerate(core))
        m.serve_file("/Kestrion/v4/QVKsCore.dll", data=self.other)
        return m

    def test_other_bytes_of_the_same_length_are_not_staged(self):
        for signed in (True, False):
            with self.subTest(signed=signed):
                m = self.tampered_machine(signed)
                run = m.run(["update"])
                self.assertEqual(run.exit_code, 0)
                self.assertFalse(m.exists(installed_path("QVKsCore.dll") + "_new"))
                self.assertIn("파일 해시 불일치: QVKsCore.dll", run.trace_strings())
                self.assertTrue(m.exists(installed_path("QVKsHelp.dll") + "_new"))
                if signed:
                    self.assertFalse(m.exists(BATCH))
                else:
                    self.assertNotIn(b"QVKsCore", m.read_file(BATCH))

    def test_setup_keeps_the_installed_file_and_names_the_tampered_one(self):
        for signed in (True, False):
            with self.subTest(signed=signed):
                m = self.tampered_machine(signed)
                run = m.run(["manual"])
                self.assertEqual(run.exit_code, 0)
                self.assertEqual(m.read_file(installed_path("QVKsCore.dll")),
                                 product_file("QVKsCore.dll", "installed"))
                # Without a key the other files go on; the signed program installs none.
                if signed:
                    self.assertFalse(m.exists(installed_path("QVKsHelp.dll")))
                else:
                    self.assertEqual(m.read_file(installed_path("QVKsHelp.dll")),
                                     product_file("QVKsHelp.dll"))
                self.assertBox(run.boxes[-1], "Kestrionv4 설치를 완료하지 못했습니다.\n\n"
                               "다운로드에 실패한 파일:\nQVKsCore.dll\n")
                leftovers = [p for p in m.files() if "~" in os.path.basename(p)]
                self.assertEqual(leftovers, [])


class RuntimeTest(PublishedBytesTest):
    def test_runtime_package_is_started_only_when_it_is_as_published(self):
        package = product_file(PACKAGE)
        tampered = package[:-16] + os.urandom(16)
        cases = [
            # program signed, RUNTIME removed, bytes served, started
            (True, False, tampered, False),
            (True, True, package, False),
            (True, False, package, True),
            (False, False, tampered, False),
            # Unverifiable, and started as before by a build without a key.
            (False, True, package, True),
        ]
        for signed, strip, served, started in cases:
            with self.subTest(signed=signed, statement=not strip, tampered=served != package):
                m = self.sample_machine(signed=signed, runtime=False, env={
                    "QV_STANDIN_KS_VCREDIST_X86": "key:" + RUNTIME_KEY})
                text = self.stated()
                self.serve(m, RUNTIME_ELEMENT.sub("", text) if strip else text, signed=signed)
                m.serve_file("/Kestrion/" + PACKAGE, data=served)
                run = m.run(["manual"])
                self.assertEqual(run.exit_code, 0)
                self.assertEqual(len(m.started(PACKAGE)), 1 if started else 0)
                if not started:
                    self.assertBox(run.boxes[-1], RUNTIME_MISSING)
                    self.assertFalse(m.exists(SYSTEM32 + "\\" + PACKAGE))
                    self.assertEqual(m.read_file(installed_path("QVKsCore.dll")),
                                     product_file("QVKsCore.dll", "installed"))


if __name__ == "__main__":
    unittest.main()
