"""A large file in a signed release, fetched by the signed program over TLS
through the proxy: a broken transfer is continued where it broke, in the same
run or the next (also when the run was killed), a packed copy as well, and
setup's bar counts the release's bytes as they arrive."""
import os
import shutil
import subprocess
import time
import unittest

from harness import (FIXTURES, FRESH_KEY, FRESH_KEY_PRODUCT, HTTPS_PRODUCT, HOST, PUBLISH,
                     RUNTIME_KEY, SAMPLE_LIST, SYSTEM32, TEST_KEY, MANIFESTS, WineTestCase, cp949,
                     installed_path)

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

    def assertNextUpdateContinues(self, m, offset):
        """The next run keeps the part through its start and asks only for the rest."""
        before = len(self.big_gets(m))
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[0], UPGRADED)
        self.assertEqual(m.read_file(BIG_PATH + "_new"), self.body)
        gets = self.big_gets(m)[before:]
        self.assertEqual(len(gets), 1)
        self.assertContinued(gets[0], offset)
        self.assertIn("이어받기 %d: %s" % (offset, BIG), run.trace_strings())
        self.assertEqual(m.partial_files(), [])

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

        self.assertNextUpdateContinues(m, CUT)

    def test_a_run_killed_mid_transfer_leaves_its_bytes_to_the_next(self):
        m = self.machine_with_big_file()
        m.write_rules({BIG_URL: {"count": 1, "rate": MIB}})
        pending = m.start(["update"])
        deadline = time.time() + 60
        while not self.big_gets(m) and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(self.big_gets(m), "no request for the file")
        time.sleep(2.5)  # some 2 MiB in
        m.end_program()
        pending.wait(30)
        parts = m.partial_files()
        self.assertEqual(len(parts), 1)
        held = len(m.read_file(parts[0]))
        self.assertGreaterEqual(held, MIB)
        self.assertLess(held, len(self.body))
        self.assertEqual(m.read_file(parts[0]), self.body[:held])

        self.assertNextUpdateContinues(m, held)


class PackedResumeTest(WineTestCase):
    def test_a_packed_copy_cut_short_is_continued_with_a_range(self):
        m = self.machine(program=FRESH_KEY_PRODUCT)
        m.set_machine_value(RUNTIME_KEY, {})
        # The sample product and a 4 MiB file that packs to about half.
        release = m.dir / "release"
        (release / "v4").mkdir(parents=True)
        for name in ("QVKsCore.dll", "QVKsView.dll", "QVKsAgent.exe"):
            shutil.copyfile(FIXTURES / "product" / name, release / "v4" / name)
        shutil.copyfile(FIXTURES / "product" / "ks_vcredist_x86.exe",
                        release / "ks_vcredist_x86.exe")
        noise = os.urandom(2 * MIB)
        body = b"".join(noise[i:i + 2] + b"aa" for i in range(0, len(noise), 2))
        (release / "v4" / BIG).write_bytes(body)
        listing = m.dir / "files.csv"
        listing.write_text("NAME,URL,DESTDIR,EXCUTE,VERSION\n"
                           "QVKsCore.dll,v4/QVKsCore.dll,11,1,auto\n"
                           "QVKsView.dll,v4/QVKsView.dll,11,1,auto\n"
                           "QVKsAgent.exe,v4/QVKsAgent.exe,10,0,auto\n"
                           "%s,v4/%s,11,0,auto\n" % (BIG, BIG))
        tree = m.server_root / "Kestrion"
        subprocess.run([str(PUBLISH), "tree", "--root", str(release), "--list", str(listing),
                        "--out", str(tree), "--key", str(FRESH_KEY)],
                       check=True, stdout=subprocess.DEVNULL)
        copy, = tree.rglob(BIG + ".gz")
        size = copy.stat().st_size
        self.assertGreater(size, 3 * MIB // 2)
        path = "/Kestrion/" + copy.relative_to(tree).as_posix()
        cut = size - 300000
        m.write_rules({path: {"count": 1, "send_bytes": cut}})

        run = m.run(["manual"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        self.assertEqual(m.read_file(installed_path(BIG)), body)
        gets = [r for r in run.requests if r["method"] == "GET" and r["path"] == path]
        self.assertEqual(len(gets), 2)
        headers = {k.lower(): v for k, v in gets[1]["headers"].items()}
        self.assertEqual(headers.get("range"), "bytes=%d-" % cut)
        self.assertIn("if-range", headers)
        self.assertNotIn("/Kestrion/v4/" + BIG, run.request_paths())
        self.assertIn("이어받기 %d: %s" % (cut, BIG), run.trace_strings())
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
