"""From a folder of files to a signed manifest with the publisher's tool,
and the program built with the tool's key installing and updating from it."""
import hashlib
import shutil
import subprocess
import unittest

from harness import (FIXTURES, FRESH_KEY, FRESH_KEY_PRODUCT, PUBLISH, RUNTIME_KEY, TEST_KEY,
                     WineTestCase, installed_path)

LIST = """NAME,URL,DESTDIR,EXCUTE,VERSION
QVKsCore.dll,v4/QVKsCore.dll,11,1,auto
QVKsView.dll,v4/QVKsView.dll,11,1,auto
QVKsAgent.exe,v4/QVKsAgent.exe,10,0,auto
rnd.dll,v4/extra/r&d/QVKsHelp.dll,11,0,auto
"""
# Where each listed file comes from, below the fixtures.
SOURCES = {"v4/QVKsCore.dll": "QVKsCore.dll", "v4/QVKsView.dll": "QVKsView.dll",
           "v4/QVKsAgent.exe": "QVKsAgent.exe", "v4/extra/r&d/QVKsHelp.dll": "QVKsHelp.dll"}
NAMES = {"v4/QVKsCore.dll": "QVKsCore.dll", "v4/QVKsView.dll": "QVKsView.dll",
         "v4/QVKsAgent.exe": "QVKsAgent.exe", "v4/extra/r&d/QVKsHelp.dll": "rnd.dll"}


