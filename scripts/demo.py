#!/usr/bin/env python3
"""The program's main jobs under Wine against the bundled sample server: the
publisher's tool building and signing the server's manifests from the
product's files, a full setup on a machine without the runtime, then an
update of an older installation, with one file tampered with on the way
(nothing scheduled until every file has arrived), the next run after the
server is repaired, and the swap at the next start of Windows. The program is the signed build,
which trusts the test key. Prints what the user saw and what the machine
holds afterwards; keeps screenshots."""
import contextlib
import hashlib
import shutil
import subprocess
import sys
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "wine"))

import winereg  # noqa: E402
from harness import (IDYES, PUBLISH, RUNONCE_KEY, RUNTIME_KEY, SAMPLE_LIST,  # noqa: E402
                     SIGNED_PRODUCT, SYSTEM32, TEST_KEY, Machine, installed_path, product_file)

OUT = ROOT / "build" / "demo"
PRODUCT = ["QVKsCore.dll", "QVKsView.dll", "QVKsAgent.exe", "QVKsHelp.dll", "TalviqueSvc.exe"]


@contextlib.contextmanager
def demo_machine(name, **kwargs):
    """A machine serving the sample product, removed afterwards."""
    m = Machine(name, program=SIGNED_PRODUCT, **kwargs)
    try:
        m.serve_sample(key=TEST_KEY)
        yield m
    finally:
        m.close()
        shutil.rmtree(m.dir, ignore_errors=True)


class Screenshots:
    """Grabs the display every few tenths of a second and keeps each new picture."""

    def __init__(self, machine, name):
        self.machine, self.name = machine, name
        self.stop = threading.Event()
        self.kept = []
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()

    def _loop(self):
        last = None
        while not self.stop.wait(0.3):
            shot = subprocess.run(["import", "-display", self.machine.display(), "-window", "root",
                                   "-depth", "8", "rgb:-"], capture_output=True)
            if shot.returncode != 0 or not shot.stdout:
                continue
            digest = hashlib.sha1(shot.stdout).digest()
            if digest == last or not shot.stdout.strip(b"\0"):
                continue
            last = digest
            path = OUT / ("%s-%02d.png" % (self.name, len(self.kept) + 1))
            subprocess.run(["convert", "-size", "1024x768", "-depth", "8", "rgb:-", str(path)],
                           input=shot.stdout)
            self.kept.append(path)


def show_run(run):
    print("  exit code:", run.exit_code)
    for box in run.boxes:
        print("  box [%s] %s -> button %s" % (box.caption.decode("cp949"),
                                              box.text.decode("cp949").replace("\n", " / "),
                                              box.answer))
    labels = []
    for state in run.dialog:
        label = "%s %d/%d" % (state.label.decode("cp949"), state.pos, state.max)
        if state.visible and (not labels or labels[-1] != label):
            labels.append(label)
    if labels:
        print("  progress dialog:", " | ".join(labels))
    print("  trace lines:")
    for line in run.trace_strings():
        print("    [Kestrionv4_Setup]", line)


def publish_demo():
    print("== Publishing: the manifests built and signed from the product's files")
    with demo_machine("demo-publish") as m:
        folder = m.server_root / "Kestrion"
        out = folder / "Kestrionv4vista.ini"
        public = TEST_KEY.with_name("test-manifest-a.pub.pem")
        steps = [
            ["build", "--root", folder, "--list", SAMPLE_LIST, "--out", out, "--key", TEST_KEY],
            # What the signed program fetches, then what the programs already out there fetch.
            ["check", folder / "Kestrionv4vista.signed.ini", "--root", folder, "--key", public],
            ["check", out, "--root", folder, "--key", public],
        ]
        ok = True
        for step in steps:
            shown = [str(a.relative_to(ROOT)) if isinstance(a, Path) and ROOT in a.parents
                     else Path(a).name if isinstance(a, Path) else a for a in step]
            print("  $ scripts/publish " + " ".join(shown))
            done = subprocess.run([str(PUBLISH)] + [str(a) for a in step], capture_output=True,
                                  text=True)
            for line in (done.stdout + done.stderr).splitlines():
                print("    " + line)
            ok = ok and done.returncode == 0
        return ok


