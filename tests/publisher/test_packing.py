"""Compressed copies in an upload tree: made when they save a tenth, named
last in the signed manifest's row, and checked against the row's bytes."""
import gzip
import hashlib
import os
import re
import zlib

import pytest

import support

from publisher import packing
from publisher.build import build_release
from publisher.listfile import Listed
from publisher.packing import Packed
from publisher.reader import check_files, read_reply

# Over a megabyte, so that compressing and inflating take several blocks.
TEXT = b"".join(b"line %d of a compressible file\r\n" % i for i in range(80000))
NOISE = os.urandom(4096)
ROWS = [["text.dll", "v4/text.dll", "11", "0", "0"], ["noise.dll", "v4/noise.dll", "11", "0", "0"]]


def tree(folder, *options):
    folder.write("release/v4/text.dll", TEXT)
    folder.write("release/v4/noise.dll", NOISE)
    folder.write("release/ks_vcredist_x86.exe", b"runtime")
    private, _ = folder.keys()
    listing = folder.write_list(ROWS)
    return support.run("tree", "--root", folder / "release", "--list", listing,
                       "--out", folder / "out", "--key", private, *options)


def rows(folder, name):
    key = support.test_key().public_key()
    requested = name if name.endswith(".signed.ini") else None
    body = (folder / "out" / name).read_bytes()
    return body, read_reply(body, key, requested=requested)


def test_the_signed_row_names_a_packed_copy_last_when_it_saves_a_tenth(folder):
    code, out, err = tree(folder)
    assert code == 0, err
    body, reading = rows(folder, "Kestrionv4vista.signed.ini")
    assert reading.problems == []
    text, noise = reading.rows
    gz_path = folder / "out" / text.packed_url.decode()
    packed = gz_path.read_bytes()
    assert re.fullmatch(rb"files/[0-9a-f]{16}/text\.dll\.gz", text.packed_url)
    assert text.packed_url == text.url + b".gz"
    assert text.packed_size == b"%d" % len(packed)
    assert text.packed_sha256 == hashlib.sha256(packed).hexdigest().encode()
    assert gzip.decompress(packed) == TEXT
    # The element closes the row, after the row's own URL, SHA256 and SIZE.
    element = re.search(rb"<FILE0>(.*?)</FILE0>", body).group(1)
    assert element.endswith(b"<PACKED><URL>%s</URL><SIZE>%s</SIZE><SHA256>%s</SHA256></PACKED>"
                            % (text.packed_url, text.packed_size, text.packed_sha256))
    assert noise.packed_url is None
    assert not (folder / "out" / (noise.url.decode() + ".gz")).exists()
    assert "  " + text.packed_url.decode() in out
    for legacy in ("Kestrionv4vista.ini", "Kestrionv4xp.ini"):
        assert b"PACKED" not in rows(folder, legacy)[0]
    _, public = folder.keys()
    for name in ("Kestrionv4vista.signed.ini", "Kestrionv4vista.ini"):
        code, out, _ = support.run("check", folder / "out" / name, "--key", public,
                                   "--root", folder / "out")
        assert code == 0, out

    # The next tree keeps the copy it finds right, at any level.
    before = packed
    assert tree(folder, "--pack-level", "1")[0] == 0
    assert gz_path.read_bytes() == before


def test_no_pack_writes_no_copies(folder):
    assert tree(folder, "--no-pack")[0] == 0
    assert not list((folder / "out").rglob("*.gz"))
    assert b"PACKED" not in rows(folder, "Kestrionv4vista.signed.ini")[0]


def test_a_wrong_packed_copy_already_in_the_tree_is_refused(folder):
    assert tree(folder)[0] == 0
    gz_path = next((folder / "out").rglob("*.gz"))
    gz_path.write_bytes(gzip.compress(TEXT + b"more"))
    code, _, err = tree(folder)
    assert code == 1 and "inflates to more than the row's SIZE" in err


@pytest.mark.parametrize("packed, plain, worth", [
    (90, 100, True), (91, 100, False), (20, 0, False), (900, 1000, True)])
def test_a_copy_must_save_a_tenth(packed, plain, worth):
    assert packing.worth_it(packed, plain) is worth


GOOD = gzip.compress(TEXT)


