/*
 * Drives the update path against the fake Windows. CheckFiles compares each row of the global file
 * table with the installed file and marks what needs updating. RunUpdate runs that check,
 * downloads the marked rows into name_new staging copies beside the installed files, and schedules
 * them. ScheduleUpdate writes the rename batch in the system folder and points the machine RunOnce
 * value at it, and ForgetStagedUpdates later takes rows back out of a written batch. Rows are
 * filled through Row, and a download succeeds only for a URL given a reply; any other request
 * fails as if the server could not be reached.
 */
#include "install/CheckFiles.h"
#include "install/SwapBatch.h"
#include "install/UpdateStaging.h"

#include "manifest/ManifestIntegrity.h"
#include "system/FileVersion.h"
#include "system/ProgramKey.h"

#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// The swap batch that ScheduleUpdate writes; the RunOnce value points at this path.
const std::string kBatch = kSystem + "\\QVKSv4Update.bat";
// Machine key whose QvKsv4Update value names the batch to run at the next start.
const std::string kRunOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

class UpdateStagingTest : public ProgramTest {
protected:
    // Fills row i as a manifest entry whose URL is its own name, so it is fetched from the server
    // origin plus /Kestrion/name. The first test's paths show that dest 11 puts it in the system
    // folder and 10 in the Windows folder.
    void Row(int i, const std::string& name, const std::string& version = "4, 0, 0, 2",
             const std::string& dest = "11") {
        g_FileInfo[i].strName = name;
        g_FileInfo[i].strVersion = version;
        g_FileInfo[i].strURL = name;
        g_FileInfo[i].strDestDir = dest;
        // Raised to at least i+1 rather than counted, so a table set with a gap (rows 0 and 2)
        // still covers three rows.
        dialog.m_nFileCount = std::max(dialog.m_nFileCount, i + 1);
    }
    std::string RunOnceValue() { return fake.registry[kRunOnce]["QvKsv4Update"]; }
};

TEST_F(UpdateStagingTest, StagesOutOfDateAndMissingFilesAndSchedulesTheSwap) {
    // cur.dll matches the manifest's 4, 0, 0, 2, old.dll is older, newer.exe is newer and gone.dll
    // is absent. All but cur.dll are fetched, so an installed file newer than the manifest is
    // replaced too.
    fake.AddFile(kSystem + "\\cur.dll", "cur", Version(4, 0, 0, 2));
    fake.AddFile(kSystem + "\\old.dll", "old", Version(4, 0, 0, 1));
    fake.AddFile(kWindows + "\\newer.exe", "newer", Version(4, 0, 0, 3));
    Row(0, "cur.dll");
    Row(1, "old.dll");
    Row(2, "newer.exe", "4, 0, 0, 2", "10");
    Row(3, "gone.dll");
    for (const char* name : {"cur.dll", "old.dll", "newer.exe", "gone.dll"})
        fake.SetReply(Url(std::string("/Kestrion/") + name), Reply(std::string("NEW ") + name));

    EXPECT_EQ(RunUpdate(&dialog), 1);

    // Three requests: only cur.dll, whose version matches, is skipped.
    EXPECT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(fake.files.count(kSystem + "\\cur.dll_new"), 0u);
    EXPECT_EQ(fake.files[kSystem + "\\old.dll_new"], "NEW old.dll");
    EXPECT_EQ(fake.files[kWindows + "\\newer.exe_new"], "NEW newer.exe");
    EXPECT_EQ(fake.files[kSystem + "\\gone.dll_new"], "NEW gone.dll");
    EXPECT_EQ(fake.files[kSystem + "\\old.dll"], "old");  // installed copies stay until the swap
    // Two renames per staged row, in row order, with CRLF endings: the installed file goes to
    // _old, then the staging copy takes its name.
    EXPECT_EQ(fake.files[kBatch],
              "ren C:\\WINDOWS\\system32\\old.dll old.dll_old\r\n"
              "ren C:\\WINDOWS\\system32\\old.dll_new old.dll\r\n"
              "ren C:\\WINDOWS\\newer.exe newer.exe_old\r\n"
              "ren C:\\WINDOWS\\newer.exe_new newer.exe\r\n"
              "ren C:\\WINDOWS\\system32\\gone.dll gone.dll_old\r\n"
              "ren C:\\WINDOWS\\system32\\gone.dll_new gone.dll\r\n");
    // The value holds the batch path followed by one NUL character.
    EXPECT_EQ(RunOnceValue(), kBatch + std::string(1, '\0'));
    // The check's start and end come first, then for each download its URL followed by a success
    // line.
    EXPECT_EQ(fake.Traces(),
              (std::vector<std::string>{
                  "파일 체크 시작", "파일 체크 완료", Url("/Kestrion/old.dll"),
                  "다운로드 성공 FileName: old.dll", Url("/Kestrion/newer.exe"),
                  "다운로드 성공 FileName: newer.exe", Url("/Kestrion/gone.dll"),
                  "다운로드 성공 FileName: gone.dll"}));
}

