#include "system/SystemPrograms.h"

#include <cctype>

#include "platform/Platform.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/FileVersion.h"
#include "system/NameCase.h"
#include "system/PlainText.h"

namespace qv {
namespace {

const char kBrowserAppPathKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";
const size_t kPathCapacity = 1024;

// X:\... only: any other form would be looked for again, and not only in
// the System folder.
bool IsFullPath(const std::string& path) {
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':' && path[2] == '\\';
}

// The folder a variable of an App Paths value stands for, as the shell tells
// it. The process's environment is the user's to set: through it a user
// would choose what the elevated installer starts.
std::optional<std::string> MachineFolderOf(const std::string& name) {
    int csidl = 0;
    if (SameNameIgnoringCase(name, "windir") || SameNameIgnoringCase(name, "SystemRoot"))
        csidl = CSIDL_WINDOWS;
    else if (SameNameIgnoringCase(name, "ProgramFiles"))
        csidl = CSIDL_PROGRAM_FILES;
    else
        return std::nullopt;
    Result<std::string> folder = GetPlatform().SpecialFolderPath(csidl);
    if (!folder || folder->empty()) return std::nullopt;
    return std::move(*folder);
}

// text with each %NAME% replaced by its machine folder; nothing when a name
// is not one of them or a % is left open.
std::optional<std::string> ExpandMachineFolders(const std::string& text) {
    std::string expanded;
    size_t at = 0;
    for (size_t open = text.find('%'); open != std::string::npos; open = text.find('%', at)) {
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) return std::nullopt;
        const std::optional<std::string> folder =
            MachineFolderOf(text.substr(open + 1, close - open - 1));
        if (!folder) return std::nullopt;
        expanded += text.substr(at, open - at) + *folder;
        at = close + 1;
    }
    return expanded + text.substr(at);
}

// The program's path in an App Paths value: up to its first NUL, without
// surrounding blanks, taken out of quotes (whatever follows them is no part
// of it), with the machine's folders put for their variables whatever the
// value's type. Empty when no full path can be read from it.
std::string RegisteredProgramPath(std::string value) {
    value = Trim(value.substr(0, value.find('\0')), kBlanks);
    if (!value.empty() && value[0] == '"') {
        const size_t close = value.find('"', 1);
        if (close == std::string::npos) return std::string();
        value = value.substr(1, close - 1);
    }
    const std::optional<std::string> expanded = ExpandMachineFolders(value);
    if (!expanded || !IsFullPath(*expanded)) return std::string();
    return *expanded;
}

}  // namespace

std::string Regsvr32Path() {
    const std::string system = GetSpecialFolder(FOLDER_SYSTEM);
    if (system.empty()) return std::string();
    return system + "\\regsvr32.exe";
}

std::string Regsvr32Parameters(const std::string& dllPath) { return "\"" + dllPath + "\" /s"; }

std::optional<std::string> BrowserPath() {
    Platform& platform = GetPlatform();
    const Result<std::string> value =
        platform.QueryMachineValue(kBrowserAppPathKey, "", kPathCapacity);
    if (value) {
        const std::string registered = RegisteredProgramPath(*value);
        if (!registered.empty() && platform.FindFile(registered)) return registered;
    }
    const Result<std::string> programFiles = platform.SpecialFolderPath(CSIDL_PROGRAM_FILES);
    if (programFiles && !programFiles->empty()) {
        const std::string fallback = *programFiles + "\\Internet Explorer\\iexplore.exe";
        if (platform.FindFile(fallback)) return fallback;
    }
    return std::nullopt;
}

void OpenPageInBrowser(const std::string& page) {
    const std::optional<std::string> browser = BrowserPath();
    if (!browser) {
        WriteDebugLog(("iexplore.exe 없음, 페이지 열지 않음: " + page).c_str());
        return;
    }
    GetPlatform().StartProgram(*browser, page, SW_SHOWNORMAL);
}

}  // namespace qv
