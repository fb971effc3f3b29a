"""Hostile servers and manifests: replies that lie about their length,
names that are not plain file names, rows without a name, transfers that
never end, an update that would undo a later setup, and names as long as a
path may be. Nothing may be lost, left behind or reported as done."""
import os
import time
import unittest

from harness import RUNONCE_KEY, RUNTIME_KEY, SYSTEM32, WineTestCase, cp949, url, winereg

A = "a.dll"
A_PATH = SYSTEM32 + "\\" + A
BATCH = SYSTEM32 + r"\QVKSv4Update.bat"
MANIFEST = "/Kestrion/Kestrionv4vista.ini"
UPGRADED = "Kestrionv4 업그레이드가 진행 되었습니다.\n\n변경사항은 재부팅 후, 적용 됩니다."
LOAD_FAILED = "서버 정보 로드에 실패 하였습니다."


def failed_box(*names):
    return "Kestrionv4 설치를 완료하지 못했습니다.\n\n다운로드에 실패한 파일:\n" + "".join(
        n + "\n" for n in names)


def entry(i, name, url_path=None, version="9, 9, 9, 9", dest="11", execute="0"):
    """One FILEn element, as bytes: names may be any bytes at all."""
    if isinstance(name, str):
        name = cp949(name)
    url_path = url_path if url_path is not None else "v4/a.dll"
    return (b"<FILE%d><NAME>" % i + name + b"</NAME><VERSION>" + version.encode() +
            b"</VERSION><URL>" + url_path.encode() + b"</URL><DESTDIR>" + dest.encode() +
            b"</DESTDIR><EXCUTE>" + execute.encode() + b"</EXCUTE></FILE%d>" % i)


def manifest(*entries, count=None):
    return (b"<UPDATE><FILECOUNT>%d</FILECOUNT>" % (len(entries) if count is None else count) +
            b"".join(entries) + b"</UPDATE>")


class HostileTest(WineTestCase):
    def a_machine(self, size=200 * 1024):
        """a.dll installed; a newer one served."""
        m = self.machine()
        m.set_machine_value(RUNTIME_KEY, {})
        self.body = os.urandom(size)
        self.installed = b"MZ good installed copy " + os.urandom(4096)
        m.serve_file("/Kestrion/v4/a.dll", data=self.body)
        m.put_file(A_PATH, data=self.installed)
        m.serve_manifest(manifest(entry(0, A)))
        return m

    def new_requests(self, m, run_it):
        """Runs run_it() and returns the run and the paths it requested."""
        asked = len(m.requests())
        run = run_it()
        return run, [r["path"] for r in m.requests()[asked:]]

    def leftovers(self, m):
        """Partial files anywhere in the Windows folders."""
        return sorted(p for p in m.files() if os.path.basename(p).startswith("~")
                      and p.lower().startswith("windows/"))


class LyingLengthTest(HostileTest):
    LIES = {
        "chunked with a length": {"chunked": True, "headers": {"Content-Length": "1000"}},
        "two lengths": None,  # filled in with the real size
        "length with letters": {"headers": {"Content-Length": "12abc"}},
    }

    def rule(self, what, size):
        if what == "two lengths":
            return {"content_length": 1000, "extra_headers": [["Content-Length", str(size)]]}
        return self.LIES[what]

    def test_a_file_whose_reply_lies_is_never_installed(self):
        m = self.a_machine()
        for what in self.LIES:
            with self.subTest(what):
                m.write_rules({"/Kestrion/v4/a.dll": self.rule(what, len(self.body))})
                run = m.run(["manual"])
                self.assertEqual(run.exit_code, 0)
                self.assertEqual(m.read_file(A_PATH), self.installed)
                self.assertBox(run.boxes[-1], failed_box(A))
                self.assertIn("다운로드 실패 : " + A, run.trace_strings())
                self.assertEqual(self.leftovers(m), [])

    def test_a_manifest_whose_reply_lies_is_no_manifest(self):
        m = self.a_machine()
        text = manifest(entry(0, A))
        for what in self.LIES:
            with self.subTest(what):
                m.write_rules({MANIFEST: self.rule(what, len(text))})
                run, paths = self.new_requests(m, lambda: m.run(["manual"]))
                self.assertEqual(run.exit_code, 0)
                self.assertBox(run.boxes[-1], LOAD_FAILED)
                self.assertEqual(paths, [MANIFEST])


