/*
 * Checks which programs a run starts and with exactly what arguments. BrowserTest drives
 * OpenPageInBrowser and BrowserPath: the App Paths value is unquoted, trimmed and expanded against
 * the machine's folders only, and it is used only when it gives a full path to an existing file;
 * otherwise the browser under the Program Files folder reported by the shell is used, and when
 * neither exists a trace is written and nothing starts. ProgramsStartedTest runs the whole dialog,
 * then its worker thread when one was started, for each mode and OS version, and compares the
 * complete ordered list of launches.
 */
#include "system/SystemPrograms.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <utility>

#include "install/RuntimeMonitor.h"
#include "tests/unit/TestSupport.h"

namespace qv::test {
namespace {

// Machine key whose default value, stored under the empty name, names the browser.
const char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";
const std::string kPage = "http://portal.example/done";

class BrowserTest : public ProgramTest {};

// The registered browser wins when its file is there; a value that names no
// full path, or a missing file, leaves the one under Program Files; without
// either nothing starts.
TEST_F(BrowserTest, PageOpensInTheRegisteredBrowserElseTheOneUnderProgramFiles) {
    // Each case gives the App Paths value, the files that exist, and the path expected to start,
    // or nullopt when nothing may start.
    const struct {
        const char* name;
        // nullopt leaves the key absent; the first case keeps a stored trailing NUL, which must
        // not stop the path from matching.
        std::optional<std::string> registered;  // App Paths' value, bytes as stored
        std::vector<std::string> browsers;      // files that exist
        std::optional<std::string> started;
    } cases[] = {
        {"registered", std::string("D:\\IE\\iexplore.exe") + '\0',
         {"D:\\IE\\iexplore.exe", kBrowser}, "D:\\IE\\iexplore.exe"},
        {"registered in quotes, with a switch after them", "\"D:\\새 IE\\iexplore.exe\" -nohome",
         {"D:\\새 IE\\iexplore.exe"}, "D:\\새 IE\\iexplore.exe"},
        {"registered with blanks around it", "  D:\\IE\\iexplore.exe \t",
         {"D:\\IE\\iexplore.exe"}, "D:\\IE\\iexplore.exe"},
        {"registered with a variable", "%ProgramFiles%\\Internet Explorer\\iexplore.exe",
         {kBrowser}, kBrowser},
        {"registered with a variable that is not set", "%NoSuchFolder%\\iexplore.exe",
         {"%NoSuchFolder%\\iexplore.exe", kBrowser}, kBrowser},
        {"registered by bare name", "iexplore.exe", {"iexplore.exe", kBrowser}, kBrowser},
        {"registered relative to the drive", "\\IE\\iexplore.exe", {"\\IE\\iexplore.exe", kBrowser},
         kBrowser},
        {"quote never closed", "\"D:\\IE\\iexplore.exe", {"D:\\IE\\iexplore.exe", kBrowser},
         kBrowser},
        {"registered file missing", "D:\\IE\\iexplore.exe", {kBrowser}, kBrowser},
        {"nothing registered", std::nullopt, {kBrowser}, kBrowser},
        {"registered file missing, none under Program Files", "D:\\IE\\iexplore.exe", {},
         std::nullopt},
        {"no browser at all", std::nullopt, {}, std::nullopt},
    };
    // Outcomes the table pins down: a bare name, a drive-relative path, an unset variable left as
    // literal text and an unclosed quote are each rejected even when a file by that literal name
    // exists, and the fallback is used instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps state across passes, so the key, files, launches and traces are reset for
        // each case.
        fake.registry.erase(kAppPaths);
        fake.files.clear();
        fake.started.clear();
        fake.debugLines.clear();
        if (c.registered) fake.SetMachineValue(kAppPaths, "", *c.registered);
        for (const std::string& path : c.browsers) fake.AddFile(path, "browser");
        OpenPageInBrowser(kPage);
        if (c.started) {
            // A successful start is a single launch of the chosen path with the page as its
            // parameter and 1 as its third field, and it leaves no trace.
            EXPECT_EQ(Launches(fake), (std::vector<Launch>{{*c.started, kPage, 1}}));
            EXPECT_TRUE(fake.Traces().empty());
        } else {
            EXPECT_TRUE(fake.started.empty());
            EXPECT_EQ(fake.Traces(), std::vector<std::string>{
                                         "iexplore.exe 없음, 페이지 열지 않음: " + kPage});
        }
    }
}

// Variables set in this process's environment, as a user sets them for the
// programs he starts, elevated ones included.
class ScopedEnvironment {
public:
    // Saves each variable's prior value, nullopt when unset, before overwriting it with the POSIX
    // setenv.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name);
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            setenv(name, value, 1);
        }
    }
    // Puts back every saved value, or unsets a variable that did not exist before, so later tests
    // see the original environment.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every path the planted environment could produce exists as a file, so a launch of any D:\Planted
