/*
 * Tests how a process is matched by name and the two operations built on that match.
 * ImageNameMatches is checked against a table: a bare name is compared with the last
 * backslash-separated part of the image, a name with a folder with the whole path, and only A to Z
 * are folded. KillProcessByName and IsProcessRunning run over the fake's process list. The kill
 * returns false only in the shown case where the list cannot be read, and it needs no match to
 * return true.
 */
#include "system/ProcessList.h"

#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

struct MatchCase {
    const char* image;
    const char* name;
    bool matches;
};

// Lets gtest print a case by its image in failure messages.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.image; }

class ImageNameMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ImageNameMatchTest, FollowsTheRule) {
    EXPECT_EQ(ImageNameMatches(GetParam().image, GetParam().name), GetParam().matches)
        << GetParam().image << " / " << GetParam().name;
}

// A bare image name never matches a name given with a folder, while a full path matches such a
// name in any case.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageNameMatchTest,
    ::testing::Values(
        MatchCase{"iexplore.exe", "iexplore.exe", true},
        MatchCase{"IEXPLORE.EXE", "iexplore.exe", true},
        MatchCase{"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE", "iexplore.exe", true},
        MatchCase{"xiexplore.exe", "iexplore.exe", false},
        MatchCase{"iexplore.exe.bak", "iexplore.exe", false},
        MatchCase{"C:\\x\\myiexplore.exe", "iexplore.exe", false},
        MatchCase{"C:/x/iexplore.exe", "iexplore.exe", false},  // only a backslash separates
        MatchCase{"explore.exe", "iexplore.exe", false},
        MatchCase{"TalviqueSvc.exe", "C:\\WINDOWS\\system32\\TalviqueSvc.exe", false},
        MatchCase{"C:\\WINDOWS\\SYSTEM32\\talviquesvc.exe", "C:\\WINDOWS\\system32\\TalviqueSvc.exe",
                  true},
        // Case folding is for A to Z only: other bytes compare exactly.
        MatchCase{"\xB0\xA1.exe", "\xB0\xC1.exe", false},
        // Trail bytes that look like letters are not letters: two Hangul names.
        MatchCase{"\xB0\x61.exe", "\xB0\x41.exe", false},
        MatchCase{"C:\\x\\\xB0\x61" "a.exe", "\xB0\x61" "A.exe", true}));

class ProcessListTest : public ProgramTest {};

TEST_F(ProcessListTest, KillEndsEveryMatchingProcessAndNothingElse) {
    // Both values of closeHandles must end the same two processes and no other.
    for (bool closeHandles : {true, false}) {
        SCOPED_TRACE(closeHandles);
        fake.processes.clear();
        fake.terminated.clear();
        fake.AddProcess("explorer.exe");
        fake.AddProcess("iexplore.exe");
        fake.AddProcess("IEXPLORE.EXE");
        fake.AddProcess("xiexplore.exe");
        // The second and third entries, one in each case; explorer.exe and xiexplore.exe stay.
        const std::vector<uint32_t> browsers = {fake.processes[1].pid, fake.processes[2].pid};
        EXPECT_TRUE(KillProcessByName("iexplore.exe", closeHandles));
        EXPECT_EQ(fake.terminated, browsers);
    }
}

TEST_F(ProcessListTest, KillSkipsAProcessThatCannotBeOpened) {
    // The third argument false makes this copy unopenable; the kill still succeeds and ends only
    // the other copy.
    fake.AddProcess("iexplore.exe", "", false);
    fake.AddProcess("iexplore.exe");
    const uint32_t openable = fake.processes[1].pid;
    EXPECT_TRUE(KillProcessByName("iexplore.exe", true));
    EXPECT_EQ(fake.terminated, std::vector<uint32_t>{openable});
}

TEST_F(ProcessListTest, UnreadableListIsFalseForBoth) {
    fake.AddProcess("iexplore.exe");
    // Without a process list neither call can tell, and both give false.
    fake.snapshotFails = true;
    EXPECT_FALSE(KillProcessByName("iexplore.exe", true));
    EXPECT_FALSE(IsProcessRunning("iexplore.exe"));
    EXPECT_TRUE(fake.terminated.empty());
}

TEST_F(ProcessListTest, NoMatchIsStillARead) {
    fake.AddProcess("explorer.exe");
    // The list was read, so the kill returns true with nothing ended.
    EXPECT_TRUE(KillProcessByName("iexplore.exe", true));
    EXPECT_TRUE(fake.terminated.empty());
    EXPECT_FALSE(IsProcessRunning("iexplore.exe"));
}

TEST_F(ProcessListTest, RunningTestTerminatesNothing) {
    fake.AddProcess("iexplore.exe");
    fake.AddProcess("iexplore.exe");
    // The check ends nothing: both copies stay listed and none is terminated.
    EXPECT_TRUE(IsProcessRunning("iexplore.exe"));
    EXPECT_EQ(fake.processes.size(), 2u);
    EXPECT_TRUE(fake.terminated.empty());
}

TEST_F(ProcessListTest, NameWithAFolderMatchesTheFullExecutablePath) {
    // NT lists image names without folders; the full path tells which copy runs.
    const std::string other = "C:\\Program Files\\Other\\TalviqueSvc.exe";
    const std::string ours = "C:\\WINDOWS\\system32\\TalviqueSvc.exe";
    const struct {
        const char* name;
        std::vector<std::string> paths;  // of the running copies
        const char* wanted;
        bool running;
    } cases[] = {
        {"only a copy elsewhere", {other}, "C:\\WINDOWS\\system32\\TalviqueSvc.exe", false},
        {"ours too", {other, ours}, "C:\\WINDOWS\\system32\\TalviqueSvc.exe", true},
        {"ours, asked in other case", {ours}, "c:\\windows\\SYSTEM32\\talviquesvc.exe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.processes.clear();
        // Every running copy has the same image name and differs only in its full path.
        for (const std::string& path : c.paths) fake.AddProcess("TalviqueSvc.exe", path);
        EXPECT_EQ(IsProcessRunning(c.wanted), c.running);
    }
}

TEST_F(ProcessListTest, PathOfAProcessThatCannotBeQueriedDoesNotMatch) {
    // An empty path is one that cannot be queried; it matches no name given with a folder.
    fake.AddProcess("TalviqueSvc.exe", "");
    EXPECT_FALSE(IsProcessRunning("C:\\WINDOWS\\system32\\TalviqueSvc.exe"));
}

}  // namespace
}  // namespace qv::test
