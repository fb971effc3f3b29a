// A signed release lands whole or not at all: through setup, update and the
// swap at the next start, whatever fails and wherever the power goes.
#include <algorithm>
#include <cstdio>

#include "app/QVKestrionv4SetupDlg.h"
#include "install/RuntimeMonitor.h"
#include "install/SwapBatch.h"
#include "manifest/FileInfo.h"
#include "platform/Format.h"
#include "system/ProgramKey.h"
#include "system/UpdateBatchName.h"
#include "tests/fakes/FakeBatch.h"
#include "tests/fakes/FakeDialogWindow.h"
#include "tests/fakes/TestKeys.h"
#include "tests/fakes/TestManifestKey.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// argv[0] of each run; Run adds the mode and a portal address after it.
const std::string kApp = "C:\\Down\\QVKestrionv4Setup.exe";
// Every manifest request goes to this URL, and Fetched leaves it out.
const std::string kManifestUrl = Url("/Kestrion/Kestrionv4vista.signed.ini");
const std::string kBatch = kSystem + "\\QVKSv4Update.bat";
// The fake's clock in Unix seconds; each manifest's ISSUED lies before it and its EXPIRES after
// it.
const int64_t kNow = 1800000000;  // 2027-01-15T08:00:00Z
// Every row's DESTDIR is 11, so each file lands in the system folder; d.dat is the one row
// SignedManifest gives EXCUTE 0.
const std::vector<std::string> kNames = {"a.dll", "b.dll", "c.dll", "d.dat", "TalviqueSvc.exe"};

// Gives each release and name their own bytes, and so their own digest. For example, release 2 of
// a.dll is 18 characters plus 40 dots, 58 bytes in all.
std::string Contents(int release, const std::string& name) {
    return Format("release %d of %s", release, name.c_str()) + std::string(40, '.');
}

// The release whose bytes these are, as their version says.
std::optional<FixedFileVersion> VersionOf(const std::string& contents) {
    int release = 0;
    // Bytes that do not start with the release text, such as the browser's, have no version.
    if (std::sscanf(contents.c_str(), "release %d of", &release) != 1) return std::nullopt;
    // Release 2 gives a high word of 4 << 16 and a low word of 2, the 4, 0, 0, 2 that the manifest
    // states.
    return FixedFileVersion{4u << 16, static_cast<uint32_t>(release)};
}

std::string SignedManifest(int release, const std::string& issued,
                           const std::vector<std::string>& names = kNames) {
    // The header states the row count, the manifest's own name and the issue and expiry times
    // before any row.
    std::string body = "<?xml version=\"1.0\" encoding=\"euc-kr\"?>\r\n<UPDATE>\r\n<FILECOUNT>" +
                       std::to_string(names.size()) +
                       "</FILECOUNT>\r\n<MANIFEST>Kestrionv4vista.signed.ini</MANIFEST><ISSUED>" +
                       issued + "</ISSUED>\r\n<EXPIRES>2027-03-01T00:00:00Z</EXPIRES>\r\n";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string bytes = Contents(release, names[i]);
        // Rows are numbered from FILE0. Each points at r<release>/name and states the digest and
        // byte count of Contents.
        body += Format("<FILE%u><NAME>%s</NAME><VERSION>4, 0, 0, %d</VERSION><URL>r%d/%s</URL>"
                       "<DESTDIR>11</DESTDIR><EXCUTE>%d</EXCUTE><SHA256>%s</SHA256>"
                       "<SIZE>%u</SIZE></FILE%u>\r\n",
                       static_cast<unsigned>(i), names[i].c_str(), release, release,
                       names[i].c_str(), names[i].find(".dat") == std::string::npos ? 1 : 0,
                       Sha256Hex(bytes).c_str(), static_cast<unsigned>(bytes.size()),
                       static_cast<unsigned>(i));
    }
    body += "</UPDATE>\r\n";
    // The signature covers the body through </UPDATE> and its line break; it is signed with test
    // key A and appended in base64.
    return body + "<SIGNATURE>" + EncodeBase64(SignWithTestKey(TestKey::A, body)) +
           "</SIGNATURE>\r\n";
}

