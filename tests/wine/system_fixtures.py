"""The fixtures the system tests read everything through, checked on their
own where the program never pushes them hard: a trace line the debug
monitor dropped would otherwise show up as a puzzling failure elsewhere."""
import unittest

from harness import FIXTURES, WineTestCase, cp949


class DebugMonitorTest(WineTestCase):
    def test_a_burst_arrives_whole_and_in_order(self):
        # The sender takes the program's place, so the run collects its strings.
        m = self.machine(serve=False, program=FIXTURES / "odsflood.exe")
        count = 200
        run = m.run([str(count)], timeout=60)
        self.assertEqual(run.exit_code, 0)
        expected = []
        for i in range(count):
            line = cp949("디버그 메시지 #%03d" % i)
            if i % 50 == 49:
                line += b"x" * 3000
            expected.append(line)
        self.assertEqual(len(run.debug_lines), count)
        self.assertEqual(run.debug_lines, expected)


if __name__ == "__main__":
    unittest.main()
