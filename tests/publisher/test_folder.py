"""From a release folder: the first list, and what the files say of themselves."""
import re
import unicodedata

import pytest

import support

from publisher.listfile import read_list
from publisher.peversion import exports_register_server, version_text
from publisher.reader import read_reply

PRODUCT = ["QVKsCore.dll", "QVKsView.dll", "QVKsAgent.exe", "QVKsHelp.dll", "TalviqueSvc.exe"]


def test_the_list_holds_every_file_and_says_what_was_guessed(folder):
    decomposed = unicodedata.normalize("NFD", "\ud55c\uae00.dat")
    for relative in ["v4/a.dat", "v4/sub/" + decomposed, "v4/.hidden", ".git/x",
                     "ks_vcredist_x86.exe", "Kestrionv4vista.ini", "Kestrionv4xp.signed.ini",
                     "v4/Kestrionv4vista.ini"]:
        folder.write("release/" + relative, b"data")
    code, out, err = support.run("list", "--root", folder / "release", "--out", folder / "l.csv")
    assert code == 0, err
    listed, encoding = read_list(folder / "l.csv")
    assert encoding == "UTF-8 with a byte order mark"
    composed = "v4/sub/\ud55c\uae00.dat"
    assert [(r.name, r.url, r.dest, r.execute, r.version) for r in listed] == [
        ("Kestrionv4vista.ini", "v4/Kestrionv4vista.ini", "11", "0", "auto"),
        ("a.dat", "v4/a.dat", "11", "0", "auto"),
        ("\ud55c\uae00.dat", composed, "11", "0", "auto")]
    assert all("guessed DESTDIR 11" in r.note and "no version resource" in r.note
               for r in listed)
    assert "review: rename it on the server" in listed[2].note
    assert "review %s" % composed in out
    # A list is never overwritten.
    assert support.run("list", "--root", folder / "release", "--out", folder / "l.csv")[0] == 1


def test_version_texts_and_exports_of_built_fixtures():
    for name, text, registers in [
            ("verfix-4.0.1.23.dll", "4, 0, 1, 23", False),
            ("verfix-65535.65535.65535.65535.dll", "65535, 65535, 65535, 65535", False),
            ("verfix-1.2.3.4.exe", "1, 2, 3, 4", False),
            ("verfix-none.dll", "1, 0, 0, 0", False),
            ("qvcoma.dll", "1, 0, 0, 1", True),
            # Its product version differs: the file version counts.
            ("product/ks_vcredist_x86.exe", "9, 0, 30729, 17", False)]:
        path = support.fixture(name)
        assert (version_text(path), exports_register_server(path)) == (text, registers), name
    assert version_text(support.REPO / "README.md") == "1, 0, 0, 0"
    assert not exports_register_server(support.REPO / "README.md")


def test_a_product_folder_lists_builds_and_checks_clean(folder):
    for name in PRODUCT:
        folder.write("release/v4/" + name, support.fixture("product/" + name).read_bytes())
    folder.write("release/ks_vcredist_x86.exe",
                 support.fixture("product/ks_vcredist_x86.exe").read_bytes())
    private, public = folder.keys()
    code, _, err = support.run("list", "--root", folder / "release", "--out", folder / "l.csv")
    assert code == 0, err
    listed, _ = read_list(folder / "l.csv")
    # As the sample product's hand-written list has them.
    sample, _ = read_list(support.REPO / "tests" / "server" / "sample" / "files.csv")
    assert sorted((r.name, r.url, r.dest, r.execute) for r in listed) == \
        sorted((r.name, r.url, r.dest, r.execute) for r in sample)
    code, _, err = support.run("build", "--root", folder / "release", "--list", folder / "l.csv",
                               "--out", folder / "release/Kestrionv4vista.ini", "--key", private)
    assert code == 0, err
    code, out, _ = support.run("check", folder / "release/Kestrionv4vista.signed.ini",
                               "--root", folder / "release", "--key", public)
    assert code == 0, out
    assert '"4, 0, 0, 12"' in out


@pytest.mark.parametrize("name, execute, refused", [
    ("QVKsCore.dll", "1", False),       # exports DllRegisterServer
    ("QVKsHelp.dll", "1", True),        # exports nothing
    ("TalviqueSvc.exe", "1", False),    # the service registers itself when started
    ("QVKsAgent.exe", "1", True),
    ("QVKsHelp.dll", "0", False),
])
def test_excute_1_needs_something_to_register(folder, name, execute, refused):
    folder.write("root/" + name, support.fixture("product/" + name).read_bytes())
    listing = folder.write_list([[name, name, "11", execute, "auto"]])
    code, _, err = support.run("build", "--root", folder / "root", "--list", listing,
                               "--out", folder / "out.ini")
    assert code == (1 if refused else 0), err
    if refused:
        assert "line 2, column EXCUTE" in err and "DllRegisterServer" in err
    else:
        assert read_reply((folder / "out.ini").read_bytes()).rows[0].execute == execute.encode()


def test_same_names_from_different_folders_are_flagged_as_build_refuses_them(folder):
    for relative in ["a/x.dat", "b/X.DAT", "c/y.dat"]:
        folder.write("release/" + relative, b"data")
    code, out, err = support.run("list", "--root", folder / "release", "--out", folder / "l.csv")
    assert code == 0, err
    notes = {r.url: r.note for r in read_list(folder / "l.csv")[0]}
    assert "review: the same local file as b/X.DAT" in notes["a/x.dat"]
    assert "review: the same local file as a/x.dat" in notes["b/X.DAT"]
    assert "same local file" not in notes["c/y.dat"]
    assert "review a/x.dat" in out and "review b/X.DAT" in out
    code, _, err = support.run("build", "--root", folder / "release", "--list", folder / "l.csv",
                               "--out", folder / "out.ini")
    assert code == 1 and "the same local file as line" in err


def test_a_path_that_is_no_url_is_shown_as_text_with_an_ascii_url_to_rename_to(folder):
    short = "\uc9e7.dat"
    folder.write("release/v4/" + short, b"data")
    # What the proposal would be, taken already.
    folder.write("release/v4/uc9e7.dat", b"other")
    code, out, err = support.run("list", "--root", folder / "release", "--out", folder / "l.csv")
    assert code == 0, err
    line = next(line for line in out.splitlines() if line.startswith("  review v4/" + short))
    assert 'URL "v4/%s" is not a plain path' % short in line
    proposal = re.search(r"rename it in the release folder to (\S+), say", line).group(1)
    assert proposal == "v4/uc9e7-2.dat"
    # Renamed as proposed, the list builds with the Korean NAME kept.
    (folder / "release/v4" / short).rename(folder / "release" / proposal)
    listed = [[r.name, proposal if r.name == short else r.url, r.dest, r.execute, r.version]
              for r in read_list(folder / "l.csv")[0]]
    code, _, err = support.run("build", "--root", folder / "release", "--list",
                               folder.write_list(listed), "--out", folder / "out.ini")
    assert code == 0, err
    rows = read_reply((folder / "out.ini").read_bytes()).rows
    assert (short.encode("cp949"), proposal.encode()) in [(r.name, r.url) for r in rows]