@pytest.mark.parametrize("label, data, size, said", [
    ("right", GOOD, len(TEXT), None),
    ("one byte more than SIZE", GOOD, len(TEXT) - 1, "inflates to more than the row's SIZE"),
    ("fewer bytes than SIZE", GOOD, len(TEXT) + 1, "not the row's SIZE"),
    ("other bytes", gzip.compress(TEXT[::-1]), len(TEXT), "SHA256 is not the row's"),
    ("cut short", GOOD[:-100], len(TEXT), "ends early"),
    ("bytes after the end", GOOD + b"\0", len(TEXT), "bytes follow the end"),
    ("a second member", GOOD + gzip.compress(b""), len(TEXT), "bytes follow the end"),
    ("corrupt", GOOD[:10] + bytes(b ^ 0x55 for b in GOOD[10:40]) + GOOD[40:], len(TEXT),
     "not a whole gzip stream"),
    ("zlib, not gzip", zlib.compress(TEXT), len(TEXT), "not a whole gzip stream"),
])
def test_inflating_a_copy(folder, label, data, size, said):
    path = folder.write("copy.gz", data)
    problem = packing.inflate_problem(str(path), size, hashlib.sha256(TEXT).hexdigest())
    assert problem is None if said is None else said in problem, (label, problem)


def test_check_reports_a_copy_that_inflates_to_other_bytes(folder):
    folder.write("root/v4/text.dll", TEXT)
    folder.write("root/ks_vcredist_x86.exe", b"runtime")
    # Digest and size of the copy are right; what it inflates to is not.
    other = folder.write("root/v4/text.dll.gz", gzip.compress(TEXT.replace(b"line 7", b"LINE 7")))
    packed = Packed("v4/text.dll.gz", len(other.read_bytes()),
                    hashlib.sha256(other.read_bytes()).hexdigest())
    made = build_release(folder / "root", [Listed(2, *ROWS[0])], "Kestrionv4vista.ini",
                         support.test_key(), packed={"v4/text.dll": packed})
    signed = made.manifests[0]
    reading = read_reply(signed.body, requested=signed.name)
    check_files(reading, str(folder / "root"))
    assert [str(p) for p in reading.problems] == [
        "FILE0: packed copy %s: inflates to bytes whose SHA256 is not the row's"
        % (folder / "root" / "v4/text.dll.gz")]
    other.write_bytes(b"not even gzip")
    reading = read_reply(signed.body, requested=signed.name)
    check_files(reading, str(folder / "root"))
    assert [p.text.split(" but ")[0] for p in reading.problems] == [
        "PACKED SIZE %d" % packed.size, "PACKED SHA256 does not match the bytes of %s"
        % (folder / "root" / "v4/text.dll.gz")]


SIGNED_ROW = (b"<NAME>a.dll</NAME><VERSION>0</VERSION><URL>a.dll</URL><DESTDIR>11</DESTDIR>"
              b"<EXCUTE>0</EXCUTE><SHA256>" + b"a" * 64 + b"</SHA256><SIZE>1</SIZE>")
PACKED = b"<PACKED><URL>a.dll.gz</URL><SIZE>1</SIZE><SHA256>" + b"b" * 64 + b"</SHA256></PACKED>"


@pytest.mark.parametrize("label, row, name, said", [
    ("last in a signed manifest", SIGNED_ROW + PACKED, "x.signed.ini", None),
    ("in a legacy manifest", SIGNED_ROW + PACKED, "x.ini", "PACKED in a legacy manifest"),
    ("before the row's own digests", SIGNED_ROW.split(b"<SHA256>")[0] + PACKED +
     b"<SHA256>" + SIGNED_ROW.split(b"<SHA256>")[1], "x.signed.ini",
     "PACKED is not the row's last element"),
    ("without a SHA256", SIGNED_ROW + PACKED.replace(b"SHA256>", b"DIGEST>"), "x.signed.ini",
     "PACKED SHA256 \"\" is not 64 hexadecimal digits"),
    ("with a URL that leaves the folder", SIGNED_ROW + PACKED.replace(b"a.dll.gz", b"../a.gz"),
     "x.signed.ini", "holds a '.' or '..' segment"),
])
def test_check_reads_the_packed_element(label, row, name, said):
    body = (b"<UPDATE><MANIFEST>%s</MANIFEST><ISSUED>2030-01-01T00:00:00Z</ISSUED>"
            b"<EXPIRES>2030-01-02T00:00:00Z</EXPIRES><FILECOUNT>1</FILECOUNT>"
            b"<FILE0>%s</FILE0></UPDATE>" % (name.encode(), row))
    reading = read_reply(body, requested=name if name.endswith(".signed.ini") else None)
    texts = [p.text for p in reading.problems if p.where == "FILE0"]
    assert texts == [] if said is None else any(said in t for t in texts), (label, texts)