TEST_F(UpdateStagingTest, ServiceGetsItsSwitchesOnVistaAndLaterOnly) {
    const std::string path = kSystem + "\\TalviqueSvc.exe";
    // The service's two renames are followed by -remove, -install and -start run on the new
    // executable; these lines sit at the row's own place, before b.dll's.
    const std::string serviceLines = "ren " + path + " TalviqueSvc.exe_old\r\nren " + path +
                                     "_new TalviqueSvc.exe\r\n" + path + " -remove\r\n" + path +
                                     " -install\r\n" + path + " -start\r\n";
    const std::string plainLines =
        "ren " + path + " TalviqueSvc.exe_old\r\nren " + path + "_new TalviqueSvc.exe\r\n";
    const std::string next = "ren " + kSystem + "\\b.dll b.dll_old\r\nren " + kSystem +
                             "\\b.dll_new b.dll\r\n";
    Row(0, "TalviqueSvc.exe");
    Row(1, "b.dll");
    // Staging copies already exist and no reply is set, so nothing can be downloaded and only the
    // existing copies are staged.
    fake.AddFile(path + "_new");
    fake.AddFile(kSystem + "\\b.dll_new");

    const struct {
        const char* name;
        OsVersion version;
        std::string batch;
    } cases[] = {
        {"Vista", OsVersion{2, 6}, serviceLines + next},
        {"10", OsVersion{2, 10}, serviceLines + next},
        {"XP", OsVersion{2, 5}, plainLines + next},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a batch, so its expected text is the whole file.
        fake.files.erase(kBatch);
        fake.osVersion = c.version;
        CheckFiles(&dialog);
        EXPECT_EQ(ScheduleUpdate(&dialog), 1);
        EXPECT_EQ(fake.files[kBatch], c.batch);
    }
}

TEST_F(UpdateStagingTest, OtherSpellingOfTheServiceGetsNoSwitches) {
    const std::string path = kSystem + "\\talviquesvc.exe";
    // Only the exact spelling TalviqueSvc.exe counts as the service; the lowercase name on the
    // same version gets plain renames.
    Row(0, "talviquesvc.exe");
    fake.AddFile(path + "_new");
    fake.osVersion = OsVersion{2, 6};
    CheckFiles(&dialog);
    EXPECT_EQ(ScheduleUpdate(&dialog), 1);
    EXPECT_EQ(fake.files[kBatch],
              "ren " + path + " talviquesvc.exe_old\r\nren " + path + "_new talviquesvc.exe\r\n");
}

TEST_F(UpdateStagingTest, NothingOutOfDateSchedulesNothing) {
    fake.AddFile(kSystem + "\\cur.dll", "cur", Version(4, 0, 0, 2));
    Row(0, "cur.dll");
    // RunUpdate returns 0 when no row is staged, and nothing is downloaded, written or registered.
    EXPECT_EQ(RunUpdate(&dialog), 0);
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_EQ(fake.files.count(kBatch), 0u);
    EXPECT_EQ(fake.registry[kRunOnce].count("QvKsv4Update"), 0u);
    EXPECT_EQ(fake.Traces(), (std::vector<std::string>{"파일 체크 시작", "파일 체크 완료"}));
}

