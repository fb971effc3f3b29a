"""The tool as a publisher installs it: pip into a fresh virtual environment,
then its console script."""
import os
import shutil
import subprocess
import sys

import pytest

import support


def test_installs_with_pip_and_runs_its_console_script(folder):
    source = folder / "src"
    # A copy: pip builds in the source folder, which must stay clean.
    shutil.copytree(support.REPO / "publisher", source,
                    ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    venv = folder / "venv"
    # The dependencies come from the interpreter's own packages: no index is reachable.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    bin_dir = venv / ("Scripts" if os.name == "nt" else "bin")
    pip = subprocess.run([str(bin_dir / "python"), "-m", "pip", "install", "--no-index",
                          "--no-build-isolation", "--disable-pip-version-check", "-q",
                          str(source)], capture_output=True, text=True)
    if pip.returncode and "No module named pip" in pip.stderr:
        pytest.skip("this interpreter's venv has no pip (python3-venv)")
    assert pip.returncode == 0, pip.stdout + pip.stderr
    script = bin_dir / "kestrion-publish"
    # Run from elsewhere, so that only the installed package can answer.
    env = dict(os.environ, PYTHONPATH="")
    run = lambda *argv: subprocess.run([str(script)] + [str(a) for a in argv],  # noqa: E731
                                       cwd=folder.path, env=env, capture_output=True,
                                       text=True)
    keygen = run("keygen", "--out", folder / "keys" / "k")
    assert keygen.returncode == 0, keygen.stderr
    assert "fingerprint SHA256:" in keygen.stdout
    folder.write("root/a.dll", b"a")
    folder.write("root/ks_vcredist_x86.exe", b"runtime")
    listing = folder.write_list([["a.dll", "a.dll", "11", "0", "0"]])
    built = run("build", "--root", folder / "root", "--list", listing, "--out",
                folder / "root" / "Kestrionv4vista.ini", "--key", folder / "keys" / "k.key.pem")
    assert built.returncode == 0, built.stderr
    checked = run("check", folder / "root" / "Kestrionv4vista.signed.ini", "--key",
                  folder / "keys" / "k.pub.pem", "--warn-days", "31")
    assert checked.returncode == 3, checked.stdout
    where = subprocess.run([str(bin_dir / "python"), "-c",
                            "import publisher; print(publisher.__file__)"],
                           cwd=folder.path, env=env, capture_output=True, text=True)
    assert str(venv) in where.stdout
