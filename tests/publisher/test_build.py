import datetime
import hashlib
import io
import os

import pytest

import support

from publisher import reader, signing
from publisher.reader import read_reply

PLAIN = b"not a program"
OK_ROW = ["a.dll", "a.dll", "11", "0", "0"]


def build(folder, rows, *options, files=None, out="out.ini"):
    (folder / "root").mkdir(exist_ok=True)
    for url in files if files is not None else [r[1] for r in rows]:
        folder.write("root/" + url, PLAIN)
    listing = folder.write_list(rows)
    return support.run("build", "--root", folder / "root", "--list", listing,
                       "--out", folder / out, *options)


def signed_options(folder, which=0):
    private, _ = folder.keys(which)
    folder.write("root/ks_vcredist_x86.exe", b"runtime")
    return ("--key", private)


def test_values_reach_the_program_as_listed(folder):
    rows = [
        ["\ud55c\uae00.dll", "v4/sub/a&b.dll", '11 <a>&amp;&lt;"&gt;&', "0", "auto"],
        ["b.dll", "v4/b.dll", "10", "0", "0"],
    ]
    folder.write("root/ks_vcredist_x86.exe", b"runtime")
    code, out, err = build(folder, rows)
    assert code == 0, err
    assert not (folder / "out.signed.ini").exists()
    reading = read_reply((folder / "out.ini").read_bytes())
    assert reading.problems == []
    got = [[r.name.decode("cp949"), r.url.decode(), r.dest.decode(), r.execute.decode(),
            r.version.decode()] for r in reading.rows]
    assert got == [rows[0][:4] + ["1, 0, 0, 0"], rows[1]]
    assert reading.rows[0].sha256.decode() == hashlib.sha256(PLAIN).hexdigest()
    assert reading.rows[0].size == b"%d" % len(PLAIN)
    assert reading.runtime_sha256.decode() == hashlib.sha256(b"runtime").hexdigest()
    assert support.run("check", folder / "out.ini", "--root", folder / "root")[0] == 0


def test_a_key_writes_the_signed_manifest_beside_the_legacy_one(folder):
    options = signed_options(folder)
    _, public = folder.keys()
    before = signing.now_utc()
    code, out, err = build(folder, [OK_ROW], *options, "--valid-days", "7")
    assert code == 0, err
    key = support.test_key().public_key()

    signed = read_reply((folder / "out.signed.ini").read_bytes(), key, requested="out.signed.ini")
    assert signed.problems == [] and signed.limit == 65536
    assert signed.manifest_name == b"out.signed.ini"
    issued, expires = signing.parse_expires(signed.issued), signing.parse_expires(signed.expires)
    assert before <= issued <= signing.now_utc()
    assert expires - issued == datetime.timedelta(days=7)

    # Programs in the field with a key fetch the legacy name: signed, digests, no new elements.
    legacy = read_reply((folder / "out.ini").read_bytes(), key)
    assert legacy.problems == [] and legacy.limit == 8096
    assert (legacy.expires, legacy.issued) == (signed.expires, b"")
    assert [r.sha256 for r in legacy.rows] == [r.sha256 for r in signed.rows]

    assert signing.fingerprint(key) in out
    assert "7.0 days left" in out
    for name in ("out.ini", "out.signed.ini"):
        code, out, _ = support.run("check", folder / name, "--key", public, "--root",
                                   folder / "root")
        assert code == 0, out


@pytest.mark.parametrize("days, code", [("1", 0), ("60", 0), ("61", 2), ("0", 2)])
def test_validity_is_at_most_sixty_days(folder, days, code):
    assert build(folder, [OK_ROW], *signed_options(folder), "--valid-days", days)[0] == code


def test_a_signed_release_without_the_runtime_package_needs_the_flag(folder):
    private, public = folder.keys()
    code, _, err = build(folder, [OK_ROW], "--key", private)
    assert code == 1
    assert "no ks_vcredist_x86.exe" in err and "--no-runtime" in err
    assert not (folder / "out.ini").exists()
    code, _, err = build(folder, [OK_ROW], "--key", private, "--no-runtime")
    assert code == 0, err
    # What the flag allowed is what check reports.
    code, out, _ = support.run("check", folder / "out.signed.ini", "--key", public)
    assert code == 1 and "RUNTIME: missing" in out


