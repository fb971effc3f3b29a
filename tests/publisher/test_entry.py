import unittest

import support  # noqa: F401

from publisher.entry import (entry_problems, execute_problem, server_path_problem,
                             sha256_wellformed, size_wellformed)


class EntryCheckTest(unittest.TestCase):
    """The program's entry check, which refuses the whole manifest."""

    def test_names(self):
        for name, refused in [
            (b"QVKsCore.dll", False), (b"a-b_c.1.exe", False), (b"\xb0\xa1\xb3\xaa.dll", False),
            (b"", True), (b".", True), (b"..", True), (b"a b.dll", True), (b"sub\\a.dll", True),
            (b"sub/a.dll", True), (b"a*.dll", True), (b"a?.dll", True),
            # Not CP949: a lead byte without a valid trail byte, or alone at the end.
            (b"\x81\x30.dll", True), (b"a\xb0", True), (b"\x80.dll", True), (b"\xff\xa1", True),
            (b"\xc9\x41\xc9\x41", True), (b"\x81\x41\xc8\xfe.dll", False),
            # Reserved devices, whatever the case, extension or trailing dots.
            (b"nul.dll", True), (b"COM1", True), (b"Lpt9.tar.gz", True), (b"con..txt", True),
            (b"aux.", True), (b"prn", True),
            (b"COM10.dll", False), (b"COM0", False), (b"CONSOLE.dll", False), (b"xnul", False),
            # The update batch file would rename itself at the restart.
            (b"qvksv4update.BAT", True), (b"QVKSv4Update.bat..", True),
            (b"QVKSv4Update.bat.txt", False),
        ]:
            with self.subTest(name=name):
                problems = entry_problems(name, b"11", b"a.dll")
                self.assertEqual(bool(problems), refused, problems)

    def test_destinations_read_as_a_leading_number(self):
        for dest, refused in [(b"10", False), (b"11", False), (b" 11", False), (b"11abc", False),
                              (b"+10", False), (b"12", True), (b"", True), (b"0x0b", True),
                              (b"-11", True), (b"1 1", True)]:
            with self.subTest(dest=dest):
                self.assertEqual(bool(entry_problems(b"a.dll", dest, b"a.dll")), refused)

    def test_server_paths(self):
        for url, refused_by_program, misread in [
            (b"v4/a.dll", False, False), (b"v4/a&b.dll", False, False),
            (b"v4/a b.dll", True, True), (b"v4/a\tb", True, True), (b"a\x7f", True, True),
            (b"", False, True), (b"/v4/a.dll", False, True), (b"v4//a.dll", False, True),
            (b"../a.dll", False, True), (b"v4/./a.dll", False, True), (b"a.dll?x=1", False, True),
            (b"a.dll#x", False, True), (b"a%20b.dll", False, True), (b"v4\\a.dll", False, True),
            (b"\xb0\xa1.dll", False, True),
        ]:
            with self.subTest(url=url):
                self.assertEqual(bool(entry_problems(b"a.dll", b"11", url)), refused_by_program)
                self.assertEqual(server_path_problem(url) is not None, misread)


class FieldFormTest(unittest.TestCase):
    def test_forms(self):
        for check, value, good in [
            (sha256_wellformed, b"0" * 64, True),
            (sha256_wellformed, b"aBcDeF" * 10 + b"0123", True),
            (sha256_wellformed, b"0" * 63, False), (sha256_wellformed, b"0" * 65, False),
            (sha256_wellformed, b"g" + b"0" * 63, False),
            (sha256_wellformed, b" " + b"0" * 64, False),
            (size_wellformed, b"0", True), (size_wellformed, b"4294967295", True),
            (size_wellformed, b"0000000001", True), (size_wellformed, b"4294967296", False),
            (size_wellformed, b"00000000001", False), (size_wellformed, b"", False),
            (size_wellformed, b"+1", False), (size_wellformed, b" 1", False),
            (size_wellformed, b"1 ", False),
            (execute_problem, b"0", True), (execute_problem, b"1", True),
            (execute_problem, b" 1", False), (execute_problem, b"yes", False),
        ]:
            with self.subTest(check=check.__name__, value=value):
                result = check(value)
                self.assertEqual(result is True or result is None, good)


if __name__ == "__main__":
    unittest.main()