// One machine with the signed program, its server and its restarts.
class Machine {
public:
    // key_ trusts test key A for the Machine's lifetime, the key SignedManifest signs with.
    Machine() : key_(TestPublicKey(TestKey::A)) {
        fake.unixTime = kNow;
        fake.versionOfContents = VersionOf;
        fake.SetDebugSwitch(true);
        fake.CreateMachineKey(kRuntimeUninstallKey);
        fake.AddFile(kBrowser, "browser");
        // Both releases' files are served from the start; which one is fetched depends only on the
        // URLs in the published manifest.
        for (int release : {1, 2})
            for (const std::string& name : kNames)
                fake.SetReply(Url(Format("/Kestrion/r%d/%s", release, name.c_str())),
                              Reply(Contents(release, name)));
    }

    void Publish(int release, const std::string& issued) {
        // The digests are the test's own, not the ended program's.
        fake.StartAgain();
        fake.SetReply(kManifestUrl, Reply(SignedManifest(release, issued)));
    }

    // Runs the program in mode, as a new process does.
    void Run(const std::string& mode) {
        // g_FileInfo is global, so each run starts from an empty table, as a fresh process would;
        // the dialog and window are new as well.
        for (FileInfo& row : g_FileInfo) row = FileInfo();
        CQVKestrionv4SetupDlg dialog;
        FakeDialogWindow window(fake, dialog);
        dialog.AttachWindow(window);
        // The first two message boxes are answered Yes.
        window.boxAnswers = {IDYES, IDYES};
        fake.arguments = {kApp, mode, "http://portal.example/"};
        // Lets the fake serve a new process after the previous one ended.
        fake.StartAgain();
        try {
            // A ProcessExit means the program ended the process itself, so the run is over.
            dialog.OnInitDialog();
        } catch (const ProcessExit&) {
            return;
        }
        // A thread the dialog left pending is run here, once.
        if (!fake.threads.empty()) (void)fake.RunThread();
    }

    // The release every installed product file is of; 0 when none is
    // installed, -1 when they are of more than one or of none published.
    int InstalledRelease() {
        // Each installed name adds its release, or -1 for bytes of neither release; names not
        // installed add nothing.
        std::set<int> releases;
        for (const std::string& name : kNames) {
            const auto file = fake.files.find(kSystem + "\\" + name);
            if (file == fake.files.end()) continue;
            int found = -1;
            for (int release : {1, 2})
                if (file->second == Contents(release, name)) found = release;
            releases.insert(found);
        }
        if (releases.empty()) return 0;
        // For example, all five files of release 2 give {2} and so 2, while a mix of releases 1
        // and 2 gives {1, 2} and so -1.
        return releases.size() == 1 ? *releases.begin() : -1;
    }

    // Staged, kept-back and passing copies beside the product's files.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        for (const auto& [path, contents] : fake.files) {
            // Only the name after the last backslash is tested: a leading ~, or _new or _old
            // anywhere in it, counts as a leftover.
            const std::string name = path.substr(path.rfind('\\') + 1);
            if (name[0] == '~' || name.find("_new") != std::string::npos ||
                name.find("_old") != std::string::npos)
                left.push_back(path);
        }
        return left;
    }

    bool HasValue(const std::string& key, const std::string& name) {
        return fake.registry[key].count(name) != 0;
    }

    ScopedFakePlatform platform;
    FakePlatform& fake = platform.fake;

private:
    ScopedTrustedKey key_;
};

enum class Step { kSetup, kUpdate, kStart };

void RunStep(Machine& machine, Step step) {
    switch (step) {
        case Step::kSetup: machine.Run("setup"); break;
        case Step::kUpdate: machine.Run("update"); break;
        // The simulated restart; whether a swap ran does not matter to the lifetime.
        case Step::kStart: (void)StartWindowsAgain(machine.fake); break;
    }
}

// The order of a machine's life: setup, then update, then the restart that swaps.
const Step kLifetime[] = {Step::kSetup, Step::kUpdate, Step::kStart};

