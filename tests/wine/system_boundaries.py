"""Exceptions at the boundaries that nothing may unwind through: a dialog's
message handler and a worker thread's start. The program's own dialog layer,
thread start and handler run in tests/fixtures/guardcheck.cpp, which throws
behind each of them; the run must end as every other run does, with exit
code 0, and say what happened in one trace line."""
import unittest

from harness import FIXTURES, WineTestCase


class BoundaryTest(WineTestCase):
    def test_exception_at_a_boundary_ends_the_run_with_0_and_a_trace(self):
        for boundary, what in (("dialog", "thrown in a dialog"),
                               ("thread", "thrown in a worker")):
            with self.subTest(boundary):
                m = self.machine(serve=False, program=FIXTURES / "guardcheck.exe")
                run = m.run([boundary], timeout=60)
                self.assertEqual(run.exit_code, 0)
                self.assertTraces(run, ["처리되지 않은 예외 (%s): %s" % (boundary, what)])


if __name__ == "__main__":
    unittest.main()
