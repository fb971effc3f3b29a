import codecs
import csv
import io
import unicodedata

import pytest

import support

from publisher.reader import read_reply

HANGUL = "\ud55c\uae00.dll"  # composed, as CP949 writes it
ROWS = [[HANGUL, "v4/a.dll", "11", "0", "auto"], ["b.dll", "v4/b.dll", "10", "0", "0"]]


def build(folder, listing):
    for url in ("v4/a.dll", "v4/b.dll"):
        folder.write("root/" + url, b"x")
    return support.run("build", "--root", folder / "root", "--list", listing,
                       "--out", folder / "out.ini")


def names(folder):
    return [r.name.decode("cp949") for r in read_reply((folder / "out.ini").read_bytes()).rows]


@pytest.mark.parametrize("encoding, said", [
    ("utf-8", "as UTF-8:"),
    ("utf-8-sig", "as UTF-8 with a byte order mark:"),
    ("cp949", "as CP949:"),
])
def test_the_list_is_read_in_each_encoding_and_says_which(folder, encoding, said):
    code, out, err = build(folder, folder.write_list(ROWS, encoding=encoding))
    assert code == 0, err
    assert said in out
    assert names(folder) == [HANGUL, "b.dll"]


def test_decomposed_names_are_composed_before_the_cp949_check(folder):
    decomposed = unicodedata.normalize("NFD", HANGUL)
    assert decomposed != HANGUL
    code, _, err = build(folder, folder.write_list([[decomposed] + ROWS[0][1:], ROWS[1]]))
    assert code == 0, err
    assert names(folder) == [HANGUL, "b.dll"]


@pytest.mark.parametrize("text", [
    # Any order and case, blanks around names, and a NOTE column.
    "version,Note,url,DestDir,EXCUTE,name\nauto,,v4/a.dll,11,0,%s\n0,x,v4/b.dll,10,0,b.dll\n",
    # A spreadsheet's trailing empty columns and empty lines.
    "NAME,URL,DESTDIR,EXCUTE,VERSION,,\n%s,v4/a.dll,11,0,auto,,\n,,,,,,\n"
    "b.dll,v4/b.dll,10,0,0,,\n\n",
    " NAME , URL,DESTDIR,EXCUTE,VERSION\r\n%s,v4/a.dll,11,0,auto\r\nb.dll,v4/b.dll,10,0,0\r\n",
])
def test_columns_are_found_by_name(folder, text):
    code, _, err = build(folder, folder.write("list.csv", text % HANGUL))
    assert code == 0, err
    assert names(folder) == [HANGUL, "b.dll"]


@pytest.mark.parametrize("label, data, reason", [
    ("neither UTF-8 nor CP949", b"NAME,URL,DESTDIR,EXCUTE,VERSION\na.dll,v4/a.dll,11,0,0\n"
     b"b.dll,v4/\xff.dll,11,0,0\n",
     "line 3, byte 10 of the line (0xff) is not UTF-8 or CP949 text"),
    ("broken UTF-8 after a byte order mark", codecs.BOM_UTF8 +
     "NAME,URL,DESTDIR,EXCUTE,VERSION\n".encode() + HANGUL.encode("cp949") + b",a,11,0,0\n",
     "line 2, byte 1 of the line (0xc7) is not UTF-8, though the list starts with a UTF-8 "
     "byte order mark"),
    ("empty", b"", "empty; the first line names the columns NAME,URL,DESTDIR,EXCUTE,VERSION"),
    ("column missing", b"NAME,URL,DESTDIR,VERSION\na.dll,v4/a.dll,11,0\n",
     "line 1: no column EXCUTE; found NAME,URL,DESTDIR,VERSION"),
    ("misspelt column", b"NAME,URL,DESTDIR,EXCUTE,VERSON\n",
     "line 1, column 5: \"VERSON\" is not a column name"),
    ("column twice", b"NAME,URL,DESTDIR,EXCUTE,VERSION,name\n",
     "line 1, column 6: NAME is named twice"),
    ("cell beyond the columns", b"NAME,URL,DESTDIR,EXCUTE,VERSION\na.dll,v4/a.dll,11,0,0,x\n",
     "line 2, column 6: \"x\" stands beyond the 5 named columns"),
    ("empty cell", b"NAME,URL,DESTDIR,EXCUTE,VERSION\na.dll,,11,0,0\n",
     "line 2, column URL: empty"),
    ("empty version", b"NAME,URL,DESTDIR,EXCUTE,VERSION\n\n\"a\nb.dll\",x,11,0,0\n"
     b"a.dll,v4/a.dll,11,0\n", "line 5, column VERSION: empty; write auto"),
    ("broken quoting", b"NAME,URL,DESTDIR,EXCUTE,VERSION\n\"a.dll,v4/a.dll,11,0,0\n",
     "not a readable CSV file"),
])
def test_unreadable_lists_are_refused_with_where_and_what(folder, label, data, reason):
    code, _, err = build(folder, folder.write("list.csv", data))
    assert code == 1, err
    assert reason in err
    assert not (folder / "out.ini").exists()