// Step i of the lifetime: release 1 is published for the setup, release 2
// before the update.
void Advance(Machine& machine, size_t i) {
    // Release 2 appears only now, so the setup step installed release 1.
    if (kLifetime[i] == Step::kUpdate) machine.Publish(2, "2027-01-12T00:00:00Z");
    RunStep(machine, kLifetime[i]);
}

// Setup of release 1, then update to release 2 with the swap at the next
// start; the power lost at the operation of index stop (none when unset).
// Returns the operations counted, or where the power went.
struct Outcome {
    size_t operations = 0;
    std::optional<size_t> stoppedIn;  // index into kLifetime
};

Outcome Live(Machine& machine, std::optional<size_t> stop) {
    // powerLossAt counts the fake's operations; nullopt lets the lifetime run whole.
    machine.fake.powerLossAt = stop;
    machine.Publish(1, "2027-01-10T00:00:00Z");
    Outcome outcome;
    for (size_t i = 0; i < std::size(kLifetime); ++i) {
        Advance(machine, i);
        // Stops in the step where the power went, so the caller decides how the machine recovers.
        if (machine.fake.PowerLost()) {
            outcome.stoppedIn = i;
            break;
        }
    }
    // For an uncut lifetime this is the total that bounds the sweep below.
    outcome.operations = machine.fake.operations;
    return outcome;
}

