"""The folders of the program are layers: each includes only itself and the
folders below it, so that a routine's place says what it may use."""
import re
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
# Highest first.
LAYERS = ["app", "install", "manifest", "system", "platform"]
# Resources are a leaf that only the application reads.
LEAVES = {"res": {"app"}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(root):
    """(folder, including file, included path) for every project include."""
    for layer in LAYERS:
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(source.read_text(encoding="utf-8")):
                yield layer, source.relative_to(root).as_posix(), target


def violations(root):
    found = []
    for layer, source, target in includes(root):
        top = target.split("/", 1)[0]
        if top in LEAVES:
            if layer not in LEAVES[top]:
                found.append("%s includes %s" % (source, target))
        elif top not in LAYERS:
            found.append("%s includes %s, outside the layers" % (source, target))
        elif LAYERS.index(top) < LAYERS.index(layer):
            found.append("%s includes %s, a layer above" % (source, target))
    return found


class LayerTest(unittest.TestCase):
    def test_every_include_points_down(self):
        self.assertEqual(violations(REPO), [])

    def test_an_upward_include_is_found(self):
        # The check itself, on a tree with one include in the wrong direction.
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            for layer in LAYERS:
                (root / layer).mkdir()
            (root / "system" / "A.cpp").write_text('#include "install/B.h"\n#include "platform/C.h"\n')
            (root / "install" / "B.cpp").write_text('#include "app/QVKestrionv4SetupDlg.h"\n')
            (root / "manifest" / "D.cpp").write_text('#include "app/QVKestrionv4SetupDlg.h"\n')
            self.assertEqual(violations(root), [
                "install/B.cpp includes app/QVKestrionv4SetupDlg.h, a layer above",
                "manifest/D.cpp includes app/QVKestrionv4SetupDlg.h, a layer above",
                "system/A.cpp includes install/B.h, a layer above"])


if __name__ == "__main__":
    unittest.main()