SHORT = "\uc9e7.dll"  # its CP949 bytes are also UTF-8, of another text
CSV_HEADER = "NAME,URL,DESTDIR,EXCUTE,VERSION\r\n"


def short_list(folder, encoding, bom=b""):
    folder.write("root/v4/a.dll", b"x")
    text = CSV_HEADER + "%s,v4/a.dll,11,0,auto\r\n"
    return folder.write("list.csv", bom + (text % SHORT).encode(encoding))


@pytest.mark.parametrize("encoding, options, bom, code, expected", [
    # Nothing says which: both readings are shown.
    ("cp949", [], b"", 1, ['line 2 as UTF-8: "\u00aa.dll,', 'as CP949: "%s,' % SHORT,
                           "give --encoding utf-8 or --encoding cp949"]),
    ("cp949", ["--encoding", "cp949"], b"", 0, [SHORT]),
    ("utf-8", ["--encoding", "utf-8"], b"", 0, [SHORT]),
    ("utf-8", [], codecs.BOM_UTF8, 0, [SHORT]),
    ("utf-8", ["--encoding", "cp949"], codecs.BOM_UTF8, 1,
     ["starts with a UTF-8 byte order mark, but --encoding cp949"]),
])
def test_a_list_that_reads_both_ways_needs_its_encoding_said(folder, encoding, options, bom,
                                                             code, expected):
    listing = short_list(folder, encoding, bom)
    got, out, err = support.run("build", "--root", folder / "root", "--list", listing,
                                "--out", folder / "out.ini", *options)
    assert got == code, err
    if code:
        assert all(text in err for text in expected), err
        assert not (folder / "out.ini").exists()
    else:
        assert names(folder) == expected


def test_a_utf8_list_that_is_also_cp949_is_not_taken_for_either(folder):
    # The same bytes the other way round: UTF-8 Korean that CP949 reads too.
    folder.write("root/v4/a.dll", b"x")
    listing = folder.write("list.csv", (CSV_HEADER + "\u00aa.dll,v4/a.dll,11,0,auto\r\n")
                           .encode("utf-8"))
    assert listing.read_bytes().decode("cp949")
    code, _, err = support.run("build", "--root", folder / "root", "--list", listing,
                               "--out", folder / "out.ini")
    assert code == 1 and "reads as UTF-8 and as CP949" in err


def test_cells_a_spreadsheet_takes_for_formulas_are_written_as_text_and_read_back(folder):
    for relative in ["-a.dat", "+b/-c.dat", "@d/e.dat", "=f/g.dat"]:
        folder.write("release/" + relative, b"data")
    code, _, err = support.run("list", "--root", folder / "release", "--out", folder / "l.csv")
    assert code == 0, err
    rows = list(csv.reader(io.StringIO(
        (folder / "l.csv").read_bytes().decode("utf-8-sig"), newline="")))
    cells = [cell for row in rows for cell in row]
    assert not [c for c in cells if c[:1] in ("=", "+", "-", "@", "\t", "\r")], cells
    assert "'-a.dat" in cells and "'+b/-c.dat" in cells
    code, _, err = support.run("build", "--root", folder / "release", "--list",
                               folder / "l.csv", "--out", folder / "out.ini")
    assert code == 0, err
    rows = read_reply((folder / "out.ini").read_bytes()).rows
    assert sorted((r.name, r.url) for r in rows) == [
        (b"-a.dat", b"-a.dat"), (b"-c.dat", b"+b/-c.dat"), (b"e.dat", b"@d/e.dat"),
        (b"g.dat", b"=f/g.dat")]