def rows_of(count, url_length=8):
    prefix = ("d" * 99 + "/") * (url_length // 100) + "u" * (url_length % 100)
    return [["f%d.dll" % i, "%s%d.dll" % (prefix, i), "11", "0", "0"] for i in range(count)]


@pytest.mark.parametrize("count, url_length, legacy", [
    (20, 8, "signed"),         # everything fits in 8,095 bytes
    (60, 8, "plain"),          # only the legacy fields fit
    (127, 60, "refused"),      # not even those
])
def test_legacy_manifest_by_what_fits(folder, count, url_length, legacy):
    rows = rows_of(count, url_length)
    code, out, err = build(folder, rows, *signed_options(folder))
    if legacy == "refused":
        assert code == 1
        assert "legacy manifest out.ini would be" in err
        fit = int(err.split("the first ")[1].split()[0])
        assert "the first %d of the %d listed rows fit" % (fit, count) in err
        # The count said is exact.
        assert build(folder, rows[:fit], *signed_options(folder))[0] == 0
        assert build(folder, rows[:fit + 1], *signed_options(folder))[0] == 1
        return
    assert code == 0, err
    key = support.test_key().public_key()
    body = (folder / "out.ini").read_bytes()
    assert len(body) < 8096
    assert read_reply((folder / "out.signed.ini").read_bytes(), key,
                      requested="out.signed.ini").problems == []
    if legacy == "signed":
        assert read_reply(body, key).problems == []
    else:
        assert b"<SHA256>" not in body and b"<SIGNATURE>" not in body
        assert b"<RUNTIME>" not in body and b"<EXPIRES>" not in body
        assert read_reply(body).problems == []
        assert "out.ini carries no SHA256" in out and "programs with a key" in out


def test_a_signed_manifest_above_its_limit_says_how_many_rows_fit(folder):
    rows = rows_of(127, 420)
    code, _, err = build(folder, rows, *signed_options(folder))
    assert code == 1
    assert "signed manifest would be" in err and "at most 65535" in err
    fit = int(err.split("the first ")[1].split()[0])
    assert 100 < fit < 127
    # That many fit the signed manifest (the legacy one, too long, is refused).
    code, _, err = build(folder, rows[:fit], *signed_options(folder))
    assert code == 1 and "signed manifest" not in err and "legacy manifest" in err
    assert "signed manifest would be" in build(folder, rows[:fit + 1], *signed_options(folder))[2]


@pytest.mark.parametrize("label, rows, files, reason", [
    ("missing file", [OK_ROW, ["b.dll", "b.dll", "11", "0", "0"]], ["a.dll"],
     "line 3, column URL (FILE1 \"b.dll\"): no file"),
    ("device name", [["COM1", "a.dll", "11", "0", "0"]], None,
     "line 2, column NAME (FILE0 \"COM1\"): NAME \"COM1\" is a reserved device"),
    ("batch file", [["QVKSv4Update.bat", "a.dll", "11", "0", "0"]], None, "update batch file"),
    ("blank in name", [["a b.dll", "a.dll", "11", "0", "0"]], None, "ASCII letters"),
    ("name not in CP949", [["\U0001f600.dll", "a.dll", "11", "0", "0"]], None,
     "CP949 cannot write"),
    ("unknown folder", [["a.dll", "a.dll", "12", "0", "0"]], None,
     "column DESTDIR (FILE0 \"a.dll\"): DESTDIR \"12\" is neither 10"),
    ("blank in URL", [["a.dll", "a b.dll", "11", "0", "0"]], None, "blank"),
    ("dot segment", [["a.dll", "../a.dll", "11", "0", "0"]], ["a.dll"], "'..'"),
    ("query", [["a.dll", "a.dll?v=2", "11", "0", "0"]], ["a.dll"], "plain path"),
    ("Korean URL", [["a.dll", "\ud55c.dll", "11", "0", "0"]], None, "ASCII letters"),
    ("&quot; in a value", [["a.dll", "a.dll", "11&quot;", "0", "0"]], None, "&quot;"),
    ("zero byte", [["a.dll", "a.dll", "11\0", "0", "0"]], None, "zero byte"),
    ("EXCUTE", [["a.dll", "a.dll", "11", "yes", "0"]], None,
     "column EXCUTE (FILE0 \"a.dll\"): EXCUTE \"yes\" is neither 0 nor 1"),
    ("EXCUTE 1 with nothing to register", [["a.dll", "a.dll", "11", "1", "0"]], None,
     "exports no DllRegisterServer and is not TalviqueSvc.exe"),
    ("VERSION not the file's", [["a.dll", "a.dll", "11", "0", "1, 0, 0, 1"]], None,
     "column VERSION (FILE0 \"a.dll\"): VERSION \"1, 0, 0, 1\" but the file's version is "
     "\"1, 0, 0, 0\"; every client would fetch it on every run; write auto"),
    ("same local file", [OK_ROW, ["A.DLL", "b.dll", "11", "0", "0"]], None,
     "line 3, column NAME (\"A.DLL\"): the same local file as line 2"),
    ("128 rows", rows_of(128), None, "at most 127"),
    ("no rows", [], [], "names no files"),
])
def test_refusals_name_the_line_and_column_and_write_nothing(folder, label, rows, files, reason):
    out = folder.write("out.ini", b"previous")
    code, _, err = build(folder, rows, files=files)
    assert code == 1, err
    assert reason in err
    assert out.read_bytes() == b"previous"
    assert sorted(p.name for p in folder.path.iterdir()) == ["list.csv", "out.ini", "root"]


def test_a_file_above_the_size_limit_is_refused_before_hashing(folder, monkeypatch):
    big = folder / "root" / "big.dat"
    big.parent.mkdir()
    with open(big, "wb") as f:
        f.truncate(2**32)  # sparse: one byte above the largest SIZE
    hashed = []
    monkeypatch.setattr("publisher.build.file_digest", lambda path: hashed.append(path))
    code, _, err = build(folder, [["big.dat", "big.dat", "11", "0", "0"]], files=[])
    assert (code, hashed) == (1, [])
    assert "4294967296 bytes; the program takes files up to 4294967295" in err


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("stream, shown", [(Terminal, True), (io.StringIO, False)])
def test_hashing_progress_only_on_a_terminal(folder, monkeypatch, stream, shown):
    folder.write("root/big.dat", os.urandom(reader.PROGRESS_FROM + 1))
    err = stream()
    monkeypatch.setattr("sys.stderr", err)
    listing = folder.write_list([["big.dat", "big.dat", "11", "0", "0"]])
    from publisher import cli
    assert cli.main(["build", "--root", str(folder / "root"), "--list", str(listing),
                     "--out", str(folder / "out.ini")]) == 0
    assert ("hashing %s: 100%%" % (folder / "root" / "big.dat") in err.getvalue()) == shown


def test_bad_usage(folder):
    folder.write("root/a.dll", PLAIN)
    listing = folder.write_list([OK_ROW])
    root, out = folder / "root", folder / "out.ini"
    private, _ = folder.keys()
    for argv in [("build", "--root", root, "--list", listing),
                 ("build", "--root", folder / "none", "--list", listing, "--out", out),
                 ("build", "--root", root, "--list", folder / "none", "--out", out),
                 ("build", "--root", root, "--list", listing, "--out", folder / "o.txt"),
                 ("build", "--root", root, "--list", listing, "--out",
                  folder / "out.signed.ini"),
                 ("build", "--root", root, "--list", listing, "--out", out, "--key", listing),
                 ("build", "--root", root, "--list", listing, "--out", out, "--published",
                  folder / "none.ini")]:
        assert support.run(*argv)[0] == 2, argv
        assert not out.exists()


def test_build_makes_the_folder_of_out(folder):
    folder.write("root/a.dll", PLAIN)
    listing = folder.write_list([OK_ROW])
    code, _, err = support.run("build", "--root", folder / "root", "--list", listing,
                               "--out", folder / "new" / "deeper" / "o.ini")
    assert code == 0, err
    assert (folder / "new" / "deeper" / "o.ini").is_file()


@pytest.mark.parametrize("value, said", [(None, "the variable is not set"),
                                         ("", "the variable is set but empty")])
def test_passphrase_variable_messages(folder, monkeypatch, value, said):
    key = support.test_key()
    folder.write("enc.key.pem", support.private_pem(key, b"secret"))
    folder.write("root/a.dll", PLAIN)
    folder.write("root/ks_vcredist_x86.exe", b"runtime")
    listing = folder.write_list([OK_ROW])
    monkeypatch.delenv("QV_PASS", raising=False)
    if value is not None:
        monkeypatch.setenv("QV_PASS", value)
    code, _, err = support.run("build", "--root", folder / "root", "--list", listing, "--out",
                               folder / "o.ini", "--key", folder / "enc.key.pem",
                               "--passphrase-env", "QV_PASS")
    assert code == 2 and said in err, err


def test_version_is_the_package_version():
    import publisher
    code, out, _ = support.run("--version")
    assert code == 0 and out.split() == ["kestrion-publish", publisher.__version__]
    assert 'version = "%s"' % publisher.__version__ in \
        (support.REPO / "publisher" / "pyproject.toml").read_text()


def test_build_help_states_the_limits():
    code, out, _ = support.run("build", "-h")
    assert code == 0
    for limit in ("at most 127 files", "at most 8095 bytes", "at most 65535 bytes",
                  "SIZE at most 4294967295", "--valid-days at most 60"):
        assert limit in " ".join(out.split()), limit


@pytest.mark.parametrize("legacy, said", [
    (None, "find no manifest and install nothing"),
    (b"<UPDATE><FILECOUNT>1</FILECOUNT><FILE0><NAME>old.dll</NAME><VERSION>0</VERSION>"
     b"<URL>old.dll</URL><DESTDIR>11</DESTDIR><EXCUTE>0</EXCUTE></FILE0></UPDATE>",
     "keep installing the 1 rows it names"),
])
def test_signed_only_leaves_the_legacy_manifest_and_says_what_it_gives(folder, legacy, said):
    options = signed_options(folder)
    if legacy is not None:
        folder.write("out.ini", legacy)
    rows = [["f%03d.dat" % i, "f%03d.dat" % i, "11", "0", "0"] for i in range(127)]
    code, out, err = build(folder, rows, *options, "--signed-only")
    assert code == 0, err
    assert said in out
    assert (folder / "out.signed.ini").is_file()
    if legacy is None:
        assert not (folder / "out.ini").exists()
    else:
        assert (folder / "out.ini").read_bytes() == legacy
    # Without it, 127 rows do not fit the legacy manifest.
    code, _, err = build(folder, rows, *options)
    assert code == 1 and "the program takes at most 8095" in err, err
