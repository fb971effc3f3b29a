"""A release as operators make one: compared with what is published, kept in
date, re-signed, and laid out for upload."""
import base64
import datetime
import hashlib
import re
import shutil
import subprocess

import pytest

import support

from publisher import signing
from publisher.build import build_release
from publisher.listfile import Listed
from publisher.reader import read_reply

A, B = ["a.dll", "v4/a.dll", "11", "0", "auto"], ["b.dll", "v4/b.dll", "11", "0", "auto"]


def release(folder, rows, files, *options, out="out.ini"):
    for url, data in files.items():
        folder.write("root/" + url, data)
    listing = folder.write_list(rows)
    return support.run("build", "--root", folder / "root", "--list", listing,
                       "--out", folder / out, *options)


@pytest.mark.parametrize("label, second_rows, second_files, code, said", [
    ("unchanged", [A, B], {}, 0, "no change"),
    ("added", [A, B, ["c.dll", "v4/c.dll", "11", "0", "auto"]], {"v4/c.dll": b"c"}, 0,
     'added: FILE2 "c.dll" ("1, 0, 0, 0")'),
    ("removed", [A], {}, 0, 'removed: "b.dll"; no longer fetched'),
    ("new version text", [A, ["b.dll", "v4/b.dll", "11", "0", "0"]], {}, 0,
     'new version: FILE1 "b.dll" "1, 0, 0, 0" -> "0"; clients fetch it'),
    ("same version text, new bytes", [A, B], {"v4/b.dll": b"b2"}, 1,
     'FILE1 "b.dll": the bytes changed but VERSION stays "1, 0, 0, 0". Programs that read '
     'SHA256 and SIZE fetch it for its bytes; programs from before them'),
])
def test_a_build_says_what_clients_will_do(folder, label, second_rows, second_files, code, said):
    assert release(folder, [A, B], {"v4/a.dll": b"a", "v4/b.dll": b"b"})[0] == 0
    published = (folder / "out.ini").read_bytes()
    got, out, err = release(folder, second_rows, second_files)
    assert got == code, err
    assert said in out + err
    if code:
        assert (folder / "out.ini").read_bytes() == published
        assert "--allow-same-version b.dll" in err
        # Allowed for another file only, still refused; for this one, or every one, written.
        assert release(folder, second_rows, {}, "--allow-same-version", "a.dll")[0] == 1
        for allowed in (("--allow-same-version", "a.dll", "--allow-same-version", "b.dll"),
                        ("--allow-same-version",)):
            (folder / "out.ini").write_bytes(published)
            got, out, err = release(folder, second_rows, {}, *allowed)
            assert got == 0, err
            assert "allowed (--allow-same-version)" in out


def test_a_build_compares_with_the_manifest_named(folder):
    assert release(folder, [A], {"v4/a.dll": b"a"}, out="old.ini")[0] == 0
    code, out, _ = release(folder, [A], {"v4/a.dll": b"a2"}, "--published", folder / "old.ini")
    assert code == 1 and "compared with %s" % (folder / "old.ini") in out


NOW = signing.now_utc()


def signed_files(folder, days=30, issued=NOW, key=0):
    """Kestrionv4vista.ini and .signed.ini, signed at issued."""
    folder.write("root/v4/a.dll", b"a")
    folder.write("root/ks_vcredist_x86.exe", b"runtime")
    made = build_release(folder / "root", [Listed(2, *A)], "Kestrionv4vista.ini",
                         support.test_key(which=key), days, issued)
    for manifest in made.manifests:
        folder.write(manifest.name, manifest.body)
    return [folder / m.name for m in made.manifests]


@pytest.mark.parametrize("label, days, issued, options, code, said", [
    ("in date", 30, NOW, ("--warn-days", "10"), 0, "30.0 days left"),
    ("fewer days left than warned of", 5, NOW, ("--warn-days", "10"), 3,
     "warning: 5.0 days left, fewer than --warn-days 10"),
    ("expired", 30, NOW - datetime.timedelta(days=31), ("--warn-days", "10"), 1,
     "expired 1.0 days ago"),
    ("expired, read without a key", 30, NOW - datetime.timedelta(days=31), (), 1, "is past"),
])
def test_check_says_when_a_manifest_expires(folder, label, days, issued, options, code, said):
    _, public = folder.keys()
    for path in signed_files(folder, days, issued):
        keys = ("--key", public) if "without a key" not in label else ()
        got, out, _ = support.run("check", path, *keys, *options)
        assert got == code, out
        assert said in out
        if path.name.endswith(".signed.ini"):
            assert "ISSUED %s" % signing.time_text(issued).decode() in out


