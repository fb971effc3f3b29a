#!/usr/bin/env python3
"""Checks that every built copy of the program imports only DLLs that each
supported Windows loads from the System folder whatever lies beside the
program. Any other DLL it imports, a file of that name planted beside the
installer would be loaded into it, as administrator, before its first line
runs.

    check_imports.py BUILD_DIR     # every QVKestrionv4Setup.exe below it
"""
import re
import sys
import tempfile
import unittest
from pathlib import Path

import pefile

# KnownDLLs of every Windows from XP to 11, and msvcrt.dll, which the
# loader takes from the System folder as their dependency.
ALLOWED = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
           "ole32.dll", "oleaut32.dll", "msvcrt.dll"}
# Allowed only through the program's own manifest: its dependency on Common
# Controls 6 makes Windows take comctl32.dll from its side-by-side store.
COMCTL32 = "comctl32.dll"
RT_MANIFEST = 24
COMMON_CONTROLS_6 = re.compile(
    rb'<dependentAssembly>\s*<assemblyIdentity[^>]*name="Microsoft\.Windows\.Common-Controls"'
    rb'[^>]*version="6\.', re.S)

BUILD = None
PRODUCT = "QVKestrionv4Setup.exe"


def manifests(pe):
    found = []
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            for lang in name.directory.entries:
                data = lang.data.struct
                found.append(pe.get_data(data.OffsetToData, data.Size))
    return found


def refused(path):
    """The DLLs path imports (directly or delay-loaded) that it may not, each
    with the reason."""
    pe = pefile.PE(str(path))
    try:
        imported = [(e.dll.decode("ascii").lower(), "imported")
                    for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
        imported += [(e.dll.decode("ascii").lower(), "delay-loaded by name")
                     for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
        common_controls_6 = any(COMMON_CONTROLS_6.search(m) for m in manifests(pe))
    finally:
        pe.close()
    problems = []
    for dll, how in imported:
        if how == "imported" and dll in ALLOWED:
            continue
        if how == "imported" and dll == COMCTL32 and common_controls_6:
            continue
        if dll == COMCTL32 and how == "imported":
            how += " without the manifest's Common Controls 6 dependency"
        problems.append((dll, how))
    return problems


def programs(build):
    """Every copy of the program in the tree: the unsigned one and the copies
    trusting a key, but none that a Wine test run left behind."""
    wine = build / "wine"
    return sorted(p for p in build.rglob(PRODUCT) if wine not in p.parents)


class ImportTest(unittest.TestCase):
    def test_every_copy_imports_only_dlls_from_the_system_folder(self):
        found = programs(BUILD)
        self.assertIn(BUILD / PRODUCT, found)
        self.assertGreaterEqual(len(found), 2, "no copy trusting a key: %s" % found)
        for path in found:
            with self.subTest(program=str(path.relative_to(BUILD))):
                self.assertEqual(refused(path), [])

    def test_other_dlls_are_refused(self):
        # The plain WinINet client among the fixtures imports it as usual.
        self.assertIn(("wininet.dll", "imported"), refused(BUILD / "fixtures" / "bareget.exe"))

    def test_comctl32_without_the_manifest_dependency_is_refused(self):
        image = (BUILD / PRODUCT).read_bytes()
        name = b'name="Microsoft.Windows.Common-Controls"'
        self.assertEqual(image.count(name), 1)
        with tempfile.TemporaryDirectory() as folder:
            other = Path(folder) / PRODUCT
            other.write_bytes(image.replace(name, name.replace(b"Common", b"Kommon")))
            self.assertEqual(refused(other), [
                (COMCTL32, "imported without the manifest's Common Controls 6 dependency")])


if __name__ == "__main__":
    BUILD = Path(sys.argv.pop(1)).resolve()
    unittest.main()
