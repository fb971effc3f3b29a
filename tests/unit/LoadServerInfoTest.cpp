/*
 * Tests LoadServerInfo, which takes the reply the fake gives for kVista, reads FILECOUNT into
 * dialog.m_nFileCount and reads each FILEn element into row n of g_FileInfo. It returns 0 on
 * success and 100 when no count is read, the count is too large or an entry is refused. Manifest
 * and EntryText build the text, Load installs it as the reply and calls the loader, and the traces
 * show how far parsing got. A refused or unreadable manifest leaves the earlier count and rows as
 * they were. IsSafeEntry and IsSafeFileName are also called directly with entries that pass.
 */
#include "install/LoadServerInfo.h"

#include <climits>

#include "manifest/ManifestEntryCheck.h"
#include "platform/Format.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// The URL LoadServerInfo fetches; a reply set for any other URL is never seen.
const std::string kVista = Url("/Kestrion/Kestrionv4vista.ini");

// The five element texts of one manifest entry; Entry{} stands for a row left empty.
struct Entry {
    std::string name, version, url, dest, execute;
};

// The index is written into both tags, so an entry's number can differ from its place in the text.
std::string EntryText(int index, const Entry& e) {
    return Format("<FILE%d><NAME>%s</NAME><VERSION>%s</VERSION><URL>%s</URL><DESTDIR>%s</DESTDIR>"
                  "<EXCUTE>%s</EXCUTE></FILE%d>\r\n",
                  index, e.name.c_str(), e.version.c_str(), e.url.c_str(), e.dest.c_str(),
                  e.execute.c_str(), index);
}

// count is taken as text so tests can pass blanks, signs and words.
std::string Manifest(const std::string& count, const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"euc-kr\"?>\r\n<UPDATE>\r\n<FILECOUNT>" + count +
           "</FILECOUNT>\r\n" + entries + "</UPDATE>\r\n";
}

const Entry kA{"a.dll", "4, 0, 0, 12", "a.dll", "11", "1"};
// Unlike kA, kB has version "0" and execute "0".
const Entry kB{"b.exe", "0", "b.exe", "10", "0"};

class LoadServerInfoTest : public ProgramTest {
protected:
    int Load(const std::string& body) {
        fake.SetReply(kVista, Reply(body));
        return LoadServerInfo(&dialog);
    }
    // Besides the five texts, a loaded row must have an empty local path and nNeedUpdate 0.
    void ExpectRow(int i, const Entry& e) {
        const FileInfo& row = g_FileInfo[i];
        EXPECT_EQ(row.strName, e.name) << "row " << i;
        EXPECT_EQ(row.strVersion, e.version) << "row " << i;
        EXPECT_EQ(row.strURL, e.url) << "row " << i;
        EXPECT_EQ(row.strDestDir, e.dest) << "row " << i;
        EXPECT_EQ(row.strExecute, e.execute) << "row " << i;
        EXPECT_EQ(row.strLocalPath, "") << "row " << i;
        EXPECT_EQ(row.nNeedUpdate, 0) << "row " << i;
    }
    // True when the last of the four traces of a successful load appears, as listed in the first
    // test.
    bool TracedDone() const {
        const std::vector<std::string> traces = fake.Traces();
        return std::find(traces.begin(), traces.end(), "파일 정보 파싱 완료") != traces.end();
    }
};

TEST_F(LoadServerInfoTest, FillsTheRowsOfTheSampleManifest) {
    // Row 2 stays empty: only the counted rows are written.
    EXPECT_EQ(Load(Manifest("2", EntryText(0, kA) + EntryText(1, kB))), 0);
    EXPECT_EQ(dialog.m_nFileCount, 2);
    ExpectRow(0, kA);
    ExpectRow(1, kB);
    ExpectRow(2, Entry{});
    EXPECT_EQ(fake.Traces(), (std::vector<std::string>{"설치 파일 정보 확인", "파일 정보 확인 완료",
                                                       "파일 정보 파싱", "파일 정보 파싱 완료"}));
}

