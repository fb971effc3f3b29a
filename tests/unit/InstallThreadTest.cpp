/*
 * Runs the install worker thread from start to finish against the fake and checks what the user
 * sees and what lands on disk. SetUp fills the runtime slot and three product rows, serves each
 * row, and marks the runtime as installed through its uninstall key. Run starts the worker,
 * confirms the dialog cannot close while the worker is pending, and returns the exit code from
 * running the thread. Visible keeps only the label, progress, box, launch and exit events.
 * PackageServed removes the key and serves the runtime package, so the worker must download and
 * start the package.
 */
#include "install/InstallThread.h"
#include "install/PendingSwap.h"

#include "install/RuntimeMonitor.h"
#include "manifest/ManifestIntegrity.h"
#include "tests/fakes/TestKeys.h"
#include "tests/fakes/TestManifestKey.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// The runtime package goes to the system folder under the name given in the runtime slot.
const std::string kPackagePath = kSystem + "\\ks_vcredist_x86.exe";

class InstallThreadTest : public ProgramTest {
protected:
    // The uninstall key already exists here, so the runtime is seen as installed unless a test
    // removes it.
    void SetUp() override {
        dialog.m_strType = "setup";
        dialog.m_strURL = "http://portal.example/done";
        FileInfo& runtime = g_FileInfo[RUNTIME_SLOT];
        runtime.strDestDir = "11";
        runtime.strURL = "ks_vcredist_x86.exe";
        runtime.strName = "ks_vcredist_x86.exe";
        Row(0, "a.dll", "1");
        Row(1, "b.exe", "0");
        Row(2, "c.dll", "1");
        fake.CreateMachineKey(kRuntimeUninstallKey);
        fake.AddFile(kBrowser, "browser");
        // As the dialog's initialisation leaves it: bar attached, label empty.
        dialog.UpdateData(false);
        window.labelHistory.clear();
        fake.events.clear();
    }
    // The row's execute value decides registration: rows 0 and 2, given "1", are later registered
    // with regsvr32 /s. Each row is served as "body of" followed by its name.
    void Row(int i, const std::string& name, const std::string& execute) {
        g_FileInfo[i] = FileInfo{name, "0", name, "11", "", execute, 0};
        dialog.m_nFileCount = i + 1;
        fake.SetReply(Url("/Kestrion/" + name), Reply("body of " + name));
    }
    // StartAgain clears the fake's state from an earlier Run, so a test can run more than once.
    std::optional<int> Run() {
        fake.StartAgain();
        EXPECT_EQ(StartInstallThread(&dialog), 1);
        EXPECT_FALSE(dialog.CanClose());
        return fake.RunThread();
    }
    // The events that make up what the user sees, in order.
    std::vector<std::string> Visible() const {
        std::vector<std::string> visible;
        for (const std::string& e : fake.events)
            if (e.rfind("label:", 0) == 0 || e.rfind("pos:", 0) == 0 || e.rfind("appbox:", 0) == 0 ||
                e.rfind("start:", 0) == 0 || e.rfind("exit:", 0) == 0)
                visible.push_back(e);
        return visible;
    }
    // The hook runs only for a launch with /q, the quiet package start, so a test chooses whether
    // the package registers the runtime.
    void PackageServed(std::function<void()> whenStarted) {
        fake.DeleteMachineKey(kRuntimeUninstallKey);
        fake.SetReply(Url("/Kestrion/ks_vcredist_x86.exe"), Reply("package"));
        fake.onStart = [whenStarted](const StartRecord& start) {
            if (start.parameters == "/q") whenStarted();
        };
    }
};

// After the downloads the worker registers the marked rows, sets the bar to 3, shows the done box,
// opens the page in m_strURL and exits with 0.
TEST_F(InstallThreadTest, RuntimePresentInstallsEveryFileAndReopensThePage) {
    EXPECT_EQ(Run(), 0);
    for (const char* name : {"a.dll", "b.exe", "c.dll"})
        EXPECT_EQ(fake.files[kSystem + "\\" + name], std::string("body of ") + name);
    EXPECT_EQ(Visible(),
              (std::vector<std::string>{
                  "label:a.dll", "pos:0", "label:b.exe", "pos:1", "label:c.dll", "pos:2",
                  "start:" + kRegsvr32 + "|\"" + kSystem + "\\a.dll\" /s|0",
                  "start:" + kRegsvr32 + "|\"" + kSystem + "\\c.dll\" /s|0", "pos:3",
                  "appbox:Kestrionv4 설치완료", "start:" + kBrowser + "|http://portal.example/done|1",
                  "exit:0"}));
    EXPECT_EQ(fake.Traces(),
              (std::vector<std::string>{"파일 체크 시작", "파일 체크 완료", "다운로드 쓰레드 시작",
                                        "vsredist_x86.exe 설치 됨", "모듈 다운로드 시작",
                                        Url("/Kestrion/a.dll"), Url("/Kestrion/b.exe"),
                                        Url("/Kestrion/c.dll"), kSystem + "\\a.dll",
                                        kSystem + "\\c.dll", "Kestrionv4 설치 완료"}));
    // The event just before the exit is a 100 ms sleep.
    EXPECT_EQ(fake.events[fake.events.size() - 2], "sleep:100");
}

