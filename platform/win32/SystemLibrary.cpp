#include "platform/win32/SystemLibrary.h"

#include <atomic>
#include <string>

#include "platform/Format.h"
#include "platform/win32/Win32Platform.h"

namespace qv::win32 {
namespace {

std::atomic<LoadFailureTrace> g_trace{nullptr};

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// Windows 8 and later, and 7 and Vista with their update for it; looked up
// because XP has no such export and would refuse to start the program.
SetDefaultDllDirectoriesFunction SetDefaultDllDirectoriesExport() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
}

std::wstring SystemFolderPath(const char* name) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    std::wstring path(folder, length);
    if (path.back() != L'\\') path += L'\\';
    for (const char* c = name; *c != '\0'; ++c) path += static_cast<wchar_t>(*c);
    return path;
}

}  // namespace

void RestrictDllSearch() {
    if (const SetDefaultDllDirectoriesFunction restrict = SetDefaultDllDirectoriesExport())
        restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
}

void SetLoadFailureTrace(LoadFailureTrace trace) { g_trace = trace; }

void TraceLoadFailure(const char* dll, const char* function, uint32_t code) {
    const LoadFailureTrace trace = g_trace;
    if (trace == nullptr) return;
    trace(Format("시스템 DLL 로드 실패: %s %s (%lu)", dll, function != nullptr ? function : "",
                 static_cast<unsigned long>(code))
              .c_str());
}

Result<SystemLibrary> SystemLibrary::Load(const char* name) {
    const std::wstring path = SystemFolderPath(name);
    if (path.empty()) return LastError();
    // Where the system knows the search flags, the DLL's own imports are
    // searched for in the System folder only; elsewhere beside the DLL
    // first, which is the System folder too.
    const DWORD flags = SetDefaultDllDirectoriesExport() != nullptr
                            ? LOAD_LIBRARY_SEARCH_SYSTEM32
                            : LOAD_WITH_ALTERED_SEARCH_PATH;
    Module module(LoadLibraryExW(path.c_str(), nullptr, flags));
    if (!module) return LastError();
    return SystemLibrary(std::move(module));
}

FARPROC SystemLibrary::Lookup(const char* name) const {
    return GetProcAddress(module_.get(), name);
}

SystemError SystemLibrary::Missing() {
    const DWORD code = GetLastError();
    return SystemError{code != 0 ? code : static_cast<DWORD>(ERROR_PROC_NOT_FOUND)};
}

}  // namespace qv::win32