def test_check_names_the_key_that_verifies(folder):
    _, first = folder.keys(0, "first")
    _, second = folder.keys(1, "second")
    signed, _ = signed_files(folder, key=1)
    code, out, _ = support.run("check", signed, "--key", first, "--key", second)
    assert code == 0, out
    second_key = support.test_key(which=1).public_key()
    assert "Signed with key 2 (%s)" % signing.fingerprint(second_key) in out
    code, out, _ = support.run("check", signed, "--key", first)
    assert code == 1 and "SIGNATURE" in out
    code, out, _ = support.run("check", signed)
    assert code == 0 and "the signature is not verified" in out


def openssl_verifies(body, public_pem, folder):
    signed_part, value, _ = signing.split_signed(body)
    for name, data in (("pub.pem", public_pem), ("sig", base64.b64decode(value)),
                       ("data", signed_part)):
        folder.write("openssl/" + name, data)
    result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", "pub.pem", "-signature",
                             "sig", "data"], cwd=folder / "openssl", capture_output=True)
    return result.returncode == 0


def entries(body):
    """Everything from FILECOUNT to the end of UPDATE."""
    return body[body.index(b"<FILECOUNT>"):body.index(b"</UPDATE>")]


@pytest.mark.skipif(not shutil.which("openssl"), reason="no openssl command")
def test_resign_keeps_the_entries_byte_for_byte(folder):
    old = datetime.timedelta(days=20)
    _, first = folder.keys(0, "first")
    private, public = folder.keys(1, "next")
    for path in signed_files(folder, issued=NOW - old):
        before = path.read_bytes()
        # A rotation: signed with the first key, re-signed with the next.
        code, out, err = support.run("resign", path, "--key", private, "--valid-days", "45",
                                     "--trusted", first, "--trusted", public)
        assert code == 0, err
        after = path.read_bytes()
        assert entries(after) == entries(before)
        assert re.findall(rb"<MANIFEST>[^<]*</MANIFEST>", after) == \
            re.findall(rb"<MANIFEST>[^<]*</MANIFEST>", before)
        signed = path.name.endswith(".signed.ini")
        reading = read_reply(after, support.test_key(which=1).public_key(), signing.now_utc(),
                             requested=path.name if signed else None)
        assert reading.problems == []
        expires = signing.parse_expires(reading.expires)
        assert abs(expires - signing.now_utc() - datetime.timedelta(days=45)) < \
            datetime.timedelta(minutes=1)
        if signed:
            assert expires - signing.parse_expires(reading.issued) == datetime.timedelta(days=45)
        else:
            assert b"<ISSUED>" not in after
        assert openssl_verifies(after, public.read_bytes(), folder)
        assert signing.fingerprint(support.test_key(which=1).public_key()) in out


def tampered(body):
    """The published copy with a row's URL, SHA256 and SIZE changed, as an
    attacker with the server would leave it."""
    return re.sub(rb"<URL>v4/a.dll</URL>(.*)<SHA256>[0-9a-f]{64}</SHA256><SIZE>1</SIZE>",
                  rb"<URL>v4/evil.dll</URL>\1<SHA256>" + b"e" * 64 + rb"</SHA256><SIZE>666</SIZE>",
                  body)


def _unsigned(folder, legacy, signed):
    legacy.write_bytes(b"<UPDATE><FILECOUNT>0</FILECOUNT></UPDATE>")
    return [legacy]


def _tampered(folder, legacy, signed):
    for path in (legacy, signed):
        path.write_bytes(tampered(path.read_bytes()))
    return [legacy, signed]


def _renamed(folder, legacy, signed):
    legacy.unlink()
    return [signed.rename(folder / "Kestrionv4xp.signed.ini")]


@pytest.mark.parametrize("label, setup, options, said", [
    ("not signed", _unsigned, (), "is not signed, so there is nothing to re-sign"),
    ("tampered on the server", _tampered, (), "the signature does not match the key"),
    ("served under another name", _renamed, (), "MANIFEST"),
    ("signed with a later key than the signing key", None,
     ("--trusted", "first.pub.pem", "--trusted", "k.pub.pem", "--key", "first.key.pem"),
     "programs that took it refuse anything signed with the earlier key 1"),
    ("signed with a key that is not trusted", None, ("--key", "first.key.pem"),
     "the signature does not match the key"),
    ("issued later than now", lambda f, legacy, signed: [signed], ("--issued-ahead",),
     "later than this machine's time"),
])
def test_resign_refuses_what_it_cannot_vouch_for(folder, label, setup, options, said):
    """Re-signing is a routine job: it must not launder a tampered copy nor
    undo a rotation or an ISSUED that programs took."""
    folder.keys(0, "first")
    folder.keys(1, "k")
    issued = NOW + datetime.timedelta(hours=1) if "--issued-ahead" in options else NOW
    options = tuple(str(folder / o) if o.endswith(".pem") else o for o in options
                    if o != "--issued-ahead")
    signed, legacy = signed_files(folder, key=1, issued=issued)
    refused = setup(folder.path, legacy, signed) if setup else [legacy, signed]
    before = {p: p.read_bytes() for p in folder.path.glob("*.ini")}
    if "--key" not in options:
        options += ("--key", str(folder / "k.key.pem"))
    for path in refused:
        code, _, err = support.run("resign", path, *options)
        assert code == 1 and said in err, (path, err)
    assert {p: p.read_bytes() for p in folder.path.glob("*.ini")} == before
    if setup is not _unsigned:
        # The tree form refuses them all, and writes none.
        code, _, err = support.run("resign", "--tree", folder.path, *options)
        assert code == 1 and said in err, err
        assert {p: p.read_bytes() for p in folder.path.glob("*.ini")} == before