// The worker failing to start with code 8 ends the process with 0 and a notice. No thread exists
// afterwards, so the dialog can close.
TEST_F(InstallThreadTest, WorkerThatCannotStartIsReportedAndEndsTheRun) {
    fake.threadStartError = 8;  // ERROR_NOT_ENOUGH_MEMORY
    EXPECT_EQ(ExitCodeOf([&] { StartInstallThread(&dialog); }), 0);
    EXPECT_TRUE(fake.threads.empty());
    EXPECT_TRUE(dialog.CanClose());
    EXPECT_EQ(fake.Traces(),
              (std::vector<std::string>{"파일 체크 시작", "파일 체크 완료", "다운로드 쓰레드 시작",
                                        "다운로드 쓰레드 시작 실패: 8"}));
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_TRUE(fake.boxes[0].application);
    EXPECT_EQ(fake.boxes[0].text,
              "Kestrionv4 설치를 시작하지 못했습니다.\n\n잠시 후 다시 설치하여 주시기 바랍니다.");
}

// A fault of the program's own ends the run as every other end does: with
// 0, after saying what happened; nothing after it runs.
TEST_F(InstallThreadTest, ExceptionInTheWorkerIsTracedAndEndsTheRunWith0) {
    FakeReply reply = Reply("body of b.exe");
    reply.failAfter = 4;
    reply.throwOther = true;
    fake.SetReply(Url("/Kestrion/b.exe"), reply);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(fake.Traces().back(), "처리되지 않은 예외 (thread): broken read");
    EXPECT_EQ(Visible(), (std::vector<std::string>{"label:a.dll", "pos:0", "label:b.exe", "exit:0"}));
    EXPECT_EQ(fake.files.count(kSystem + "\\b.exe"), 0u);
}

// The file check marks a.dll as current, yet the worker downloads it anyway and overwrites its
// contents.
TEST_F(InstallThreadTest, EveryRowIsDownloadedWhateverItsMark) {
    fake.AddFile(kSystem + "\\a.dll", "current");  // marked current by the file check
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_FileInfo[0].nNeedUpdate, 0);
    EXPECT_EQ(fake.files[kSystem + "\\a.dll"], "body of a.dll");
}

// With any type other than "setup" in these tests, the worker still registers rows but launches no
// browser.
TEST_F(InstallThreadTest, ManualModeOpensNoBrowser) {
    dialog.m_strType = "manual";
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Launches(fake), (std::vector<Launch>{Registration(kSystem + "\\a.dll"),
                                                   Registration(kSystem + "\\c.dll")}));
}

// With no rows there are no requests; the bar still goes to 0 and the done box and page follow.
TEST_F(InstallThreadTest, NoFilesStillCompletes) {
    dialog.m_nFileCount = 0;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Visible(), (std::vector<std::string>{"pos:0", "appbox:Kestrionv4 설치완료",
                                                   "start:" + kBrowser + "|http://portal.example/done|1",
                                                   "exit:0"}));
    EXPECT_TRUE(fake.requests.empty());
}