TEST(WholeReleaseCrashTest, EveryStopLeavesOneReleaseAndTheNextRunsFinishIt) {
    size_t total = 0;
    {
        Machine machine;
        // An uncut lifetime plus one more update must end at release 2 with no leftovers.
        const Outcome whole = Live(machine, std::nullopt);
        ASSERT_FALSE(whole.stoppedIn);
        machine.Run("update");
        ASSERT_EQ(machine.InstalledRelease(), 2);
        ASSERT_EQ(machine.Leftovers(), std::vector<std::string>());
        total = whole.operations;
    }
    // Fewer operations would leave the sweep too few stop points to mean anything.
    ASSERT_GT(total, 50u);
    size_t covered = 0;
    // Each stop index below the total cuts the power at that operation on a fresh machine.
    for (size_t stop = 0; stop < total; ++stop) {
        SCOPED_TRACE("power lost at operation " + std::to_string(stop));
        Machine machine;
        const Outcome cut = Live(machine, stop);
        // Every index below the total must fall inside the lifetime.
        ASSERT_TRUE(cut.stoppedIn);
        machine.fake.PowerOn();
        ++covered;

        // The next run of the same kind; after a start cut short, the
        // program's next run (update) is what finds it.
        const Step step = kLifetime[*cut.stoppedIn];
        if (step == Step::kStart) (void)StartWindowsAgain(machine.fake);
        RunStep(machine, step == Step::kStart ? Step::kUpdate : step);
        const int release = machine.InstalledRelease();
        // Right after recovery the installed files come from one release; having none installed is
        // allowed only when the setup itself was cut.
        EXPECT_TRUE(release == 1 || release == 2 || (release == 0 && step == Step::kSetup))
            << "installed files of mixed releases: " << release;
        // Only _new staging copies may remain, and none after a setup.
        for (const std::string& left : machine.Leftovers())
            EXPECT_TRUE(left.find("_new") != std::string::npos && step != Step::kSetup)
                << "left after a completed run: " << left;

        // And on to the end of the lifetime, then one more run.
        for (size_t i = *cut.stoppedIn + 1; i < std::size(kLifetime); ++i) Advance(machine, i);
        (void)StartWindowsAgain(machine.fake);
        // Two restart-and-update rounds after the lifetime let any pending swap and cleanup
        // finish.
        machine.Run("update");
        (void)StartWindowsAgain(machine.fake);
        machine.Run("update");
        EXPECT_EQ(machine.InstalledRelease(), 2);
        EXPECT_EQ(machine.Leftovers(), std::vector<std::string>());
        // The program's records of a pending swap and of scratch files must be gone, and so must
        // the RunOnce value.
        EXPECT_FALSE(machine.HasValue(kProgramKey, "PendingSwap"));
        EXPECT_FALSE(machine.HasValue(kProgramKey, "ScratchFiles"));
        EXPECT_FALSE(machine.HasValue(kRunOnceKey, kRunOnceValue));
        // The first failing stop ends the sweep; covered then falls short of total, so the check
        // below fails too.
        if (HasFailure()) break;
    }
    std::printf("stop points covered: %zu of %zu operations\n", covered, total);
    EXPECT_EQ(covered, total);
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

class WholeReleaseTest : public ::testing::Test {
protected:
    // Every test starts with release 1 installed and release 2 published but not yet fetched. The
    // request, trace and box logs are then cleared, so each test sees only its own.
    void SetUp() override {
        machine.Publish(1, "2027-01-10T00:00:00Z");
        machine.Run("setup");
        ASSERT_EQ(machine.InstalledRelease(), 1);
        machine.Publish(2, "2027-01-12T00:00:00Z");
        machine.fake.requests.clear();
        machine.fake.debugLines.clear();
        machine.fake.boxes.clear();
    }
    // Only product file downloads are listed; each run's manifest request is left out.
    std::vector<std::string> Fetched() const {
        std::vector<std::string> urls;
        for (const RequestRecord& request : machine.fake.requests)
            if (request.url != kManifestUrl) urls.push_back(request.url);
        return urls;
    }
    bool Traced(const std::string& line) const {
        const std::vector<std::string> traces = machine.fake.Traces();
        return std::find(traces.begin(), traces.end(), line) != traces.end();
    }
    Machine machine;
    FakePlatform& fake = machine.fake;
};

TEST_F(WholeReleaseTest, AMissingFileSchedulesNothingAndTheNextRunFetchesOnlyIt) {
    const std::string b = Url("/Kestrion/r2/b.dll");
    // failAfter = 10 makes this transfer fail partway, giving the cut-short case.
    FakeReply cut = Reply(Contents(2, "b.dll"));
    cut.failAfter = 10;
    std::string otherBytes = Contents(2, "b.dll");
    // Same length with the last byte changed, so only the digest tells it apart.
    otherBytes.back() = '!';
    const struct {
        const char* what;
        FakeReply reply;
    } cases[] = {{"not found", Reply("gone", 404)}, {"cut short", cut}, {"other bytes", Reply(otherBytes)}};
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.what);
        fake.debugLines.clear();
        fake.SetReply(b, broken.reply);
        machine.Run("update");
        EXPECT_TRUE(Traced("다운실패 b.dll"));
        // A release with any file missing is not scheduled: no RunOnce value, no batch and no
        // message box. a.dll's release 2 copy stays staged for the next run.
        EXPECT_FALSE(machine.HasValue(kRunOnceKey, kRunOnceValue));
        EXPECT_EQ(fake.files.count(kBatch), 0u);
        EXPECT_TRUE(fake.boxes.empty());
        EXPECT_EQ(fake.files[kSystem + "\\a.dll_new"], Contents(2, "a.dll"));
        // The restart finds nothing to run, and release 1 stays.
        EXPECT_FALSE(StartWindowsAgain(fake));
        EXPECT_EQ(machine.InstalledRelease(), 1);
    }
    fake.SetReply(b, Reply(Contents(2, "b.dll")));
    fake.requests.clear();
    machine.Run("update");
    // Only b.dll is fetched; the four copies staged in earlier runs were kept.
    EXPECT_EQ(Fetched(), std::vector<std::string>{b});
    EXPECT_TRUE(StartWindowsAgain(fake));
    EXPECT_EQ(machine.InstalledRelease(), 2);
}

TEST_F(WholeReleaseTest, APulledReleaseIsUnscheduledAndItsCopiesGo) {
    // Release 2 is staged and scheduled first.
    machine.Run("update");
    ASSERT_TRUE(machine.HasValue(kRunOnceKey, kRunOnceValue));
    // Release 1 signed again, later than release 2.
    machine.Publish(1, "2027-01-13T00:00:00Z");
    // The later re-signed release 1 unschedules release 2: nothing runs at the restart, and the
    // next update removes the staged copies.
    machine.Run("update");
    EXPECT_FALSE(machine.HasValue(kRunOnceKey, kRunOnceValue));
    EXPECT_FALSE(StartWindowsAgain(fake));
    machine.Run("update");
    EXPECT_EQ(machine.InstalledRelease(), 1);
    EXPECT_EQ(machine.Leftovers(), std::vector<std::string>());
}