def test_resign_tree_signs_every_signed_manifest_or_none(folder):
    _, public = folder.keys()
    private, _ = folder.keys()
    paths = signed_files(folder, issued=NOW - datetime.timedelta(days=20))
    code, out, err = support.run("resign", "--tree", folder.path, "--key", private)
    assert code == 0, err
    assert sorted(line.split(":")[0] for line in out.splitlines()) == \
        sorted("wrote %s" % p for p in paths)
    for path in paths:
        code, out, _ = support.run("check", path, "--key", public, "--warn-days", "29")
        assert code == 0 and "30.0 days left" in out, out


@pytest.mark.parametrize("argv, said", [
    (("--out", "missing/x.signed.ini"), "no folder for --out"),
    (("--tree", "missing"), "--tree"),
    ((), "give the manifest to re-sign, or --tree DIR"),
])
def test_resign_usage(folder, argv, said):
    private, _ = folder.keys()
    signed = signed_files(folder)[1]
    argv = tuple(str(folder / a) if a.startswith("missing") else a for a in argv)
    first = () if "--tree" in argv or not argv else (signed,)
    code, _, err = support.run("resign", *first, *argv, "--key", private)
    assert code == 2 and said in err, err


def tree_files(out):
    return sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file())


def manifest_urls(out, key):
    urls = set()
    for path in out.glob("*.ini"):
        reading = read_reply(path.read_bytes(), key,
                             requested=path.name if path.name.endswith(".signed.ini") else None)
        assert reading.problems == [], (path, reading.problems)
        urls |= {r.url.decode() for r in reading.rows}
    return urls


def test_the_upload_tree_gives_each_content_its_own_url(folder):
    private, public = folder.keys()
    key = support.test_key().public_key()
    files = {"v4/a.dll": b"a", "v4/b.dll": b"b", "ks_vcredist_x86.exe": b"runtime"}
    for url, data in files.items():
        folder.write("release/" + url, data)
    listing = folder.write_list([A, B])
    out = folder / "server" / "Kestrion"

    def tree(*options):
        return support.run("tree", "--root", folder / "release", "--list", listing, "--out", out,
                           "--key", private, *options)

    code, stdout, err = tree()
    assert code == 0, err
    manifests = ["Kestrionv4vista.ini", "Kestrionv4vista.signed.ini", "Kestrionv4xp.ini",
                 "Kestrionv4xp.signed.ini"]
    first = manifest_urls(out, key)
    # The manifests name exactly the files in the tree.
    assert tree_files(out) == sorted(manifests + ["ks_vcredist_x86.exe"] + list(first))
    assert all(re.fullmatch(r"files/[0-9a-f]{16}/[ab]\.dll", url) for url in first)
    assert len(first) == 2
    # Every new file is named for upload before the manifests, and nothing is stale yet.
    uploads = stdout[stdout.index("upload first:"):stdout.index("then the manifests")]
    assert sorted(uploads.split()[2:]) == sorted(list(first) + ["ks_vcredist_x86.exe"])
    assert "no manifest of this release names" not in stdout
    for name in manifests:
        assert support.run("check", out / name, "--key", public, "--root", out)[0] == 0

    # The next release changes b.dll's bytes, not its version: refused, and nothing is
    # written; allowed, the old copy stays beside the new one for the live manifests.
    folder.write("release/v4/b.dll", b"b2")
    before = {name: (out / name).read_bytes() for name in tree_files(out)}
    code, _, err = tree()
    assert code == 1 and "the bytes changed" in err
    assert {name: (out / name).read_bytes() for name in tree_files(out)} == before
    code, stdout, _ = tree("--allow-same-version")
    assert code == 0
    second = manifest_urls(out, key)
    assert len(second & first) == 1
    # Only the new b.dll is uploaded; the old one is named for removal later.
    (new_b,), (old_b,) = second - first, first - second
    assert stdout.split("upload first:")[1].split("then")[0].split() == [new_b]
    assert stdout.split("no manifest of this release names")[1].split("\n", 1)[1].split() \
        == [old_b]
    assert tree_files(out) == sorted(manifests + ["ks_vcredist_x86.exe"] + list(first | second))