TEST_F(LoadServerInfoTest, NoCountMeansNoManifest) {
    // Every case returns 100 and keeps the count of 42 set before the call; the last trace is the
    // third of the successful sequence, so parsing stopped at the count.
    const struct {
        const char* name;
        std::optional<std::string> body;  // unset: the server cannot be reached
    } cases[] = {
        {"empty", ""},
        {"count outside the update", "<FILECOUNT>1</FILECOUNT>"},
        {"empty update", "<UPDATE></UPDATE>"},
        {"entry without count", "<UPDATE><FILE0><NAME>a</NAME></FILE0></UPDATE>"},
        {"empty count", "<UPDATE><FILECOUNT></FILECOUNT></UPDATE>"},
        {"cut off", "<UPDATE><FILECOUNT>1</FILECOUNT>"},
        {"cut at a zero byte", std::string("<UPDATE><FILECOUNT>1\0</FILECOUNT></UPDATE>", 42)},
        {"unreachable server", std::nullopt},
    };
    // "cut at a zero byte" passes 42 bytes, including those after the NUL, yet reading stops at
    // the NUL and finds the count unclosed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.debugLines.clear();
        // Clearing the replies leaves the unreachable case with none.
        fake.replies.clear();
        if (c.body) fake.SetReply(kVista, Reply(*c.body));
        dialog.m_nFileCount = 42;
        EXPECT_EQ(LoadServerInfo(&dialog), 100);
        EXPECT_EQ(dialog.m_nFileCount, 42);
        EXPECT_EQ(fake.Traces().back(), "파일 정보 파싱");
    }
}

// Leading blanks and line breaks are skipped, a sign is taken, reading stops at the first
// non-digit, and text with no digits gives 0; -99999999999 is out of range and gives INT_MIN.
TEST_F(LoadServerInfoTest, CountIsReadAsAtoiReadsIt) {
    const std::pair<std::string, int> cases[] = {
        {"0", 0}, {"abc", 0}, {" 3", 3}, {"3 files", 3}, {"\r\n2", 2}, {"-2", -2}, {"+1", 1}, {"-99999999999", INT_MIN},
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE("count [" + text + "]");
        fake.debugLines.clear();
        dialog.m_nFileCount = 42;
        // Three entries are given so that any count up to 3 finds its rows; a count of 0 or below
        // still completes the load.
        EXPECT_EQ(Load(Manifest(text, EntryText(0, kA) + EntryText(1, kB) + EntryText(2, kB))), 0);
        EXPECT_EQ(dialog.m_nFileCount, count);
        EXPECT_TRUE(TracedDone());
    }
}

TEST_F(LoadServerInfoTest, NegativeCountWritesNoRows) {
    // FILE0 is present, but a count of -2 writes no row.
    EXPECT_EQ(Load(Manifest("-2", EntryText(0, kA))), 0);
    EXPECT_EQ(dialog.m_nFileCount, -2);
    ExpectRow(0, Entry{});
}

TEST_F(LoadServerInfoTest, MissingEntriesGiveEmptyRowsThatStillCount) {
    // FILE2 is absent, yet the count stays 3 with an empty row 2.
    EXPECT_EQ(Load(Manifest("3", EntryText(0, kA) + EntryText(1, kB))), 0);
    EXPECT_EQ(dialog.m_nFileCount, 3);
    ExpectRow(0, kA);
    ExpectRow(1, kB);
    ExpectRow(2, Entry{});
}

// Each row n is looked up by its FILEn tag wherever it stands, not by order.
TEST_F(LoadServerInfoTest, EntriesAreFoundByNumberAnywhereInTheManifest) {
    // FILE3 is never read; FILE0 is missing.
    EXPECT_EQ(Load(Manifest("3", EntryText(2, kB) + EntryText(1, kA) + EntryText(3, kA))), 0);
    ExpectRow(0, Entry{});
    ExpectRow(1, kA);
    ExpectRow(2, kB);
}

TEST_F(LoadServerInfoTest, LongerNumberStandingFirstIsTakenForTheShorter) {
    const Entry ten{"ten.dll", "0", "ten.dll", "11", "0"};
    // FILE10 comes first and its tags begin with those of FILE1, so row 1 gets ten's values.
    EXPECT_EQ(Load(Manifest("2", EntryText(0, kA) + EntryText(10, ten) + EntryText(1, kB))), 0);
    ExpectRow(1, ten);
}