TEST_F(WholeReleaseTest, ARenameThatFailsAtTheSwapMovesEverythingBack) {
    machine.Run("update");
    // c.dll cannot be renamed: an installed copy of it is open.
    fake.StartAgain();
    fake.lockedFiles.insert(kSystem + "\\c.dll");
    // The batch runs, but c.dll's rename fails, so the undo steps put release 1 back while keeping
    // the staged copies.
    ASSERT_TRUE(StartWindowsAgain(fake));
    EXPECT_EQ(machine.InstalledRelease(), 1);
    EXPECT_EQ(fake.files[kSystem + "\\a.dll_new"], Contents(2, "a.dll"));
    // Any service launch that happened was not a -start, since those switches come only after
    // every rename succeeded.
    EXPECT_TRUE(fake.started.empty() ||
                fake.started.back().parameters.find("-start") == std::string::npos);
    fake.lockedFiles.clear();
    fake.requests.clear();
    // The next update schedules again from the kept copies without downloading anything.
    machine.Run("update");
    EXPECT_EQ(Fetched(), std::vector<std::string>());  // the staged copies were kept
    ASSERT_TRUE(StartWindowsAgain(fake));
    EXPECT_EQ(machine.InstalledRelease(), 2);
}

TEST_F(WholeReleaseTest, AFolderWhereTheOldCopyGoesTakesTheNextName) {
    // A folder occupies b.dll_old, so the old b.dll has to go under another name, like the _old1
    // in GuardedSwapBatchTest.
    fake.AddFolder(kSystem + "\\b.dll_old");
    machine.Run("update");
    ASSERT_TRUE(StartWindowsAgain(fake));
    EXPECT_EQ(machine.InstalledRelease(), 2);
    // The following update removes the kept-back copy under that other name and leaves the folder
    // alone.
    machine.Run("update");
    EXPECT_EQ(machine.Leftovers(), std::vector<std::string>());
    EXPECT_EQ(fake.folders.count(kSystem + "\\b.dll_old"), 1u);
}

TEST_F(WholeReleaseTest, AFailedSetupChangesNothingAndRegistersNothing) {
    for (const char* mode : {"setup", "manual"}) {
        SCOPED_TRACE(mode);
        // Release 2's d.dat returns 404, so the run must leave release 1 whole.
        fake.SetReply(Url("/Kestrion/r2/d.dat"), Reply("", 404));
        fake.started.clear();
        fake.boxes.clear();
        machine.Run(mode);
        // Release 1 stays, no staged or kept-back copy is left, and regsvr32 was never started.
        EXPECT_EQ(machine.InstalledRelease(), 1);
        EXPECT_EQ(machine.Leftovers(), std::vector<std::string>());
        for (const StartRecord& start : fake.started) EXPECT_NE(start.file, kRegsvr32);
        ASSERT_FALSE(fake.boxes.empty());
        // The final box reports the unfinished setup and lists d.dat as the file that failed.
        EXPECT_EQ(fake.boxes.back().text,
                  "Kestrionv4 설치를 완료하지 못했습니다.\n\n다운로드에 실패한 파일:\nd.dat\n");
    }
}

// Setup records each file once it stands under its own name: the next
// update reads none of them. The rename at the next start gives a staged
// copy another change time, so the run after it reads each file once.
TEST_F(WholeReleaseTest, FilesAreRecordedUnderTheirOwnNamesOnly) {
    // Release 1 re-signed later has the same files, so the update must find them current from what
    // the setup recorded.
    machine.Publish(1, "2027-01-13T00:00:00Z");
    fake.reads.clear();
    machine.Run("update");
    // No installed file is read, because setup recorded each one under its own name.
    for (const std::string& name : kNames) EXPECT_EQ(fake.reads[kSystem + "\\" + name], 0) << name;

    machine.Publish(2, "2027-01-14T00:00:00Z");
    machine.Run("update");
    ASSERT_TRUE(StartWindowsAgain(fake));
    fake.reads.clear();
    machine.Run("update");
    EXPECT_EQ(machine.InstalledRelease(), 2);
    for (const std::string& name : kNames) EXPECT_EQ(fake.reads[kSystem + "\\" + name], 1) << name;
}

