/*
 * Drives RegisterComponents over the rows of g_FileInfo up to the dialog's m_nFileCount and
 * checks, through the fake, which programs it starts and what it traces. Only rows whose execute
 * field is exactly "1" are handled, in row order. A component goes to regsvr32 from the System
 * folder with its quoted path and /s. TalviqueSvc.exe on version 2.6 is installed and then started
 * 3000 ms later, unless it already runs from that same path. Every case returns 1.
 */
#include "install/RegisterComponents.h"

#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

const std::string kService = kSystem + "\\TalviqueSvc.exe";

class RegisterComponentsTest : public ProgramTest {
protected:
    // Fills row i with a file in kSystem and raises m_nFileCount to cover it, never lowering it,
    // so rows may be set in any order.
    void Row(int i, const std::string& name, const std::string& execute) {
        g_FileInfo[i].strName = name;
        g_FileInfo[i].strExecute = execute;
        g_FileInfo[i].strLocalPath = kSystem + "\\" + name;
        dialog.m_nFileCount = std::max(dialog.m_nFileCount, i + 1);
    }
};

TEST_F(RegisterComponentsTest, OnlyRowsMarkedOneAreRegistered) {
    // Blanks, a leading zero or an empty field all fail the exact "1" test, so nothing starts and
    // nothing is traced.
    Row(0, "a.dll", "0");
    Row(1, "b.dll", " 1");
    Row(2, "c.dll", "01");
    Row(3, "d.dll", "");
    Row(4, "e.dll", "1 ");
    EXPECT_EQ(RegisterComponents(&dialog), 1);
    EXPECT_TRUE(fake.started.empty());
    EXPECT_TRUE(fake.Traces().empty());
}

TEST_F(RegisterComponentsTest, ComponentsGoToRegsvr32InRowOrder) {
    Row(0, "a.dll", "1");
    Row(1, "skip.dll", "0");
    Row(2, "b.dll", "1");
    Row(3, "c.ocx", "1");
    EXPECT_EQ(RegisterComponents(&dialog), 1);
    // The first launch is written out in full: regsvr32's path, then the DLL's quoted path
    // followed by " /s", then 0.
    EXPECT_EQ(Launches(fake), (std::vector<Launch>{{"C:\\WINDOWS\\system32\\regsvr32.exe",
                                                    "\"C:\\WINDOWS\\system32\\a.dll\" /s", 0},
                                                   Registration(kSystem + "\\b.dll"),
                                                   Registration(kSystem + "\\c.ocx")}));
    EXPECT_EQ(fake.Traces(), (std::vector<std::string>{kSystem + "\\a.dll", kSystem + "\\b.dll",
                                                       kSystem + "\\c.ocx"}));
    // Plain registrations leave the fake clock at 0; only the service start waits.
    EXPECT_EQ(fake.nowMs, 0u);
}

// regsvr32 comes from wherever the System folder is; the DLL's path is
// quoted, so that regsvr32 takes one with blanks as one path.
TEST_F(RegisterComponentsTest, Regsvr32IsTheSystemFoldersWithTheDllPathQuoted) {
    const struct {
        const char* name;
        std::optional<std::string> system;
        std::vector<Launch> launches;
        std::vector<std::string> traces;
    } cases[] = {
        {"blanks and Korean letters", std::string("D:\\새 폴더 (2)\\system32"),
         {{"D:\\새 폴더 (2)\\system32\\regsvr32.exe", "\"D:\\새 폴더 (2)\\system32\\a.dll\" /s",
           0}},
         {"D:\\새 폴더 (2)\\system32\\a.dll"}},
        {"System folder unknown", std::nullopt, {},
         {"regsvr32.exe 없음, 등록하지 않음: D:\\새 폴더 (2)\\system32\\a.dll"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.started.clear();
        fake.debugLines.clear();
        // Without the 0x25 entry no regsvr32 is launched, and the trace names the DLL left
        // unregistered.
        if (c.system)
            fake.specialFolders[0x25] = *c.system;
        else
            fake.specialFolders.erase(0x25);
        Row(0, "a.dll", "1");
        g_FileInfo[0].strLocalPath = "D:\\새 폴더 (2)\\system32\\a.dll";
        EXPECT_EQ(RegisterComponents(&dialog), 1);
        EXPECT_EQ(Launches(fake), c.launches);
        EXPECT_EQ(fake.Traces(), c.traces);
    }
}

TEST_F(RegisterComponentsTest, ServiceInstallsThenStartsThreeSecondsLater) {
    Row(0, "TalviqueSvc.exe", "1");
    Row(1, "a.dll", "1");
    fake.osVersion = OsVersion{2, 6};
    EXPECT_EQ(RegisterComponents(&dialog), 1);
    EXPECT_EQ(Launches(fake), (std::vector<Launch>{{kService, " -install", 0},
                                                   {kService, " -start", 0},
                                                   Registration(kSystem + "\\a.dll")}));
    ASSERT_EQ(fake.started.size(), 3u);
    // The -start launch comes 3000 ms of fake time after -install. The registration that follows
    // is traced; the service launches are not.
    EXPECT_EQ(fake.started[1].timeMs - fake.started[0].timeMs, 3000u);
    EXPECT_EQ(fake.Traces(), std::vector<std::string>{kSystem + "\\a.dll"});
}

TEST_F(RegisterComponentsTest, RunningServiceIsLeftAlone) {
    Row(0, "TalviqueSvc.exe", "1");
    // A process of that name running from kService counts as the service running: nothing is
    // started or ended.
    fake.AddProcess("TalviqueSvc.exe", kService);
    EXPECT_EQ(RegisterComponents(&dialog), 1);
    EXPECT_TRUE(fake.started.empty());
    EXPECT_TRUE(fake.terminated.empty());
    EXPECT_EQ(fake.Traces(), std::vector<std::string>{"TalviqueSvc.exe 실행 중"});
}

TEST_F(RegisterComponentsTest, ServiceRunningFromElsewhereDoesNotCount) {
    Row(0, "TalviqueSvc.exe", "1");
    // A process of the same name from another folder does not count, so the service is installed
    // and started.
    fake.AddProcess("TalviqueSvc.exe", "C:\\Other\\TalviqueSvc.exe");
    EXPECT_EQ(RegisterComponents(&dialog), 1);
    EXPECT_EQ(Launches(fake),
              (std::vector<Launch>{{kService, " -install", 0}, {kService, " -start", 0}}));
}

TEST_F(RegisterComponentsTest, ServiceBeforeVistaAndOtherSpellingsGoToRegsvr32) {
    const struct {
        const char* name;
        std::optional<OsVersion> version;
        std::string file;
    } cases[] = {
        {"before Vista", OsVersion{2, 5}, "TalviqueSvc.exe"},
        {"Windows version unknown", std::nullopt, "TalviqueSvc.exe"},
        {"other spelling", OsVersion{2, 6}, "talviquesvc.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.started.clear();
        fake.debugLines.clear();
        fake.osVersion = c.version;
        // Version 2.5, no known version, or a name that differs only in case each falls back to
        // regsvr32 like any other component.
        Row(0, c.file, "1");
        EXPECT_EQ(RegisterComponents(&dialog), 1);
        const std::string path = kSystem + "\\" + c.file;
        EXPECT_EQ(Launches(fake), (std::vector<Launch>{Registration(path)}));
        EXPECT_EQ(fake.Traces(), std::vector<std::string>{path});
    }
}

}  // namespace
}  // namespace qv::test