def test_the_upload_tree_never_overwrites_a_published_file(folder):
    private, _ = folder.keys()
    folder.write("release/v4/a.dll", b"a")
    folder.write("release/ks_vcredist_x86.exe", b"runtime")
    listing = folder.write_list([A])
    out = folder / "server"
    digest = hashlib.sha256(b"a").hexdigest()
    # Another file under the same content URL, however it got there.
    folder.write("server/files/%s/a.dll" % digest[:16], b"other")
    folder.write("server/ks_vcredist_x86.exe", b"old runtime")
    argv = ("tree", "--root", folder / "release", "--list", listing, "--out", out,
            "--key", private)
    code, _, err = support.run(*argv)
    assert code == 1 and "exists with other bytes" in err
    assert tree_files(out) == ["files/%s/a.dll" % digest[:16], "ks_vcredist_x86.exe"]
    assert (out / "ks_vcredist_x86.exe").read_bytes() == b"old runtime"
    (out / "files" / digest[:16] / "a.dll").write_bytes(b"a")
    code, stdout, err = support.run(*argv)
    assert code == 0, err
    # The runtime package has one fixed URL: replaced, and said.
    assert (out / "ks_vcredist_x86.exe").read_bytes() == b"runtime"
    assert "ks_vcredist_x86.exe has other bytes than before" in stdout


@pytest.mark.parametrize("label, published_key, issued, tamper, sign_with, trusted, said", [
    ("the same key", 0, NOW, False, 0, (), None),
    ("a rotation to the next key", 0, NOW, False, 1, (0, 1), None),
    ("a later key published", 1, NOW, False, 0, (0, 1),
     "programs that took it refuse anything signed with the earlier key 1"),
    ("a key not trusted", 1, NOW, False, 0, (), "re-sign only what verifies"),
    ("a tampered published copy", 0, NOW, True, 0, (), "the signature does not match"),
    ("ISSUED ahead of this clock", 0, NOW + datetime.timedelta(hours=2), False, 0, (),
     "later than this machine's time"),
])
@pytest.mark.parametrize("command", ["build", "tree"])
def test_signing_continues_what_is_published(folder, command, label, published_key, issued,
                                             tamper, sign_with, trusted, said):
    """A new release must not be one that programs which took the published
    manifest refuse: signed with an earlier key, or issued earlier."""
    keys = [folder.keys(0, "a"), folder.keys(1, "b")]
    published = signed_files(folder, key=published_key, issued=issued)
    out = folder / "published"
    for path in published:
        body = path.read_bytes()
        (folder / "published").mkdir(exist_ok=True)
        (out / path.name).write_bytes(tampered(body) if tamper else body)
    folder.write("root/ks_vcredist_x86.exe", b"runtime")
    listing = folder.write_list([A])
    options = ["--key", keys[sign_with][0]]
    for which in trusted:
        options += ["--trusted", keys[which][1]]
    target = ["--out", out / "Kestrionv4vista.ini"] if command == "build" else ["--out", out]
    before = {p: p.read_bytes() for p in out.iterdir()}
    code, _, err = support.run(command, "--root", folder / "root", "--list", listing, *target,
                               *options)
    if said is None:
        assert code == 0, err
    else:
        assert code == 1 and said in err, err
        assert {p: p.read_bytes() for p in out.iterdir()} == before


@pytest.mark.parametrize("label, key, issued, published, said", [
    ("in order", 1, NOW, (0, NOW - datetime.timedelta(days=1)), None),
    ("ISSUED more than a day ahead", 0, NOW + datetime.timedelta(days=400), None,
     "more than a day ahead of now"),
    ("ISSUED earlier than the published one's", 0, NOW - datetime.timedelta(days=2),
     (0, NOW - datetime.timedelta(days=1)), "programs that took that one refuse this one"),
    ("a retired key", 0, NOW, (1, NOW - datetime.timedelta(days=1)),
     "programs that took that one have retired key 1"),
])
def test_check_answers_as_programs_that_took_the_published_manifest(
        folder, label, key, issued, published, said):
    _, first = folder.keys(0, "a")
    _, second = folder.keys(1, "b")
    options = ["--key", first, "--key", second]
    if published is not None:
        old = signed_files(folder, key=published[0], issued=published[1])[0]
        options += ["--published", old.rename(folder / "old.signed.ini")]
    path = signed_files(folder, key=key, issued=issued)[0]
    code, out, _ = support.run("check", path, *options)
    assert (code, said is None or said in out) == (0 if said is None else 1, True), out