TEST_F(UpdateStagingTest, FailedDownloadsAreTracedTwiceAndLeftOut) {
    Row(0, "a.dll");
    Row(1, "b.dll");
    // a.dll gets a 404; b.dll has no reply, so the fake fails its request with a system error
    // code.
    fake.SetReply(Url("/Kestrion/a.dll"), Reply("", 404));
    EXPECT_EQ(RunUpdate(&dialog), 0);
    EXPECT_EQ(fake.files.count(kBatch), 0u);
    // Each failure is traced once at its download and again in the closing list of failed names,
    // which is why only the last seven traces are compared.
    const std::vector<std::string> traces = fake.Traces();
    // b.dll's server cannot be reached: the system's code is traced before the failure.
    EXPECT_EQ(std::vector<std::string>(traces.end() - 7, traces.end()),
              (std::vector<std::string>{Url("/Kestrion/a.dll"), "다운로드 실패 FileName: a.dll",
                                        Url("/Kestrion/b.dll"), "다운로드 오류 12029: b.dll",
                                        "다운로드 실패 FileName: b.dll", "다운실패 a.dll",
                                        "다운실패 b.dll"}));
}

TEST_F(UpdateStagingTest, StagingCopyFromAnEarlierRunIsStillStaged) {
    Row(0, "a.dll");
    // A staging copy left by an earlier run, whose row states no digest, is staged as it is even
    // though no request succeeds.
    fake.AddFile(kSystem + "\\a.dll_new", "complete from last time");
    EXPECT_EQ(RunUpdate(&dialog), 1);  // the server is unreachable now
    EXPECT_EQ(fake.files[kSystem + "\\a.dll_new"], "complete from last time");
    EXPECT_NE(fake.files[kBatch].find("a.dll_new a.dll"), std::string::npos);
}

// Hex SHA-256 of bytes from the platform's hash, in the form a row's strSha256 holds.
std::string Sha256Hex(const std::string& bytes) {
    std::unique_ptr<Sha256Digest> digest = *GetPlatform().StartSha256();
    digest->Update(bytes.data(), bytes.size());
    return HexOf(digest->Finish());
}

// The two rename lines ScheduleUpdate writes for a staged file in the system folder.
std::string SwapLines(const std::string& name) {
    return "ren " + kSystem + "\\" + name + " " + name + "_old\r\nren " + kSystem + "\\" + name +
           "_new " + name + "\r\n";
}

TEST_F(UpdateStagingTest, EarlierStagingCopyIsStagedOnlyWhenItIsAsPublished) {
    Row(0, "a.dll");
    Row(1, "b.dll");
    Row(2, "c.dll");
    Row(3, "d.dll");
    // All four rows state the digest of the nine bytes "published".
    g_FileInfo[0].strSha256 = g_FileInfo[1].strSha256 = g_FileInfo[2].strSha256 =
        g_FileInfo[3].strSha256 = Sha256Hex("published");
    // c.dll states the matching size 9 but is made unreadable below, so its digest cannot be
    // checked.
    g_FileInfo[2].nSize = 9;
    // The digest's bytes, but not the length the manifest states with it.
    g_FileInfo[3].nSize = 10;
    fake.AddFile(kSystem + "\\a.dll_new", "published");
    fake.AddFile(kSystem + "\\b.dll_new", "planted!!");
    fake.AddFile(kSystem + "\\c.dll_new", "published");
    fake.AddFile(kSystem + "\\d.dll_new", "published");
    fake.unreadableFiles.insert(kSystem + "\\c.dll_new");
    EXPECT_EQ(RunUpdate(&dialog), 1);  // the server is unreachable now
    // Only a.dll matches both digest and size. b.dll differs in content, c.dll cannot be read, and
    // d.dll's 9 bytes fall short of its stated 10, so each of those three is deleted, traced as a
    // mismatch and listed as failed.
    EXPECT_EQ(fake.files[kBatch], SwapLines("a.dll"));
    EXPECT_EQ(fake.files.count(kSystem + "\\b.dll_new"), 0u);
    EXPECT_EQ(fake.files.count(kSystem + "\\c.dll_new"), 0u);
    EXPECT_EQ(fake.files.count(kSystem + "\\d.dll_new"), 0u);
    const std::vector<std::string> traces = fake.Traces();
    EXPECT_EQ(std::vector<std::string>(traces.end() - 6, traces.end()),
              (std::vector<std::string>{"파일 해시 불일치: " + kSystem + "\\b.dll_new",
                                        "다운실패 b.dll",
                                        "파일 해시 불일치: " + kSystem + "\\c.dll_new",
                                        "다운실패 c.dll",
                                        "파일 해시 불일치: " + kSystem + "\\d.dll_new",
                                        "다운실패 d.dll"}));
}