// A 404 and a 500 both count as failures; the single box lists the failed names in row order, in
// place of the done box.
TEST_F(InstallThreadTest, FailedFilesAreNamedInsteadOfClaimingSuccess) {
    fake.SetReply(Url("/Kestrion/a.dll"), Reply("", 404));
    fake.SetReply(Url("/Kestrion/c.dll"), Reply("", 500));
    EXPECT_EQ(Run(), 0);
    const std::vector<std::string> visible = Visible();
    EXPECT_EQ(std::vector<std::string>(visible.begin(), visible.begin() + 6),
              (std::vector<std::string>{"label:a.dll", "pos:0", "label:b.exe", "pos:1",
                                        "label:c.dll", "pos:2"}));
    EXPECT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text,
              "Kestrionv4 설치를 완료하지 못했습니다.\n\n다운로드에 실패한 파일:\na.dll\nc.dll\n");
    const std::vector<std::string> traces = fake.Traces();
    EXPECT_NE(std::find(traces.begin(), traces.end(), "다운로드 실패 : a.dll"), traces.end());
    EXPECT_NE(std::find(traces.begin(), traces.end(), "다운로드 실패 : c.dll"), traces.end());
    // Rows marked for registration are registered whether or not they came.
    EXPECT_EQ(Launches(fake),
              (std::vector<Launch>{Registration(kSystem + "\\a.dll"),
                                   Registration(kSystem + "\\c.dll"),
                                   {kBrowser, "http://portal.example/done", 1}}));
}

// With the key gone, the worker deletes the stale package, downloads it again and starts it with
// /q. The hook re-creates the key, which shows the install worked, and then the rows follow as
// usual.
TEST_F(InstallThreadTest, MissingRuntimeIsFetchedFreshAndInstalledQuietly) {
    fake.AddFile(kPackagePath, "stale package");
    PackageServed([this] { fake.CreateMachineKey(kRuntimeUninstallKey); });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].strLocalPath, kPackagePath);
    EXPECT_EQ(fake.files[kPackagePath], "package");
    EXPECT_EQ(Launches(fake),
              (std::vector<Launch>{{kPackagePath, "/q", 0},
                                   Registration(kSystem + "\\a.dll"),
                                   Registration(kSystem + "\\c.dll"),
                                   {kBrowser, "http://portal.example/done", 1}}));
    EXPECT_EQ(window.labelHistory.front(), "ks_vcredist_x86.exe");
    const std::vector<std::string> traces = fake.Traces();
    // Traces 3 to 8 cover the runtime install, between the thread-start trace and the start of the
    // module downloads.
    EXPECT_EQ(std::vector<std::string>(traces.begin() + 3, traces.begin() + 9),
              (std::vector<std::string>{"vsredist_x86.exe 설치 시작",
                                        Url("/Kestrion/ks_vcredist_x86.exe"),
                                        "vsredist_x86.exe 설치 쓰레드 실행",
                                        "vcredist_x86.exe 설치 완료",
                                        "vsredist_x86.exe 설치 쓰레드 종료", "모듈 다운로드 시작"}));
    // The stale copy went before the new download came.
    const auto deleted = std::find(fake.events.begin(), fake.events.end(), "delete:" + kPackagePath);
    const auto requested = std::find(fake.events.begin(), fake.events.end(),
                                     "request:" + Url("/Kestrion/ks_vcredist_x86.exe"));
    // Comparing positions in the event list proves the delete came before the request for the
    // package.
    EXPECT_LT(deleted, requested);
    EXPECT_EQ(fake.boxes.back().text, "Kestrionv4 설치완료");
}

// The key is still missing after the package ends, so the package file is removed, two boxes
// appear and the help page opens. No product row is requested.
TEST_F(InstallThreadTest, RuntimeThatDoesNotInstallSendsTheUserToTheHelpPage) {
    PackageServed([] {});  // the package ends without registering the runtime
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(fake.files.count(kPackagePath), 0u);
    ASSERT_EQ(fake.boxes.size(), 2u);
    EXPECT_EQ(fake.boxes[0].text, "설치 과정에서 오류가 발생 되었습니다.");
    EXPECT_EQ(fake.boxes[1].text, "Windows Installer을 설치 하시고,\n\n 재설치 하여 주시기 바랍니다.");
    EXPECT_EQ(Launches(fake),
              (std::vector<Launch>{
                  {kPackagePath, "/q", 0},
                  {kBrowser,
                   "http://www.microsoft.com/downloads/details.aspx?displaylang=ko&FamilyID="
                   "5a58b56f-60b6-4412-95b9-54d056d6f9f4",
                   1}}));
    EXPECT_EQ(fake.Traces().back(), "vsredist_x86.exe 설치 쓰레드 종료");
    EXPECT_EQ(fake.requests.size(), 1u);  // no product file was fetched
}

// An empty row has no name to request, so only two requests go out; the failure box names it FILE
// followed by its index, 1.
TEST_F(InstallThreadTest, RowWithoutANameIsNamedByItsElementAndNeverFetched) {
    g_FileInfo[1] = FileInfo();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(fake.requests.size(), 2u);
    EXPECT_EQ(fake.boxes[0].text,
              "Kestrionv4 설치를 완료하지 못했습니다.\n\n다운로드에 실패한 파일:\nFILE1\n");
}

