"""The signed program installs a release whole or not at all: update
schedules all of it or nothing, the swap at the next start moves every file
or none, setup touches nothing until it has every file, and a release pulled
back by the publisher does not land."""
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import (FIXTURES, PUBLISH, RUNONCE_KEY, RUNTIME_KEY, SIGNED_PRODUCT, SYSTEM32,
                     TEST_KEY, WineTestCase, installed_path, product_file, winereg)

BATCH = SYSTEM32 + r"\QVKSv4Update.bat"
LEGACY_MANIFESTS = ("Kestrionv4vista.ini", "Kestrionv4xp.ini")
# Out of date or missing in the sample installation (release N); the
# server's copies are release N+1.
STAGED = ["QVKsCore.dll", "QVKsAgent.exe", "QVKsHelp.dll", "TalviqueSvc.exe"]
INSTALLED = ["QVKsCore.dll", "QVKsView.dll", "QVKsAgent.exe", "TalviqueSvc.exe"]


class WholeReleaseTest(WineTestCase):
    def sample_machine(self):
        m = self.machine(program=SIGNED_PRODUCT)
        m.serve_sample(key=TEST_KEY)
        m.install_product()
        m.set_machine_value(RUNTIME_KEY, {})
        return m

    def release(self, m):
        """'N' or 'N+1' when every product file is of that release, else what is there."""
        found = {}
        # QVKsView.dll is the same in both releases and says nothing.
        for name in STAGED:
            path = installed_path(name)
            data = m.read_file(path) if m.exists(path) else None
            if data == product_file(name):
                found[name] = "N+1"
            elif name in INSTALLED and data == product_file(name, "installed"):
                found[name] = "N"
            elif name not in INSTALLED and data is None:
                found[name] = "N"
            else:
                found[name] = "other"
        kinds = set(found.values())
        return kinds.pop() if len(kinds) == 1 else found

    def scheduled(self, m):
        return winereg.value(m.machine_registry(), RUNONCE_KEY, "QvKsv4Update") is not None

    def files_fetched(self, m, since):
        """The product files asked for after the first since requests."""
        return [r["path"] for r in m.requests()[since:] if "/v4/" in r["path"]]

    def staged(self, m):
        return [n for n in STAGED if m.exists(installed_path(n) + "_new")]

    def test_a_missing_file_schedules_nothing_and_the_next_run_fetches_only_it(self):
        m = self.sample_machine()
        help_file = m.server_root / "Kestrion" / "v4" / "QVKsHelp.dll"
        help_file.unlink()
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.boxes, [])
        self.assertIn("다운실패 QVKsHelp.dll", run.trace_strings())
        self.assertFalse(m.exists(BATCH))
        self.assertFalse(self.scheduled(m))
        self.assertEqual(self.staged(m), ["QVKsCore.dll", "QVKsAgent.exe", "TalviqueSvc.exe"])
        m.restart_windows()
        self.assertEqual(self.release(m), "N")

        m.serve_file("/Kestrion/v4/QVKsHelp.dll", FIXTURES / "product" / "QVKsHelp.dll")
        asked = len(m.requests())
        run = m.run(["update"])
        self.assertEqual(self.files_fetched(m, asked), ["/Kestrion/v4/QVKsHelp.dll"])
        self.assertEqual(len(run.boxes), 1)
        m.restart_windows()
        self.assertEqual(self.release(m), "N+1")
        self.assertEqual(m.run(["update"]).exit_code, 0)
        self.assertEqual([p for p in m.files() if p.lower().endswith(("_old", "_new"))], [])

    def test_a_rename_that_fails_at_the_swap_moves_everything_back(self):
        m = self.sample_machine()
        self.assertEqual(m.run(["update"]).exit_code, 0)
        self.assertTrue(self.scheduled(m))
        # The service's installed copy can no longer take its old name.
        m.host_path(installed_path("TalviqueSvc.exe") + "_old").mkdir()
        core = m.host_path(installed_path("QVKsCore.dll"))
        before = core.stat().st_ctime_ns
        m.restart_windows()
        self.assertEqual(self.release(m), "N")
        # Moved away and back again (a rename changes the status time), not left alone.
        self.assertNotEqual(core.stat().st_ctime_ns, before)
        self.assertEqual(self.staged(m), STAGED)

        asked = len(m.requests())
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(self.files_fetched(m, asked), [])
        m.restart_windows()
        self.assertEqual(self.release(m), "N+1")
        self.assertTrue(m.host_path(installed_path("TalviqueSvc.exe") + "_old").is_dir())

    def test_a_failed_setup_leaves_the_installed_release(self):
        m = self.sample_machine()
        (m.server_root / "Kestrion" / "v4" / "QVKsAgent.exe").unlink()
        before = m.files()
        run = m.run(["manual"])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(self.release(m), "N")
        self.assertBox(run.boxes[-1], "Kestrionv4 설치를 완료하지 못했습니다.\n\n"
                       "다운로드에 실패한 파일:\nQVKsAgent.exe\n")
        self.assertEqual(m.partial_files(), [])
        self.assertEqual([p for p in m.files() if p not in before and p.endswith("_new")], [])
        self.assertNotIn("regsvr32.exe", " ".join(s.name for s in m.started()))

    def test_a_pulled_release_does_not_land(self):
        m = self.sample_machine()
        # Wine runs the RunOnce entries whenever its server starts: one
        # server for both runs, as one Windows session between restarts.
        server = subprocess.Popen(["wineserver", "-p", "-f"], env=m.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.wait, 60)
        self.addCleanup(m.stop_wine)
        m.wine_started = True
        self.assertEqual(m.run(["update"]).exit_code, 0)
        self.assertEqual(self.staged(m), STAGED)
        self.assertTrue(m.exists(BATCH))
        # The publisher signs the installed release again, without QVKsHelp.dll.
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            (root / "v4").mkdir()
            for name in INSTALLED:
                (root / "v4" / name).write_bytes(product_file(name, "installed"))
            listing = root / "files.csv"
            listing.write_text("NAME,URL,DESTDIR,EXCUTE,VERSION\n" + "".join(
                "%s,v4/%s,%s,%d,auto\n" % (n, n, 10 if n == "QVKsAgent.exe" else 11,
                                           0 if n == "QVKsAgent.exe" else 1) for n in INSTALLED))
            for name in LEGACY_MANIFESTS:
                subprocess.run([str(PUBLISH), "build", "--root", str(root), "--list", str(listing),
                                "--out", str(root / name), "--key", str(TEST_KEY), "--no-runtime"],
                               check=True, stdout=subprocess.DEVNULL)
                signed = name.replace(".ini", ".signed.ini")
                m.serve_file("/Kestrion/" + signed, root / signed)
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.boxes, [])
        self.assertFalse(self.scheduled(m))
        self.assertEqual(self.staged(m), [])
        m.restart_windows()
        self.assertEqual(self.release(m), "N")


if __name__ == "__main__":
    unittest.main()