TEST_F(UpdateStagingTest, RowsWithoutANameAreNeverTouched) {
    // FILECOUNT 3 with FILE1 missing: "\_old" and "\_new" at the drive's root stay.
    Row(0, "a.dll");
    Row(2, "c.dll");
    fake.AddFile("\\_old", "at the root");
    fake.AddFile("\\_new", "at the root");
    fake.SetReply(Url("/Kestrion/a.dll"), Reply("A"));
    fake.SetReply(Url("/Kestrion/c.dll"), Reply("C"));
    EXPECT_EQ(RunUpdate(&dialog), 1);
    // Row 1 is counted but has no name, so it is never marked and never fetched: two requests for
    // three rows.
    EXPECT_EQ(g_FileInfo[1].nNeedUpdate, 0);
    EXPECT_EQ(fake.requests.size(), 2u);
    EXPECT_EQ(fake.files["\\_old"], "at the root");
    EXPECT_EQ(fake.files[kBatch], SwapLines("a.dll") + SwapLines("c.dll"));
}

class ForgetStagedUpdatesTest : public UpdateStagingTest {
protected:
    // Stages a.dll and the service from existing copies and writes their batch, so each test
    // starts from a scheduled two-row update.
    void SetUp() override {
        Row(0, "a.dll");
        Row(1, kServiceExecutable);
        fake.AddFile(kSystem + "\\a.dll_new", "staged a");
        fake.AddFile(kSystem + "\\" + kServiceExecutable + "_new", "staged svc");
        CheckFiles(&dialog);
        EXPECT_EQ(ScheduleUpdate(&dialog), 1);
        // The service's lines as BatchLinesFor builds them, kept so each test can check what
        // remains after a row is forgotten.
        svcLines = BatchLinesFor(kSystem + "\\" + kServiceExecutable, kServiceExecutable, true);
        ASSERT_EQ(fake.files[kBatch], SwapLines("a.dll") + svcLines);
    }
    std::string svcLines;
};

TEST_F(ForgetStagedUpdatesTest, InstalledFileLeavesTheBatchAndItsStagingCopyGoes) {
    // other.dll appears in no batch line, so it changes nothing. a.dll's lines and staging copy
    // go, while the service's stay and the RunOnce entry still points at the batch.
    ForgetStagedUpdates({kSystem + "\\a.dll", kSystem + "\\other.dll"});
    EXPECT_EQ(fake.files[kBatch], svcLines);
    EXPECT_EQ(fake.files.count(kSystem + "\\a.dll_new"), 0u);
    EXPECT_EQ(fake.files[kSystem + "\\" + kServiceExecutable + "_new"], "staged svc");
    EXPECT_EQ(RunOnceValue(), kBatch + std::string(1, '\0'));
}

TEST_F(ForgetStagedUpdatesTest, NothingLeftToSwapRemovesTheBatchAndItsEntry) {
    // Once every row is forgotten, the batch, its RunOnce entry and both staging copies are
    // removed.
    ForgetStagedUpdates({kSystem + "\\a.dll", kSystem + "\\" + kServiceExecutable});
    EXPECT_EQ(fake.files.count(kBatch), 0u);
    EXPECT_EQ(fake.registry[kRunOnce].count("QvKsv4Update"), 0u);
    EXPECT_EQ(fake.files.count(kSystem + "\\a.dll_new"), 0u);
    EXPECT_EQ(fake.files.count(kSystem + "\\" + kServiceExecutable + "_new"), 0u);
}

TEST_F(ForgetStagedUpdatesTest, BatchThatCannotBeChangedKeepsTheStagingCopies) {
    // Removing the staging copy while its lines stay would rename the
    // installed file away at the restart with nothing to take its place.
    fake.unreadableFiles.insert(kBatch);
    // Unreadable and locked: the batch can be neither read back nor rewritten, so nothing else may
    // change.
    fake.lockedFiles.insert(kBatch);
    ForgetStagedUpdates({kSystem + "\\a.dll"});
    EXPECT_EQ(fake.files[kSystem + "\\a.dll_new"], "staged a");
    EXPECT_EQ(fake.files[kBatch], SwapLines("a.dll") + svcLines);
    EXPECT_EQ(RunOnceValue(), kBatch + std::string(1, '\0'));
}