// path would show that the environment was read.
TEST_F(BrowserTest, VariablesStandForTheMachinesFoldersNeverTheUsersEnvironment) {
    const ScopedEnvironment user{{"windir", "D:\\Planted"}, {"SystemRoot", "D:\\Planted"},
                                 {"ProgramFiles", "D:\\Planted"}, {"SystemDrive", "D:"}};
    // Per the cases below, the folder at 0x24 is what %windir% and %SystemRoot% expand to, in any
    // letter case, and the folder at 0x26 is what %ProgramFiles% expands to and where the fallback
    // browser is looked for.
    fake.specialFolders[0x24] = "E:\\WIN";
    fake.specialFolders[0x26] = "E:\\Programs";
    const std::string machineBrowser = "E:\\Programs\\Internet Explorer\\iexplore.exe";
    const struct {
        const char* registered;
        std::string started;
    } cases[] = {
        {"%windir%\\iexplore.exe", "E:\\WIN\\iexplore.exe"},
        {"%WINDIR%\\iexplore.exe", "E:\\WIN\\iexplore.exe"},
        {"%SystemRoot%\\iexplore.exe", "E:\\WIN\\iexplore.exe"},
        {"\"%ProgramFiles%\\Internet Explorer\\iexplore.exe\"", machineBrowser},
        // Any other variable, or a % left open, is not used.
        {"%SystemDrive%\\Planted\\iexplore.exe", machineBrowser},
        {"%USERPROFILE%\\iexplore.exe", machineBrowser},
        {"%windir\\iexplore.exe", machineBrowser},
        {"%%\\iexplore.exe", machineBrowser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registered);
        fake.files.clear();
        fake.started.clear();
        // The registry value is overwritten each pass, and all files are re-added after clearing.
        fake.SetMachineValue(kAppPaths, "", c.registered);
        for (const char* planted : {"D:\\Planted\\iexplore.exe", "D:\\Planted\\Internet Explorer\\iexplore.exe",
                                    "D:\\Planted\\Planted\\iexplore.exe"})
            fake.AddFile(planted, "planted");
        fake.AddFile("E:\\WIN\\iexplore.exe", "browser");
        fake.AddFile(machineBrowser, "browser");
        OpenPageInBrowser(kPage);
        EXPECT_EQ(Launches(fake), (std::vector<Launch>{{c.started, kPage, 1}}));
    }
}

// A non-ASCII Program Files folder is followed as given; once the shell lookup fails, BrowserPath
// returns nullopt even though kBrowser still exists.
TEST_F(BrowserTest, ProgramFilesIsWhereverTheShellSaysAndNowhereWhenItCannotTell) {
    fake.specialFolders[0x26] = "E:\\프로그램 파일";
    fake.AddFile("E:\\프로그램 파일\\Internet Explorer\\iexplore.exe");
    fake.AddFile(kBrowser);
    EXPECT_EQ(BrowserPath(), "E:\\프로그램 파일\\Internet Explorer\\iexplore.exe");
    fake.specialFolders.erase(0x26);
    EXPECT_EQ(BrowserPath(), std::nullopt);
}

// Every program a whole run starts, from the command line to the end, with
// the browser and regsvr32 planted beside the program and in the current
// folder (C:\Down): the files there never count.
struct RunCase {
    // Matched exactly as in ProgramsStartedTest's arguments: "setup", "manual" or "update".
    const char* mode;
    OsVersion windows;
    // The full expected launch list, in order; an empty list means nothing may start.
    std::vector<Launch> launches;
    bool runtimeMissing = false;  // installed by the package the run fetches
};

// Gives readable parameter names in failures; the version's major field and the runtime flag tell
// apart cases that share a mode.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.mode << " on Windows " << c.windows.major
        << (c.runtimeMissing ? ", runtime missing" : "");
}

// DESTDIR 11 places files under kSystem, as the startup flow test's local-path check shows, so
// these are the staged copies.
const std::string kDll = kSystem + "\\a.dll";
const std::string kService = kSystem + "\\TalviqueSvc.exe";
const std::string kPackage = kSystem + "\\ks_vcredist_x86.exe";

