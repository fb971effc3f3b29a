/*
 * Implements the Win32 platform's constructor, its process-wide system services and its resource
 * and message-box calls. Threads start through _beginthreadex. The procedure is handed over on the
 * heap, and the new thread takes ownership of it only after the start succeeds. Message boxes use
 * the title computed at construction and the owner window set through SetMainWindow.
 */
#include <process.h>

#include <cstdlib>

#include "platform/Boundary.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Win32Platform.h"

namespace qv::win32 {
namespace {

// The application title: the executable's file name without its extension.
std::string ExecutableTitle(HINSTANCE instance) {
    char path[MAX_PATH] = {};
    // length is the number of characters written, so a failed call, which returns 0, gives an
    // empty title.
    const DWORD length = GetModuleFileNameA(instance, path, MAX_PATH);
    std::string name(path, length);
    const size_t slash = name.find_last_of("\\/");
    // For example, "C:\Apps\Setup.exe" becomes "Setup.exe" here and "Setup" after the extension is
    // cut off.
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

unsigned __stdcall RunThreadProcedure(void* parameter) {
    // Adopts the heap function that BeginThread released, so it is freed however the procedure
    // ends.
    std::unique_ptr<std::function<unsigned()>> procedure(
        static_cast<std::function<unsigned()>*>(parameter));
    try {
        return (*procedure)();
    } catch (...) {
        HandleEscapedException("thread");
    }
}

}  // namespace

Win32Platform::Win32Platform(HINSTANCE instance)
    : instance_(instance), appTitle_(ExecutableTitle(instance)) {}

void Win32Platform::WriteDebugOutput(const std::string& line) { OutputDebugStringA(line.c_str()); }

Result<OsVersion> Win32Platform::QueryOsVersion() {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExA(&info)) return LastError();
    return OsVersion{info.dwPlatformId, info.dwMajorVersion};
}

std::vector<std::string> Win32Platform::CommandLineArguments() {
    std::vector<std::string> args;
    // A null __argv entry becomes an empty string, so every argument keeps its position.
    for (int i = 0; i < __argc; ++i) args.emplace_back(__argv[i] != nullptr ? __argv[i] : "");
    return args;
}

void Win32Platform::SleepFor(uint32_t milliseconds) { Sleep(milliseconds); }

// GetTickCount wraps to zero after about 49.7 days.
uint32_t Win32Platform::TickCount() { return GetTickCount(); }

void Win32Platform::EndProcess(int code) { std::exit(code); }

Status Win32Platform::BeginThread(std::function<unsigned()> procedure) {
    auto owned = std::make_unique<std::function<unsigned()>>(std::move(procedure));
    // The handle is kept only so that it is released. The thread runs on unjoined.
    KernelHandle thread(reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &RunThreadProcedure, owned.get(), 0, nullptr)));
    // The C runtime reports through errno, and sets the last error only when
    // the system refused the thread.
    if (!thread) return LastError();
    // The thread owns its procedure from here on.
    owned.release();
    return Status();
}

uint32_t Win32Platform::CurrentThreadId() { return GetCurrentThreadId(); }

int Win32Platform::ShowAppMessageBox(const std::string& text, unsigned type) {
    return MessageBoxA(mainWindow_, text.c_str(), appTitle_.c_str(), type | MB_ICONEXCLAMATION);
}

std::string Win32Platform::LoadResourceString(unsigned id) {
    char buffer[256] = {};
    const int length = LoadStringA(instance_, id, buffer, sizeof(buffer));
    // LoadStringA returns 0 for a missing string and otherwise the number of characters copied,
    // without the NUL.
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

IconHandle Win32Platform::LoadAppIcon(unsigned id) {
    return LoadIconA(instance_, MAKEINTRESOURCEA(id));
}

}  // namespace qv::win32
