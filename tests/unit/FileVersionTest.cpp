/*
 * Checks how install rows are turned into local paths and marked for download, and how file
 * version text is built and compared. Row fills one entry of the shared g_FileInfo table and grows
 * the dialog's file count to cover it. CheckFiles then reads every counted row, builds its path
 * from the folder code and name, and sets nNeedUpdate. The fake supplies the special folders,
 * files, version resources and the Windows version.
 */
#include "install/CheckFiles.h"
#include "system/FileVersion.h"

#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

class FileVersionTest : public ProgramTest {
protected:
    // The count only ever grows, so filling rows out of order still covers the highest index.
    FileInfo& Row(int i, const std::string& name, const std::string& version,
                  const std::string& dest) {
        FileInfo& row = g_FileInfo[i];
        row.strName = name;
        row.strVersion = version;
        row.strDestDir = dest;
        dialog.m_nFileCount = std::max(dialog.m_nFileCount, i + 1);
        return row;
    }
};

// Only 10 and 11 map to a folder; any other code leaves the path starting at the backslash.
// Leading spaces and CR LF are skipped, trailing letters and a leading zero are ignored, and "1 1"
// reads as 1, which has no folder.
TEST_F(FileVersionTest, FolderCodes) {
    const std::pair<std::string, std::string> cases[] = {
        {"10", kWindows + "\\a.dll"}, {"11", kSystem + "\\a.dll"},   {"12", "\\a.dll"},
        {"", "\\a.dll"},              {"abc", "\\a.dll"},            {"  11", kSystem + "\\a.dll"},
        {"\r\n11", kSystem + "\\a.dll"}, {"11abc", kSystem + "\\a.dll"}, {"011", kSystem + "\\a.dll"},
        {"1 1", "\\a.dll"},
    };
    for (const auto& [dest, path] : cases) {
        Row(0, "a.dll", "0", dest);
        CheckFiles(&dialog);
        EXPECT_EQ(g_FileInfo[0].strLocalPath, path) << "[" << dest << "]";
    }
}

// When the fake has no special folders both codes give "", so the path is just the backslash and
// the name.
TEST_F(FileVersionTest, FolderTheShellCannotGiveIsEmpty) {
    fake.specialFolders.clear();
    EXPECT_EQ(GetSpecialFolder(10), "");
    EXPECT_EQ(GetSpecialFolder(11), "");
    Row(0, "a.dll", "0", "11");
    CheckFiles(&dialog);
    EXPECT_EQ(g_FileInfo[0].strLocalPath, "\\a.dll");
}

// The text is the four fixed-version fields joined by comma and space. A plain file, a missing
// file and a folder all fall back to "1, 0, 0, 0".
TEST_F(FileVersionTest, VersionTextComesFromTheFixedFileVersion) {
    fake.AddFile("C:\\v.dll", "", Version(4, 0, 1, 23));
    fake.AddFile("C:\\max.dll", "", Version(65535, 65535, 65535, 65535));
    fake.AddFile("C:\\zero.dll", "", Version(0, 0, 0, 0));
    fake.AddFile("C:\\plain.txt");
    EXPECT_EQ(GetFileVersionString("C:\\v.dll"), "4, 0, 1, 23");
    EXPECT_EQ(GetFileVersionString("C:\\max.dll"), "65535, 65535, 65535, 65535");
    EXPECT_EQ(GetFileVersionString("C:\\zero.dll"), "0, 0, 0, 0");
    EXPECT_EQ(GetFileVersionString("C:\\plain.txt"), "1, 0, 0, 0");
    EXPECT_EQ(GetFileVersionString("C:\\missing.dll"), "1, 0, 0, 0");
    EXPECT_EQ(GetFileVersionString("C:\\WINDOWS"), "1, 0, 0, 0");
}

// Only the exact text matches: a different separator, a trailing space or a leading zero all count
// as different. A missing file matches the fallback text.
TEST_F(FileVersionTest, ComparisonIsExactText) {
    fake.AddFile("C:\\v.dll", "", Version(4, 0, 1, 23));
    EXPECT_EQ(CompareFileVersion("C:\\v.dll", "4, 0, 1, 23"), 0);
    for (const char* other : {"4,0,1,23", "4.0.1.23", "4, 0, 1, 22", "4, 0, 1, 24", "4, 0, 1, 23 ",
                              "04, 0, 1, 23", "0"})
        EXPECT_NE(CompareFileVersion("C:\\v.dll", other), 0) << other;
    EXPECT_EQ(CompareFileVersion("C:\\plain.dll", "1, 0, 0, 0"), 0);
}