// An earlier update left a.dll_new and z.dll_new staged, with batch lines that swap them in. Setup
// drops a.dll's staged copy and its batch lines because it installs a.dll itself, while z.dll's
// staged copy and lines stay.
TEST_F(InstallThreadTest, SetupTakesItsFilesOutOfAnEarlierStagedUpdate) {
    const std::string batch = kSystem + "\\QVKSv4Update.bat";
    const auto swap = [](const std::string& name) {
        return "ren " + kSystem + "\\" + name + " " + name + "_old\r\nren " + kSystem + "\\" +
               name + "_new " + name + "\r\n";
    };
    fake.AddFile(kSystem + "\\a.dll_new", "older, staged");
    fake.AddFile(kSystem + "\\z.dll_new", "staged");
    fake.AddFile(batch, swap("a.dll") + swap("z.dll"));
    PendingSwap pending;
    for (const std::string name : {"a.dll", "z.dll"})
        pending.entries.push_back(
            SwapEntry{kSystem + "\\" + name, name, kSystem + "\\" + name + "_old", true, false});
    ASSERT_TRUE(WritePendingSwap(pending));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(fake.files[kSystem + "\\a.dll"], "body of a.dll");
    EXPECT_EQ(fake.files.count(kSystem + "\\a.dll_new"), 0u);
    EXPECT_EQ(fake.files[batch], swap("z.dll"));
    EXPECT_EQ(fake.files[kSystem + "\\z.dll_new"], "staged");
}

// The key is trusted for the whole of each test, so the runtime package must match the manifest's
// SHA-256.
class SignedRuntimeTest : public InstallThreadTest {
protected:
    SignedRuntimeTest() : key(TestPublicKey(TestKey::A)) {}
    ScopedTrustedKey key;
};

// A hash that does not match still costs the one package request but starts nothing. No hash
// fetches nothing. A match allows the package and the three rows: four requests.
TEST_F(SignedRuntimeTest, PackageIsStartedOnlyWhenItIsAsPublished) {
    const std::string real = Sha256Hex("package");
    const struct {
        const char* what;
        std::string sha256;  // the manifest's RUNTIME statement
        std::vector<Launch> launches;
        size_t requests;
    } cases[] = {
        {"other bytes", std::string(64, 'a'), {}, 1},
        {"no statement", "", {}, 0},
        {"as published", real,
         {{kPackagePath, "/q", 0},
          Registration(kSystem + "\\a.dll"),
          Registration(kSystem + "\\c.dll"),
          {kBrowser, "http://portal.example/done", 1}},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.started.clear();
        fake.boxes.clear();
        fake.requests.clear();
        PackageServed([this] { fake.CreateMachineKey(kRuntimeUninstallKey); });
        g_FileInfo[RUNTIME_SLOT].strSha256 = c.sha256;
        // 7 is the length of "package", the body PackageServed serves.
        g_FileInfo[RUNTIME_SLOT].nSize = 7;
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(fake.requests.size(), c.requests);
        EXPECT_EQ(Launches(fake), c.launches);
        // The remaining checks apply only to the two refused cases: no package left on disk and
        // one runtime notice.
        if (!c.launches.empty()) continue;
        EXPECT_EQ(fake.files.count(kPackagePath), 0u);
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].text,
                  "Kestrionv4 설치에 필요한 런타임을 받지 못했습니다.\n\n잠시 후 다시 설치하여 "
                  "주시기 바랍니다.");
    }
}

// A 404 for the package ends the run before any row: one application notice, nothing started, and
// the label has shown only the package name.
TEST_F(InstallThreadTest, RuntimeThatCannotBeDownloadedEndsWithANotice) {
    fake.DeleteMachineKey(kRuntimeUninstallKey);
    fake.SetReply(Url("/Kestrion/ks_vcredist_x86.exe"), Reply("", 404));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(fake.Traces().back(), "vsredist_x86.exe 설치 다운로드 실패");
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text,
              "Kestrionv4 설치에 필요한 런타임을 받지 못했습니다.\n\n잠시 후 다시 설치하여 "
              "주시기 바랍니다.");
    EXPECT_TRUE(fake.boxes[0].application);
    EXPECT_TRUE(fake.started.empty());
    EXPECT_EQ(window.labelHistory, std::vector<std::string>{"ks_vcredist_x86.exe"});
}

}  // namespace
}  // namespace qv::test