class NameTest(HostileTest):
    REFUSED = {
        "pairs that are no characters": b"\xb0\x30" * 9,
        "lone lead byte at the end": b"a.dll\xb0",
        "serial port": b"COM1",
        "null device with an extension": b"nul.dll",
        "console with trailing dots": b"con...",
        "the update's own batch file": b"qvksv4update.BAT",
        "serial port with a superscript digit": b"COM\xa9\xf6.dll",
    }

    def test_names_that_are_not_plain_file_names_refuse_the_manifest(self):
        m = self.a_machine()
        m.put_file(SYSTEM32 + r"\b.dll_new", data=b"unrelated")
        for what, name in self.REFUSED.items():
            with self.subTest(what):
                m.serve_manifest(manifest(entry(0, A), entry(1, name)))
                asked = len(m.requests())
                update = m.run(["update"], timeout=60)
                self.assertEqual(update.exit_code, 0)
                self.assertEqual(update.boxes, [])
                self.assertIn("잘못된 파일 정보: FILE1", update.trace_strings())
                self.assertEqual([r["path"] for r in m.requests()[asked:]], [MANIFEST])
                self.assertFalse(m.exists(BATCH))
                self.assertFalse(m.exists(A_PATH + "_new"))
                self.assertEqual(m.read_file(SYSTEM32 + r"\b.dll_new"), b"unrelated")

    def test_korean_names_go_from_download_to_the_swap_at_restart(self):
        m = self.a_machine()
        names = ["가나다.dll", "갂힝.exe"]
        bodies = {n: os.urandom(5000 + i) for i, n in enumerate(names)}
        for i, n in enumerate(names):
            m.serve_file("/Kestrion/v4/k%d" % i, data=bodies[n])
        m.put_file(SYSTEM32 + "\\" + names[0], data=b"older")
        m.serve_manifest(manifest(*[entry(i, n, "v4/k%d" % i) for i, n in enumerate(names)]))
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[0], UPGRADED)
        for n in names:
            self.assertEqual(m.read_file(SYSTEM32 + "\\" + n + "_new"), bodies[n], n)
        self.assertIn(cp949("ren %s\\%s %s_old" % (SYSTEM32, names[0], names[0])),
                      m.read_file(BATCH))
        m.restart_windows()
        for n in names:
            self.assertEqual(m.read_file(SYSTEM32 + "\\" + n), bodies[n], n)
            self.assertFalse(m.exists(SYSTEM32 + "\\" + n + "_new"), n)
        self.assertEqual(m.read_file(SYSTEM32 + "\\" + names[0] + "_old"), b"older")

        # And installed directly by a setup.
        m.serve_file("/Kestrion/v4/k0", data=b"setup copy")
        run = m.run(["manual"])
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        self.assertEqual(m.read_file(SYSTEM32 + "\\" + names[0]), b"setup copy")


class NamelessRowTest(HostileTest):
    def test_a_row_without_a_name_never_reaches_the_drive_root(self):
        m = self.a_machine()
        m.put_file(r"C:\_old", data=b"a user's file")
        m.put_file(r"C:\_new", data=b"another user's file")
        m.serve_manifest(manifest(entry(0, A), entry(2, "c.dll"), count=3))
        update = m.run(["update"])
        self.assertEqual(update.exit_code, 0)
        self.assertEqual(m.read_file(r"C:\_old"), b"a user's file")
        self.assertEqual(m.read_file(r"C:\_new"), b"another user's file")
        batch = m.read_file(BATCH).decode("cp949")
        self.assertNotIn("ren \\ ", batch)
        self.assertNotIn("ren \\_new", batch)
        manual = m.run(["manual"])
        self.assertBox(manual.boxes[-1], failed_box("FILE1"))
        self.assertEqual(m.read_file(r"C:\_old"), b"a user's file")