TEST_F(FileVersionTest, CheckFilesMarksWhatMustBeDownloaded) {
    fake.AddFile(kSystem + "\\same.dll", "", Version(4, 0, 1, 23));
    fake.AddFile(kSystem + "\\older.dll", "", Version(4, 0, 1, 22));
    fake.AddFile(kSystem + "\\newer.dll", "", Version(4, 0, 1, 24));
    fake.AddFile(kWindows + "\\any.exe", "", Version(9, 9, 9, 9));
    fake.AddFile(kSystem + "\\plain.dll");
    fake.AddFolder(kSystem + "\\folder.dll");
    struct Case {
        std::string name, version, dest;
        int need;
    } cases[] = {
        {"same.dll", "4, 0, 1, 23", "11", 0},  {"older.dll", "4, 0, 1, 23", "11", 1},
        {"newer.dll", "4, 0, 1, 23", "11", 1}, {"any.exe", "0", "10", 0},
        {"missing.dll", "0", "11", 1},          {"missing2.dll", "4, 0, 1, 23", "11", 1},
        {"plain.dll", "1, 0, 0, 0", "11", 0},   {"plain.dll", "4, 0, 1, 23", "11", 1},
        {"folder.dll", "1, 0, 0, 0", "11", 0},  {"folder.dll", "0", "11", 0},
        {"same.dll", "4, 0, 1, 23", "10", 1},  // looked for in the wrong folder
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each row starts with the opposite of its expected mark, so the check must overwrite
        // every mark and not merely set ones.
        Row(i, c.name, c.version, c.dest).nNeedUpdate = 1 - c.need;  // stale marks are replaced
        ++i;
    }
    // The runtime slot is outside the counted rows and must keep this value.
    g_FileInfo[RUNTIME_SLOT].strLocalPath = "untouched";
    EXPECT_EQ(CheckFiles(&dialog), 1);
    for (int j = 0; j < i; ++j)
        EXPECT_EQ(g_FileInfo[j].nNeedUpdate, cases[j].need) << cases[j].name << " " << cases[j].dest;
    // Index i is the first row past the count, which CheckFiles leaves alone.
    EXPECT_EQ(g_FileInfo[i].strLocalPath, "");
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].strLocalPath, "untouched");
    EXPECT_EQ(fake.Traces(), (std::vector<std::string>{"파일 체크 시작", "파일 체크 완료"}));
}

// 260 characters for the name alone plus the folder exceed the path limit, so the file the fake
// holds is not found and the row is marked.
TEST_F(FileVersionTest, OverlongPathCountsAsMissing) {
    const std::string name(260, 'a');
    fake.AddFile(kSystem + "\\" + name, "", Version(1, 0, 0, 0));
    Row(0, name, "0", "11");
    CheckFiles(&dialog);
    EXPECT_EQ(g_FileInfo[0].nNeedUpdate, 1);
}

// With a count of zero the filled row 0 is never read, and only the start and end traces appear.
TEST_F(FileVersionTest, NoRowsOnlyTraces) {
    g_FileInfo[0].strName = "a.dll";
    dialog.m_nFileCount = 0;
    CheckFiles(&dialog);
    EXPECT_EQ(g_FileInfo[0].strLocalPath, "");
    EXPECT_EQ(fake.Traces().size(), 2u);
}

// Same version table as the manifest choice: only a first field of 2 with a second of at least 6
// counts.
TEST_F(FileVersionTest, VistaOrLater) {
    const struct {
        const char* name;
        std::optional<OsVersion> version;
        bool vistaOrLater;
    } cases[] = {
        {"Vista", OsVersion{2, 6}, true},      {"10", OsVersion{2, 10}, true},        {"XP", OsVersion{2, 5}, false},
        {"9x at 6.0", OsVersion{1, 6}, false}, {"98", OsVersion{1, 4}, false},
        {"unknown", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.osVersion = c.version;
        EXPECT_EQ(IsVistaOrLater(), c.vistaOrLater);
    }
}

}  // namespace
}  // namespace qv::test
