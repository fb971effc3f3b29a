"""Programs named like the system's own, planted beside the installer and in
its current folder, as a web page can drop them into a Downloads folder:
setup starts the system's programs by their full paths and never the
planted ones, works from a folder whose name holds blanks and Korean
letters, and without the browser's file starts no other."""
import subprocess
import time
import unittest
from pathlib import PureWindowsPath

from harness import (IDYES, PRODUCT, RUNTIME_KEY, SYSTEM32, WineTestCase, cp949,
                     installed_path, product_file, winereg)

PAGE = "http://portal.example/kestrion/done?from=setup"
COMPONENTS = ["QVKsCore.dll", "QVKsView.dll"]
REGISTERED_KEY = r"Software\QVFixture\Registered"
# Where the prefix's App Paths entry for iexplore.exe points.
BROWSER = r"C:\Program Files\Internet Explorer\iexplore.exe"
PLANTED = {"regsvr32.exe": "planted/regsvr32.exe", "iexplore.exe": "iexplore.exe"}
APP_PATHS = r"Software\Microsoft\Windows\CurrentVersion\App Paths\IEXPLORE.EXE"
PLANTED_WINDOWS = r"C:\Planted"


class PlantedProgramsTest(WineTestCase):
    def setup_run(self, program_path, current_folder):
        m = self.machine(program=PRODUCT, program_path=program_path)
        m.serve_sample()
        m.set_machine_value(RUNTIME_KEY, {})
        folders = {str(PureWindowsPath(program_path).parent), current_folder}
        for folder in folders:
            for name, fixture in PLANTED.items():
                m.install_fixture(fixture, folder + "\\" + name)
        run = m.run(["setup", PAGE], answers=[IDYES, IDYES], cwd=current_folder)
        self.assertEqual(run.exit_code, 0)
        return m, run, folders

    def assertSystemProgramsOnly(self, m, run, folders):
        planted = [s for s in m.started()
                   if str(PureWindowsPath(s.exe).parent).lower() in {f.lower() for f in folders}]
        self.assertEqual(planted, [])
        self.assertEqual([(b.exe.lower(), b.arguments()) for b in m.started("iexplore.exe")],
                         [(BROWSER.lower(), PAGE)])
        # The real regsvr32 ran the components' DllRegisterServer.
        deadline = time.time() + 30
        while len(m.registrations()) < len(COMPONENTS) and time.time() < deadline:
            time.sleep(0.2)
        registry = m.machine_registry()
        for name in COMPONENTS:
            self.assertEqual(winereg.value(registry, REGISTERED_KEY, name),
                             (winereg.REG_SZ, installed_path(name)), name)
        self.assertEqual(m.read_file(installed_path("QVKsCore.dll")),
                         product_file("QVKsCore.dll"))
        self.assertIn("Kestrionv4 설치 완료", run.trace_strings())

    def test_planted_beside_the_program_and_in_the_current_folder(self):
        m, run, folders = self.setup_run(r"C:\Kestrion\QVKestrionv4Setup.exe", r"C:\Downloads")
        self.assertSystemProgramsOnly(m, run, folders)

    def test_from_a_folder_with_blanks_and_korean_letters(self):
        folder = r"C:\새 폴더 (2)"
        m, run, folders = self.setup_run(folder + r"\QVKestrionv4Setup.exe", folder)
        self.assertSystemProgramsOnly(m, run, folders)
        head = cp949("AppPath: %s\\QVKestrionv4Setup.exe, Type: setup," % folder)
        self.assertTrue(any(t.startswith(head) for t in run.traces), run.trace_strings())


    def test_a_users_windir_does_not_choose_the_browser(self):
        m = self.machine()
        m.serve_sample()
        m.set_machine_value(RUNTIME_KEY, {})
        registered = "%windir%\\system32\\iexplore.exe"
        m.set_machine_value(APP_PATHS, {"": (winereg.REG_EXPAND_SZ,
                                             (registered + "\0").encode("utf-16-le"))})
        # As a user sets it for every program he starts, the elevated installer too.
        m.set_user_value("Environment", {"windir": PLANTED_WINDOWS})
        m.install_fixture("iexplore.exe", PLANTED_WINDOWS + r"\system32\iexplore.exe")
        echo = m.wine(["cmd", "/c", "echo", "%windir%"], stdout=subprocess.PIPE)
        self.assertEqual(echo.communicate(timeout=120)[0].decode().strip(), PLANTED_WINDOWS)
        run = m.run(["setup", PAGE], answers=[IDYES, IDYES])
        self.assertEqual(run.exit_code, 0)
        # The program does not wait for the browser it starts to log its start.
        deadline = time.time() + 30
        while not m.started("iexplore.exe") and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual([(b.exe.lower(), b.arguments()) for b in m.started("iexplore.exe")],
                         [(SYSTEM32.lower() + r"\iexplore.exe", PAGE)])

    def test_without_a_browser_nothing_is_started(self):
        m = self.machine()
        m.serve_sample()
        m.set_machine_value(RUNTIME_KEY, {})
        # App Paths still names it; only system32 keeps a copy, which a bare
        # name would have reached.
        m.host_path(BROWSER).unlink()
        run = m.run(["setup", PAGE], answers=[IDYES, IDYES])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(m.started("iexplore.exe"), [])
        traces = run.trace_strings()
        self.assertEqual(traces[traces.index("Kestrionv4 설치 완료") + 1:],
                         ["iexplore.exe 없음, 페이지 열지 않음: " + PAGE])


if __name__ == "__main__":
    unittest.main()
