"""A large file in a signed release, fetched by the signed program over TLS
through the proxy: a broken transfer is continued where it broke, in the same
run or the next, and setup's bar counts the release's bytes as they arrive."""
import os
import unittest

from harness import (HTTPS_PRODUCT, HOST, RUNTIME_KEY, SAMPLE_LIST, SYSTEM32, TEST_KEY, MANIFESTS,
                     WineTestCase, cp949)

BIG = "QVKsData.dat"
BIG_URL = "/Kestrion/v4/" + BIG
BIG_PATH = SYSTEM32 + "\\" + BIG
MIB = 1024 * 1024
CUT = 2 * MIB + 123
UPGRADED = "Kestrionv4 업그레이드가 진행 되었습니다.\n\n변경사항은 재부팅 후, 적용 됩니다."


class BigFileTest(WineTestCase):
    def machine_with_big_file(self):
        m = self.machine(program=HTTPS_PRODUCT, tls_names=[HOST])
        m.serve_sample(manifest=False)
        self.body = os.urandom(5 * MIB)
        m.serve_file(BIG_URL, data=self.body)
        listing = m.dir / "files.csv"
        listing.write_text(SAMPLE_LIST.read_text() + "%s,v4/%s,11,0,auto\n" % (BIG, BIG))
        for name in MANIFESTS:
            m.publish(name, key=TEST_KEY, file_list=listing)
        m.install_product()
        m.set_machine_value(RUNTIME_KEY, {})
        return m


class ResumeTest(BigFileTest):
    def big_gets(self, m):
        return [r for r in m.requests() if r["method"] == "GET" and r["path"] == BIG_URL]

    def assertContinued(self, request, offset):
        headers = {k.lower(): v for k, v in request["headers"].items()}
        self.assertEqual(headers.get("range"), "bytes=%d-" % offset)
        self.assertTrue(headers.get("if-range", "").startswith('"'), headers)

    def test_a_dropped_connection_is_continued_in_the_same_run(self):
        m = self.machine_with_big_file()
        m.write_rules({BIG_URL: {"count": 1, "send_bytes": CUT}})
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[0], UPGRADED)
        self.assertEqual(m.read_file(BIG_PATH + "_new"), self.body)
        gets = self.big_gets(m)
        self.assertEqual(len(gets), 2)
        self.assertNotIn("Range", gets[0]["headers"])
        self.assertContinued(gets[1], CUT)
        self.assertIn("이어받기 %d: %s" % (CUT, BIG), run.trace_strings())
        self.assertEqual(m.partial_files(), [])

    def test_a_run_that_gives_up_leaves_the_rest_to_the_next(self):
        m = self.machine_with_big_file()
        m.write_rules({BIG_URL: {"count": 1, "send_bytes": CUT,
                                 "then": {"count": 3, "status": 503}}})
        run = m.run(["update"], timeout=180)
        self.assertEqual(run.exit_code, 0)
        self.assertIn("이어받을 부분 보관 %d: %s" % (CUT, BIG), run.trace_strings())
        self.assertFalse(m.exists(BIG_PATH + "_new"))
        parts = m.partial_files()
        self.assertEqual(len(parts), 1)
        self.assertEqual(m.read_file(parts[0]), self.body[:CUT])

        # The next run keeps the part through its start and asks for the rest.
        before = len(self.big_gets(m))
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[0], UPGRADED)
        self.assertEqual(m.read_file(BIG_PATH + "_new"), self.body)
        gets = self.big_gets(m)[before:]
        self.assertEqual(len(gets), 1)
        self.assertContinued(gets[0], CUT)
        self.assertEqual(m.partial_files(), [])


class ProgressTest(BigFileTest):
    def test_setup_moves_the_bar_by_bytes_within_a_large_file(self):
        m = self.machine_with_big_file()
        m.write_rules({BIG_URL: {"rate": 2 * MIB}})
        names = [line.split(",")[1] for line in SAMPLE_LIST.read_text().splitlines()[1:] if line]
        before = sum(len(m.served("/Kestrion/" + u)) for u in names)
        total = before + len(self.body)
        run = m.run(["manual"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        # (Before the manifest is in, the bar has the control's own range.)
        self.assertEqual({d.max for d in run.dialog if d.pos}, {total})
        within = sorted({d.pos for d in run.dialog
                         if d.label == cp949(BIG) and before < d.pos < total})
        # The robot looks every few tens of milliseconds; the file takes 2.5 s.
        self.assertGreaterEqual(len(within), 5, within)
        self.assertEqual(run.dialog[-1].pos, total)


if __name__ == "__main__":
    unittest.main()