TEST_F(LoadServerInfoTest, ValuesAreKeptUntrimmedAndUnescapedOncePerElement) {
    // Blanks and line breaks around values are kept as written.
    const Entry raw{"a.dll", " 4, 0, 0, 12 ", "dir/a&amp;amp;amp;b.dll", "\r\n11", " 1"};
    EXPECT_EQ(Load(Manifest("1", EntryText(0, raw))), 0);
    ExpectRow(0, Entry{"a.dll", " 4, 0, 0, 12 ", "dir/a&b.dll", "\r\n11", " 1"});
}

TEST_F(LoadServerInfoTest, NothingAfterAZeroByteIsRead) {
    // Reading stops at the NUL, so the second manifest's count of 2 and its entries are never
    // seen.
    EXPECT_EQ(Load(Manifest("1", EntryText(0, kA)) + std::string(1, '\0') +
                   Manifest("2", EntryText(0, kB) + EntryText(1, kB))),
              0);
    EXPECT_EQ(dialog.m_nFileCount, 1);
    ExpectRow(0, kA);
}

TEST_F(LoadServerInfoTest, OnlyTheFirstCountCounts) {
    // The later FILECOUNT of 2 is ignored, so FILE1 is present but not read.
    EXPECT_EQ(Load(Manifest("1", EntryText(0, kA) + EntryText(1, kB) + "<FILECOUNT>2</FILECOUNT>")), 0);
    EXPECT_EQ(dialog.m_nFileCount, 1);
    ExpectRow(1, Entry{});
}

TEST_F(LoadServerInfoTest, FullTableLeavesTheRuntimeRowAlone) {
    // The name is set before loading so the test can see that it survives.
    g_FileInfo[RUNTIME_SLOT].strName = "ks_vcredist_x86.exe";
    // Terse entries: 127 full ones would not fit into a manifest.
    std::string entries;
    for (int i = 0; i < 127; ++i)
        entries += Format("<FILE%d><NAME>f%d</NAME><DESTDIR>11</DESTDIR></FILE%d>", i, i, i);
    // A count of 127 fills rows 0 to 126 and leaves RUNTIME_SLOT with its name and no URL; 128 is
    // refused below.
    EXPECT_EQ(Load("<UPDATE><FILECOUNT>127</FILECOUNT>" + entries + "</UPDATE>"), 0);
    EXPECT_EQ(dialog.m_nFileCount, 127);
    EXPECT_EQ(g_FileInfo[126].strName, "f126");
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].strName, "ks_vcredist_x86.exe");
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].strURL, "");
}

class RefusedManifestTest : public LoadServerInfoTest {
protected:
    // State from an earlier load that a refused manifest must leave alone.
    void SetUp() override {
        dialog.m_nFileCount = 5;
        g_FileInfo[0].strName = "installed.dll";
    }
    // A refusal returns 100, keeps the count of 5 and row 0, writes nothing into row 1 and ends
    // the trace with the given line.
    void ExpectRefused(const std::string& body, const std::string& trace) {
        fake.debugLines.clear();
        EXPECT_EQ(Load(body), 100);
        EXPECT_EQ(dialog.m_nFileCount, 5);
        EXPECT_EQ(g_FileInfo[0].strName, "installed.dll");
        EXPECT_EQ(g_FileInfo[1].strName, "");
        EXPECT_EQ(fake.Traces().back(), trace);
    }
};

TEST_F(RefusedManifestTest, MoreFilesThanTheTableHolds) {
    ExpectRefused(Manifest("128", EntryText(0, kA)), "파일 개수 초과: 128");
    // Out-of-range count text is clamped, so the trace shows INT_MAX.
    ExpectRefused(Manifest("99999999999", EntryText(0, kA)), Format("파일 개수 초과: %d", INT_MAX));
}

