"""DLLs the program loads at run time from the System folder: one planted
beside the program or in its current folder is never taken, and one that
cannot be had fails the call it serves, with a trace naming the DLL and the
function, as the system's own failure of that call would."""
import subprocess
import unittest

from harness import (FIXTURES, RUNTIME_KEY, SIGNED_PRODUCT, TEST_KEY, WineTestCase,
                     installed_path)

SERVER_FAILED = "서버 정보 로드에 실패 하였습니다."
ERROR_MOD_NOT_FOUND = 126


def load_failure(dll, function, code=ERROR_MOD_NOT_FOUND):
    return "시스템 DLL 로드 실패: %s %s (%d)" % (dll, function, code)


class LoaderTest(WineTestCase):
    def test_planted_dll_is_never_loaded_and_a_missing_function_fails(self):
        m = self.machine(serve=False)
        program = r"C:\Kestrion\loadercheck.exe"
        m.install_fixture("loadercheck.exe", program)
        for folder in (r"C:\Kestrion", r"C:\Downloads"):
            m.install_fixture("qvcoma.dll", folder + r"\qvcoma.dll")
        proc = m.wine([program], stdout=subprocess.PIPE, cwd=str(m.host_path(r"C:\Downloads")))
        output, _ = proc.communicate(timeout=120)
        lines = output.decode("cp949", "replace").replace("\r", "").splitlines()
        self.assertEqual(proc.returncode, 0, lines)
        self.assertEqual([l for l in lines if l.startswith("trace ")], [
            "trace " + load_failure("qvcoma.dll", "DllRegisterServer"),
            "trace " + load_failure("qvcoma.dll", "DllRegisterServer"),
            "trace " + load_failure("version.dll", "QvNoSuchFunction", 127)])
        self.assertIn("loadercheck: 7 ok, 0 failed", lines)

    def test_without_wininet_the_server_cannot_be_read(self):
        m = self.machine(env={"WINEDLLOVERRIDES": "mscoree,mshtml=d;winemenubuilder.exe=d;wininet=d"})
        m.serve_sample()
        m.set_machine_value(RUNTIME_KEY, {})
        run = m.run(["manual"])
        self.assertEqual(run.exit_code, 0)
        traces = run.trace_strings()
        self.assertEqual(traces[traces.index("설치 파일 정보 확인") + 1],
                         load_failure("wininet.dll", "InternetOpenA"))
        self.assertBox(run.boxes[-1], SERVER_FAILED)
        self.assertEqual(run.requests, [])
        self.assertFalse(m.exists(installed_path("QVKsCore.dll")))

    def test_without_crypt32_a_signed_manifest_is_refused(self):
        m = self.machine(program=SIGNED_PRODUCT)
        # For the program alone: the debug monitor and the box robot need it.
        m.set_user_value(r"Software\Wine\AppDefaults\QVKestrionv4Setup.exe\DllOverrides",
                         {"crypt32": ""})
        m.serve_sample(key=TEST_KEY)
        m.set_machine_value(RUNTIME_KEY, {})
        run = m.run(["manual"])
        self.assertEqual(run.exit_code, 0)
        traces = run.trace_strings()
        failure = traces.index(load_failure("crypt32.dll", "CryptStringToBinaryA"))
        self.assertEqual(traces[failure + 1], "매니페스트 서명 형식 오류")
        self.assertBox(run.boxes[-1], SERVER_FAILED)
        self.assertFalse(m.exists(installed_path("QVKsCore.dll")))


if __name__ == "__main__":
    unittest.main()
