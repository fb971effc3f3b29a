/*
 * Drives the dialog's OnInitDialog through each run mode against the fake system and checks what
 * it traces, which message boxes it shows, which processes it ends, what it requests and whether
 * it hands over to a worker thread. Each test seeds the fake's process list, queues the answers
 * the window gives to yes/no boxes, then calls Start, which stores the command line in the fake
 * and captures either the exit code or, when initialisation returns normally, nullopt. Results are
 * read back from fake.boxes, fake.events, fake.Traces() and the global g_FileInfo table, so both
 * the effects and their order can be checked.
 */
#include "app/QVKestrionv4SetupDlg.h"

#include "install/RuntimeMonitor.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// Passed as the first argument; it reappears verbatim in the "AppPath:" trace line.
const std::string kApp = "C:\\Down\\QVKestrionv4Setup.exe";
// The manifest address a run requests; without ServeManifest it has no reply, and setup then shows
// kServerFailed.
const std::string kVista = Url("/Kestrion/Kestrionv4vista.ini");
const char kQuestion1[] =
    "Kestrionv4.0 설치를 시작합니다.\n\n사용중인 Internet Explorer가 모두 종료 됩니다.";
const char kQuestion2[] =
    "작업중인 Internet Explorer를 저장하여 주시기 바랍니다.\n\n확인시 작업중인 Internet "
    "Explorer가 모두 종료 됩니다.\n";
// Compared byte for byte, so the double blank and the trailing newline matter.
const char kCancel[] = "Kestrionv4.0  설치가 취소 되었습니다.\n";
const char kServerFailed[] = "서버 정보 로드에 실패 하였습니다.";

class StartupFlowTest : public ProgramTest {
protected:
    // explorer.exe is listed so the termination checks show that only the two iexplore.exe
    // entries, in both letter cases, are ended.
    void SetUp() override {
        fake.AddProcess("explorer.exe");
        fake.AddProcess("iexplore.exe");
        fake.AddProcess("IEXPLORE.EXE");
    }
    // ExitCodeOf yields the code when OnInitDialog ends the program and nullopt when it returns;
    // only in that second case does the lambda finish and set returned.
    std::optional<int> Start(std::vector<std::string> args) {
        fake.arguments = std::move(args);
        return ExitCodeOf([&] { returned = dialog.OnInitDialog(); });
    }
    // The count goes into FILECOUNT independently of the entries, so a test controls both; entries
    // are raw FILEn blocks.
    void ServeManifest(const std::string& entries, int count) {
        fake.SetReply(kVista, Reply("<UPDATE><FILECOUNT>" + std::to_string(count) +
                                    "</FILECOUNT>" + entries + "</UPDATE>"));
    }
    // The processes told to end, each with the exit code it was given.
    std::vector<std::string> Terminations() const {
        std::vector<std::string> ended;
        // rfind with position 0 is a prefix test, and substr(10) drops exactly the ten characters
        // of "terminate:", leaving for example "iexplore.exe 0".
        for (const std::string& e : fake.events)
            if (e.rfind("terminate:", 0) == 0) ended.push_back(e.substr(10));
        return ended;
    }
    // Stays false when the program exits inside OnInitDialog.
    bool returned = false;
};

// With no argument, or only the program path, there is no mode: the trace stops after "1", the
// exit code is 0 and nothing is shown or requested.
TEST_F(StartupFlowTest, WithoutAModeOnlyTheFirstLineIsTraced) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{kApp}}) {
        SCOPED_TRACE(args.size());
        // Cleared on each pass so Traces() holds only this pass's lines.
        fake.debugLines.clear();
        EXPECT_EQ(Start(args), 0);
        EXPECT_EQ(fake.Traces(), std::vector<std::string>{"1"});
    }
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_TRUE(fake.requests.empty());
}

TEST_F(StartupFlowTest, UnknownModesEndSilently) {
    for (const char* mode : {"Setup", "UPDATE", "install", ""}) {
        SCOPED_TRACE(mode);
        fake.debugLines.clear();
        EXPECT_EQ(Start({kApp, mode, "http://x"}), 0);
        EXPECT_EQ(fake.Traces(),
                  (std::vector<std::string>{"1", "2", "3",
                                            "AppPath: " + kApp + ", Type: " + mode + ", URL: "}));
    }
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_TRUE(Terminations().empty());
}