class PublishTest(WineTestCase):
    def publish(self, m, release, options=()):
        """The product folder as release (a fixtures folder) has it, and its
        manifest built and signed by the tool."""
        folder = m.server_root / "Kestrion"
        for url, name in SOURCES.items():
            source = FIXTURES / release / name
            if not source.exists():
                source = FIXTURES / "product" / name
            (folder / url).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, folder / url)
        shutil.copyfile(FIXTURES / "product" / "ks_vcredist_x86.exe",
                        folder / "ks_vcredist_x86.exe")
        listing = m.dir / "files.csv"
        listing.write_text(LIST)
        m.publish("Kestrionv4vista.ini", key=FRESH_KEY, file_list=listing, options=options)
        return {NAMES[url]: (folder / url).read_bytes() for url in SOURCES}

    def test_a_signed_release_is_installed_and_a_later_one_updates_what_changed(self):
        m = self.machine(program=FRESH_KEY_PRODUCT)
        m.set_machine_value(RUNTIME_KEY, {})
        first = self.publish(m, "installed")
        run = m.run(["manual"])
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        for name, data in first.items():
            self.assertEqual(m.read_file(installed_path(name)), data, name)
        self.assertIn("/Kestrion/v4/extra/r&d/QVKsHelp.dll", run.request_paths())

        # The next release: two files of another version, and QVKsView.dll
        # rebuilt under the same version, which the tool refuses unless told
        # and the program fetches for its bytes.
        rebuilt = m.server_root / "Kestrion" / "v4" / "QVKsView.dll"
        self.publish(m, "product")
        rebuilt.write_bytes(rebuilt.read_bytes() + b"\0rebuilt")
        listing = m.dir / "files.csv"
        with self.assertRaises(subprocess.CalledProcessError):
            m.publish("Kestrionv4vista.ini", key=FRESH_KEY, file_list=listing)
        m.publish("Kestrionv4vista.ini", key=FRESH_KEY, file_list=listing,
                  options=["--allow-same-version"])
        second = {NAMES[url]: (m.server_root / "Kestrion" / url).read_bytes() for url in SOURCES}
        changed = ["QVKsAgent.exe", "QVKsCore.dll", "QVKsView.dll"]
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        staged = sorted(n for n in second if m.exists(installed_path(n) + "_new"))
        self.assertEqual(staged, changed)
        for name in changed:
            self.assertEqual(m.read_file(installed_path(name) + "_new"), second[name], name)

    def write_tree(self, m):
        """The upload tree the tool writes from the sample product, served."""
        release = m.dir / "release"
        for url, name in SOURCES.items():
            (release / url).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(FIXTURES / "product" / name, release / url)
        shutil.copyfile(FIXTURES / "product" / "ks_vcredist_x86.exe",
                        release / "ks_vcredist_x86.exe")
        listing = m.dir / "files.csv"
        listing.write_text(LIST)
        subprocess.run([str(PUBLISH), "tree", "--root", str(release), "--list", str(listing),
                        "--out", str(m.server_root / "Kestrion"), "--key", str(FRESH_KEY)],
                       check=True, stdout=subprocess.DEVNULL)
        return m.server_root / "Kestrion"

    def assert_installed(self, m, run):
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        for url, name in SOURCES.items():
            self.assertEqual(m.read_file(installed_path(NAMES[url])),
                             (FIXTURES / "product" / name).read_bytes(), name)

    def test_a_release_tree_written_by_the_tool_installs(self):
        m = self.machine(program=FRESH_KEY_PRODUCT)
        m.set_machine_value(RUNTIME_KEY, {})
        tree = self.write_tree(m)
        run = m.run(["manual"])
        self.assert_installed(m, run)
        # The legacy manifest or the signed one, whichever this build asks for;
        # every file from its own content folder, as the packed copy the
        # signed manifest names (every sample file packs).
        paths = run.request_paths()
        manifests = [p for p in paths if p.endswith(".ini")]
        self.assertEqual(len(manifests), 1, paths)
        self.assertRegex(manifests[0], r"^/Kestrion/Kestrionv4(vista|xp)\.signed\.ini$")
        files = sorted(p for p in paths if p not in manifests)
        self.assertEqual(files, sorted("/Kestrion/" + p.relative_to(tree).as_posix()
                                       for p in tree.rglob("*.gz")))
        self.assertEqual(len(files), len(SOURCES), paths)
        for path in files:
            self.assertRegex(path, r"^/Kestrion/files/[0-9a-f]{16}/[A-Za-z]+\.(dll|exe)\.gz$")

    def test_a_packed_copy_corrupted_on_the_server_gives_way_to_the_file(self):
        m = self.machine(program=FRESH_KEY_PRODUCT)
        m.set_machine_value(RUNTIME_KEY, {})
        tree = self.write_tree(m)
        core = (FIXTURES / "product" / "QVKsCore.dll").read_bytes()
        plain = "files/%s/QVKsCore.dll" % hashlib.sha256(core).hexdigest()[:16]
        copy = tree / (plain + ".gz")
        damaged = bytearray(copy.read_bytes())
        damaged[len(damaged) // 2] ^= 0xFF
        copy.write_bytes(bytes(damaged))
        run = m.run(["manual"])
        self.assert_installed(m, run)
        paths = run.request_paths()
        self.assertEqual([p for p in paths if "/QVKsCore.dll" in p],
                         ["/Kestrion/" + plain + ".gz", "/Kestrion/" + plain])
        self.assertEqual(len([p for p in paths if p.endswith(".gz")]), len(SOURCES), paths)
        traces = run.trace_strings()
        at = traces.index("압축 파일 대신 원본 받기: QVKsCore.dll")
        # Why, before it: whichever check the damage trips first.
        self.assertIn(traces[at - 1], [
            "압축 파일 손상: QVKsCore.dll", "압축 해제 크기 초과: QVKsCore.dll",
            "압축 파일 잘림: QVKsCore.dll", "압축 파일 해시 불일치: QVKsCore.dll",
            "파일 크기 불일치: QVKsCore.dll", "파일 해시 불일치: QVKsCore.dll"])
        self.assertEqual(len([t for t in traces if "원본 받기" in t]), 1, traces)

    def test_the_test_key_does_not_open_the_fresh_key_program(self):
        m = self.machine(program=FRESH_KEY_PRODUCT)
        m.serve_sample(key=TEST_KEY)
        run = m.run(["manual"])
        self.assertBox(run.boxes[-1], "서버 정보 로드에 실패 하였습니다.")
        self.assertIn("매니페스트 서명 불일치", run.trace_strings())


if __name__ == "__main__":
    unittest.main()
