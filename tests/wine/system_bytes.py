"""Update mode holds installed files to the published bytes, not only to the
published version text: a DLL rebuilt without a new version resource and a
data file (whose version text never changes) reach every client, once."""
import sys
import unittest

from harness import (FIXTURES, IDYES, PRODUCT, ROOT, RUNTIME_KEY, SYSTEM32, WineTestCase,
                     product_file)
from signing import published

sys.path.insert(0, str(ROOT))
from publisher.peversion import version_text  # noqa: E402

MANIFEST = "/Kestrion/Kestrionv4vista.ini"
DLL = "QVKsHelp.dll"


def manifest(files, versions):
    entries = "".join(
        "<FILE%d><NAME>%s</NAME><VERSION>%s</VERSION><URL>v4/%s</URL><DESTDIR>11</DESTDIR>"
        "<EXCUTE>0</EXCUTE>%s</FILE%d>\r\n" % (i, name, versions[name], name, published(data), i)
        for i, (name, data) in enumerate(files.items()))
    return ("<UPDATE><FILECOUNT>%d</FILECOUNT>\r\n%s</UPDATE>\r\n" % (len(files), entries)).encode()


class PublishedBytesUpdateTest(WineTestCase):
    def release(self, m, files):
        for name, data in files.items():
            m.serve_file("/Kestrion/v4/" + name, data=data)
        m.serve_manifest(manifest(files, self.versions))

    def update(self, m):
        asked = len(m.requests())
        run = m.run(["update"])
        self.assertEqual(run.exit_code, 0)
        return run, [r["path"] for r in m.requests()[asked:]]

    def test_changed_bytes_under_the_same_version_are_fetched_once(self):
        dll = product_file(DLL)
        release_n = {DLL: dll, "data.bin": b"data of release N " * 64,
                     "same.bin": b"unchanged " * 64}
        self.versions = {DLL: version_text(FIXTURES / "product" / DLL), "data.bin": "1, 0, 0, 0",
                         "same.bin": "1, 0, 0, 0"}
        m = self.machine(program=PRODUCT)
        m.set_machine_value(RUNTIME_KEY, {})
        self.release(m, release_n)
        run = m.run(["setup", "http://portal.example/"], answers=[IDYES, IDYES])
        self.assertEqual(run.exit_code, 0)
        for name, data in release_n.items():
            self.assertEqual(m.read_file(SYSTEM32 + "\\" + name), data, name)

        # Release N+1: the DLL rebuilt with the same version resource (bytes
        # appended keep it), the data file changed at its same length.
        release_next = dict(release_n, **{DLL: dll + b"\0rebuilt" * 8,
                                          "data.bin": b"data of release M " * 64})
        self.release(m, release_next)
        run, paths = self.update(m)
        self.assertEqual(paths, [MANIFEST, "/Kestrion/v4/" + DLL, "/Kestrion/v4/data.bin"])
        traces = run.trace_strings()
        for name in (DLL, "data.bin"):
            self.assertIn("파일 내용 변경: " + name, traces)
            self.assertEqual(m.read_file(SYSTEM32 + "\\" + name + "_new"), release_next[name])
        self.assertNotIn("파일 내용 변경: same.bin", traces)
        m.restart_windows()
        for name, data in release_next.items():
            self.assertEqual(m.read_file(SYSTEM32 + "\\" + name), data, name)

        run, paths = self.update(m)
        self.assertEqual(paths, [MANIFEST])

        # Other bytes of the same size copied over an installed file.
        m.put_file(SYSTEM32 + r"\same.bin", data=b"UNCHANGED " * 64)
        run, paths = self.update(m)
        self.assertEqual(paths, [MANIFEST, "/Kestrion/v4/same.bin"])
        self.assertIn("파일 내용 변경: same.bin", run.trace_strings())


if __name__ == "__main__":
    unittest.main()
