"""A product of more than a hundred files, published with the tool as an
upload tree of signed manifests only, served by nginx, installed by setup and
updated after a second release by the program built with the tool's key."""
import hashlib
import shutil
import subprocess
import unittest
from urllib.parse import urlsplit

from harness import (BUILD, FIXTURES, FRESH_KEY, FRESH_KEY_PRODUCT, HOST, IDYES, PUBLISH,
                     RUNTIME_KEY, WineTestCase, installed_path)
from nginx import Nginx

FRESH_PUBLIC = BUILD / "fresh-key" / "publisher.pub.pem"
COUNT = 110
PAGE = "http://www.kestrion.co.kr/done.html"
# Data files: no version resource, so only their bytes tell a new release.
NAMES = ["qvd%03d.dat" % i for i in range(COUNT)]
CHANGED = NAMES[3], NAMES[50], NAMES[109]


def data(name, release):
    # Text, which packs well; every third file mostly noise, which does not.
    text = ("%s of release %d\r\n" % (name, release)).encode() * 40
    if int(name[3:6]) % 3 == 0:
        text += b"".join(hashlib.sha256(b"%s %d" % (name.encode(), i)).digest()
                         for i in range(600))
    return text


class NginxTest(WineTestCase):
    def release(self, m, number, changed=()):
        """The release folder, and its upload tree written by the tool."""
        folder = m.dir / ("release%d" % number)
        for name in NAMES:
            path = folder / "data" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data(name, 2 if name in changed else 1))
        shutil.copyfile(FIXTURES / "product" / "ks_vcredist_x86.exe",
                        folder / "ks_vcredist_x86.exe")
        listing = m.dir / "files.csv"
        listing.write_text("NAME,URL,DESTDIR,EXCUTE,VERSION\n" +
                           "".join("%s,data/%s,11,0,auto\n" % (n, n) for n in NAMES))
        argv = [str(PUBLISH), "tree", "--root", str(folder), "--list", str(listing),
                "--out", str(m.server_root / "Kestrion"), "--key", str(FRESH_KEY),
                "--signed-only"]
        if changed:
            argv += ["--allow-same-version"]
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)

    @staticmethod
    def expected_paths(tree, names, release=1):
        """The paths a signed program asks for names: each file's packed copy
        where the tree holds one, the file itself otherwise."""
        paths = []
        for name in names:
            plain = "files/%s/%s" % (hashlib.sha256(data(name, release)).hexdigest()[:16], name)
            packed = (tree / (plain + ".gz")).exists()
            paths.append("/Kestrion/" + plain + (".gz" if packed else ""))
        return sorted(paths)

    def check_url(self, port):
        return subprocess.run(
            [str(PUBLISH), "check", "--url", "http://%s/Kestrion/" % HOST, "--proxy",
             "http://127.0.0.1:%d" % port, "--key", str(FRESH_PUBLIC)],
            capture_output=True, text=True)

    def test_a_large_signed_release_installs_and_updates_through_nginx(self):
        m = self.machine(program=FRESH_KEY_PRODUCT, serve=False)
        m.set_machine_value(RUNTIME_KEY, {})
        m.server_root.mkdir()
        self.release(m, 1)
        tree = m.server_root / "Kestrion"
        self.assertFalse((tree / "Kestrionv4vista.ini").exists())
        self.assertTrue(list(tree.rglob("*.dat.gz")))
        # The same tree with its manifests' line ends rewritten, as an upload
        # in text mode leaves it.
        rewritten = m.dir / "rewritten"
        shutil.copytree(m.server_root, rewritten)
        for manifest in (rewritten / "Kestrion").glob("*.ini"):
            manifest.write_bytes(manifest.read_bytes().replace(b"\r\n", b"\n"))
        server = Nginx(m.dir / "nginx", [m.server_root, rewritten])
        self.addCleanup(server.close)
        m.server_port = server.ports[0]

        checked = self.check_url(server.ports[0])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        checked = self.check_url(server.ports[1])
        self.assertEqual(checked.returncode, 1, checked.stdout)
        self.assertIn("the signature does not match", checked.stdout)

        checks = len(server.request_paths())
        run = m.run(["setup", PAGE], answers=[IDYES, IDYES], timeout=300)
        self.assertEqual(run.exit_code, 0)
        self.assertBox(run.boxes[-1], "Kestrionv4 설치완료")
        for name in NAMES:
            self.assertEqual(m.read_file(installed_path(name)), data(name, 1), name)
        # Each file once: as its packed copy where the tree has one.
        fetched = [urlsplit(p).path for p in server.request_paths()[checks:] if "/files/" in p]
        self.assertEqual(sorted(fetched), self.expected_paths(tree, NAMES))
        self.assertTrue([p for p in fetched if not p.endswith(".gz")])
        self.assertFalse([t for t in run.trace_strings() if "원본 받기" in t])

        self.release(m, 2, changed=CHANGED)
        checked = self.check_url(server.ports[0])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        before = len(server.request_paths())
        run = m.run(["update"], timeout=300)
        fetched = [urlsplit(p).path for p in server.request_paths()[before:] if "/files/" in p]
        self.assertEqual(sorted(fetched), self.expected_paths(tree, CHANGED, release=2))
        self.assertEqual(run.exit_code, 0)
        staged = sorted(n for n in NAMES if m.exists(installed_path(n) + "_new"))
        self.assertEqual(staged, sorted(CHANGED))
        for name in CHANGED:
            self.assertEqual(m.read_file(installed_path(name) + "_new"), data(name, 2), name)


if __name__ == "__main__":
    unittest.main()