TEST_F(ForgetStagedUpdatesTest, BatchThatNoRecordDescribesIsRemovedWithTheUpdate) {
    // As an earlier build left it: its lines are not read back.
    fake.registry[kProgramKey].erase("PendingSwap");
    ForgetStagedUpdates({kSystem + "\\a.dll"});
    EXPECT_EQ(fake.files.count(kBatch), 0u);
    EXPECT_EQ(fake.files.count(kSystem + "\\a.dll_new"), 0u);
    EXPECT_EQ(fake.registry[kRunOnce].count("QvKsv4Update"), 0u);
}

TEST_F(UpdateStagingTest, StaleOldCopyIsDeletedOnlyForAStagedRow) {
    Row(0, "a.dll");
    Row(1, "b.dll");
    fake.AddFile(kSystem + "\\a.dll_old", "older");
    fake.AddFile(kSystem + "\\b.dll_old", "older");
    fake.AddFile(kSystem + "\\a.dll_new", "new");
    // a.dll has a staging copy and is staged, so its stale _old is deleted; b.dll is missing with
    // nothing staged, so its _old stays.
    CheckFiles(&dialog);
    EXPECT_EQ(ScheduleUpdate(&dialog), 1);
    EXPECT_EQ(fake.files.count(kSystem + "\\a.dll_old"), 0u);
    EXPECT_EQ(fake.files[kSystem + "\\b.dll_old"], "older");
}

TEST_F(UpdateStagingTest, EarlierBatchFileIsReplaced) {
    Row(0, "a.dll");
    fake.AddFile(kBatch, "ren something else\r\n");
    fake.AddFile(kSystem + "\\a.dll_new", "new");
    CheckFiles(&dialog);
    // The earlier batch's contents are replaced, not added to.
    EXPECT_EQ(ScheduleUpdate(&dialog), 1);
    EXPECT_EQ(fake.files[kBatch], "ren " + kSystem + "\\a.dll a.dll_old\r\nren " + kSystem +
                                      "\\a.dll_new a.dll\r\n");
}

class SchedulingFailureTest : public UpdateStagingTest {
protected:
    void SetUp() override {
        // One staged row is left ready for ScheduleUpdate, so each test varies only how scheduling
        // fails.
        Row(0, "a.dll");
        fake.AddFile(kSystem + "\\a.dll_new", "new");
        CheckFiles(&dialog);
    }
};

TEST_F(SchedulingFailureTest, ValueThatCannotBeSetLeavesTheBatchUnregistered) {
    // The batch is still written, but with the value unset ScheduleUpdate returns 0.
    fake.failSetValue = true;
    EXPECT_EQ(ScheduleUpdate(&dialog), 0);
    EXPECT_EQ(fake.files[kBatch], SwapLines("a.dll"));
    EXPECT_EQ(fake.registry[kRunOnce].count("QvKsv4Update"), 0u);
}

TEST_F(SchedulingFailureTest, MissingRunOnceKeyIsNotCreated) {
    // With no RunOnce key, ScheduleUpdate fails rather than create the key.
    fake.DeleteMachineKey(kRunOnce);
    EXPECT_EQ(ScheduleUpdate(&dialog), 0);
    EXPECT_EQ(fake.registry.count(kRunOnce), 0u);
}

TEST_F(SchedulingFailureTest, BatchThatCannotBeReplacedIsKeptAndNotRegistered) {
    fake.AddFile(kBatch, "earlier");
    // A locked earlier batch cannot be replaced: its old text stays and nothing is registered.
    fake.lockedFiles.insert(kBatch);
    EXPECT_EQ(ScheduleUpdate(&dialog), 0);
    EXPECT_EQ(fake.files[kBatch], "earlier");
    EXPECT_EQ(fake.registry[kRunOnce].count("QvKsv4Update"), 0u);
}

TEST_F(SchedulingFailureTest, UnknownSystemFolderWritesNothing) {
    // Without this special folder the fake reports no system folder, so the batch has no place to
    // go.
    fake.specialFolders.erase(0x25);
    EXPECT_EQ(ScheduleUpdate(&dialog), 0);
    // The staging copy remains the only file: no batch is written.
    EXPECT_EQ(fake.files.size(), 1u);
    EXPECT_EQ(fake.registry[kRunOnce].count("QvKsv4Update"), 0u);
}

}  // namespace
}  // namespace qv::test
