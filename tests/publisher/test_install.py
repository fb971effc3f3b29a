"""The tool as a publisher installs it: the README's commands, run as they
are written, then its console script."""
import os
import re
import shutil
import subprocess

import support


def readme_install_commands():
    """The README's install block: the indented lines that start with
    python3 -m venv, up to the blank line after them."""
    text = (support.REPO / "README.md").read_text(encoding="utf-8")
    block = re.search(r"\n\n((?:    .*\n)*    python3 -m venv .*\n(?:    .*\n)*)\n", text)
    assert block, "the README has no install block starting with python3 -m venv"
    return [line.strip() for line in block.group(1).splitlines()]


def test_the_readme_install_commands_work_offline_and_give_the_console_script(folder):
    commands = readme_install_commands()
    assert any("pip install" in c for c in commands), commands
    # A copy: pip builds in the source folder, which must stay clean.
    shutil.copytree(support.REPO / "publisher", folder / "publisher",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    # No index can be reached from here; make sure none is tried elsewhere either.
    env = dict(os.environ, PYTHONPATH="", PIP_INDEX_URL="http://127.0.0.1:9/",
               PIP_DISABLE_PIP_VERSION_CHECK="1", PATH="/usr/bin:/bin")
    for command in commands:
        done = subprocess.run(["/bin/sh", "-c", command], cwd=folder.path, env=env,
                              capture_output=True, text=True)
        assert done.returncode == 0, command + "\n" + done.stdout + done.stderr
    script = folder / "kestrion" / "bin" / "kestrion-publish"
    # Run from elsewhere, so that only the installed package can answer.
    run = lambda *argv: subprocess.run([str(script)] + [str(a) for a in argv],  # noqa: E731
                                       cwd=folder / "kestrion", env=env, capture_output=True,
                                       text=True)
    version = run("--version")
    assert version.returncode == 0 and re.fullmatch(r"kestrion-publish \d+\.\d+\.\d+\n",
                                                    version.stdout), version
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
    where = subprocess.run([str(folder / "kestrion" / "bin" / "python"), "-c",
                            "import publisher; print(publisher.__file__)"],
                           cwd=folder / "kestrion", env=env, capture_output=True, text=True)
    assert str(folder / "kestrion") in where.stdout