TEST_F(StartupFlowTest, SetupAsksTwiceThenClosesTheBrowserAndLoads) {
    window.boxAnswers = {IDYES, IDYES};
    // The fourth argument is ignored, and m_strURL takes the third one verbatim, query string
    // included.
    EXPECT_EQ(Start({kApp, "setup", "http://portal.example/a?b=1", "extra"}), 0);
    ASSERT_EQ(fake.boxes.size(), 3u);
    EXPECT_EQ(fake.boxes[0].text, kQuestion1);
    // The question boxes carry a caption with a trailing blank, unlike the cancel box below.
    EXPECT_EQ(fake.boxes[0].caption, "Kestrion4.0 ");
    EXPECT_EQ(fake.boxes[0].type, MB_YESNO);
    EXPECT_FALSE(fake.boxes[0].application);
    EXPECT_EQ(fake.boxes[1].text, kQuestion2);
    EXPECT_EQ(fake.boxes[1].caption, "Kestrion4.0 ");
    EXPECT_EQ(fake.boxes[1].type, MB_YESNO);
    EXPECT_EQ(fake.boxes[2].text, kServerFailed);  // no server yet
    EXPECT_TRUE(fake.boxes[2].application);
    EXPECT_EQ(fake.boxes[2].type, MB_OK);
    // Both letter cases end with code 0, and explorer.exe is left running.
    EXPECT_EQ(Terminations(), (std::vector<std::string>{"iexplore.exe 0", "IEXPLORE.EXE 0"}));
    EXPECT_EQ(dialog.m_strURL, "http://portal.example/a?b=1");
    EXPECT_EQ(fake.Traces(),
              (std::vector<std::string>{
                  "1", "2", "3",
                  "AppPath: " + kApp + ", Type: setup, URL: http://portal.example/a?b=1",
                  "Kestrionv4.0 iexplore.exe 종료", "설치 파일 정보 확인", "파일 정보 확인 완료",
                  "파일 정보 파싱"}));
    // The browser was gone before the manifest was asked for.
    const auto killed = std::find(fake.events.begin(), fake.events.end(), "terminate:IEXPLORE.EXE 0");
    const auto asked = std::find(fake.events.begin(), fake.events.end(), "request:" + kVista);
    EXPECT_LT(killed, asked);
    // The runtime entry is filled even though loading the manifest failed, with an empty version.
    const FileInfo& runtime = g_FileInfo[RUNTIME_SLOT];
    EXPECT_EQ(runtime.strDestDir, "11");
    EXPECT_EQ(runtime.strURL, "ks_vcredist_x86.exe");
    EXPECT_EQ(runtime.strName, "ks_vcredist_x86.exe");
    EXPECT_EQ(runtime.strVersion, "");
}

// IDCANCEL counts as a refusal just like IDNO, at either question.
TEST_F(StartupFlowTest, SetupRefusedAtEitherQuestionIsCancelled) {
    const struct {
        const char* name;
        std::deque<int> answers;
    } cases[] = {
        {"no to the first", {IDNO}},
        {"no to the second", {IDYES, IDNO}},
        {"first box closed", {IDCANCEL}},
    };
    for (const auto& [name, answers] : cases) {
        SCOPED_TRACE(name);
        // Only the boxes are reset, so terminations and requests accumulate across all three
        // passes and the checks after the loop cover every case.
        fake.boxes.clear();
        window.boxAnswers = answers;
        EXPECT_EQ(Start({kApp, "setup", "http://x"}), 0);
        // Questions asked plus the cancel box: {IDNO} gives 2, {IDYES, IDNO} gives 3 and
        // {IDCANCEL} gives 2.
        ASSERT_EQ(fake.boxes.size(), std::min<size_t>(answers.size(), 2) + 1);
        const BoxRecord& cancel = fake.boxes.back();
        EXPECT_EQ(cancel.text, kCancel);
        EXPECT_EQ(cancel.caption, "Kestrion4.0");
        EXPECT_EQ(cancel.type, MB_OK);
        EXPECT_FALSE(cancel.application);
    }
    EXPECT_TRUE(Terminations().empty());
    EXPECT_TRUE(fake.requests.empty());
    // A cancelled run never fills the runtime entry.
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].strName, "");
}

// A missing third argument traces an empty URL, but the first question is still asked.
TEST_F(StartupFlowTest, SetupWithoutAPageTracesAnEmptyAddress) {
    window.boxAnswers = {IDNO};
    Start({kApp, "setup"});
    EXPECT_EQ(fake.Traces().back(), "AppPath: " + kApp + ", Type: setup, URL: ");
    EXPECT_EQ(fake.boxes[0].text, kQuestion1);
}

