#!/usr/bin/env python3
"""Runs the signed program's setup and update many times under Wine against
the bundled sample server and reports every run that does not end with exit
code 0 within its limit. Not part of the test suite: it takes about an hour.
Usage: scripts/soak.py [--runs N] [--limit SECONDS]"""
import argparse
import shutil
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from harness import (IDYES, RUNTIME_KEY, SIGNED_PRODUCT, TEST_KEY, Machine,  # noqa: E402
                     installed_path, product_file)

PRODUCT = ["QVKsCore.dll", "QVKsView.dll", "QVKsAgent.exe", "QVKsHelp.dll", "TalviqueSvc.exe"]


def soak(mode, runs, limit):
    """Runs mode runs times on one machine; returns the runs that failed."""
    m = Machine("soak-" + mode, program=SIGNED_PRODUCT)
    failures = []
    durations = []
    try:
        m.serve_sample(key=TEST_KEY)
        m.set_machine_value(RUNTIME_KEY, {})
        for i in range(1, runs + 1):
            if mode == "update":
                # The older installation each time, so that every run stages.
                m.install_product()
                args, answers = ["update"], ()
            else:
                args, answers = ["setup", "http://portal.example/"], (IDYES, IDYES)
            run = m.run(args, answers=answers, timeout=limit)
            durations.append(run.duration)
            ok = run.exit_code == 0 and run.duration <= limit
            if mode == "setup":
                ok = ok and all(m.read_file(installed_path(n)) == product_file(n) for n in PRODUCT)
            if not ok:
                failures.append((i, run.exit_code, round(run.duration, 1)))
                print("%s run %d: exit code %s after %.1f s" % (mode, i, run.exit_code,
                                                                run.duration), flush=True)
            if mode == "update" and i % 10 == 0:
                m.restart_windows()
    finally:
        m.close()
        shutil.rmtree(m.dir, ignore_errors=True)
    durations.sort()
    print("%s: %d runs, %d failed; median %.2f s, slowest %.2f s" % (
        mode, runs, len(failures), durations[len(durations) // 2], durations[-1]), flush=True)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--limit", type=float, default=120.0, help="seconds a run may take")
    args = parser.parse_args()
    started = time.time()
    failed = soak("setup", args.runs, args.limit) + soak("update", args.runs, args.limit)
    print("soak done in %.0f s: %d failed runs" % (time.time() - started, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