TEST_F(RefusedManifestTest, AnyUnsafeEntryRefusesTheWholeManifest) {
    // Each bad entry stands at FILE2 after two good ones, yet row 0 keeps its old name: nothing is
    // written before the whole manifest passes.
    const Entry bad[] = {
        {"", "0", "x.dll", "11", "1"},
        {".", "0", "x.dll", "11", "1"},
        {"..", "0", "x.dll", "11", "1"},
        {"..\\evil.dll", "0", "x.dll", "11", "1"},
        {"sub/evil.dll", "0", "x.dll", "11", "1"},
        {"C:evil.dll", "0", "x.dll", "11", "1"},
        {" a.dll ", "0", "a.dll", "11", "1"},
        {"a b.dll", "0", "a.dll", "11", "1"},
        {"a&amp;amp;amp;b.dll", "0", "a.dll", "11", "1"},
        {"a%b.dll", "0", "a.dll", "11", "1"},
        {"a\tb.dll", "0", "a.dll", "11", "1"},
        {"a.dll", "0", "a.dll", "12", "1"},
        {"a.dll", "0", "a.dll", "", "1"},
        {"a.dll", "0", "a.dll", "system", "1"},
        {"a.dll", "0", "a dll", "11", "1"},
        {"a.dll", "0", "a.dll\r\n", "11", "1"},
        {"a.dll", "0", "a\x7F.dll", "11", "1"},
        // Byte pairs of code page 949 that are no character ("?" on Windows).
        {"\xB0\x30\xB0\x31.dll", "0", "x.dll", "11", "1"},
        {"\xC9\x41\xC9\x41", "0", "x.dll", "11", "1"},
        {"a.dll\xB0", "0", "x.dll", "11", "1"},
        {"\xFF\xFF.dll", "0", "x.dll", "11", "1"},
        // Devices, whatever the case, extension and trailing dots.
        {"CON", "0", "x.dll", "11", "1"},
        {"nul.dll", "0", "x.dll", "11", "1"},
        {"Aux.", "0", "x.dll", "11", "1"},
        {"prn..txt", "0", "x.dll", "11", "1"},
        {"COM1", "0", "x.dll", "11", "1"},
        {"com9.dll", "0", "x.dll", "11", "1"},
        {"LPT1.x.y", "0", "x.dll", "11", "1"},
        {"lpt9", "0", "x.dll", "11", "1"},
        {"COM\xA9\xF6.dll", "0", "x.dll", "11", "1"},  // superscript one
        {"lpt\xA9\xF8", "0", "x.dll", "11", "1"},      // superscript three
        // The update's own batch file.
        {"QVKSv4Update.bat", "0", "x.dll", "11", "0"},
        {"qvksv4update.BAT", "0", "x.dll", "11", "0"},
        {"QVKSv4Update.bat.", "0", "x.dll", "11", "0"},
    };
    for (const Entry& entry : bad) {
        SCOPED_TRACE(entry.name + "|" + entry.dest + "|" + entry.url);
        ExpectRefused(Manifest("3", EntryText(0, kA) + EntryText(1, kB) + EntryText(2, entry)),
                      "잘못된 파일 정보: FILE2");
    }
    // An entry holding nothing but a line break is refused as well.
    ExpectRefused(Manifest("2", EntryText(0, kA) + "<FILE1>\r\n</FILE1>"), "잘못된 파일 정보: FILE1");
}

TEST(ManifestEntryCheckTest, AcceptsWhatTheProductShips) {
    // The checks run with the fake platform set up for this scope.
    ScopedFakePlatform platform;
    EXPECT_TRUE(IsSafeEntry(FileInfo{"QVKsCore.dll", "4, 0, 0, 12", "v4/QVKsCore.dll", "11", "", "1"}));
    // A DESTDIR with a leading blank passes, as does an encoded URL.
    EXPECT_TRUE(IsSafeEntry(FileInfo{"\xB0\xA1\xB3\xAA_1-2.exe", "0", "%EA%B0%80.exe", " 10", "", "0"}));
    // Words after 11 in DESTDIR pass, while "12", "system" and an empty one are refused above.
    EXPECT_TRUE(IsSafeEntry(FileInfo{"a.dll", "0", "a.dll", "11 folder", "", ""}));
    // An empty version, URL and execute value pass.
    EXPECT_TRUE(IsSafeEntry(FileInfo{"a.dll", "", "", "11", "", ""}));
    // Names that only look like devices, and Hangul whose trail bytes are letters.
    for (const char* name : {"COM10", "COM0", "CONX.dll", "LPT", "console.dll", "nul_.dll",
                             "\x81\x41\xC8\xFE.dll", "QVKSv4Update.bat.txt"})
        EXPECT_TRUE(IsSafeFileName(name)) << name;
}

}  // namespace
}  // namespace qv::test