// Both notices are MB_OK, so the queued answer is never consulted; the question text reappears as
// a plain notice, the browser is still closed and the address is dropped.
TEST_F(StartupFlowTest, ManualShowsItsTwoNoticesAndIgnoresTheAddress) {
    window.boxAnswers = {IDCANCEL};  // the answer does not matter
    EXPECT_EQ(Start({kApp, "manual", "http://x"}), 0);
    ASSERT_EQ(fake.boxes.size(), 3u);
    EXPECT_EQ(fake.boxes[0].text, "여기여기");
    EXPECT_TRUE(fake.boxes[0].application);
    EXPECT_EQ(fake.boxes[0].type, MB_OK);
    EXPECT_EQ(fake.boxes[1].text, kQuestion1);
    EXPECT_EQ(fake.boxes[1].caption, "Kestrion4.0 ");
    EXPECT_EQ(fake.boxes[1].type, MB_OK);
    EXPECT_FALSE(fake.boxes[1].application);
    EXPECT_EQ(fake.boxes[2].text, kServerFailed);
    EXPECT_EQ(Terminations(), (std::vector<std::string>{"iexplore.exe 0", "IEXPLORE.EXE 0"}));
    EXPECT_EQ(fake.Traces()[3], "AppPath: " + kApp + ", Type: manual, URL: ");
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].strName, "ks_vcredist_x86.exe");
}

// With a one-file manifest, OnInitDialog returns instead of exiting; DESTDIR 11 puts the file
// under kSystem, and the dialog refuses to close while the worker runs.
TEST_F(StartupFlowTest, SetupWithAManifestHandsOverToTheWorker) {
    ServeManifest("<FILE0><NAME>a.dll</NAME><VERSION>0</VERSION><URL>a.dll</URL>"
                  "<DESTDIR>11</DESTDIR><EXCUTE>1</EXCUTE></FILE0>",
                  1);
    window.boxAnswers = {IDYES, IDYES};
    EXPECT_EQ(Start({kApp, "setup", "http://x"}), std::nullopt);
    EXPECT_TRUE(returned);
    EXPECT_EQ(dialog.m_nFileCount, 1);
    // 1u << 16 is 65536 for one file; the zero-file test below expects 0.
    EXPECT_EQ(window.progressRange, 1u << 16);
    EXPECT_EQ(fake.threads.size(), 1u);
    EXPECT_FALSE(dialog.CanClose());
    EXPECT_EQ(g_FileInfo[0].strLocalPath, kSystem + "\\a.dll");
    // The range is set before the worker exists.
    const auto range = std::find(fake.events.begin(), fake.events.end(), "range:65536");
    const auto thread = std::find(fake.events.begin(), fake.events.end(), "thread");
    EXPECT_LT(range, thread);
}

// An empty manifest sets a zero range but still starts a worker thread.
TEST_F(StartupFlowTest, SetupWithNoFilesStillStartsTheWorker) {
    ServeManifest("", 0);
    window.boxAnswers = {IDYES, IDYES};
    EXPECT_EQ(Start({kApp, "setup", "http://x"}), std::nullopt);
    EXPECT_EQ(window.progressRange, 0u);
    EXPECT_EQ(fake.threads.size(), 1u);
}

// Unlike setup, update shows no server-failure box, ends no process and leaves the runtime entry
// empty; the last trace is the parsing step.
TEST_F(StartupFlowTest, UpdateWithoutTheServerShowsNothing) {
    EXPECT_EQ(Start({kApp, "update", "http://x"}), 0);
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_TRUE(Terminations().empty());
    EXPECT_EQ(g_FileInfo[RUNTIME_SLOT].strName, "");
    EXPECT_EQ(fake.Traces()[3], "AppPath: " + kApp + ", Type: update, URL: ");
    EXPECT_EQ(fake.Traces().back(), "파일 정보 파싱");
}

// Update stages a.dll in place: one application-modal notice, no worker thread and no process
// ended.
TEST_F(StartupFlowTest, UpdateAnnouncesAScheduledSwap) {
    ServeManifest("<FILE0><NAME>a.dll</NAME><VERSION>0</VERSION><URL>a.dll</URL>"
                  "<DESTDIR>11</DESTDIR><EXCUTE>1</EXCUTE></FILE0>",
                  1);
    fake.SetReply(Url("/Kestrion/a.dll"), Reply("new"));
    EXPECT_EQ(Start({kApp, "update"}), 0);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text,
              "Kestrionv4 업그레이드가 진행 되었습니다.\n\n변경사항은 재부팅 후, 적용 됩니다.");
    EXPECT_TRUE(fake.boxes[0].application);
    EXPECT_TRUE(fake.threads.empty());
    EXPECT_TRUE(Terminations().empty());
}

// With nothing staged, update exits 0 without a notice.
TEST_F(StartupFlowTest, UpdateWithNothingToStageEndsSilently) {
    ServeManifest("", 0);
    EXPECT_EQ(Start({kApp, "update"}), 0);
    EXPECT_TRUE(fake.boxes.empty());
}

// The check is on raw bytes, so a change in how the texts are encoded fails here.
TEST_F(StartupFlowTest, TextsAreCp949) {
    window.boxAnswers = {IDNO};
    Start({kApp, "setup"});
    // "설치" in CP949.
    EXPECT_NE(fake.boxes[0].text.find("\xBC\xB3\xC4\xA1"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
