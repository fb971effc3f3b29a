"""The tool's own inputs turned against it: links out of the release folder
or inside the upload tree, and names that Windows takes for one another."""
import os

import pytest

import support

ROW = ["a.dll", "v4/a.dll", "11", "0", "0"]


def release(folder):
    folder.write("release/v4/a.dll", b"a")
    folder.write("release/ks_vcredist_x86.exe", b"runtime")
    private, _ = folder.keys()
    return private


def run(folder, command, rows, private):
    listing = folder.write_list(rows)
    out = ["--out", folder / "out" / "Kestrionv4vista.ini"] if command == "build" else \
        ["--out", folder / "out"]
    (folder / "out").mkdir(exist_ok=True)
    return support.run(command, "--root", folder / "release", "--list", listing, *out,
                       "--key", private)


@pytest.mark.parametrize("link, target", [
    ("release/v4/key.dll", "k.key.pem"),
    ("release/linked", "elsewhere"),
    ("release/ks_vcredist_x86.exe", "k.key.pem"),
])
@pytest.mark.parametrize("command", ["list", "build", "tree"])
def test_no_link_in_the_release_folder_is_followed(folder, command, link, target):
    private = release(folder)
    folder.write("elsewhere/key.dll", b"secret")
    path = folder / link
    if path.exists():
        path.unlink()
    os.symlink(folder / target, path)
    if command == "list":
        code, _, err = support.run("list", "--root", folder / "release", "--out",
                                   folder / "list.csv")
    else:
        rows = [ROW] + ([["key.dll", link.split("/", 1)[1] + ("/key.dll" if "linked" in link
                                                              else ""), "11", "0", "0"]]
                        if "v4" in link or "linked" in link else [])
        code, _, err = run(folder, command, rows, private)
    assert code == 1 and "is a symbolic link" in err, err
    written = [p for p in (folder / "out").rglob("*") if p.is_file()] \
        if (folder / "out").exists() else []
    assert written == []


def test_nothing_is_written_through_a_link_in_the_tree(folder):
    private = release(folder)
    (folder / "elsewhere").mkdir()
    (folder / "out").mkdir()
    os.symlink(folder / "elsewhere", folder / "out" / "files")
    code, _, err = run(folder, "tree", [ROW], private)
    assert code == 1 and "is a symbolic link" in err, err
    assert list((folder / "elsewhere").iterdir()) == []
    assert sorted(p.name for p in (folder / "out").iterdir()) == ["files"]


@pytest.mark.parametrize("names, said", [
    (["b.dat", "B.DAT."], "the same local file as line 2, as Windows compares names"),
    (["b.dat", "b.dat "], "the same local file as line 2"),
    (["..."], "only dots and blanks"),
    (["b.dat", "b.dat_new"], "ends in _new or _old"),
    (["b.dat_OLD."], "ends in _new or _old"),
])
def test_names_that_windows_takes_for_one_another_are_refused(folder, names, said):
    private = release(folder)
    rows = []
    for i, name in enumerate(names):
        folder.write("release/v4/f%d" % i, b"f")
        rows.append([name, "v4/f%d" % i, "11", "0", "0"])
    code, _, err = run(folder, "build", rows, private)
    assert code == 1 and said in err, err