def setup_demo():
    print("== Setup: runtime missing, the questions answered Yes")
    with demo_machine("demo-setup", env={
            "QV_STANDIN_KS_VCREDIST_X86": "sleep:12000;key:" + RUNTIME_KEY}) as m:
        m.write_rules({"/Kestrion/v4/" + n: {"delay": 1.0} for n in PRODUCT})
        with Screenshots(m, "setup") as shots:
            run = m.run(["setup", "http://portal.example/kestrion/welcome"],
                        answers=[IDYES, IDYES], actions=["settle 1500"])
        show_run(run)
        print("  installed:")
        for name in PRODUCT + ["ks_vcredist_x86.exe"]:
            path = installed_path(name) if name != "ks_vcredist_x86.exe" else \
                SYSTEM32 + "\\ks_vcredist_x86.exe"
            print("    %-45s %s" % (path, "ok" if m.exists(path) else "MISSING"))
        print("  programs started:")
        for s in m.started():
            print("    %s %s" % (s.exe, s.arguments()))
        for r in m.registrations():
            print("    regsvr32 registered", bytes.fromhex(r["dll"]).decode("cp949"))
        print("  screenshots:", ", ".join(str(p.relative_to(ROOT)) for p in shots.kept))
        return run.exit_code == 0


def update_demo():
    print("== Update of an older installation, one file tampered with on the way: nothing "
          "is scheduled; the server repaired, the next run fetches only that file; then a "
          "restart of Windows")
    with demo_machine("demo-update") as m:
        m.install_product()
        # Someone between the server and the user swaps bytes in one file.
        help_dll = bytearray(product_file("QVKsHelp.dll"))
        help_dll[len(help_dll) // 2] ^= 0xFF
        m.serve_file("/Kestrion/v4/QVKsHelp.dll", data=bytes(help_dll))
        with Screenshots(m, "update") as shots:
            run = m.run(["update"], actions=["settle 1500"])
        show_run(run)
        print("  staged, kept for the next run:")
        for name in PRODUCT:
            path = installed_path(name) + "_new"
            if m.exists(path):
                print("    " + path)
        print("  refused:", ", ".join(line for line in run.trace_strings() if "불일치" in line))
        print("  scheduled:", "yes" if m.exists(SYSTEM32 + "\\QVKSv4Update.bat") else
              "nothing (a release is installed whole or not at all)")

        m.serve_file("/Kestrion/v4/QVKsHelp.dll", data=product_file("QVKsHelp.dll"))
        asked = len(m.requests())
        second = m.run(["update"], actions=["settle 1500"])
        print("  the next run, the server repaired:")
        print("    fetched:", ", ".join(r["path"] for r in m.requests()[asked:]
                                       if "/v4/" in r["path"]))
        print("    boxes:", " | ".join(b.text.decode("cp949", "replace") for b in second.boxes))
        print("  %s\\QVKSv4Update.bat:" % SYSTEM32)
        for line in m.read_file(SYSTEM32 + "\\QVKSv4Update.bat").decode("cp949").split("\r\n"):
            if line:
                print("    " + line)
        print("  RunOnce QvKsv4Update =",
              winereg.value(m.machine_registry(), RUNONCE_KEY, "QvKsv4Update"))
        installed_before = {n: m.exists(installed_path(n)) for n in PRODUCT}
        m.restart_windows()
        print("  after the restart:")
        for name in PRODUCT:
            path = installed_path(name)
            if not m.exists(path):
                state = "missing"
            elif m.read_file(path) != product_file(name):
                state = "not the published bytes"
            else:
                state = "current" if installed_before.get(name) else "new"
            print("    %-45s %s" % (path, state))
        print("  RunOnce QvKsv4Update =",
              winereg.value(m.machine_registry(), RUNONCE_KEY, "QvKsv4Update"))
        print("  screenshots:", ", ".join(str(p.relative_to(ROOT)) for p in shots.kept))
        return run.exit_code == 0 and second.exit_code == 0 and all(
            m.read_file(installed_path(n)) == product_file(n) for n in PRODUCT)


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    OUT.mkdir(parents=True)
    ok = publish_demo()
    ok = setup_demo() and ok
    ok = update_demo() and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
