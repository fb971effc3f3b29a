"""Transfers that survive real networks, in the signed program over TLS: a
request that fails for a passing cause is tried again, and setup's dialog
says so; one that the server refuses for good is not."""
import unittest

from harness import (HOST, HTTPS_PRODUCT, RUNTIME_KEY, TEST_KEY, WineTestCase, cp949,
                     installed_path, product_file)

CORE = "/Kestrion/v4/QVKsCore.dll"


class RetryTest(WineTestCase):
    def https_machine(self):
        m = self.machine(program=HTTPS_PRODUCT, tls_names=[HOST])
        m.serve_sample(key=TEST_KEY)
        m.install_product()
        m.set_machine_value(RUNTIME_KEY, {})
        return m

    def core_gets(self, m):
        return [r for r in m.requests() if r["method"] == "GET" and r["path"] == CORE]

    def test_setup_tries_again_after_503_and_says_so(self):
        m = self.https_machine()
        m.write_rules({CORE: {"count": 1, "status": 503}})
        run = m.run(["manual"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        self.assertEqual(m.read_file(installed_path("QVKsCore.dll")), product_file("QVKsCore.dll"))
        self.assertEqual(len(self.core_gets(m)), 2)
        traces = run.trace_strings()
        retry = [t for t in traces if t.startswith("다시 시도 1/3 (")]
        self.assertEqual(len(retry), 1, traces)
        self.assertTrue(retry[0].endswith(" ms 후): QVKsCore.dll"))
        self.assertIn(cp949("QVKsCore.dll - 다시 시도 중 (1/3)"), [d.label for d in run.dialog])

    def test_update_tries_a_reset_again_but_never_a_404(self):
        m = self.https_machine()
        m.write_rules({CORE: {"count": 2, "reset": True},
                       "/Kestrion/v4/QVKsAgent.exe": {"status": 404}})
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(m.read_file(installed_path("QVKsCore.dll") + "_new"),
                         product_file("QVKsCore.dll"))
        self.assertEqual(len(self.core_gets(m)), 3)
        traces = run.trace_strings()
        self.assertIn("다운로드 실패 FileName: QVKsAgent.exe", traces)
        agent = [r for r in m.requests() if r["path"] == "/Kestrion/v4/QVKsAgent.exe"]
        self.assertEqual(len(agent), 1)

    def test_the_manifest_is_asked_again_after_503(self):
        m = self.https_machine()
        m.write_rules({"/Kestrion/Kestrionv4%s.signed.ini" % v: {"count": 1, "status": 503}
                       for v in ("vista", "xp")})
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        asked = [p for p in run.request_paths() if p and p.endswith(".signed.ini")]
        self.assertEqual(len(asked), 2, asked)
        self.assertEqual(asked[0], asked[1])
        name = asked[0].rsplit("/", 1)[1]
        retry = [t for t in run.trace_strings() if t.startswith("다시 시도 1/3 (")]
        self.assertEqual(len(retry), 1, run.trace_strings())
        self.assertTrue(retry[0].endswith(" ms 후): " + name), retry)
        # The manifest it then read is what the files were fetched by.
        self.assertIn("/Kestrion/v4/QVKsCore.dll", run.request_paths())


if __name__ == "__main__":
    unittest.main()