TEST_F(WholeReleaseTest, SetupAfterAStagedUpdateInstallsItsOwnRelease) {
    // Release 2 is staged and scheduled, then release 1, re-signed later, is set up over it.
    machine.Run("update");
    machine.Publish(1, "2027-01-13T00:00:00Z");
    machine.Run("setup");
    EXPECT_EQ(machine.InstalledRelease(), 1);
    // The restart runs nothing, and release 1 remains.
    EXPECT_FALSE(StartWindowsAgain(fake));
    EXPECT_EQ(machine.InstalledRelease(), 1);
    EXPECT_EQ(machine.Leftovers(), std::vector<std::string>());
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST(GuardedSwapBatchTest, QuotesPathsKeepsPercentSignsAndHandlesTheServiceLast) {
    // The first entry's old name is _old1, as when _old is taken; the second entry has its last
    // flag set and gets the service's switches.
    PendingSwap swap;
    swap.entries = {SwapEntry{"C:\\Program Files\\K 100%\\a.dll", "a.dll",
                              "C:\\Program Files\\K 100%\\a.dll_old1", true, false},
                    SwapEntry{"C:\\W\\S.exe", "S.exe", "C:\\W\\S.exe_old", false, true}};
    // Paths are quoted and % doubled so the batch reads them literally, and both staging copies
    // must exist before any rename. Each entry renames the installed file away, jumps to its undo
    // label if the file is still there, then renames the staging copy in. The undo labels come in
    // reverse order and fall through, so a failure at entry 2 undoes entry 2 and then entry 1.
    EXPECT_EQ(GuardedSwapBatch(swap),
              "@echo off\r\n"
              "if not exist \"C:\\Program Files\\K 100%%\\a.dll_new\" goto end\r\n"
              "if not exist \"C:\\W\\S.exe_new\" goto end\r\n"
              "if exist \"C:\\Program Files\\K 100%%\\a.dll\" ren \"C:\\Program Files\\K 100%%\\a.dll\" \"a.dll_old1\"\r\n"
              "if exist \"C:\\Program Files\\K 100%%\\a.dll\" goto undo1\r\n"
              "ren \"C:\\Program Files\\K 100%%\\a.dll_new\" \"a.dll\"\r\n"
              "if not exist \"C:\\Program Files\\K 100%%\\a.dll\" goto undo1\r\n"
              "if exist \"C:\\W\\S.exe\" ren \"C:\\W\\S.exe\" \"S.exe_old\"\r\n"
              "if exist \"C:\\W\\S.exe\" goto undo2\r\n"
              "ren \"C:\\W\\S.exe_new\" \"S.exe\"\r\n"
              "if not exist \"C:\\W\\S.exe\" goto undo2\r\n"
              "\"C:\\W\\S.exe\" -remove\r\n"
              "\"C:\\W\\S.exe\" -install\r\n"
              "\"C:\\W\\S.exe\" -start\r\n"
              "goto end\r\n"
              ":undo2\r\n"
              "if not exist \"C:\\W\\S.exe_new\" if exist \"C:\\W\\S.exe\" ren \"C:\\W\\S.exe\" \"S.exe_new\"\r\n"
              "if exist \"C:\\W\\S.exe_old\" if not exist \"C:\\W\\S.exe\" ren \"C:\\W\\S.exe_old\" \"S.exe\"\r\n"
              ":undo1\r\n"
              "if not exist \"C:\\Program Files\\K 100%%\\a.dll_new\" if exist \"C:\\Program Files\\K 100%%\\a.dll\" ren \"C:\\Program Files\\K 100%%\\a.dll\" \"a.dll_new\"\r\n"
              "if exist \"C:\\Program Files\\K 100%%\\a.dll_old1\" if not exist \"C:\\Program Files\\K 100%%\\a.dll\" ren \"C:\\Program Files\\K 100%%\\a.dll_old1\" \"a.dll\"\r\n"
              ":end\r\n");
}

}  // namespace
}  // namespace qv::test
