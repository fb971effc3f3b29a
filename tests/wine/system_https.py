"""The program over TLS, through the system's proxy: the copy built for
https:// fetches manifest and files in CONNECT tunnels with the system's
certificate checks, refuses a certificate for another name or from an
authority it does not trust, and refuses to leave TLS on a redirect; and the
reply head, however slowly it comes, holds no run past its deadlines."""
import unittest

from harness import (HOST, HTTPS_ORIGIN, HTTPS_PRODUCT, PRODUCT, RUNTIME_KEY, TEST_KEY,
                     WineTestCase, installed_path, product_file, url)

SIGNED_MANIFEST = "/Kestrion/Kestrionv4vista.signed.ini"
UPGRADED = "Kestrionv4 업그레이드가 진행 되었습니다.\n\n변경사항은 재부팅 후, 적용 됩니다."
LOAD_FAILED = "서버 정보 로드에 실패 하였습니다."
NAMES = ["QVKsCore.dll", "QVKsView.dll", "QVKsAgent.exe", "QVKsHelp.dll", "TalviqueSvc.exe"]
STAGED = ["QVKsCore.dll", "QVKsAgent.exe", "QVKsHelp.dll", "TalviqueSvc.exe"]


class HttpsTest(WineTestCase):
    def https_machine(self, tls_names=(HOST, "localhost"), **kwargs):
        m = self.machine(program=HTTPS_PRODUCT, tls_names=list(tls_names), **kwargs)
        m.serve_sample(key=TEST_KEY)
        m.install_product()
        m.set_machine_value(RUNTIME_KEY, {})
        return m

    def gets(self, m):
        return [r for r in m.requests() if r["method"] == "GET"]

    def test_update_and_setup_go_over_tls_through_the_proxy(self):
        m = self.https_machine()
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[0], UPGRADED)
        for name in NAMES:
            self.assertEqual(m.exists(installed_path(name) + "_new"), name in STAGED, name)
        self.assertIn(url("/Kestrion/v4/QVKsCore.dll", HTTPS_ORIGIN), run.trace_strings())
        self.assertEqual(self.gets(m)[0]["path"], SIGNED_MANIFEST)
        run = m.run(["manual"])
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        for name in NAMES:
            self.assertEqual(m.read_file(installed_path(name)), product_file(name), name)
        requests = m.requests()
        connects = [r for r in requests if r["method"] == "CONNECT"]
        gets = self.gets(m)
        # Every request in a tunnel of its own: one session per transfer.
        self.assertEqual(len(connects), len(gets))
        self.assertEqual({r["target"] for r in connects}, {HOST + ":443"})
        self.assertTrue(all(r.get("tunnel") == HOST + ":443" for r in gets), gets)
        self.assertNotIn(None, [r.get("tunnel") for r in gets])

    def test_certificates_the_system_does_not_take_are_refused(self):
        cases = [
            # what, machine options, the codes WinINet under Wine gives
            ("another name", {"tls_names": ["other.example"]}, {"12038"}),
            ("an authority not trusted", {"trust_ca": False}, {"12045", "12057"}),
        ]
        for what, options, codes in cases:
            with self.subTest(what):
                m = self.https_machine(**options)
                run = m.run(["manual"])
                self.assertEqual(run.exit_code, 0)
                self.assertBox(run.boxes[-1], LOAD_FAILED)
                refusals = [t for t in run.trace_strings() if t.startswith("서버 인증서 거부 ")]
                self.assertEqual(len(refusals), 1, run.trace_strings())
                code, _, address = refusals[0][len("서버 인증서 거부 "):].partition(": ")
                self.assertIn(code, codes)
                self.assertEqual(address, url(SIGNED_MANIFEST, HTTPS_ORIGIN))
                # The handshake went no further: no request reached the server.
                self.assertEqual(self.gets(m), [])

    def test_redirect_to_plain_http_is_refused(self):
        m = self.https_machine()
        core = "/Kestrion/v4/QVKsCore.dll"
        m.write_rules({core: {"status": 302, "headers": {"Location": url(core, "http://" + HOST)}}})
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        traces = run.trace_strings()
        self.assertIn("보안 연결 밖으로의 이동 거부: " + url(core, "http://" + HOST), traces)
        self.assertIn("다운로드 실패 FileName: QVKsCore.dll", traces)
        self.assertFalse(m.exists(installed_path("QVKsCore.dll") + "_new"))
        # Nothing was asked for in the clear.
        self.assertEqual([r for r in self.gets(m) if r.get("tunnel") is None], [])


class DrippedHeadTest(WineTestCase):
    """A status line and then a header byte every 15 s: no read ever waits
    long enough to time out, and the deadlines hold all the same."""

    def test_manifest_and_file_end_at_their_deadlines(self):
        m = self.machine(program=PRODUCT)
        m.serve_sample()
        m.install_product()
        m.set_machine_value(RUNTIME_KEY, {})
        m.write_rules({"/Kestrion/Kestrionv4vista.ini": {"drip_head": 15}})
        run = m.run(["manual"], timeout=200)
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[-1], LOAD_FAILED)
        self.assertLess(run.duration, 90)

        m.write_rules({"/Kestrion/v4/QVKsCore.dll": {"drip_head": 15}})
        run = m.run(["update"], timeout=200)
        self.assertEqual(run.exit_code, 0)
        self.assertLess(run.duration, 90)
        traces = run.trace_strings()
        self.assertIn("다운로드 오류 12002: QVKsCore.dll", traces)
        self.assertIn("다운로드 실패 FileName: QVKsCore.dll", traces)
        self.assertIn("다운로드 성공 FileName: QVKsAgent.exe", traces)


if __name__ == "__main__":
    unittest.main()