class ProgramsStartedTest : public ProgramTest, public ::testing::WithParamInterface<RunCase> {
protected:
    // The runtime uninstall key starts present, and copies of regsvr32 and the browser planted in
    // C:\Down must never be launched.
    void SetUp() override {
        fake.CreateMachineKey(kRuntimeUninstallKey);
        fake.AddFile(kBrowser, "browser");
        for (const char* planted : {"C:\\Down\\regsvr32.exe", "C:\\Down\\iexplore.exe"})
            fake.AddFile(planted, "planted");
        const std::string manifest =
            "<UPDATE><FILECOUNT>2</FILECOUNT>"
            "<FILE0><NAME>a.dll</NAME><VERSION>0</VERSION><URL>a.dll</URL>"
            "<DESTDIR>11</DESTDIR><EXCUTE>1</EXCUTE></FILE0>"
            "<FILE1><NAME>TalviqueSvc.exe</NAME><VERSION>0</VERSION><URL>TalviqueSvc.exe</URL>"
            "<DESTDIR>11</DESTDIR><EXCUTE>1</EXCUTE></FILE1></UPDATE>";
        // Served under both manifest names so the run finds it whichever one the OS version
        // selects; each listed file is answered with "new".
        for (const char* name : {"vista", "xp"})
            fake.SetReply(Url(std::string("/Kestrion/Kestrionv4") + name + ".ini"),
                          Reply(manifest));
        for (const char* name : {"a.dll", "TalviqueSvc.exe"})
            fake.SetReply(Url(std::string("/Kestrion/") + name), Reply("new"));
    }
};

TEST_P(ProgramsStartedTest, ExactPathsAndParameters) {
    // With the runtime missing, the package is served, and launching it recreates the uninstall
    // key, so the run sees the runtime installed afterwards.
    if (GetParam().runtimeMissing) {
        fake.DeleteMachineKey(kRuntimeUninstallKey);
        fake.SetReply(Url("/Kestrion/ks_vcredist_x86.exe"), Reply("package"));
        fake.onStart = [this](const StartRecord& start) {
            if (start.file == kPackage) fake.CreateMachineKey(kRuntimeUninstallKey);
        };
    }
    fake.osVersion = GetParam().windows;
    fake.arguments = {"C:\\Down\\QVKestrionv4Setup.exe", GetParam().mode, kPage};
    window.boxAnswers = {IDYES, IDYES};
    // When the dialog hands over instead of exiting, the worker thread is run to the end and must
    // return 0 before launches are compared.
    const std::optional<int> ended = ExitCodeOf([&] { dialog.OnInitDialog(); });
    if (!ended) {
        EXPECT_EQ(fake.RunThread(), 0);
    }
    EXPECT_EQ(Launches(fake), GetParam().launches);
}

// Expected results: with 6 or 10 in the version's second field, the DLL is registered silently and
// the service is then installed and started, each switch with a leading blank; with 5 both files
// go to regsvr32. Setup ends by opening the page, manual does not, a missing runtime runs the
// package with /q first, and update starts nothing.
INSTANTIATE_TEST_SUITE_P(
    RunModes, ProgramsStartedTest,
    ::testing::Values(
        RunCase{"setup", {2, 6},
                {{kRegsvr32, "\"" + kDll + "\" /s", 0}, {kService, " -install", 0},
                 {kService, " -start", 0}, {kBrowser, kPage, 1}}},
        RunCase{"setup", {2, 5},
                {{kRegsvr32, "\"" + kDll + "\" /s", 0},
                 {kRegsvr32, "\"" + kService + "\" /s", 0}, {kBrowser, kPage, 1}}},
        RunCase{"manual", {2, 10},
                {{kRegsvr32, "\"" + kDll + "\" /s", 0}, {kService, " -install", 0},
                 {kService, " -start", 0}}},
        RunCase{"manual", {2, 5},
                {{kRegsvr32, "\"" + kDll + "\" /s", 0},
                 {kRegsvr32, "\"" + kService + "\" /s", 0}}},
        RunCase{"setup", {2, 6},
                {{kPackage, "/q", 0}, {kRegsvr32, "\"" + kDll + "\" /s", 0},
                 {kService, " -install", 0}, {kService, " -start", 0}, {kBrowser, kPage, 1}},
                true},
        RunCase{"manual", {2, 5},
                {{kPackage, "/q", 0}, {kRegsvr32, "\"" + kDll + "\" /s", 0},
                 {kRegsvr32, "\"" + kService + "\" /s", 0}},
                true},
        RunCase{"update", {2, 6}, {}}, RunCase{"update", {2, 5}, {}}));

}  // namespace
}  // namespace qv::test
