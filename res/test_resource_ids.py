import tempfile
import unittest
from pathlib import Path

import resource_ids


class ReadTest(unittest.TestCase):
    def read(self, text):
        with tempfile.TemporaryDirectory() as tmp:
            header = Path(tmp) / "resource.h"
            header.write_text(text, encoding="utf-8")
            return vars(resource_ids.read(header))

    def test_numbers_as_the_preprocessor_reads_them(self):
        for line, expected in [
            ("#define IDD_A 100", {"IDD_A": 100}),
            ("#define IDM_A 0x0010", {"IDM_A": 16}),
            ("  #  define IDC_A   -1  // the template's", {"IDC_A": -1}),
            ("#define IDC_A 0", {"IDC_A": 0}),
            ("#ifndef IDC_A\n#define IDC_A 5\n#endif", {"IDC_A": 5}),
            ("// #define IDC_A 7\n#pragma once", {}),
        ]:
            with self.subTest(line=line):
                self.assertEqual(self.read(line), expected)

    def test_a_define_it_cannot_read_is_an_error(self):
        for line in ["#define IDC_A (5)", "#define IDC_A 010", "#define IDC_A IDC_B",
                     "#define IDC_A 5 + 1", "#define IDC_A"]:
            with self.subTest(line=line), self.assertRaisesRegex(ValueError, ":1: "):
                self.read(line)


if __name__ == "__main__":
    unittest.main()