class EndlessTransferTest(HostileTest):
    def test_a_redirect_loop_is_given_up(self):
        m = self.a_machine()
        m.write_rules({"/Kestrion/v4/a.dll": {
            "status": 302, "headers": {"Location": url("/Kestrion/v4/a.dll")}}})
        run, paths = self.new_requests(m, lambda: m.run(["update"], timeout=60))
        self.assertEqual(run.exit_code, 0)
        self.assertLess(run.duration, 30)
        self.assertEqual(paths.count("/Kestrion/v4/a.dll"), 11)
        self.assertFalse(m.exists(A_PATH + "_new"))

        m.write_rules({MANIFEST: {"status": 301, "headers": {"Location": url(MANIFEST)}}})
        run, paths = self.new_requests(m, lambda: m.run(["manual"], timeout=60))
        self.assertBox(run.boxes[-1], LOAD_FAILED)
        self.assertEqual(paths, [MANIFEST] * 11)

    def test_a_trickled_manifest_is_given_up_after_a_minute(self):
        m = self.a_machine()
        m.write_rules({MANIFEST: {"trickle": 20}})
        run = m.run(["update"], timeout=200)
        self.assertEqual(run.exit_code, 0)
        self.assertGreater(run.duration, 55)
        self.assertLess(run.duration, 90)
        self.assertEqual(run.request_paths(), [MANIFEST])

    def test_a_trickled_file_is_given_up_while_a_slow_one_completes(self):
        m = self.a_machine(size=5000)
        m.write_rules({"/Kestrion/v4/a.dll": {"trickle": 20}})
        run = m.run(["update"], timeout=200)
        self.assertEqual(run.exit_code, 0)
        self.assertLess(run.duration, 150)
        self.assertIn("다운로드 실패 FileName: " + A, run.trace_strings())
        self.assertFalse(m.exists(A_PATH + "_new"))
        self.assertEqual(self.leftovers(m), [])
        # 2 KiB a second is slow, but it moves.
        m.write_rules({"/Kestrion/v4/a.dll": {"rate": 2048}})
        run = m.run(["update"], timeout=60)
        self.assertEqual(m.read_file(A_PATH + "_new"), self.body)


class RollbackTest(HostileTest):
    def test_a_setup_after_a_staged_update_is_not_undone_at_restart(self):
        m = self.a_machine()
        m.serve_file("/Kestrion/v4/z.dll", data=b"z staged")
        m.serve_manifest(manifest(entry(0, A), entry(1, "z.dll", "v4/z.dll")))
        run = m.run(["update"])
        self.assertEqual(m.read_file(A_PATH + "_new"), self.body)
        newer = b"MZ newer " + os.urandom(3000)
        m.serve_file("/Kestrion/v4/a.dll", data=newer)
        m.serve_manifest(manifest(entry(0, A)))
        run = m.run(["manual"])
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        self.assertEqual(m.read_file(A_PATH), newer)
        self.assertFalse(m.exists(A_PATH + "_new"))
        self.assertNotIn(b"a.dll", m.read_file(BATCH))
        m.restart_windows()
        self.assertEqual(m.read_file(A_PATH), newer)
        self.assertEqual(m.read_file(SYSTEM32 + r"\z.dll"), b"z staged")

    def test_nothing_left_to_swap_removes_the_pending_update(self):
        m = self.a_machine()
        m.run(["update"])
        self.assertTrue(m.exists(BATCH))
        m.run(["manual"])
        self.assertFalse(m.exists(BATCH))
        self.assertIsNone(winereg.value(m.machine_registry(), RUNONCE_KEY, "QvKsv4Update"))
        m.restart_windows()
        self.assertEqual(m.read_file(A_PATH), self.body)


class LongNameTest(HostileTest):
    def test_a_name_whose_staging_copy_just_fits_is_staged(self):
        m = self.a_machine()
        # C:\windows\system32\ and the name and "_new": 259 characters.
        name = "l" * (259 - len(SYSTEM32) - 1 - len("_new") - 4) + ".dll"
        m.serve_manifest(manifest(entry(0, name)))
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(len(SYSTEM32 + "\\" + name + "_new"), 259)
        self.assertEqual(m.read_file(SYSTEM32 + "\\" + name + "_new"), self.body)
        self.assertBox(run.boxes[0], UPGRADED)


if __name__ == "__main__":
    unittest.main()
