"""A broken transfer of a large file, in the signed program over TLS through
the proxy: the next try asks only for the rest, and a run that gives up keeps
the bytes for the next run, which continues them."""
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


class ResumeTest(WineTestCase):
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


if __name__ == "__main__":
    unittest.main()
